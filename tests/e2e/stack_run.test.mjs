// start_service, stop_service, service_status and generate_autostart through
// the official client against the real stand-in servers (tests/fakes/servers)
// installed into the test's stack root with their own virtual environments:
// real detached processes, real ports, real logs. rowline gets two credential
// profiles and asks for them again through the program's secrets-env with its
// start token; the failure paths use the stand-ins' switches and a foreign
// listener of the test's own.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import {
  appendFileSync, existsSync, mkdirSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync,
} from 'node:fs';
import net from 'node:net';
import path from 'node:path';

import { canIsolate, makeHost, startOnHost } from './host.mjs';
import { SHIPPED_BIN } from './lib.mjs';
import { alive, freePort, sleep } from './ports.mjs';
import {
  DEFAULT_PORTS, SERVERS, buildWheelhouse, emptySyntaxIndex, freeOffset, installStandin, standinTool,
} from './standins.mjs';

const PASSWORDS = { alpha: 'alpha-pass-7Qx', 'beta-2': 'beta-pass-9Zk' };
const INHERITED_TOKEN = 'inherited-token-from-the-operator-shell';
const KEY = randomBytes(32).toString('base64url') + '=';

let host;
let session;
let wheelhouse;
let offset;
const strays = [];  // pids the tests started themselves

const etc = (...parts) => path.join(host.stackRoot, 'etc', ...parts);
const logs = (...parts) => path.join(host.stackRoot, 'logs', ...parts);
const serverDir = (name) => path.join(host.stackRoot, 'servers', name);
const portOf = (name) => DEFAULT_PORTS[name] + offset;

// The process's environment as a mapping.
function environOf(pid) {
  const entries = readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').filter(Boolean);
  return Object.fromEntries(entries.map((entry) => [entry.slice(0, entry.indexOf('=')), entry.slice(entry.indexOf('=') + 1)]));
}

// Every file under the directories, as text.
function filesUnder(...dirs) {
  const found = [];
  for (const dir of dirs) {
    if (!existsSync(dir)) continue;
    for (const entry of readdirSync(dir, { recursive: true })) {
      const file = path.join(dir, entry);
      if (statSync(file).isFile()) found.push({ file, text: readFileSync(file, 'latin1') });
    }
  }
  return found;
}

// A call and the audit entries it wrote.
async function call(name, args) {
  const before = session.audit().length;
  const answer = await session.callRaw(name, args);
  assert.ok(!answer.isError, answer.text);
  return { result: answer.result, audit: session.audit().slice(before) };
}

async function stopAll() {
  for (const name of SERVERS) await session?.callRaw('stop_service', { name }).catch(() => {});
}

before(async () => {
  if (!canIsolate) return;
  host = makeHost();
  wheelhouse = path.join(host.top, 'wheelhouse');
  await buildWheelhouse(wheelhouse);
  await Promise.all(SERVERS.map((name) => installStandin(host.stackRoot, name, wheelhouse)));
  offset = await freeOffset();
  mkdirSync(etc(), { recursive: true });
  writeFileSync(etc('onec.configs.yaml'), 'transport: streamable-http\nconfigs:\n- name: tundrik\n  path: /d/tundrik\n');
  writeFileSync(etc('rowline.config.json'), JSON.stringify({
    databases: {
      alpha: { type: 'file', file: '/d/alpha', user: '${TV_ALPHA_USER}', password: '${TV_ALPHA_PASS}' },
      'beta-2': { type: 'server', srvr: 'srv', ref: 'b2', readonly: true, user: '${TV_BETA_2_USER}', password: '${TV_BETA_2_PASS}' },
    },
    default: 'alpha',
    limits: { max_rows: 100 },
  }, null, 2));
  writeFileSync(etc('connector.config.json'), JSON.stringify({ relay_url: 'wss://relay.example/ws', token: 'relay-token-1', servers: {} }));
  session = await startOnHost(host, {
    settings: `python_path: /usr/bin/python3\nport_offset: ${offset}\n`,
    env: { MCP_TAVRIN_KEY: KEY, TV_SECRETS_TOKEN: INHERITED_TOKEN },
  });
  for (const [name, password] of Object.entries(PASSWORDS))
    await session.call('set_profile', { name, kind: 'file', file: `/d/${name}`, ib_user: `${name}-user`, ib_password: password });
});

