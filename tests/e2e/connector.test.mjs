// register_in_connector, unregister_from_connector and configure_connector
// through the official client against the connector file of a real stack
// root; the connector stand-in (tests/fakes/servers/connector), installed in
// its own virtual environment and run by start_service, shows in its own log
// which names it forwards after a restart.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import path from 'node:path';

import { canIsolate, makeHost, startOnHost } from './host.mjs';
import { sleep } from './ports.mjs';
import { buildWheelhouse, installStandin } from './standins.mjs';

const TOKEN = 'relay-token-Zq81-never-shown';
const PROJECT = 'project: tundrik\nport_offset: 10\n';

let host;
let session;

const connectorFile = () => path.join(host.stackRoot, 'etc', 'connector.config.json');
const readConnector = () => JSON.parse(readFileSync(connectorFile(), 'utf8'));
const writeConnector = (config) => {
  mkdirSync(path.dirname(connectorFile()), { recursive: true });
  writeFileSync(connectorFile(), JSON.stringify(config, null, 2));
};

// A call and the audit entries it wrote.
async function call(name, args = {}) {
  const before = session.audit().length;
  const answer = await session.callRaw(name, args);
  return { ...answer, audit: session.audit().slice(before) };
}

// Waits (up to 20 s) until the text occurs `count` times in the file.
async function untilLogged(file, text, count) {
  for (let waited = 0; waited < 200; waited++) {
    if (existsSync(file) && readFileSync(file, 'utf8').split(text).length > count) return;
    await sleep(100);
  }
}

async function restart(settings) {
  await session?.close();
  session = await startOnHost(host, { settings });
}

before(async () => {
  if (!canIsolate) return;
  host = makeHost();
  const wheelhouse = path.join(host.top, 'wheelhouse');
  await buildWheelhouse(wheelhouse);
  await installStandin(host.stackRoot, 'connector', wheelhouse);
});

after(async () => {
  await session?.callRaw('stop_service', { name: 'connector' }).catch(() => {});
  await session?.close();
});

test('registering in a project stack names the server with the prefix and drops its older names', { skip: !canIsolate }, async () => {
  await restart(PROJECT);
  writeConnector({ relay_url: 'wss://relay.example/tunnel', servers: {
    onec: 'http://127.0.0.1:8766', 'old-onec': 'http://127.0.0.1:1', 'tundrik-syntax': 'http://127.0.0.1:8780', syntax: 'http://x:1',
  } });

  const { result, isError, audit } = await call('register_in_connector', { name: 'onec' });
  assert.ok(!isError, JSON.stringify(result));
  assert.deepEqual(result, {
    status: 'ok',
    connector_config: connectorFile(),
    relay_hint: 'https://<relay>/tundrik-onec/configs/<config>/mcp',
    restart_required: null,
    replaced_stale: ['onec', 'old-onec'],
    action: 'added',
    name: 'tundrik-onec',
    address: 'http://127.0.0.1:8776',
  });
  assert.deepEqual(readConnector(), {
    relay_url: 'wss://relay.example/tunnel',
    servers: { 'tundrik-syntax': 'http://127.0.0.1:8780', syntax: 'http://x:1', 'tundrik-onec': 'http://127.0.0.1:8776' },
    project: 'tundrik',
  });
  // The file holds the relay token once one is set: owner-only from its first write.
  assert.equal(statSync(connectorFile()).mode & 0o777, 0o600);
  assert.deepEqual(audit.map(({ tool, args, status }) => ({ tool, args, status })), [{
    tool: 'register_in_connector', args: { name: 'onec', relay_name: 'tundrik-onec', address: 'http://127.0.0.1:8776' }, status: 'ok',
  }]);

  const again = await call('register_in_connector', { name: 'onec', address: 'http://10.1.2.3:9000' });
  assert.equal(again.result.action, 'updated');
  assert.equal(again.result.replaced_stale, null);
  assert.equal(readConnector().servers['tundrik-onec'], 'http://10.1.2.3:9000');
});

