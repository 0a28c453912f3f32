// The operator's command line as a new user runs it: each command a real
// process with its exit code, its standard output (the YAML result) and its
// standard error (informational "# " lines, progress, "ERROR: " lines). The
// commands that touch the boot entry run in the host's mount namespace with
// a directory of the test over the unit directory and a recording
// systemctl. The last test installs `lite` from a release host on loopback
// and then updates every installed server to a newer build.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { cpSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import YAML from 'yaml';

import { canIsolate, makeHost, recordingSystemctl, runOnHost, runOnHostAsync } from './host.mjs';
import { SHIPPED_BIN } from './lib.mjs';
import { serveDirectory, sha256, tarball } from './release_host.mjs';
import { STANDINS, buildWheelhouse, freeOffset } from './standins.mjs';

const usable = canIsolate && existsSync('/etc/systemd/system') && existsSync('/usr/bin/systemctl');
const KNOWN = "['full', 'metadata', 'lite', 'live-db']";
const TOKEN = 'connector-token-kept-off-screens-3Jd';
const tops = [];

function fresh() {
  const top = mkdtempSync(path.join(os.tmpdir(), 'tavrin-operator-'));
  tops.push(top);
  return { top, root: path.join(top, 'stack') };
}

function run(args, { input = '', env = {} } = {}) {
  const done = spawnSync(SHIPPED_BIN, args, { input, encoding: 'utf8', timeout: 120_000, env: { ...process.env, ...env } });
  return { status: done.status, stdout: done.stdout, stderr: done.stderr };
}

after(() => {
  for (const top of tops) rmSync(top, { recursive: true, force: true });
});

test('install refuses a stack without a project before anything is created', () => {
  const { root } = fresh();
  const done = run(['install', '--profile', 'full', '--stack-root', root]);
  assert.equal(done.status, 1);
  assert.equal(done.stderr, 'ERROR: --project is required: one installation serves one project, and its name prefixes '
    + 'every relay name (<project>-onec, <project>-rowline, <project>-tavrin). Pass --project <latin-name>.\n'
    + '       An existing stack installed without one: mcp-tavrin project --set <name> --config <tavrin.yaml>\n');
  assert.equal(done.stdout, '');
  assert.ok(!existsSync(root));
});

test('install plans with the port shifted once, and writes nothing but the skeleton and the relay', () => {
  const { root } = fresh();
  const plan = run(['install', '--profile', 'lite', '--project', 'tundrik', '--port-offset', '10', '--stack-root', root]);
  assert.equal(plan.status, 0, plan.stderr);
  const result = YAML.parse(plan.stdout);
  assert.equal(result.execute, false);
  assert.deepEqual(result.ports, { onec: 8776, rowline: 8778, tavrin: 8782 });
  assert.equal(result.project, 'tundrik');
  assert.ok(!existsSync(path.join(root, 'etc', 'tavrin.yaml')));
  assert.deepEqual(readdirSync(path.join(root, 'servers')), []);

  const byHand = YAML.parse(run(['--port', '9000', 'install', '--profile', 'lite', '--project', 'tundrik',
    '--port-offset', '10', '--stack-root', root]).stdout);
  assert.equal(byHand.ports.tavrin, 9000);

  const unknown = run(['install', '--profile', 'huge', '--project', 'p', '--relay-url', 'wss://relay.example/tunnel',
    '--stack-root', root]);
  assert.equal(unknown.status, 1);
  assert.equal(unknown.stderr, '# connector: relay=wss://relay.example/tunnel token=(unchanged)\n'
    + `ERROR: unknown install profile 'huge' (known: ${KNOWN})\n`);
  assert.equal(JSON.parse(readFileSync(path.join(root, 'etc', 'connector.config.json'), 'utf8')).relay_url,
    'wss://relay.example/tunnel');
});