after(async () => {
  if (!host) return;
  await stopAll();
  // Whatever a failed test left behind: every pid file's process.
  for (const file of existsSync(etc()) ? readdirSync(etc()) : []) {
    if (!file.endsWith('.pid')) continue;
    const pid = Number(readFileSync(etc(file), 'utf8'));
    if (pid > 0 && alive(pid)) try { process.kill(pid, 'SIGKILL'); } catch { /* gone */ }
  }
  for (const pid of strays) if (alive(pid)) try { process.kill(pid, 'SIGKILL'); } catch { /* gone */ }
  await session?.close();
  rmSync(host.top, { recursive: true, force: true });
});

test('onec starts, reports and stops; its answer names the per-configuration endpoints, not one url',
  { skip: !canIsolate }, async () => {
    const port = portOf('onec');
    try {
      const { result, audit } = await call('start_service', { name: 'onec' });
      assert.equal(result.status, 'ok', JSON.stringify(result));
      assert.deepEqual(Object.keys(result), ['status', 'host', 'port', 'transport', 'endpoint_note', 'name', 'started',
        'pid', 'command', 'listening', 'address', 'server_pid', 'session_note']);
      assert.equal(result.port, port);
      assert.equal(result.endpoint_note, `onec serves one endpoint per configuration at http://127.0.0.1:${port}`
        + `/configs/<slug>/mcp — call access_info for the actual slugs; http://127.0.0.1:${port}/mcp is not one of them`);
      assert.equal(result.server_pid, result.pid);
      assert.equal(result.command, [path.join(serverDir('onec'), '.venv', 'bin', 'python'), 'server.py', '--config-file',
        etc('onec.configs.yaml'), '--transport', 'streamable-http', '--host', '127.0.0.1', '--port', String(port)].join(' '));
      assert.deepEqual(audit.map(({ tool, status, args }) => ({ tool, status, args })),
        [{ tool: 'start_service', status: 'ok', args: { name: 'onec', host: '127.0.0.1', port } }]);
      const index = await (await fetch(`http://127.0.0.1:${port}/`)).json();
      assert.deepEqual(index.configurations, [{ name: 'tundrik' }]);
      // No start token reaches a server that is not started with the credential command.
      assert.equal(environOf(result.pid).TV_SECRETS_TOKEN, undefined);

      // Already running: the recorded process, nothing started, no session note.
      const again = (await call('start_service', { name: 'onec' })).result;
      assert.deepEqual(again, { status: 'ok', host: '127.0.0.1', port, transport: 'streamable-http',
        endpoint_note: result.endpoint_note, name: 'onec', already_running: true, pid: result.pid });

      const status = (await call('service_status', { name: 'onec' })).result;
      assert.deepEqual(status, { status: 'ok', transport: 'streamable-http', endpoint_note: result.endpoint_note,
        name: 'onec', pid: result.pid, running: true, host: '127.0.0.1', port, port_listening: true });
    } finally {
      const { result, audit } = await call('stop_service', { name: 'onec' });
      assert.equal(result.stopped, true);
      assert.match(result.session_warning, /Every client connected to onec loses its MCP session/);
      assert.equal(audit[0].status, 'ok');
    }
    assert.equal(existsSync(etc('onec.pid')), false);
    assert.equal(existsSync(etc('onec.start.json')), false);
  });

test('syntax is refused without its index and starts once data/index.db is there', { skip: !canIsolate }, async () => {
  const index = path.join(serverDir('syntax'), 'data', 'index.db');
  const refused = (await call('start_service', { name: 'syntax' })).result;
  assert.deepEqual(refused, { status: 'error',
    error: "syntax cannot start: data/index.db is missing — configure_mcp_server('syntax') — build + embed, up to an hour",
    name: 'syntax', missing: index });
  assert.equal(existsSync(etc('syntax.pid')), false);

  mkdirSync(path.dirname(index), { recursive: true });
  await emptySyntaxIndex(index);
  try {
    const { result } = await call('start_service', { name: 'syntax' });
    assert.equal(result.status, 'ok', JSON.stringify(result));
    assert.equal(result.url, `http://127.0.0.1:${portOf('syntax')}/mcp`);
    assert.equal(result.listening, true);
  } finally {
    await call('stop_service', { name: 'syntax' });
  }
});

