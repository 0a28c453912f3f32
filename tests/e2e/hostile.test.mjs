// Hostile and broken input: every request gets its proper answer and the
// server keeps serving the next one.
import assert from 'node:assert/strict';
import net from 'node:net';
import { describe, it, before, after } from 'node:test';

import { spawn } from 'node:child_process';

import { SERVER_BIN, sleep, startHttpServer, tempStackRoot } from './lib.mjs';

const ACCEPT = 'application/json, text/event-stream';
const INIT = { jsonrpc: '2.0', id: 1, method: 'initialize', params: { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'raw', version: '1' } } };

function post(server, body, headers = {}, options = {}) {
  return fetch(`${server.base}/mcp`, {
    ...options,
    method: 'POST',
    headers: { 'Content-Type': 'application/json', Accept: ACCEPT, ...headers },
    body: typeof body === 'string' || body instanceof Uint8Array ? body : JSON.stringify(body),
  });
}

async function openSession(server) {
  const answer = await post(server, INIT);
  assert.equal(answer.status, 200);
  const id = answer.headers.get('mcp-session-id');
  assert.match(id, /^[0-9a-f]{32}$/);
  await answer.text();
  return id;
}

// Sends raw bytes on a fresh TCP connection and returns whatever comes back.
function raw(server, bytes, { waitMs = 1500 } = {}) {
  return new Promise((resolve) => {
    const socket = net.connect(server.port, '127.0.0.1');
    let got = '';
    socket.on('data', (chunk) => { got += chunk; });
    socket.on('error', () => {});
    socket.on('close', () => resolve(got));
    socket.write(bytes);
    setTimeout(() => { socket.destroy(); resolve(got); }, waitMs);
  });
}

// JSON nested 100,000 levels deep (200 KB): far past what any step that
// walks a value recursively (copying, printing an id, masking) survives.
const DEEP = `${'['.repeat(100000)}${']'.repeat(100000)}`;
const PARSE_LIMIT = /^Parse error: nested deeper than 64 levels$/;

// Deep values where each step would meet them: a call's arguments, the id of
// a cancelled request, the items of ext_sync.
const DEEP_MESSAGES = [
  ['call arguments', `{"jsonrpc":"2.0","id":11,"method":"tools/call","params":{"name":"access_info","arguments":{"x":${DEEP}}}}`],
  ['cancel requestId', `{"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":${DEEP}}}`],
  ['ext_sync items', `{"jsonrpc":"2.0","id":12,"method":"tools/call","params":{"name":"ext_sync","arguments":{"task_id":"t","files":[{"path":"a.bsl","text":${DEEP}}]}}}`],
];

async function stillServing(server) {
  const health = await fetch(`${server.base}/health`);
  assert.equal(health.status, 200);
  const session = await openSession(server);
  const answer = await post(server, { jsonrpc: '2.0', id: 9, method: 'ping' }, { 'Mcp-Session-Id': session });
  assert.deepEqual(await answer.json(), { jsonrpc: '2.0', id: 9, result: {} });
}

