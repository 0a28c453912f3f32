// `update --self` of the Windows build under wine: the running mcp-tavrin.exe
// (a copy of the built one) renames itself aside, as Windows allows for a
// running executable, and the release host's newer build takes its name.
// The newer build is the same program with bytes appended (a PE file runs
// the same with trailing data, and its digest differs).
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import YAML from 'yaml';

import { runAsync } from '../processes.mjs';
import { serveDirectory, sha256 } from '../release_host.mjs';
import { EXE, WINE, tempDir, windowsPath } from './wine.mjs';

let top;
let release;

before(async () => {
  top = tempDir('tavrin-self-');
  mkdirSync(path.join(top, 'bin'));
  copyFileSync(EXE, path.join(top, 'bin', 'mcp-tavrin.exe'));
  mkdirSync(path.join(top, 'release', 'bin'), { recursive: true });
  const newer = path.join(top, 'release', 'mcp-tavrin-win-amd64.exe');
  writeFileSync(newer, Buffer.concat([readFileSync(EXE), Buffer.from('\r\nnewer build\r\n')]));
  writeFileSync(path.join(top, 'release', 'bin', 'manifest.json'), JSON.stringify({
    schema: 1, tavrin: { 'win-amd64': { url: '../mcp-tavrin-win-amd64.exe', sha256: sha256(newer), version: '0.2.0' } },
  }));
  release = await serveDirectory(path.join(top, 'release'));
});

after(async () => {
  await release?.close();
  rmSync(top, { recursive: true, force: true });
});

test('the running executable moves aside and the verified new build takes its name', { timeout: 300_000 }, async () => {
  const program = path.join(top, 'bin', 'mcp-tavrin.exe');
  const installed = sha256(program);
  const done = await runAsync(WINE, [program, 'update', '--self', '--base-url', release.url, '--execute',
    '--stack-root', windowsPath(path.join(top, 'stack'))]);
  assert.equal(done.status, 0, `${done.stdout}\n${done.stderr}`);
  const result = YAML.parse(done.stdout);
  assert.equal(result.replaced, true, done.stdout);
  assert.match(result.previous_binary, /\\bin\\mcp-tavrin\.exe\.old$/);
  assert.equal(sha256(program), sha256(path.join(top, 'release', 'mcp-tavrin-win-amd64.exe')));
  assert.equal(sha256(`${program}.old`), installed);
  assert.ok(!existsSync(`${program}.new`));

  const version = spawnSync(WINE, [program, '--version'], { encoding: 'utf8', timeout: 120_000 });
  assert.equal(version.status, 0);
  assert.match(version.stdout, new RegExp(`sha256: +${sha256(program)}`));
});
