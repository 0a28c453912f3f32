// The whole release chain on Linux, with the executable the suite tested:
// scripts/release.sh makes two releases of it (9.0.0, then 9.0.1), the first
// is served on loopback as a release host, a stack is installed from it by
// that release's own executable, the host then publishes the second, and
// `update --self` takes the running executable to it. The Debian package is
// installed into a scratch root and asked for its version.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import {
  chmodSync, copyFileSync, cpSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync,
} from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import YAML from 'yaml';

import { canIsolate, makeHost, recordingSystemctl, runOnHostAsync } from './host.mjs';
import { SHIPPED_BIN, resultText, tempStackRoot } from './lib.mjs';
import { serveDirectory, sha256 } from './release_host.mjs';
import { STANDINS, buildWheelhouse, freeOffset } from './standins.mjs';

const SOURCE = process.env.TAVRIN_SOURCE_DIR;
const RELEASE_SH = path.join(SOURCE, 'scripts', 'release.sh');
const usable = canIsolate && existsSync('/etc/systemd/system');

let top;
const releases = {};

function release(version, ...extra) {
  return spawnSync('bash', [RELEASE_SH, version, '--out', path.join(top, 'dist'), '--linux-exe', SHIPPED_BIN,
    '--only', 'linux', '--allow-dirty', ...extra], { encoding: 'utf8', timeout: 300_000 });
}

const versionOf = (program) => spawnSync(program, ['--version'], { encoding: 'utf8' }).stdout;

before(() => {
  top = mkdtempSync(path.join(os.tmpdir(), 'tavrin-release-'));
  for (const [version, extra] of [['9.0.0', []], ['9.0.1', ['--no-lintian']]]) {
    const made = release(version, ...extra);
    assert.equal(made.status, 0, made.stderr);
    releases[version] = made.stdout.trim();
  }
});

after(() => rmSync(top, { recursive: true, force: true }));

test('a release holds the stamped executable, a manifest naming it, the package and their digests', () => {
  const dir = releases['9.0.0'];
  assert.equal(dir, path.join(top, 'dist', '9.0.0'));
  const manifest = JSON.parse(readFileSync(path.join(dir, 'bin', 'manifest.json'), 'utf8'));
  const program = path.join(dir, 'bin', 'mcp-tavrin-linux-x64');
  assert.deepEqual(manifest, {
    schema: 1, tavrin: { 'linux-x64': { url: 'mcp-tavrin-linux-x64', sha256: sha256(program), version: '9.0.0' } },
  });
  const banner = versionOf(program);
  assert.match(banner, /^mcp-tavrin 9\.0\.0\n/);
  assert.match(banner, new RegExp(`sha256: +${sha256(program)}`));
  // The same program as the one tested: only its version differs.
  assert.notEqual(versionOf(SHIPPED_BIN).split('\n')[0], 'mcp-tavrin 9.0.0');

  const sums = spawnSync('sha256sum', ['--check', '--strict', 'SHA256SUMS'], { cwd: dir, encoding: 'utf8' });
  assert.equal(sums.status, 0, sums.stdout + sums.stderr);
  assert.deepEqual(sums.stdout.trim().split('\n').map((line) => line.replace(/: OK$/, '')).sort(),
    ['bin/manifest.json', 'bin/mcp-tavrin-linux-x64', 'mcp-tavrin_9.0.0_amd64.deb']);
});

test('a client of the released executable is told its version, as host_info reports it', async () => {
  const client = new Client({ name: 'tavrin-e2e', version: '1.0.0' });
  await client.connect(new StdioClientTransport({
    command: path.join(releases['9.0.1'], 'bin', 'mcp-tavrin-linux-x64'),
    args: ['--stack-root', tempStackRoot(), '--transport', 'stdio'],
    stderr: 'pipe',
  }));
  try {
    assert.deepEqual(client.getServerVersion(), { name: 'mcp-tavrin', version: '9.0.1' });
    const host = YAML.parse(resultText(await client.callTool({ name: 'host_info', arguments: {} })));
    assert.equal(host.tavrin_version, '9.0.1');
  } finally {
    await client.close();
  }
});

test('the release script refuses what would make a wrong or overwritten release', () => {
  const cases = [
    ['9.0.0', /already exists; a release is never overwritten/],
    ['1.0; rm -rf ~', /version '1\.0; rm -rf ~': start with a digit/],
    ['v1.0.0', /start with a digit/],
  ];
  for (const [version, message] of cases) {
    const refused = release(version);
    assert.equal(refused.status, 1, version);
    assert.match(refused.stderr, message);
  }
  const notOurs = spawnSync('bash', [RELEASE_SH, '9.9.9', '--out', path.join(top, 'dist'), '--linux-exe', '/bin/true',
    '--only', 'linux', '--allow-dirty', '--no-lintian'], { encoding: 'utf8' });
  assert.equal(notOurs.status, 1);
  assert.match(notOurs.stderr, /no version slot in this file/);
  assert.ok(!existsSync(path.join(top, 'dist', '9.9.9')));
  assert.deepEqual(readdirSync(path.join(top, 'dist')).sort(), ['9.0.0', '9.0.1']);
});