test('connector: no port is waited for, no url, and its status probes nothing', { skip: !canIsolate }, async () => {
  try {
    const { result } = await call('start_service', { name: 'connector' });
    assert.equal(result.status, 'ok', JSON.stringify(result));
    assert.equal(result.started, true);
    assert.equal(result.port, 0);
    for (const key of ['url', 'endpoint_note', 'listening']) assert.equal(key in result, false, key);
    assert.ok(alive(result.pid));

    const status = (await call('service_status', { name: 'connector' })).result;
    assert.deepEqual(status, { status: 'ok', transport: 'streamable-http', name: 'connector', pid: result.pid,
      running: true, host: '127.0.0.1', port: null, port_listening: null });
  } finally {
    const stopped = (await call('stop_service', { name: 'connector' })).result;
    assert.match(stopped.session_warning, /The connector carries the relay tunnel/);
  }
});

test('rowline gets its two profiles at start and again through secrets-env with a token of its own start',
  { skip: !canIsolate }, async () => {
    const port = portOf('rowline');
    const config = path.join(host.stackRoot, 'etc', 'tavrin.yaml');
    const secretsEnv = (token) => spawnSync(SHIPPED_BIN, ['secrets-env', '--for', 'rowline', '--config', config],
      { input: `${token}\n`, env: { ...process.env, MCP_TAVRIN_KEY: KEY }, encoding: 'utf8' });
    try {
      // The dry run: the credential-command flags at the end, nothing written.
      const before = filesUnder(etc(), logs());
      const dry = (await call('start_service', { name: 'rowline', execute: false })).result;
      const flags = [`--secrets-command=${SHIPPED_BIN}`, ...['secrets-env', '--for', 'rowline', '--config', config]
        .map((arg) => `--secrets-command-arg=${arg}`)];
      assert.ok(dry.command.endsWith(` --port ${port} ${flags.join(' ')}`), dry.command);
      assert.equal(dry.dry_run, true);
      assert.deepEqual(filesUnder(etc(), logs()), before);
      assert.equal(existsSync(etc('rowline.pid')), false);

      const first = (await call('start_service', { name: 'rowline' })).result;
      assert.equal(first.status, 'ok', JSON.stringify(first));
      assert.equal(first.url, `http://127.0.0.1:${port}/mcp`);
      const token = environOf(first.pid).TV_SECRETS_TOKEN;
      assert.match(token, /^[A-Za-z0-9_-]{43}$/);
      assert.notEqual(token, INHERITED_TOKEN);

      const listed = await standinTool(port, 'list_databases');
      assert.equal(listed.version, '0.5.2');
      assert.equal(listed.secrets_command, true);
      assert.deepEqual(listed.databases.map(({ alias, has_user, has_password }) => [alias, has_user, has_password]),
        [['alpha', true, true], ['beta-2', true, true]]);
      const reloaded = await standinTool(port, 'reload_config');
      assert.deepEqual(reloaded.handed_over, ['TV_ALPHA_PASS', 'TV_ALPHA_USER', 'TV_BETA_2_PASS', 'TV_BETA_2_USER']);
      assert.ok(reloaded.databases.every((db) => db.has_user && db.has_password));

      // The record keeps fingerprints and the token's digest; no file under
      // etc/ or logs/ holds a password or the token.
      const record = JSON.parse(readFileSync(etc('rowline.start.json'), 'utf8'));
      assert.deepEqual(Object.keys(record), ['pid', 'started_at', 'log_offset', 'start_identity', 'credentials', 'secrets_command', 'secrets_token']);
      assert.deepEqual(Object.keys(record.credentials), ['alpha', 'beta-2']);
      for (const print of Object.values(record.credentials)) assert.match(print, /^[0-9a-f]{32}$/);
      assert.equal(record.secrets_command, true);
      assert.equal(record.secrets_token, createHash('sha256').update(token).digest('hex'));
      for (const { file, text } of filesUnder(etc(), logs()))
        for (const secret of [...Object.values(PASSWORDS), token])
          assert.ok(!text.includes(secret), `${file} holds a secret`);

      // A second start makes a new token; the first one is refused from then on.
      await call('stop_service', { name: 'rowline' });
      const second = (await call('start_service', { name: 'rowline' })).result;
      assert.equal(second.status, 'ok', JSON.stringify(second));
      const newToken = environOf(second.pid).TV_SECRETS_TOKEN;
      assert.notEqual(newToken, token);
      const refused = secretsEnv(token);
      assert.equal(refused.status, 6, refused.stderr);
      assert.equal(refused.stdout, '');
      const accepted = secretsEnv(newToken);
      assert.equal(accepted.status, 0, accepted.stderr);
      assert.ok(accepted.stdout.includes(`TV_BETA_2_PASS=${PASSWORDS['beta-2']}\n`));
    } finally {
      await call('stop_service', { name: 'rowline' });
    }
  });

