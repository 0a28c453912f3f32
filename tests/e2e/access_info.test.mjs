// access_info through the official client against the real onec stand-in
// installed into the test's stack root: configuration a registered before
// onec starts and b registered by prepare_config_source while it runs (so the
// running process serves only a), a connector file with a relay URL and a
// token, with and without a project, under the file's own port offset and on
// a LAN address of this machine. The token never leaves the connector file.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { canIsolate, fileBase, makeHost, startOnHost } from './host.mjs';
import { alive } from './ports.mjs';
import { DEFAULT_PORTS, buildWheelhouse, freeOffset, installStandin } from './standins.mjs';

const TOKEN = 'relay-token-Hq72-must-stay-in-its-file';
const CONNECTOR = { relay_url: 'wss://relay.example/tunnel', token: TOKEN, servers: { 'tundrik-onec': 'http://127.0.0.1:1' } };
const USER = 'Администратор';
const PASSWORD = 'dump secret 5';
const KEY = randomBytes(32).toString('base64url') + '=';

let host;
let session;
let offset;
const logs = [];  // every session's standard error

const etc = (...parts) => path.join(host.stackRoot, 'etc', ...parts);
const configs = (...parts) => path.join(host.stackRoot, 'data', 'configs', ...parts);
const onecPort = () => DEFAULT_PORTS.onec + offset;

// The first IPv4 address of this machine that is not loopback.
const lanAddress = Object.values(os.networkInterfaces()).flat()
  .find((address) => address && address.family === 'IPv4' && !address.internal)?.address;

// A session of the program with these settings (the previous one closed).
async function open(settings = '') {
  if (session) logs.push(session.log());
  await session?.close();
  session = await startOnHost(host, {
    settings: `python_path: /usr/bin/python3\nlog_level: DEBUG\nport_offset: ${offset}\n${settings}`,
    // One key for every session: they share the secret store.
    env: { MCP_TAVRIN_KEY: KEY },
  });
  const stored = await session.call('set_profile', { name: 'b', kind: 'file', file: path.join(host.work, 'b'), ib_user: USER, ib_password: PASSWORD });
  assert.equal(stored.status, 'ok', JSON.stringify(stored));
}

async function accessInfo() {
  const answer = await session.callRaw('access_info');
  assert.ok(!answer.isError, answer.text);
  assert.equal(answer.result.status, 'ok', answer.text);
  assert.ok(!answer.text.includes(TOKEN), 'the token is in the answer');
  return answer.result;
}

async function stopOnec() {
  const { result } = await session.callRaw('stop_service', { name: 'onec' });
  assert.equal(result?.status, 'ok', JSON.stringify(result));
}

before(async () => {
  if (!canIsolate) return;
  host = makeHost();
  const wheelhouse = path.join(host.top, 'wheelhouse');
  await buildWheelhouse(wheelhouse);
  await installStandin(host.stackRoot, 'onec', wheelhouse);
  offset = await freeOffset();
  fileBase(path.join(host.work, 'b'), { users: [{ name: USER, password: PASSWORD }], config: { files: { 'Configuration.xml': '<b/>' } } });
  mkdirSync(etc(), { recursive: true });
  writeFileSync(etc('onec.configs.yaml'), `configs:\n- name: a\n  path: ${configs('a')}\n`);
  writeFileSync(etc('connector.config.json'), JSON.stringify(CONNECTOR, null, 2));
});

after(async () => {
  if (!host) return;
  await session?.callRaw('stop_service', { name: 'onec' }).catch(() => {});
  for (const file of existsSync(etc()) ? readdirSync(etc()) : []) {
    if (!file.endsWith('.pid')) continue;
    const pid = Number(readFileSync(etc(file), 'utf8'));
    if (pid > 0 && alive(pid)) try { process.kill(pid, 'SIGKILL'); } catch { /* gone */ }
  }
  await session?.close();
  rmSync(host.top, { recursive: true, force: true });
});