test('a name is registered only with an address or a port it can have', { skip: !canIsolate }, async () => {
  await restart('');
  writeConnector({ servers: {} });
  const table = [
    [{ name: 'connector' }, 'provide address= or port= (no registry default for this name)'],
    [{ name: 'mytool' }, 'provide address= or port= (no registry default for this name)'],
    [{ name: '../etc', port: 9100 }, "'../etc' is not a server name"],
    [{ name: 'a/b', port: 9100 }, "'a/b' is not a server name"],
    [{ name: '', port: 9100 }, "'' is not a server name"],
    [{ name: 'mytool', port: 70000 }, 'port must be between 1 and 65535, got 70000'],
  ];
  for (const [args, message] of table) {
    const { result, audit } = await call('register_in_connector', args);
    assert.equal(result.status, 'error', JSON.stringify(args));
    assert.ok(result.error.startsWith(message), `${JSON.stringify(args)}: ${result.error}`);
    assert.deepEqual(audit, []);
  }
  assert.deepEqual(readConnector(), { servers: {} });

  const { result } = await call('register_in_connector', { name: 'mytool', port: 9100 });
  assert.deepEqual([result.name, result.address, result.relay_hint], ['mytool', 'http://127.0.0.1:9100', 'https://<relay>/mytool/mcp']);
});

test('unregistering takes the local or the relay name and says when nothing was there', { skip: !canIsolate }, async () => {
  await restart(PROJECT);
  writeConnector({ servers: { onec: 'http://127.0.0.1:8766', 'tundrik-syntax': 'http://127.0.0.1:8780' } });

  // Registered before the stack had a project: the plain entry goes.
  let answer = await call('unregister_from_connector', { name: 'onec' });
  assert.ok(!answer.isError, answer.text);
  assert.deepEqual([answer.result.name, answer.result.relay_name, answer.result.action], ['onec', 'tundrik-onec', 'unregistered']);
  answer = await call('unregister_from_connector', { name: 'tundrik-syntax' });
  assert.ok(!answer.isError, answer.text);
  assert.deepEqual([answer.result.name, answer.result.relay_name], ['tundrik-syntax', 'tundrik-syntax']);
  assert.deepEqual(readConnector().servers, {});

  answer = await call('unregister_from_connector', { name: 'rowline' });
  assert.equal(answer.result.status, 'error');
  assert.equal(answer.result.error, "'rowline' was not registered");
  assert.deepEqual(answer.audit.map(({ status }) => status), ['noop']);
});

test('the relay token is stored and never shown, logged or audited', { skip: !canIsolate }, async () => {
  await restart('');
  writeConnector({ relay_url: 'wss://relay.example/tunnel', servers: { syntax: 'http://127.0.0.1:8770' } });

  let answer = await call('configure_connector', { token: TOKEN });
  assert.ok(!answer.isError, answer.text);
  assert.deepEqual(answer.result.config, {
    relay_url: 'wss://relay.example/tunnel', servers: { syntax: 'http://127.0.0.1:8770' }, token: '***set***',
  });
  assert.deepEqual(answer.audit.map(({ args }) => args), [{ relay_url: null, token: '***' }]);
  assert.equal(readConnector().token, TOKEN);
  assert.equal(statSync(connectorFile()).mode & 0o777, 0o600);

  answer = await call('configure_connector', { relay_url: 'wss://other.example/tunnel' });
  assert.deepEqual(answer.result.config.token, '***set***');
  // No token passed, none recorded.
  assert.deepEqual(answer.audit.map(({ args }) => args), [{ relay_url: 'wss://other.example/tunnel', token: null }]);
  assert.equal(readConnector().token, TOKEN);
  assert.equal(readConnector().relay_url, 'wss://other.example/tunnel');

  for (const text of [answer.text, session.log(), readFileSync(path.join(host.stackRoot, 'logs', 'audit.log'), 'utf8')])
    assert.ok(!text.includes(TOKEN));
});