test('stop_service without a pid file is a noop with no session warning', { skip: !canIsolate }, async () => {
  const { result, audit } = await call('stop_service', { name: 'syntax' });
  assert.deepEqual(result, { status: 'ok', name: 'syntax', stopped: false, reason: 'no pid file' });
  assert.deepEqual(audit.map(({ tool, status, args }) => ({ tool, status, args })),
    [{ tool: 'stop_service', status: 'noop', args: { name: 'syntax' } }]);
});

test('server names are never paths: ../etc and the like are refused before a file is touched', { skip: !canIsolate }, async () => {
  // What '../etc' would reach: <stack root>/etc.pid and etc.start.json, naming a live process.
  const sleeper = spawn('sleep', ['300'], { detached: true, stdio: 'ignore' });
  strays.push(sleeper.pid);
  const pidFile = path.join(host.stackRoot, 'etc.pid');
  const recordFile = path.join(host.stackRoot, 'etc.start.json');
  writeFileSync(pidFile, String(sleeper.pid));
  writeFileSync(recordFile, JSON.stringify({ pid: sleeper.pid, started_at: '2020-01-01T00:00:00+00:00', log_offset: 0 }));
  try {
    for (const name of ['../etc', 'a/b', '', '..', 'tavrin/../../etc']) {
      for (const tool of ['stop_service', 'service_status']) {
        const { result } = await call(tool, { name });
        assert.equal(result.status, 'error', `${tool} ${name}`);
        assert.ok(result.error.startsWith('unknown server '), result.error);
        assert.equal('pid' in result, false);
      }
      for (const tool of ['start_service', 'generate_autostart']) {
        const { result } = await call(tool, { name });
        assert.equal(result.status, 'error');
        assert.equal(result.error, `unknown server '${name}'`);
      }
    }
    assert.ok(alive(sleeper.pid));
    assert.equal(readFileSync(pidFile, 'utf8'), String(sleeper.pid));
    assert.ok(existsSync(recordFile));
    assert.equal(existsSync(path.join(host.stackRoot, 'etc.out.log')), false);
  } finally {
    process.kill(sleeper.pid, 'SIGKILL');
  }
  // A port that is none is refused as the call's answer, by the plain tools too.
  for (const tool of ['service_status', 'generate_autostart']) {
    assert.deepEqual((await call(tool, { name: 'onec', port: 70000 })).result,
      { status: 'error', error: 'port must be between 1 and 65535, got 70000' });
  }
  // The program's own background process is stopped by its relay name.
  assert.deepEqual((await call('stop_service', { name: 'tavrin' })).result,
    { status: 'ok', name: 'tavrin', stopped: false, reason: 'no pid file' });
});

test('a foreign program on 0.0.0.0 of the port: the start is refused with its pid', { skip: !canIsolate }, async () => {
  const port = await freePort();
  const foreign = net.createServer();
  await new Promise((done) => foreign.listen(port, '0.0.0.0', done));
  try {
    const { result, audit } = await call('start_service', { name: 'onec', port });
    assert.equal(result.status, 'error');
    assert.match(result.error, new RegExp(`^port ${port} is already held by pid ${process.pid}: not starting a second onec`));
    assert.equal(result.listener_pid, process.pid);
    assert.equal(result.pid, null);
    assert.equal(audit[0].status, 'error');
    assert.equal(existsSync(etc('onec.pid')), false);
  } finally {
    await new Promise((done) => foreign.close(done));
  }
});