test('connector stores the relay and never shows the token', () => {
  const { root } = fresh();
  const settings = path.join(root, 'etc', 'tavrin.yaml');
  const nothing = run(['connector', '--token-stdin', '--stack-root', root], { input: '\n' });
  assert.deepEqual([nothing.status, nothing.stderr], [1, 'ERROR: pass --relay-url and/or --token / --token-stdin\n']);

  const url = run(['connector', '--relay-url', 'wss://relay.example/tunnel', '--stack-root', root]);
  assert.equal(url.status, 0, url.stderr);
  assert.equal(url.stderr, '# connector: relay=wss://relay.example/tunnel token=(unchanged)\n');
  // No settings file yet: the hint selects the stack by its root, which
  // works; a --config naming a file that does not exist would not.
  assert.ok(!existsSync(settings));
  assert.equal(YAML.parse(url.stdout).next,
    `restart the stack so the connector re-reads it: mcp-tavrin start --restart --stack-root ${root}`);

  const piped = run(['connector', '--token-stdin', '--stack-root', root], { input: `${TOKEN}\n` });
  assert.equal(piped.stderr, '# connector: relay=(unchanged) token=set\n');
  assert.equal(YAML.parse(piped.stdout).config.token, '***set***');

  const onTheLine = run(['connector', '--token', TOKEN, '--stack-root', root]);
  assert.equal(onTheLine.status, 0);
  assert.match(onTheLine.stderr, /^# warning: a token given with --token shows in every process listing/);
  for (const text of [url.stdout, piped.stdout, onTheLine.stdout, onTheLine.stderr]) assert.ok(!text.includes(TOKEN));
});

test('update refuses what it cannot update before touching anything', () => {
  const { root } = fresh();
  const nothing = run(['update', '--stack-root', root]);
  assert.deepEqual([nothing.status, nothing.stderr], [1, `ERROR: nothing installed under ${path.join(root, 'servers')}\n`]);
  mkdirSync(path.join(root, 'etc'), { recursive: true });
  const stranger = run(['update', '--server', '../etc', '--execute', '--stack-root', root]);
  assert.equal(stranger.status, 1);
  assert.equal(stranger.stderr, "ERROR: '../etc' is not a known server: name onec, rowline, syntax or connector\n");
  assert.ok(existsSync(path.join(root, 'etc')));
  const self = run(['update', '--self', '--stack-root', root]);
  assert.deepEqual([self.status, self.stderr],
    [1, 'ERROR: --self needs --base-url (the release host with manifest.json), or a base_url line in tavrin.yaml\n']);
});

test('autostart with both flags removes the entry', { skip: !usable }, () => {
  const host = makeHost({ builds: [] });
  tops.push(host.top);
  const units = path.join(host.top, 'units');
  mkdirSync(units);
  writeFileSync(path.join(units, 'mcp-stack.service'), '[Service]\n');
  const systemctl = recordingSystemctl(path.join(host.top, 'systemctl'));
  const done = runOnHost(host, ['autostart', '--apply', '--remove', '--stack-root', host.stackRoot], {
    binds: [{ from: systemctl.script, over: '/usr/bin/systemctl' }, { from: units, over: '/etc/systemd/system' }],
  });
  assert.equal(done.status, 0, done.stderr);
  assert.equal(YAML.parse(done.stdout).status, 'ok');
  assert.deepEqual(readdirSync(units), []);
  assert.deepEqual(systemctl.calls(), ['disable --now mcp-stack.service', 'daemon-reload']);
});

test('install --execute of lite from a release host, then update --all to a newer build', { skip: !usable }, async () => {
  const host = makeHost({ builds: [] });
  tops.push(host.top);
  const release = path.join(host.top, 'release');
  await buildWheelhouse(path.join(release, 'wheels', 'linux-x64-cp311'));
  tarball(path.join(release, 'python', 'cpython-3.11-linux-x64.tar.gz'),
    { 'python/bin/python3': '#!/bin/sh\nexec /usr/bin/python3 "$@"\n' }, { mode: 0o755 });
  mkdirSync(path.join(release, 'bin'), { recursive: true });
  writeFileSync(path.join(release, 'bin', 'manifest.json'), JSON.stringify({
    schema: 1,
    python: { 'linux-x64': { url: '../python/cpython-3.11-linux-x64.tar.gz',
      sha256: sha256(path.join(release, 'python', 'cpython-3.11-linux-x64.tar.gz')) } },
    wheelhouse: { 'linux-x64': '../wheels/linux-x64-cp311/' },
  }));
  const served = await serveDirectory(release);
  const sources = (name, version) => {
    const dir = path.join(host.top, name);
    for (const server of ['onec', 'rowline', 'connector']) {
      cpSync(path.join(STANDINS, server), path.join(dir, 'vendor', 'servers', server), { recursive: true });
      if (version) writeFileSync(path.join(dir, 'vendor', 'servers', server, 'RELEASE'), version);
    }
    return dir;
  };
  const units = path.join(host.top, 'units');
  mkdirSync(units);
  const systemctl = recordingSystemctl(path.join(host.top, 'systemctl'));
  const mounts = { binds: [{ from: systemctl.script, over: '/usr/bin/systemctl' }, { from: units, over: '/etc/systemd/system' }] };
  const offset = await freeOffset();
  try {
    const installed = await runOnHostAsync(host, ['install', '--profile', 'lite', '--project', 'north', '--port-offset', String(offset),
      '--bundle', sources('v1'), '--base-url', served.url, '--execute', '--stack-root', host.stackRoot], mounts);
    assert.equal(installed.status, 0, installed.stderr);
    const cut = installed.stdout.search(/^Доступ к серверам MCP/m);
    const result = YAML.parse(installed.stdout.slice(0, cut));
    assert.deepEqual(result.failed, [], installed.stdout);
    assert.deepEqual(result.deferred, ['rowline.configure']);
    assert.match(installed.stdout.slice(cut), /north-onec/);
    // Progress went to standard error, a plain line a step off a terminal.
    assert.deepEqual(installed.stderr.split('\n').filter((line) => line.startsWith('# ') && line.includes(': ')).slice(0, 3),
      ['# runtime: stage-python', '# tavrin: configure', '# onec: install']);
    const settings = readFileSync(path.join(host.stackRoot, 'etc', 'tavrin.yaml'), 'utf8');
    assert.match(settings, /^project: north$/m);
    assert.match(settings, new RegExp(`^port: ${8772 + offset}$`, 'm'));
    assert.match(settings, new RegExp(`^base_url: ${served.url.replace(/\/$/, '')}$`, 'm'));
    assert.deepEqual(readdirSync(units), ['mcp-north-stack.service']);

    const updated = await runOnHostAsync(host, ['update', '--all', '--bundle', sources('v2', '2'), '--execute',
      '--config', path.join(host.stackRoot, 'etc', 'tavrin.yaml')], mounts);
    assert.equal(updated.status, 0, `${updated.stdout}\n${updated.stderr}`);
    assert.match(updated.stderr, /^# release host from tavrin\.yaml: /m);
    assert.match(updated.stderr, /^# connector: deps$/m);
    const servers = YAML.parse(updated.stdout).servers;
    assert.deepEqual(servers.map((s) => [s.name, s.rolled_back, s.failed]),
      [['onec', false, []], ['rowline', false, []], ['connector', false, []]]);
    const rowline = servers[1].steps.find((s) => s.action === 'configure');
    assert.deepEqual([rowline.status, rowline.reason], ['skipped', 'no credential profiles — nothing to generate a config from']);
    for (const name of ['onec', 'rowline', 'connector']) {
      assert.equal(readFileSync(path.join(host.stackRoot, 'servers', name, 'RELEASE'), 'utf8'), '2');
      assert.ok(existsSync(path.join(host.stackRoot, 'servers', name, '.venv')));
      assert.ok(existsSync(path.join(host.stackRoot, 'previous', name, 'pyproject.toml')));
    }
  } finally {
    await served.close();
  }
});