describe('hostile requests on streamable HTTP', () => {
  let server;
  let session;
  before(async () => {
    server = await startHttpServer();
    session = await openSession(server);
  });
  after(async () => { assert.equal(await server.stop(), 0); });

  it('answers /health without a session, keys in order', async () => {
    const answer = await fetch(`${server.base}/health`);
    const text = await answer.text();
    assert.deepEqual(Object.keys(JSON.parse(text)), ['status', 'server', 'stack_root']);
    assert.deepEqual(JSON.parse(text), { status: 'ok', server: 'mcp-tavrin', stack_root: server.stackRoot });
  });

  it('gives each broken JSON-RPC message its proper error', async () => {
    const withSession = { 'Mcp-Session-Id': () => session };
    const cases = [
      // [body, http status, JSON-RPC error code or null]
      ['{"jsonrpc":"2.0","id":1,"method":"pi', 400, -32700],
      [new Uint8Array([0xff, 0xfe, 0x00, 0x9c, 0x13]), 400, -32700],
      ['[{"jsonrpc":"2.0","id":1,"method":"ping"}]', 400, -32600],
      ['{"id":1,"method":"ping"}', 200, -32600],
      ['{"jsonrpc":"2.0","id":{"x":1},"method":"ping"}', 200, -32600],
      ['{"jsonrpc":"2.0","id":1,"method":42}', 200, -32600],
      ['"just a string"', 200, -32600],
      ['{"jsonrpc":"2.0","id":2,"method":"ping","params":[1,2]}', 200, -32602],
      ['{"jsonrpc":"2.0","id":3,"method":"no/such/method"}', 200, -32601],
      ['{"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"nope"}}', 200, -32602],
      ['{"jsonrpc":"2.0","id":5,"method":"tools/call","params":{}}', 200, -32602],
    ];
    for (const [body, status, code] of cases) {
      const answer = await post(server, body, { 'Mcp-Session-Id': withSession['Mcp-Session-Id']() });
      assert.equal(answer.status, status, String(body));
      const json = await answer.json();
      assert.equal(json.error?.code, code, `${body} -> ${JSON.stringify(json)}`);
    }
    await stillServing(server);
  });

  it('refuses JSON nested past 64 levels while parsing and stays up', async () => {
    for (const [where, body] of DEEP_MESSAGES) {
      const answer = await post(server, body, { 'Mcp-Session-Id': session });
      assert.equal(answer.status, 400, where);
      const json = await answer.json();
      assert.equal(json.error?.code, -32700, where);
      assert.match(json.error.message, PARSE_LIMIT, where);
      await stillServing(server);
    }
    // 64 levels in all still pass: the envelope, params, arguments and 61 more.
    const fits = `{"jsonrpc":"2.0","id":13,"method":"tools/call","params":{"name":"nope","arguments":{"x":${'['.repeat(61)}${']'.repeat(61)}}}}`;
    assert.equal((await (await post(server, fits, { 'Mcp-Session-Id': session })).json()).error?.code, -32602);
    assert.doesNotMatch(server.log(), /Segmentation|terminate called/);
  });

  it('refuses missing, unknown and ended sessions and bad protocol versions', async () => {
    const ping = { jsonrpc: '2.0', id: 1, method: 'ping' };
    assert.equal((await post(server, ping)).status, 400);
    assert.equal((await post(server, ping, { 'Mcp-Session-Id': 'f'.repeat(32) })).status, 404);
    assert.equal((await post(server, ping, { 'Mcp-Session-Id': session, 'MCP-Protocol-Version': '1999-01-01' })).status, 400);
    const doomed = await openSession(server);
    const ended = await fetch(`${server.base}/mcp`, { method: 'DELETE', headers: { 'Mcp-Session-Id': doomed } });
    assert.equal(ended.status, 200);
    assert.equal((await post(server, ping, { 'Mcp-Session-Id': doomed })).status, 404);
    assert.equal((await post(server, { jsonrpc: '2.0', method: 'notifications/initialized' }, { 'Mcp-Session-Id': session })).status, 202);
  });

  it('refuses foreign origins and hosts (DNS rebinding) with 403', async () => {
    assert.equal((await post(server, INIT, { Origin: 'http://evil.example.com' })).status, 403);
    assert.equal((await post(server, INIT, { Origin: `http://localhost:${server.port}` })).status, 200);
    const viaRebinding = await raw(server,
      `POST /mcp HTTP/1.1\r\nHost: evil.example.com:${server.port}\r\nContent-Type: application/json\r\n`
      + `Accept: ${ACCEPT}\r\nContent-Length: ${JSON.stringify(INIT).length}\r\nConnection: close\r\n\r\n`
      + JSON.stringify(INIT));
    assert.match(viaRebinding, /^HTTP\/1\.1 403/);
  });

  it('answers /health under any Host, but not to a foreign Origin', async () => {
    // The relay probes through its tunnel with its own Host.
    const viaRelay = await raw(server,
      `GET /health HTTP/1.1\r\nHost: relay.example.net\r\nConnection: close\r\n\r\n`);
    assert.match(viaRelay, /^HTTP\/1\.1 200/);
    assert.match(viaRelay, /"status":"ok"/);
    const fromPage = await raw(server,
      `GET /health HTTP/1.1\r\nHost: relay.example.net\r\nOrigin: http://evil.example.com\r\n`
      + 'Connection: close\r\n\r\n');
    assert.match(fromPage, /^HTTP\/1\.1 403/);
  });

  it('refuses a 50 MB body with 413 and stays up', async () => {
    const big = 'x'.repeat(50 * 1024 * 1024);
    const answer = await post(server, big, { 'Mcp-Session-Id': session });
    assert.equal(answer.status, 413);
    await stillServing(server);
  });

  it('survives garbage that is not HTTP at all, and requests cut off midway', async () => {
    const garbage = await raw(server, Buffer.from([0x16, 0x03, 0x01, 0x02, 0x00, 0x01, 0x00, 0x01, 0xfc, 0x03, 0x03]));
    assert.ok(garbage === '' || garbage.startsWith('HTTP/1.1 400'), garbage);
    await raw(server, 'POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1000\r\n\r\n{"jsonrpc"', { waitMs: 200 });
    await raw(server, 'GET /nowhere HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n', { waitMs: 200 });
    await stillServing(server);
  });

  it('survives a client that disconnects while its slow answer is pending', async () => {
    const controller = new AbortController();
    const call = post(server, { jsonrpc: '2.0', id: 77, method: 'tools/call', params: { name: 'test_slow', arguments: { seconds: 1 } } },
      { 'Mcp-Session-Id': session }, { signal: controller.signal });
    const answer = await call;
    assert.equal(answer.headers.get('content-type'), 'text/event-stream');
    controller.abort();
    await sleep(1500);
    await stillServing(server);
    assert.match(server.log(), /client disconnected before the answer was written/);
    assert.doesNotMatch(server.log(), /Traceback|terminate called|Segmentation/);
  });

  it('survives many sessions opened and dropped at once', async () => {
    const opened = await Promise.all(Array.from({ length: 200 }, () => openSession(server)));
    assert.equal(new Set(opened).size, 200);
    const sockets = Array.from({ length: 50 }, () => net.connect(server.port, '127.0.0.1'));
    await sleep(200);
    for (const socket of sockets) socket.destroy();
    await stillServing(server);
  });

  it('does not let a stalled client hold up another one', async () => {
    const stalled = net.connect(server.port, '127.0.0.1');
    stalled.write('POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\n{');
    const started = Date.now();
    await stillServing(server);
    assert.ok(Date.now() - started < 5000);
    stalled.destroy();
  });
});