test('a crash at start answers only this run\'s log lines; a status after it tails at most 10 lines since the start',
  { skip: !canIsolate }, async () => {
    const switchFile = path.join(serverDir('onec'), 'standin.fail');
    // An earlier run's lines in the log, which must not show.
    appendFileSync(logs('onec.out.log'), 'line of an earlier run\n');
    writeFileSync(switchFile, 'crash');
    try {
      const { result } = await call('start_service', { name: 'onec', wait: 30 });
      assert.equal(result.status, 'error');
      assert.equal(result.error, `onec exited before it started listening on 127.0.0.1:${portOf('onec')}`);
      assert.equal(result.log_tail, 'onec: crashing at start as the failure switch asks');
      assert.equal(result.log, logs('onec.out.log'));
      assert.equal(result.started, undefined);

      // Lines the dead server's run wrote after its offset: the last 10 of them.
      appendFileSync(logs('onec.out.log'), Array.from({ length: 15 }, (_, i) => `late line ${i + 1}`).join('\n') + '\n');
      const status = (await call('service_status', { name: 'onec' })).result;
      assert.equal(status.running, false);
      assert.equal(status.port_listening, false);
      assert.deepEqual(status.log_tail.split('\n'), Array.from({ length: 10 }, (_, i) => `late line ${i + 6}`));
    } finally {
      rmSync(switchFile, { force: true });
      await call('stop_service', { name: 'onec' });
    }
  });

test('a slow start is left running with still_running; a server bound elsewhere gets the status note',
  { skip: !canIsolate }, async () => {
    const switchFile = path.join(serverDir('rowline'), 'standin.fail');
    const port = portOf('rowline');
    writeFileSync(switchFile, 'slow:60');
    try {
      const { result } = await call('start_service', { name: 'rowline', wait: 1 });
      assert.equal(result.status, 'error');
      assert.equal(result.still_running, true);
      assert.match(result.error, new RegExp(`^rowline is running \\(pid ${result.pid}\\) but 127.0.0.1:${port} did not answer within 1s`));
      assert.ok(alive(result.pid));
      assert.ok(existsSync(etc('rowline.pid')));
    } finally {
      await call('stop_service', { name: 'rowline' });
    }

    writeFileSync(switchFile, 'bind:127.0.0.2');
    try {
      const started = (await call('start_service', { name: 'rowline', wait: 1 })).result;
      assert.equal(started.still_running, true, JSON.stringify(started));
      // The stand-in binds 127.0.0.2 a moment after its start.
      let status;
      for (let attempt = 0; attempt < 100; attempt++) {
        status = (await call('service_status', { name: 'rowline' })).result;
        if (status.listener_is_ours) break;
        await sleep(100);
      }
      assert.equal(status.port_listening, false);
      assert.equal(status.listener_is_ours, true);
      assert.equal(status.note, `this server (pid ${started.pid}) listens on 127.0.0.2:${port}, not on 127.0.0.1: it was `
        + 'started with another bind address than tavrin.yaml gives now (bind_host / host). Restart it to move it there, '
        + 'or pass host= to probe where it is.');
      assert.equal((await call('service_status', { name: 'rowline', host: '127.0.0.2' })).result.port_listening, true);
    } finally {
      rmSync(switchFile, { force: true });
      await call('stop_service', { name: 'rowline' });
    }
  });

test('generate_autostart gives the systemd unit of onec and knows only registry names', { skip: !canIsolate }, async () => {
  const { result } = await call('generate_autostart', { name: 'onec' });
  const python = path.join(serverDir('onec'), '.venv', 'bin', 'python');
  assert.deepEqual(result, {
    status: 'ok', name: 'onec', host: '127.0.0.1', port: portOf('onec'), manager: 'systemd', service: 'mcp-onec',
    unit_file: '/etc/systemd/system/mcp-onec.service',
    unit: ['[Unit]', 'Description=mcp-onec (1C MCP stack)', 'After=network.target', '', '[Service]',
      `WorkingDirectory=${serverDir('onec')}`,
      `ExecStart=${python} server.py --config-file ${etc('onec.configs.yaml')} --transport streamable-http --host 127.0.0.1 --port ${portOf('onec')}`,
      'Restart=on-failure', '', '[Install]', 'WantedBy=default.target'].join('\n'),
  });
  assert.deepEqual((await call('generate_autostart', { name: 'tundrik' })).result,
    { status: 'error', error: "unknown server 'tundrik'" });
});