test('a connector that runs forwards a newly registered name after its restart', { skip: !canIsolate }, async () => {
  await restart(PROJECT);
  writeConnector({ relay_url: 'wss://relay.example/tunnel', token: TOKEN, servers: {} });
  const log = path.join(host.stackRoot, 'logs', 'connector.out.log');

  let answer = await call('start_service', { name: 'connector' });
  assert.ok(!answer.isError && answer.result.started, answer.text);
  const pid = answer.result.pid;
  // The connector reads its map once, just after it starts.
  await untilLogged(log, 'would dial', 1);

  answer = await call('register_in_connector', { name: 'syntax' });
  assert.equal(answer.result.restart_required,
    `connector is running (pid ${pid}) with the map it read at startup — restart it for this to take effect: `
    + "stop_service('connector') then start_service('connector')");
  const unregistered = await call('unregister_from_connector', { name: 'syntax' });
  assert.ok(unregistered.result.restart_required.startsWith(`connector is running (pid ${pid})`));
  await call('register_in_connector', { name: 'syntax' });

  await call('stop_service', { name: 'connector' });
  answer = await call('register_in_connector', { name: 'rowline' });
  assert.equal(answer.result.restart_required, null);
  answer = await call('start_service', { name: 'connector' });
  assert.ok(answer.result.started, answer.text);

  const forwarded = 'would forward tundrik-syntax -> http://127.0.0.1:8780';
  await untilLogged(log, 'tundrik-rowline', 1);
  const text = readFileSync(log, 'utf8');
  const runs = text.split('would dial');
  assert.ok(runs.at(-1).includes(forwarded), text);
  assert.ok(runs.at(-1).includes('would forward tundrik-rowline -> http://127.0.0.1:8778'), text);
  assert.ok(!runs[1].includes('tundrik-syntax'), text);
  assert.ok(!text.includes(TOKEN));
  await call('stop_service', { name: 'connector' });
});

test('a connector file that is not JSON fails the call naming the file, never the token in it', { skip: !canIsolate }, async () => {
  await restart('');
  writeFileSync(connectorFile(), `{"token": ${TOKEN}}`);
  for (const [tool, args] of [['register_in_connector', { name: 'onec' }], ['configure_connector', { token: TOKEN }]]) {
    const answer = await call(tool, args);
    // A failure is the same error result from a plain tool as from a slow one.
    assert.ok(answer.isError);
    assert.equal(answer.result.status, 'error', answer.text);
    assert.ok(answer.text.includes(`${connectorFile()} is not valid JSON`), answer.text);
    assert.ok(!answer.text.includes(TOKEN));
  }
  assert.equal(readFileSync(connectorFile(), 'utf8'), `{"token": ${TOKEN}}`);
});

test('credentials inside a relay or server address are masked in every answer and kept in the file',
  { skip: !canIsolate }, async () => {
    await restart('');
    writeConnector({ servers: {} });
    const relay = 'wss://tunnel-user:relay-pass-77@relay.example/tunnel';
    const server = 'http://bob:server-pass-88@127.0.0.1:9100';
    const configured = await call('configure_connector', { relay_url: relay, token: '' });
    assert.ok(!configured.isError, configured.text);
    assert.deepEqual(configured.audit.map(({ args }) => args.token), [null], 'an empty token sets and records nothing');
    const registered = await call('register_in_connector', { name: 'mytool', address: server });
    assert.ok(!registered.isError, registered.text);
    assert.equal(registered.result.address, 'http://bob:***@127.0.0.1:9100');
    const shown = await call('configure_connector', {});
    assert.equal(shown.result.config.relay_url, 'wss://tunnel-user:***@relay.example/tunnel');
    assert.equal(shown.result.config.servers['tundrik-mytool'] ?? shown.result.config.servers.mytool,
      'http://bob:***@127.0.0.1:9100');
    const access = await call('access_info');
    for (const answer of [configured, registered, shown, access])
      assert.ok(!/relay-pass-77|server-pass-88/.test(answer.text), answer.text);
    assert.equal(readConnector().relay_url, relay);
    assert.ok(Object.values(readConnector().servers).includes(server));
  });
