// update_mcp_server through the official client against the onec stand-in
// installed for real (its own environment, a .env, a running process), with
// newer builds of it offered as offline bundles: a good one, one whose
// dependency step fails, one whose copy fails, one that does not start, and
// an update killed half way. Whatever fails, the old tree comes back with
// its environment and .env as they were, and the server answers again.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import {
  cpSync, existsSync, mkdirSync, readdirSync, readFileSync, renameSync, rmSync, statSync, symlinkSync, writeFileSync,
} from 'node:fs';
import path from 'node:path';

import { canIsolate, makeHost, startOnHost } from './host.mjs';
import { alive } from './ports.mjs';
import { STANDINS, buildWheelhouse, freeOffset, installStandin } from './standins.mjs';

let host;
let session;
let wheelhouse;
let offset;
const ENV_TEXT = 'MCP_EMBEDDING_MODEL=/models/e5-large\n# the operator\'s own line\n';

const serverDir = () => path.join(host.stackRoot, 'servers', 'onec');
const previousDir = () => path.join(host.stackRoot, 'previous', 'onec');

// A bundle whose onec is the stand-in at `version`, changed by `edit`.
function bundle(name, version, edit = () => {}) {
  const dir = path.join(host.top, name);
  const onec = path.join(dir, 'vendor', 'servers', 'onec');
  cpSync(path.join(STANDINS, 'onec'), onec, { recursive: true });
  const server = path.join(onec, 'server.py');
  writeFileSync(server, readFileSync(server, 'utf8').replace('VERSION = "0.3.0"', `VERSION = "${version}"`));
  cpSync(wheelhouse, path.join(dir, 'wheels', 'linux-x64'), { recursive: true });
  edit(onec);
  return dir;
}

// The tree's files (the environment's included) with their digests.
function fingerprint(dir) {
  const entries = {};
  for (const name of readdirSync(dir, { recursive: true })) {
    const file = path.join(dir, name);
    const stat = statSync(file, { throwIfNoEntry: false });
    if (!stat?.isFile() || name.includes('__pycache__')) continue;
    entries[name] = createHash('sha256').update(readFileSync(file)).digest('hex');
  }
  return entries;
}

async function serverVersion() {
  const port = 8766 + offset;
  const answer = await fetch(`http://127.0.0.1:${port}/configs/t/mcp`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'initialize', params: { protocolVersion: '2025-03-26', capabilities: {}, clientInfo: { name: 't', version: '1' } } }),
  });
  return (await answer.json()).result.serverInfo.version;
}

const update = (args) => session.callRaw('update_mcp_server', { name: 'onec', execute: true, ...args });
const actions = (result) => result.steps.map((s) => `${s.action}:${s.status}`);

before(async () => {
  if (!canIsolate) return;
  host = makeHost();
  wheelhouse = path.join(host.top, 'wheelhouse');
  await buildWheelhouse(wheelhouse);
  await installStandin(host.stackRoot, 'onec', wheelhouse);
  writeFileSync(path.join(serverDir(), '.env'), ENV_TEXT);
  mkdirSync(path.join(host.stackRoot, 'etc'), { recursive: true });
  writeFileSync(path.join(host.stackRoot, 'etc', 'onec.configs.yaml'), 'transport: streamable-http\nconfigs:\n- name: t\n  path: /d/t\n');
  offset = await freeOffset();
  session = await startOnHost(host, { settings: `python_path: /usr/bin/python3\nport_offset: ${offset}\n` });
  const started = await session.call('start_service', { name: 'onec' });
  assert.equal(started.status, 'ok', JSON.stringify(started));
});

after(async () => {
  if (!host) return;
  await session?.callRaw('stop_service', { name: 'onec' });
  const pidFile = path.join(host.stackRoot, 'etc', 'onec.pid');
  if (existsSync(pidFile)) {
    const pid = Number(readFileSync(pidFile, 'utf8'));
    if (alive(pid)) process.kill(pid, 'SIGKILL');
  }
  await session?.close();
  rmSync(host.top, { recursive: true, force: true });
});

test('the plan names every step and changes nothing; names outside the registry are refused', { skip: !canIsolate }, async () => {
  const plan = await session.call('update_mcp_server', { name: 'onec', bundle_dir: bundle('plan', '0.4.0') });
  assert.deepEqual(plan.steps.map((s) => s.action), ['stop', 'set-aside', 'fetch', 'keep', 'deps', 'configure', 'start']);
  assert.deepEqual(plan.keeps, ['.venv', '.env']);
  assert.equal(plan.steps[0].detail, 'running now');
  assert.equal(plan.steps[4].detail, 'venv + pip install into the carried-over venv');
  assert.equal(plan.steps[6].detail, 'restart, it is running now');
  assert.ok(!existsSync(previousDir()));

  for (const name of ['../etc', 'mystery']) {
    const refused = await session.callRaw('update_mcp_server', { name, execute: true });
    assert.equal(refused.result.status, 'error');
    assert.match(refused.result.error, /^unknown server/);
  }
  assert.ok(existsSync(path.join(host.stackRoot, 'etc', 'onec.configs.yaml')));
});

