// `update --self` as the operator runs it, against a copy of the built
// executable and a release host on loopback. The "newer build" the host
// serves is the same program with bytes appended (an ELF file runs the same
// with trailing data, and its digest differs); the broken builds are a
// script that cannot answer --version and a file whose digest is not the
// manifest's. Whatever fails, the executable in place stays byte for byte.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import {
  chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync,
} from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import YAML from 'yaml';

import { runAsync } from './host.mjs';
import { freePort } from './ports.mjs';
import { SHIPPED_BIN } from './lib.mjs';
import { serveDirectory, sha256 } from './release_host.mjs';

let top;
let release;
let stackRoot;
let program;  // the copy that updates itself

// The release host's manifest naming `file` (under the host) with `digest`.
function publish(name, file, digest = sha256(path.join(top, 'release', file))) {
  const dir = path.join(top, 'release', name, 'bin');
  mkdirSync(dir, { recursive: true });
  writeFileSync(path.join(dir, 'manifest.json'), JSON.stringify({
    schema: 1, tavrin: { 'linux-x64': { url: `../../${file}`, sha256: digest, version: '0.2.0' } },
  }));
  return `${release.url}${name}/`;
}

async function selfUpdate(base, ...extra) {
  const run = await runAsync(program, ['update', '--self', '--base-url', base, '--stack-root', stackRoot, ...extra]);
  return { status: run.status, stderr: run.stderr, result: YAML.parse(run.stdout || 'null') };
}

before(async () => {
  top = mkdtempSync(path.join(os.tmpdir(), 'tavrin-self-'));
  stackRoot = path.join(top, 'stack');
  mkdirSync(path.join(top, 'bin'));
  program = path.join(top, 'bin', 'mcp-tavrin');
  copyFileSync(SHIPPED_BIN, program);
  chmodSync(program, 0o750);
  mkdirSync(path.join(top, 'release', 'builds'), { recursive: true });
  const newer = path.join(top, 'release', 'builds', 'mcp-tavrin-linux-x64');
  writeFileSync(newer, Buffer.concat([readFileSync(SHIPPED_BIN), Buffer.from('\nnewer build\n')]));
  writeFileSync(path.join(top, 'release', 'builds', 'broken'), '#!/bin/sh\necho no >&2\nexit 3\n');
  release = await serveDirectory(path.join(top, 'release'));
});

after(async () => {
  await release?.close();
  rmSync(top, { recursive: true, force: true });
});

test('a build that does not verify or does not run leaves the executable in place', async () => {
  const original = readFileSync(program);
  const mismatch = await selfUpdate(publish('mismatch', 'builds/mcp-tavrin-linux-x64', 'ab'.repeat(32)), '--execute');
  assert.equal(mismatch.status, 1);
  assert.match(mismatch.result.error, /^sha256 mismatch for /);
  assert.equal(mismatch.result.detail, 'the running binary was not touched');

  const unverified = await selfUpdate(publish('unverified', 'builds/mcp-tavrin-linux-x64', ''), '--execute');
  assert.equal(unverified.status, 1);
  assert.match(unverified.result.error, /^manifest tavrin\/linux-x64 has no sha256: refusing to install /);

  const broken = await selfUpdate(publish('broken', 'builds/broken'), '--execute');
  assert.equal(broken.status, 1);
  assert.match(broken.result.error, /^the downloaded build does not run: /);

  assert.deepEqual(readFileSync(program), original);
  assert.ok(!existsSync(`${program}.new`) && !existsSync(`${program}.old`));
});

test('the newer build is planned, swapped in with the same permissions, and the old one kept until a start', async () => {
  const base = publish('newer', 'builds/mcp-tavrin-linux-x64');
  const installed = sha256(program);
  const plan = await selfUpdate(base);
  assert.equal(plan.status, 0, plan.stderr);
  assert.deepEqual(plan.result, {
    action: 'self-update', binary: program, url: `${release.url}builds/mcp-tavrin-linux-x64`,
    installed_sha256: installed, release_sha256: sha256(path.join(top, 'release', 'builds', 'mcp-tavrin-linux-x64')),
    executed: false, detail: 'pass execute=true to download and swap it in; the tavrin must then be restarted by hand',
  });

  const swapped = await selfUpdate(base, '--execute');
  assert.equal(swapped.status, 0, swapped.stderr);
  assert.equal(swapped.result.replaced, true);
  assert.equal(swapped.result.previous_binary, `${program}.old`);
  // This stack has no settings file: the restart selects it by its root.
  assert.equal(swapped.result.restart, `"${program}" start --stack-root "${stackRoot}"`);
  assert.equal(sha256(program), plan.result.release_sha256);
  assert.equal(sha256(`${program}.old`), installed);
  assert.equal(statSync(program).mode & 0o777, 0o750);

  const again = await selfUpdate(base, '--execute');
  assert.equal(again.result.already_current, true);

  // The new build's first start clears away the old one.
  const served = spawnSync(program, ['--stack-root', stackRoot, '--transport', 'stdio'], { input: '', timeout: 30_000 });
  assert.equal(served.status, 0, String(served.stderr));
  assert.ok(!existsSync(`${program}.old`));
});

test('an unreachable release host is named with the address tried; the kind and place only at DEBUG', async () => {
  const port = await freePort();  // nothing listens there
  const base = `http://127.0.0.1:${port}/`;
  const plain = await selfUpdate(base);
  assert.equal(plain.status, 1);
  const lines = plain.stderr.trim().split('\n');
  assert.ok(lines[0].startsWith(`ERROR: the host cannot be reached: tried ${base}bin/manifest.json (`), lines[0]);
  assert.match(lines[1], /^# check the address, that this host can reach it/);
  assert.equal(lines.length, 2, plain.stderr);
  assert.ok(!/WebError|raised at|\.cpp:\d+/.test(plain.stderr), plain.stderr);

  const debug = await selfUpdate(base, '--log-level', 'DEBUG');
  assert.equal(debug.status, 1);
  assert.match(debug.stderr, /^# WebError raised at [\w/.]+\.cpp:\d+$/m);
});
