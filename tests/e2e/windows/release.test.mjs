// The release chain for the Windows executable under wine: scripts/release.sh
// stamps the tested mcp-tavrin.exe as 9.0.0 and as 9.0.1; the first, copied
// out of its release, plans an install from its own release host and then
// `update --self` takes it to the second, which the release host publishes in
// place of the first.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { copyFileSync, cpSync, mkdirSync, readFileSync, rmSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import YAML from 'yaml';

import { runAsync } from '../processes.mjs';
import { serveDirectory, sha256 } from '../release_host.mjs';
import { EXE, WINE, tempDir, windowsPath } from './wine.mjs';

const RELEASE_SH = path.join(process.env.TAVRIN_SOURCE_DIR, 'scripts', 'release.sh');
let top;
const releases = {};

before(() => {
  top = tempDir('tavrin-release-');
  for (const version of ['9.0.0', '9.0.1']) {
    const made = spawnSync('bash', [RELEASE_SH, version, '--out', path.join(top, 'dist'), '--windows-exe', EXE,
      '--only', 'windows', '--allow-dirty', '--no-lintian'], { encoding: 'utf8', timeout: 120_000 });
    assert.equal(made.status, 0, made.stderr);
    releases[version] = made.stdout.trim();
  }
});

after(() => rmSync(top, { recursive: true, force: true }));

const versionOf = (program) => spawnSync(WINE, [program, '--version'], { encoding: 'utf8', timeout: 120_000 }).stdout;

test('the stamped Windows build installs from its release host and updates itself to the next', { timeout: 600_000 },
  async () => {
    const manifest = JSON.parse(readFileSync(path.join(releases['9.0.0'], 'bin', 'manifest.json'), 'utf8'));
    const first = path.join(releases['9.0.0'], 'bin', 'mcp-tavrin-win-amd64.exe');
    assert.deepEqual(manifest.tavrin, { 'win-amd64': { url: 'mcp-tavrin-win-amd64.exe', sha256: sha256(first), version: '9.0.0' } });

    const served = path.join(top, 'release-host');
    cpSync(path.join(releases['9.0.0'], 'bin'), path.join(served, 'bin'), { recursive: true });
    const releaseHost = await serveDirectory(served);
    try {
      mkdirSync(path.join(top, 'bin'));
      const program = path.join(top, 'bin', 'mcp-tavrin.exe');
      copyFileSync(first, program);
      assert.match(versionOf(program), /^mcp-tavrin 9\.0\.0\r?\n/);
      const stackRoot = windowsPath(path.join(top, 'stack'));

      const plan = await runAsync(WINE, [program, 'install', '--profile', 'lite', '--project', 'south',
        '--base-url', releaseHost.url, '--stack-root', stackRoot]);
      assert.equal(plan.status, 0, `${plan.stdout}\n${plan.stderr}`);
      assert.ok(releaseHost.requests.some((request) => request.path.includes('bin/manifest.json')), 'the plan read the manifest');

      rmSync(path.join(served, 'bin'), { recursive: true });
      cpSync(path.join(releases['9.0.1'], 'bin'), path.join(served, 'bin'), { recursive: true });
      const done = await runAsync(WINE, [program, 'update', '--self', '--base-url', releaseHost.url, '--execute',
        '--stack-root', stackRoot]);
      assert.equal(done.status, 0, `${done.stdout}\n${done.stderr}`);
      assert.equal(YAML.parse(done.stdout).replaced, true, done.stdout);
      const newer = sha256(path.join(releases['9.0.1'], 'bin', 'mcp-tavrin-win-amd64.exe'));
      assert.equal(sha256(program), newer);
      const banner = versionOf(program);
      assert.match(banner, /^mcp-tavrin 9\.0\.1\r?\n/);
      assert.match(banner, new RegExp(`sha256: +${newer}`));
    } finally {
      await releaseHost.close();
    }
  });