test('the Debian package installs and runs, with the libraries it links as dependencies', () => {
  const deb = path.join(releases['9.0.0'], 'mcp-tavrin_9.0.0_amd64.deb');
  const depends = spawnSync('dpkg-deb', ['--field', deb, 'Depends'], { encoding: 'utf8' }).stdout;
  for (const library of ['libc6', 'libstdc++6', 'libarchive13', 'libssl3', 'iproute2'])
    assert.match(depends, new RegExp(`(^|, )${library.replace('+', '\\+')}( |,|$)`), depends);

  const root = path.join(top, 'root');
  for (const dir of ['info', 'updates']) mkdirSync(path.join(root, 'var', 'lib', 'dpkg', dir), { recursive: true });
  for (const file of ['status', 'available']) writeFileSync(path.join(root, 'var', 'lib', 'dpkg', file), '');
  // The scratch root has none of the libraries, so their absence is forced.
  const installed = spawnSync('dpkg', [`--root=${root}`, '--force-not-root', '--force-depends', '--log=/dev/null',
    '--install', deb], { encoding: 'utf8' });
  assert.equal(installed.status, 0, installed.stderr);
  assert.match(versionOf(path.join(root, 'usr', 'bin', 'mcp-tavrin')), /^mcp-tavrin 9\.0\.0\n/);
  assert.ok(existsSync(path.join(root, 'usr', 'share', 'man', 'man1', 'mcp-tavrin.1.gz')));
});

test('install a stack from the first release, then update --self to the second', { skip: !usable, timeout: 600_000 },
  async () => {
    const host = makeHost({ builds: [] });
    try {
      // The release host: the first release's bin/, replaced in place by the
      // second's when it is published.
      const served = path.join(host.top, 'release-host');
      cpSync(path.join(releases['9.0.0'], 'bin'), path.join(served, 'bin'), { recursive: true });
      const releaseHost = await serveDirectory(served);
      // The servers' sources and wheels come with an offline bundle; the
      // release host carries the program.
      const bundle = path.join(host.top, 'bundle');
      for (const name of ['rowline', 'connector'])
        cpSync(path.join(STANDINS, name), path.join(bundle, 'vendor', 'servers', name), { recursive: true });
      await buildWheelhouse(path.join(bundle, 'wheels', 'linux-x64'));

      const program = path.join(host.top, 'bin', 'mcp-tavrin');
      mkdirSync(path.dirname(program));
      copyFileSync(path.join(served, 'bin', 'mcp-tavrin-linux-x64'), program);
      chmodSync(program, 0o755);
      const units = path.join(host.top, 'units');
      mkdirSync(units);
      const systemctl = recordingSystemctl(path.join(host.top, 'systemctl'));
      const mounts = { program, binds: [{ from: systemctl.script, over: '/usr/bin/systemctl' }, { from: units, over: '/etc/systemd/system' }] };
      const offset = await freeOffset();
      try {
        const installed = await runOnHostAsync(host, ['install', '--profile', 'live-db', '--project', 'south', '--port-offset', String(offset),
          '--bundle', bundle, '--base-url', releaseHost.url, '--execute', '--stack-root', host.stackRoot], mounts);
        assert.equal(installed.status, 0, `${installed.stdout}\n${installed.stderr}`);
        const cut = installed.stdout.search(/^Доступ к серверам MCP/m);
        const result = YAML.parse(cut < 0 ? installed.stdout : installed.stdout.slice(0, cut));
        assert.deepEqual(result.failed, [], installed.stdout);
        assert.ok(existsSync(path.join(host.stackRoot, 'servers', 'rowline', '.venv')));
        const config = path.join(host.stackRoot, 'etc', 'tavrin.yaml');
        assert.match(readFileSync(config, 'utf8'), new RegExp(`^base_url: ${releaseHost.url.replace(/\/$/, '')}$`, 'm'));

        // The host publishes 9.0.1; the stack finds it through its settings.
        rmSync(path.join(served, 'bin'), { recursive: true });
        cpSync(path.join(releases['9.0.1'], 'bin'), path.join(served, 'bin'), { recursive: true });
        const first = sha256(program);
        const updated = await runOnHostAsync(host, ['update', '--self', '--execute', '--config', config], mounts);
        assert.equal(updated.status, 0, `${updated.stdout}\n${updated.stderr}`);
        const swap = YAML.parse(updated.stdout);
        assert.equal(swap.replaced, true, updated.stdout);
        assert.equal(swap.installed_sha256, first);
        const newer = sha256(path.join(releases['9.0.1'], 'bin', 'mcp-tavrin-linux-x64'));
        assert.equal(swap.release_sha256, newer);
        const banner = versionOf(program);
        assert.match(banner, /^mcp-tavrin 9\.0\.1\n/);
        assert.match(banner, new RegExp(`sha256: +${newer}`));
        assert.match(versionOf(`${program}.old`), /^mcp-tavrin 9\.0\.0\n/);

        const again = await runOnHostAsync(host, ['update', '--self', '--config', config], mounts);
        assert.equal(YAML.parse(again.stdout).already_current, true, again.stdout);
      } finally {
        await releaseHost.close();
      }
    } finally {
      rmSync(host.top, { recursive: true, force: true });
    }
  });