test('a newer build replaces the code, keeps the environment and .env, and is running again', { skip: !canIsolate }, async () => {
  const venvBefore = fingerprint(path.join(serverDir(), '.venv'));
  const { result } = await update({ bundle_dir: bundle('good', '0.4.0') });
  assert.equal(result.status, 'ok', JSON.stringify(result));
  assert.deepEqual(actions(result),
    ['stop:ok', 'set-aside:ok', 'fetch:ok', 'keep:ok', 'venv:ok', 'deps:ok', 'configure:ok', 'start:ok']);
  assert.deepEqual(result.failed, []);
  assert.equal(result.rolled_back, false);
  assert.equal(readFileSync(path.join(serverDir(), '.env'), 'utf8'), ENV_TEXT);
  assert.match(readFileSync(path.join(previousDir(), 'server.py'), 'utf8'), /VERSION = "0.3.0"/);
  assert.equal(await serverVersion(), '0.4.0');
  // The environment was carried over, not rebuilt: the interpreter is the same file.
  assert.equal(fingerprint(path.join(serverDir(), '.venv'))['bin/python'], venvBefore['bin/python']);
});

test('a failing step after the stop brings the old tree back and starts it again', { skip: !canIsolate }, async (t) => {
  const oldTree = () => fingerprint(serverDir());

  await t.test('dependencies', async () => {
    const before = oldTree();
    const broken = bundle('broken-deps', '0.5.0', (dir) => writeFileSync(path.join(dir, 'pyproject.toml'), '[project\nnot toml\n'));
    const { result } = await update({ bundle_dir: broken });
    assert.equal(result.status, 'error');
    assert.match(result.error, /^deps failed: /);
    assert.equal(result.rolled_back, true);
    assert.deepEqual(actions(result).slice(-3), ['rollback:ok', 'restore-env:ok', 'restart-previous:ok']);
    assert.deepEqual(oldTree(), before);
    assert.equal(await serverVersion(), '0.4.0');
  });

  await t.test('the copy of the new code', async () => {
    const before = oldTree();
    const broken = bundle('broken-copy', '0.5.0', (dir) => symlinkSync('/nonexistent/target', path.join(dir, 'dangling')));
    const { result } = await update({ bundle_dir: broken });
    assert.match(result.error, /^fetching the new code failed: /);
    assert.deepEqual(actions(result).slice(-2), ['rollback:ok', 'restart-previous:ok']);
    assert.deepEqual(oldTree(), before);
    assert.equal(await serverVersion(), '0.4.0');
  });

  await t.test('the new build does not start', async () => {
    const before = oldTree();
    const dead = bundle('dead', '0.5.0', (dir) => {
      const server = path.join(dir, 'server.py');
      writeFileSync(server, `import sys\nsys.exit("this build cannot start")\n${readFileSync(server, 'utf8')}`);
    });
    const { result } = await update({ bundle_dir: dead });
    assert.match(result.error, /^the new version did not start: /);
    assert.equal(result.rolled_back, true);
    assert.deepEqual(actions(result).slice(-3), ['rollback:ok', 'restore-env:ok', 'restart-previous:ok']);
    assert.deepEqual(oldTree(), before);
    assert.equal(await serverVersion(), '0.4.0');
  });
});

test('an update killed between the set-aside and the carry-over is undone by the next one', { skip: !canIsolate }, async () => {
  await session.call('stop_service', { name: 'onec' });
  const before = fingerprint(serverDir());
  // What a kill right after the set-aside and the fetch leaves behind.
  rmSync(previousDir(), { recursive: true, force: true });
  renameSync(serverDir(), previousDir());
  writeFileSync(`${previousDir()}.update.json`, JSON.stringify({
    server_dir: serverDir(), previous: previousDir(), was_running: true, moving: ['.venv'],
  }));
  cpSync(path.join(STANDINS, 'onec'), serverDir(), { recursive: true });

  const { result } = await update({ bundle_dir: bundle('after-crash', '0.6.0') });
  assert.equal(result.steps[0].action, 'recover');
  assert.equal(result.steps[0].status, 'ok', JSON.stringify(result.steps[0]));
  assert.equal(result.status, 'ok', JSON.stringify(result));
  assert.ok(!existsSync(`${previousDir()}.update.json`));
  // The recovered tree became the previous one; the server runs, as it did before the crash.
  assert.deepEqual(fingerprint(previousDir()), Object.fromEntries(Object.entries(before).filter(([name]) => !name.startsWith('.venv') && name !== '.env')));
  assert.equal(await serverVersion(), '0.6.0');
});

test("rowline's configuration keeps the databases the operator chose across an update", { skip: !canIsolate }, async () => {
  await installStandin(host.stackRoot, 'rowline', wheelhouse);
  for (const name of ['alpha', 'prod'])
    await session.call('set_profile', { name, kind: 'file', file: `/d/${name}`, ib_user: 'u', ib_password: `p-${name}-7Wq` });
  const chosen = await session.call('configure_mcp_server', { name: 'rowline', profiles: ['alpha'] });
  assert.equal(chosen.status, 'ok', JSON.stringify(chosen));

  const dir = path.join(host.top, 'rowline-bundle');
  cpSync(path.join(STANDINS, 'rowline'), path.join(dir, 'vendor', 'servers', 'rowline'), { recursive: true });
  cpSync(wheelhouse, path.join(dir, 'wheels', 'linux-x64'), { recursive: true });
  const { result } = await session.callRaw('update_mcp_server', { name: 'rowline', bundle_dir: dir, execute: true });
  assert.equal(result.status, 'ok', JSON.stringify(result));
  assert.equal(result.steps.find((s) => s.action === 'configure').status, 'ok');
  const config = JSON.parse(readFileSync(path.join(host.stackRoot, 'etc', 'rowline.config.json'), 'utf8'));
  assert.deepEqual(Object.keys(config.databases), ['alpha']);
  assert.equal(config.default, 'alpha');
});