describe('the SSE transport', () => {
  let server;
  before(async () => { server = await startHttpServer({ transport: 'sse' }); });
  after(async () => { assert.equal(await server.stop(), 0); });

  it('refuses a message without or with an unknown session, and unparsable bodies', async () => {
    const message = JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'ping' });
    const missing = await fetch(`${server.base}/messages`, { method: 'POST', body: message, headers: { 'Content-Type': 'application/json' } });
    assert.equal(missing.status, 400);
    const unknown = await fetch(`${server.base}/messages?session_id=${'0'.repeat(32)}`, { method: 'POST', body: message, headers: { 'Content-Type': 'application/json' } });
    assert.equal(unknown.status, 404);
    assert.equal((await fetch(`${server.base}/mcp`, { method: 'POST', body: message })).status, 404);
  });

  it('refuses JSON nested past 64 levels on /messages and stays up', async () => {
    // A session of its own, its stream read by hand.
    const controller = new AbortController();
    const stream = await fetch(`${server.base}/sse`, { headers: { Accept: 'text/event-stream' }, signal: controller.signal });
    const reader = stream.body.getReader();
    let events = '';
    const next = async (pattern) => {
      while (!pattern.test(events)) events += new TextDecoder().decode((await reader.read()).value);
      return events.match(pattern);
    };
    const [, endpoint] = await next(/event: endpoint\ndata: (\S+)\n/);
    for (const [where, body] of DEEP_MESSAGES) {
      const answer = await fetch(`${server.base}${endpoint}`, { method: 'POST', body, headers: { 'Content-Type': 'application/json' } });
      assert.equal(answer.status, 400, where);
      assert.match(await answer.text(), /nested deeper than 64 levels/, where);
    }
    await next(/-32700.*nested deeper than 64 levels/);
    const ping = await fetch(`${server.base}${endpoint}`, { method: 'POST', body: JSON.stringify({ jsonrpc: '2.0', id: 5, method: 'ping' }), headers: { 'Content-Type': 'application/json' } });
    assert.equal(ping.status, 202);
    await next(/"id":5,"result":\{\}/);
    controller.abort();
  });
});

describe('hostile input on stdio', () => {
  it('answers JSON nested past 64 levels with a parse error and the next ping as usual', async () => {
    const child = spawn(SERVER_BIN, ['--stack-root', tempStackRoot(), '--transport', 'stdio'], { stdio: ['pipe', 'pipe', 'pipe'] });
    let out = '';
    child.stdout.on('data', (chunk) => { out += chunk; });
    child.stderr.on('data', () => {});
    const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
    const lines = () => out.split('\n').filter(Boolean).map((line) => JSON.parse(line));
    const waitFor = async (count) => {
      for (let i = 0; i < 400 && lines().length < count; i++) await sleep(25);
      return lines();
    };
    child.stdin.write(`${JSON.stringify(INIT)}\n`);
    await waitFor(1);
    let expected = 1;
    for (const [where, body] of DEEP_MESSAGES) {
      child.stdin.write(`${body}\n`);
      child.stdin.write(`${JSON.stringify({ jsonrpc: '2.0', id: `after ${where}`, method: 'ping' })}\n`);
      expected += 2;
      const got = await waitFor(expected);
      assert.equal(got.length, expected, where);
      assert.equal(got[expected - 2].error?.code, -32700, where);
      assert.match(got[expected - 2].error.message, PARSE_LIMIT, where);
      assert.deepEqual(got[expected - 1], { jsonrpc: '2.0', id: `after ${where}`, result: {} });
    }
    // A line past 16 MiB is refused while it is read, and the next one served.
    child.stdin.write(`${'x'.repeat(17 * 1024 * 1024)}\n`);
    child.stdin.write(`${JSON.stringify({ jsonrpc: '2.0', id: 'after a long line', method: 'ping' })}\n`);
    expected += 2;
    const got = await waitFor(expected);
    assert.equal(got[expected - 2].error?.code, -32700);
    assert.match(got[expected - 2].error.message, /message too large/);
    assert.deepEqual(got[expected - 1], { jsonrpc: '2.0', id: 'after a long line', result: {} });
    child.stdin.end();
    assert.deepEqual(await exited, { code: 0, signal: null });
  });
});
