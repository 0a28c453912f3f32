// The installer's tools and the stack-change commands of the Windows build,
// under wine: artifacts staged from a zip on disk and from a release host on
// loopback through WinHTTP, the installer's plan for the Windows platform,
// and `transport` / `project` run as operator commands on a stack root whose
// path has a blank and Cyrillic letters.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import YAML from 'yaml';

import { serveDirectory, sha256 } from '../release_host.mjs';
import { call, connectStdio, runExe, tempDir, windowsPath } from './wine.mjs';

let release;
let releaseDir;

// A zip of the tree given as { relative path: content }, made by Python.
function zipOf(file, tree) {
  execFileSync('/usr/bin/python3', ['-c',
    'import sys, json, zipfile\nwith zipfile.ZipFile(sys.argv[1], "w") as z:\n'
    + '    for name, text in json.loads(sys.argv[2]).items(): z.writestr(name, text)', file, JSON.stringify(tree)]);
  return file;
}

before(async () => {
  releaseDir = tempDir('tavrin-release-');
  mkdirSync(path.join(releaseDir, 'models'), { recursive: true });
  mkdirSync(path.join(releaseDir, 'python'));
  mkdirSync(path.join(releaseDir, 'bin'));
  zipOf(path.join(releaseDir, 'models', 'e5-small.zip'), { 'e5-small/config.json': '{}' });
  zipOf(path.join(releaseDir, 'python', 'cpython-3.11-win-amd64.zip'), { 'python/python.exe': 'MZ' });
  writeFileSync(path.join(releaseDir, 'bin', 'manifest.json'), JSON.stringify({
    schema: 1,
    python: { 'win-amd64': { url: '../python/cpython-3.11-win-amd64.zip', sha256: sha256(path.join(releaseDir, 'python', 'cpython-3.11-win-amd64.zip')) } },
    wheelhouse: { 'win-amd64': '../wheels/win-amd64-cp311/' },
    models: { 'e5-large': { url: '../models/e5-large.zip', sha256: '00'.repeat(32) } },
  }));
  release = await serveDirectory(releaseDir);
});

after(async () => {
  await release?.close();
  rmSync(releaseDir, { recursive: true, force: true });
});

test('models and the runtime are staged from a zip and from the release host; the plan is for win-amd64',
  { timeout: 300_000 }, async () => {
    const stackRoot = tempDir('стек таврина ');
    mkdirSync(path.join(stackRoot, 'etc'));
    writeFileSync(path.join(stackRoot, 'etc', 'tavrin.yaml'), 'secret_backend: env\n');
    const { client, log } = await connectStdio(stackRoot);
    try {
      const profiles = await call(client, 'list_install_profiles');
      assert.deepEqual(Object.keys(profiles.profiles), ['full', 'metadata', 'lite', 'live-db']);

      const model = path.join(releaseDir, 'models', 'e5-small.zip');
      const staged = await call(client, 'stage_model', { name: 'e5-small', source: windowsPath(model) });
      assert.equal(staged.status, 'ok', `${JSON.stringify(staged)}\n${log()}`);
      assert.ok(existsSync(path.join(stackRoot, 'models', 'e5-small', 'config.json')));
      const fromWeb = await call(client, 'stage_model',
        { name: 'e5-small', source: `${release.url}models/e5-small.zip`, sha256: sha256(model), force: true });
      assert.equal(fromWeb.status, 'ok', `${JSON.stringify(fromWeb)}\n${log()}`);
      assert.ok(release.requests.some((r) => r.path === '/models/e5-small.zip' && r.userAgent === 'mcp-tavrin'));

      const runtime = await call(client, 'provision_runtime', {
        source: `${release.url}python/cpython-3.11-win-amd64.zip`,
        sha256: sha256(path.join(releaseDir, 'python', 'cpython-3.11-win-amd64.zip')),
      });
      assert.equal(runtime.status, 'ok', `${JSON.stringify(runtime)}\n${log()}`);
      assert.match(runtime.python, /\\runtime\\python\\python\.exe$/);

      const plan = await call(client, 'provision_bundle', { profile: 'metadata', base_url: release.url });
      assert.equal(plan.platform, 'win-amd64');
      assert.equal(plan.deps_from, 'host-wheelhouse');
      assert.deepEqual(plan.steps.slice(0, 3).map((s) => `${s.component}.${s.action}:${s.model ?? ''}`),
        ['runtime.stage-python:', 'models.stage-model:e5-large', 'models.stage-model:e5-small']);
      assert.match(plan.steps[2].detail, /^NOT on the release host — syntax would fall back/);
    } finally {
      await client.close();
      rmSync(stackRoot, { recursive: true, force: true });
    }
  });

// The YAML on standard output before the access report's text block: its
// title is the line above the first row of dashes. (The block goes through
// the console-safe printer, so under wine's code page its Cyrillic title
// comes out as question marks.)
function yamlBeforeReport(stdout) {
  const underline = stdout.search(/^-{5,}$/m);
  return underline < 0 ? stdout : stdout.slice(0, stdout.lastIndexOf('\n', underline - 2) + 1);
}

test('transport and project change an installed stack line by line', { timeout: 300_000 }, () => {
  const stackRoot = tempDir('стек таврина ');
  mkdirSync(path.join(stackRoot, 'etc'));
  const config = path.join(stackRoot, 'etc', 'tavrin.yaml');
  const head = `stack_root: ${windowsPath(stackRoot)}\n# ours\nsecret_backend: env\n`;
  writeFileSync(config, `${head}transport: sse\n`);
  try {
    const moved = runExe(['transport', '--set', 'streamable-http', '--config', windowsPath(config)]);
    assert.equal(moved.code, 0, moved.stderr);
    const result = YAML.parse(yamlBeforeReport(moved.stdout));
    assert.deepEqual([result.was, result.transport, result.endpoint_path], ['sse', 'streamable-http', '/mcp']);
    assert.equal(readFileSync(config, 'utf8'), `${head}transport: streamable-http\n`);

    const named = runExe(['project', '--set', 'Tundrik', '--port-offset', '10', '--config', windowsPath(config)]);
    assert.equal(named.code, 0, named.stderr);
    const project = YAML.parse(yamlBeforeReport(named.stdout));
    assert.equal(project.project, 'tundrik');
    assert.deepEqual(project.renamed, [{ name: 'tavrin', relay_name: 'tundrik-tavrin', address: 'http://127.0.0.1:8782',
      replaced: null, service: 'mcp-tundrik-tavrin' }]);
    assert.equal(project.autostart.name, 'mcp-tundrik-stack');
    assert.match(readFileSync(config, 'utf8'), /\nport: 8782\nport_offset: 10\nproject: tundrik\n$/);
    assert.deepEqual(Object.keys(JSON.parse(readFileSync(path.join(stackRoot, 'etc', 'connector.config.json'), 'utf8')).servers),
      ['tundrik-tavrin']);
  } finally {
    rmSync(stackRoot, { recursive: true, force: true });
  }
});