test('onec lists each registered configuration and which of them the running process serves',
  { skip: !canIsolate }, async () => {
    await open();
    const port = onecPort();
    const direct = `http://127.0.0.1:${port}`;
    try {
      assert.equal((await session.call('start_service', { name: 'onec' })).status, 'ok');
      // Registered while onec runs: the dump tool now hears from onec that it is not served.
      const prepared = await session.call('prepare_config_source', { profile: 'b' });
      assert.equal(prepared.success, true, JSON.stringify(prepared));
      assert.equal(prepared.restart_required, true, JSON.stringify(prepared));
      assert.match(prepared.restart_note, /does not serve 'b' yet/);

      const report = await accessInfo();
      assert.deepEqual(Object.keys(report), ['status', 'project', 'stack_root', 'relay', 'relay_configured',
        'connector_running', 'transport', 'endpoint_path', 'bind_host', 'port_offset', 'servers']);
      assert.deepEqual({ ...report, servers: undefined }, {
        status: 'ok', project: null, stack_root: host.stackRoot, relay: 'https://relay.example', relay_configured: true,
        connector_running: false, transport: 'stdio', endpoint_path: '/mcp', bind_host: '127.0.0.1', port_offset: offset,
        servers: undefined,
      });
      assert.deepEqual(report.servers.map((server) => server.name), ['onec', 'tavrin']);
      assert.deepEqual(report.servers[0], {
        name: 'onec', relay_name: 'onec', port, installed: true, registered: false, listening: true,
        index_url: `${direct}/`,
        configurations: [
          { name: 'a', source: configs('a'), relay_url: 'https://relay.example/onec/configs/a/mcp',
            direct_url: `${direct}/configs/a/mcp`, served: true },
          { name: 'b', source: configs('b'), relay_url: 'https://relay.example/onec/configs/b/mcp',
            direct_url: `${direct}/configs/b/mcp`, served: false },
        ],
        restart_required: 'registered but not served yet: b — onec mounts its configurations when it starts. Restart it '
          + "(stop_service('onec'), start_service('onec')); clients connected to onec lose their session at that moment "
          + 'and must reconnect.',
      });
      const tavrin = report.servers[1];
      assert.deepEqual({ ...tavrin, listening: undefined }, {
        name: 'tavrin', relay_name: 'tavrin', port: 8772, installed: true, registered: false,
        direct_url: 'http://127.0.0.1:8772/mcp', listening: undefined, relay_url: 'https://relay.example/tavrin/mcp',
      });
      // What onec itself says it serves.
      const index = await (await fetch(`${direct}/`)).json();
      assert.deepEqual(index.configurations.map(({ name }) => name), ['a']);
    } finally {
      await stopOnec();
    }

    // Stopped: nobody to ask, so nothing is said about what it serves.
    const stopped = (await accessInfo()).servers[0];
    assert.equal(stopped.listening, false);
    assert.deepEqual(stopped.configurations.map((entry) => Object.keys(entry)),
      [['name', 'source', 'relay_url', 'direct_url'], ['name', 'source', 'relay_url', 'direct_url']]);
    assert.equal('restart_required' in stopped, false);
  });

test('a connector file that is not JSON fails the call naming the file', { skip: !canIsolate }, async () => {
  writeFileSync(etc('connector.config.json'), `{"token": "${TOKEN}" "relay_url": 1}`);
  try {
    const answer = await session.callRaw('access_info');
    // A failure is the same error result from a plain tool as from a slow one.
    assert.equal(answer.isError, true, answer.text);
    assert.match(answer.text, /^status: error\nerror: /, answer.text);
    assert.match(answer.text, new RegExp(`${etc('connector.config.json').replaceAll('.', '\\.')} is not valid JSON`));
    assert.ok(!answer.text.includes(TOKEN));
  } finally {
    writeFileSync(etc('connector.config.json'), JSON.stringify(CONNECTOR, null, 2));
  }
});

test('in a project every name carries the project prefix and the relay map is matched by it',
  { skip: !canIsolate }, async () => {
    await open('project: tundrik\n');
    const report = await accessInfo();
    assert.equal(report.project, 'tundrik');
    const [onec, tavrin] = report.servers;
    assert.equal(onec.relay_name, 'tundrik-onec');
    assert.equal(onec.registered, true);
    assert.equal(onec.port, onecPort());
    assert.deepEqual(onec.configurations.map((entry) => entry.relay_url), [
      'https://relay.example/tundrik-onec/configs/a/mcp', 'https://relay.example/tundrik-onec/configs/b/mcp']);
    assert.equal(tavrin.relay_name, 'tundrik-tavrin');
    assert.equal(tavrin.relay_url, 'https://relay.example/tundrik-tavrin/mcp');
  });

test('on a LAN address onec is started, probed and asked there, and the direct addresses use it',
  { skip: !canIsolate || (!lanAddress && 'this machine has no non-loopback IPv4 address') }, async () => {
    await open(`bind_host: ${lanAddress}\n`);
    const direct = `http://${lanAddress}:${onecPort()}`;
    try {
      assert.equal((await session.call('start_service', { name: 'onec' })).status, 'ok');
      const report = await accessInfo();
      assert.equal(report.bind_host, lanAddress);
      const onec = report.servers[0];
      assert.equal(onec.listening, true);
      assert.equal(onec.index_url, `${direct}/`);
      // Started after b was registered: it serves both now.
      assert.deepEqual(onec.configurations.map(({ name, direct_url, served }) => ({ name, direct_url, served })), [
        { name: 'a', direct_url: `${direct}/configs/a/mcp`, served: true },
        { name: 'b', direct_url: `${direct}/configs/b/mcp`, served: true },
      ]);
      assert.equal('restart_required' in onec, false);
    } finally {
      await stopOnec();
    }
  });

test('the relay token reaches no audit line and no log', { skip: !canIsolate }, async () => {
  logs.push(session.log());
  const logDir = path.join(host.stackRoot, 'logs');
  const files = readdirSync(logDir, { recursive: true }).map((entry) => path.join(logDir, entry))
    .filter((file) => statSync(file).isFile());
  assert.ok(files.includes(path.join(logDir, 'audit.log')), files.join(' '));
  for (const file of files) assert.ok(!readFileSync(file, 'utf8').includes(TOKEN), file);
  for (const log of logs) assert.ok(!log.includes(TOKEN));
});
