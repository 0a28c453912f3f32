// Long calls as tasks (the Tasks extension of the stateless revision) with
// the official ext-tasks client over the SDK 2.x client, over streamable HTTP
// and stdio, against the shipped program on a realistic host whose designer
// double is told to take its time: a check becomes a task that outlives the
// client that started it and a restart of the server; a cancelled check
// kills the designer; a cancelled update is left to finish.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { describe, it, before, after } from 'node:test';

import { Client, StreamableHTTPClientTransport } from '@modelcontextprotocol/client';
import { StdioClientTransport } from '@modelcontextprotocol/client/stdio';
import { createTaskSessionFromClient, resultFromTaskOutcome } from '@modelcontextprotocol/ext-tasks/client';

import { canIsolate, fileBase, inNamespace, makeHost, HOME } from './host.mjs';
import { SHIPPED_BIN, freePort, sleep } from './lib.mjs';

const STATELESS = '2026-07-28';
const USER = 'Администратор';
const PASSWORD = 'task-secret-pw';
const KEY = `${randomBytes(32).toString('base64url')}=`;
const ENDPOINT = 'tavrin-e2e-tasks';
const CLIENT_INFO = { name: 'tavrin-e2e-tasks', version: '1.0.0' };

let host;
let base;
let config;

// The server inside the host's namespace, on the given transport; the same
// key each time, so a restarted server reads the store its predecessor wrote.
function serverCommand(transport, port) {
  const argv = [SHIPPED_BIN, '--config', config, '--transport', transport];
  if (port) argv.push('--port', String(port));
  return inNamespace(host, argv);
}
const serverEnv = () => ({ ...process.env, HOME, MCP_TAVRIN_KEY: KEY });

async function startHttp() {
  const port = await freePort();
  const { command, args } = serverCommand('streamable-http', port);
  const child = spawn(command, args, { env: serverEnv(), stdio: ['ignore', 'pipe', 'pipe'] });
  let log = '';
  child.stderr.on('data', (chunk) => { log += chunk; });
  const url = `http://127.0.0.1:${port}/mcp`;
  for (let attempt = 0; attempt < 200; attempt++) {
    if (child.exitCode !== null) throw new Error(`server exited early:\n${log}`);
    try {
      if ((await fetch(`http://127.0.0.1:${port}/health`)).ok) break;
    } catch { /* not listening yet */ }
    await sleep(50);
  }
  return {
    url,
    log: () => log,
    stop: () => new Promise((resolve) => {
      if (child.exitCode !== null) return resolve();
      child.once('exit', resolve);
      child.kill('SIGINT');
    }),
  };
}

// One JSON-RPC answer out of a JSON body or an SSE stream.
function answerIn(contentType, text) {
  if (!contentType?.includes('text/event-stream')) return JSON.parse(text);
  const messages = text.split('\n').filter((line) => line.startsWith('data:')).map((line) => JSON.parse(line.slice(5)));
  return messages.find((message) => 'result' in message || 'error' in message);
}

// The routing headers a stateless request repeats from its body.
function routingHeaders(body) {
  const params = body.params ?? {};
  const name = body.method === 'tools/call' ? params.name : body.method.startsWith('tasks/') ? params.taskId : undefined;
  return {
    'MCP-Protocol-Version': STATELESS,
    'Mcp-Method': body.method,
    ...(name === undefined ? {} : { 'Mcp-Name': name }),
  };
}

// A client of either transport, with a task session over it. The ext-tasks
// package sends the task traffic itself, through `rawDispatch`.
async function connectTasks(transport, server) {
  const client = new Client(CLIENT_INFO, { versionNegotiation: { mode: { pin: STATELESS } } });
  let rawDispatch;
  let stdio;
  let next = 0;
  if (transport === 'stdio') {
    const { command, args } = serverCommand('stdio');
    stdio = new StdioClientTransport({ command, args, env: serverEnv(), stderr: 'pipe' });
    await client.connect(stdio);
    // Answers to the raw requests are taken off the stream before the SDK sees them.
    const waiting = new Map();
    const sdkHandler = stdio.onmessage;
    stdio.onmessage = (message, extra) => {
      const settle = waiting.get(message.id);
      if (!settle) return sdkHandler?.(message, extra);
      waiting.delete(message.id);
      return settle(message);
    };
    rawDispatch = (request) => new Promise((resolve, reject) => {
      const id = `raw-${++next}`;
      waiting.set(id, (message) => resolve(message.error ? { kind: 'error', error: message.error }
        : { kind: 'result', result: message.result }));
      stdio.send({ jsonrpc: '2.0', id, ...request }).catch(reject);
    });
  } else {
    await client.connect(new StreamableHTTPClientTransport(new URL(server.url)));
    rawDispatch = async (request) => {
      const body = { jsonrpc: '2.0', id: `raw-${++next}`, ...request };
      const answer = await fetch(server.url, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', Accept: 'application/json, text/event-stream', ...routingHeaders(body) },
        body: JSON.stringify(body),
      });
      const message = answerIn(answer.headers.get('content-type'), await answer.text());
      return message.error ? { kind: 'error', error: message.error } : { kind: 'result', result: message.result };
    };
  }
  const session = createTaskSessionFromClient(client, {
    endpointId: ENDPOINT,
    rawDispatch,
    v2RequestFraming: { protocolVersion: STATELESS, clientInfo: CLIENT_INFO, clientCapabilities: {} },
  });
  return {
    client,
    session,
    // The stdio server itself, for a test that ends or kills it.
    child: stdio?._process,
    async close() {
      await session.close().catch(() => {});
      await client.close().catch(() => {});
    },
  };
}

// A client that goes away without closing its task session (which would
// cancel what it still watches). Over stdio the client's end is the
// server's: its input ends, it finishes what runs and exits, waited for here
// without the SDK's time limit.
async function leave(peer) {
  if (peer.child) {
    const exited = new Promise((resolve) => peer.child.once('close', resolve));
    peer.child.stdin.end();
    await exited;
  }
  await peer.client.close().catch(() => {});
}

// Polls the task until `done` holds of its view.
async function waitFor(session, taskId, done, what) {
  for (let attempt = 0; attempt < 300; attempt++) {
    const view = await session.task(taskId).snapshot();
    if (done(view)) return view;
    await sleep(100);
  }
  throw new Error(`task ${taskId} never ${what}`);
}

const pidAlive = (pid) => existsSync(`/proc/${pid}`) && !readFileSync(`/proc/${pid}/stat`, 'utf8').includes(') Z ');

// What a check answers apart from its run's own log file, whose name has the
// time of the run.
function withoutLog(result) {
  const { log, command, ...rest } = result.structuredContent ?? {};
  return { isError: result.isError ?? false, command: command.replace(/-\d{8}-\d{6}\.log/, '-<time>.log'), ...rest };
}

before(async () => {
  if (!canIsolate) return;
  host = makeHost();
  base = fileBase(path.join(host.work, 'trade'), { users: [{ name: USER, password: PASSWORD }] });
  config = path.join(host.stackRoot, 'etc', 'tavrin.yaml');
  mkdirSync(path.dirname(config), { recursive: true });
  writeFileSync(config, `stack_root: ${host.stackRoot}\nsecret_backend: env\n`);
  // The profile, through a plain call of a client without the extension.
  const server = await startHttp();
  const client = new Client(CLIENT_INFO, { versionNegotiation: { mode: { pin: STATELESS } } });
  await client.connect(new StreamableHTTPClientTransport(new URL(server.url)));
  const stored = await client.callTool({
    name: 'set_profile', arguments: { name: 'trade', kind: 'file', file: base, ib_user: USER, ib_password: PASSWORD },
  });
  assert.equal(stored.structuredContent?.status, 'ok', JSON.stringify(stored));
  await client.close();
  await server.stop();
});

after(() => { if (host) rmSync(host.top, { recursive: true, force: true }); });

const slow = (lines) => writeFileSync(path.join(base, 'fake-slow'), `${lines.join('\n')}\n`);
const designerPid = () => Number(readFileSync(path.join(base, 'fake-slow.pid'), 'utf8').trim());

for (const transport of ['streamable-http', 'stdio']) {
  describe(`tasks over ${transport}`, { skip: !canIsolate && 'needs root for a private mount namespace' }, () => {
    let server;
    before(async () => { if (transport !== 'stdio') server = await startHttp(); });
    after(async () => { await server?.stop(); });

    it('a check outlives its client and a restart, and ends as the plain call does', async () => {
      slow(['2 CheckConfig']);
      // The plain call first, from a client without the extension: no task.
      const plainPeer = new Client(CLIENT_INFO, { versionNegotiation: { mode: { pin: STATELESS } } });
      const plainServer = transport === 'stdio' ? null : server;
      if (plainServer) await plainPeer.connect(new StreamableHTTPClientTransport(new URL(plainServer.url)));
      else {
        const { command, args } = serverCommand('stdio');
        await plainPeer.connect(new StdioClientTransport({ command, args, env: serverEnv(), stderr: 'pipe' }));
      }
      const plain = await plainPeer.callTool({ name: 'check_config', arguments: { profile: 'trade' } });
      await plainPeer.close();
      assert.equal(plain.structuredContent.success, true, JSON.stringify(plain));

      // As a task: the client that started it goes away at once.
      let peer = await connectTasks(transport, server);
      const execution = await peer.session.callTool('check_config', { profile: 'trade' });
      assert.equal(execution.kind, 'task');
      const reference = execution.serializeReference();
      await execution.detach();
      await leave(peer);

      // Another client finds it and waits for its end.
      peer = await connectTasks(transport, server);
      const resumed = await peer.session.resumeTask(reference);
      const { outcome } = await resumed.settle();
      assert.equal(outcome.status, 'completed');
      const result = resultFromTaskOutcome(outcome);
      assert.deepEqual(withoutLog(result), withoutLog(plain));
      await leave(peer);

      // A restarted server still has it.
      if (server) {
        await server.stop();
        server = await startHttp();
      }
      peer = await connectTasks(transport, server);
      const again = await peer.session.resumeTask(reference);
      const { outcome: kept } = await again.settle();
      assert.deepEqual(resultFromTaskOutcome(kept), result);
      await peer.close();
    });

    it('a cancelled check kills the designer and ends cancelled', async () => {
      slow(['30 CheckConfig']);
      rmSync(path.join(base, 'fake-slow.pid'), { force: true });
      const peer = await connectTasks(transport, server);
      try {
        const execution = await peer.session.callTool('check_config', { profile: 'trade' });
        for (let attempt = 0; attempt < 200 && !existsSync(path.join(base, 'fake-slow.pid')); attempt++) await sleep(50);
        const pid = designerPid();
        assert.ok(pidAlive(pid), 'the designer runs');
        await peer.session.task(execution.handle.taskId).cancel();
        const view = await waitFor(peer.session, execution.handle.taskId, (task) => task.status !== 'working', 'ended');
        assert.equal(view.status, 'cancelled');
        for (let attempt = 0; attempt < 100 && pidAlive(pid); attempt++) await sleep(100);
        assert.ok(!pidAlive(pid), `designer ${pid} still runs after the cancel`);
      } finally {
        await peer.close();
      }
    });

    it('a cancelled backup takes the file it began with it', async () => {
      slow(['30 DumpIB']);
      rmSync(path.join(base, 'fake-slow.pid'), { force: true });
      const dest = path.join(host.work, `cut-${transport}.dt`);
      const peer = await connectTasks(transport, server);
      try {
        const execution = await peer.session.callTool('backup_infobase', { profile: 'trade', dest });
        for (let attempt = 0; attempt < 200 && !existsSync(path.join(base, 'fake-slow.pid')); attempt++) await sleep(50);
        writeFileSync(dest, 'the first bytes of a dump');  // as the designer begins to write
        await peer.session.task(execution.handle.taskId).cancel();
        for (let attempt = 0; attempt < 100 && existsSync(dest); attempt++) await sleep(100);
        assert.ok(!existsSync(dest), 'the half-written backup is gone');
      } finally {
        await peer.close();
      }
    });

    it('a task whose server stopped is failed on the next start, its designer ended', async () => {
      slow(['30 CheckConfig']);
      rmSync(path.join(base, 'fake-slow.pid'), { force: true });
      let peer = await connectTasks(transport, server);
      const execution = await peer.session.callTool('check_config', { profile: 'trade' });
      const reference = execution.serializeReference();
      for (let attempt = 0; attempt < 200 && !existsSync(path.join(base, 'fake-slow.pid')); attempt++) await sleep(50);
      const pid = designerPid();
      if (peer.child) {
        const exited = new Promise((resolve) => peer.child.once('close', resolve));
        peer.child.kill('SIGTERM');
        await exited;
      } else {
        await server.stop();
        server = await startHttp();
      }
      await peer.close();
      assert.ok(!pidAlive(pid), `designer ${pid} outlived the server`);
      peer = await connectTasks(transport, server);
      try {
        const { outcome } = await (await peer.session.resumeTask(reference)).settle();
        assert.equal(outcome.status, 'failed');
        assert.match(outcome.error.message, /still running when the server stopped/);
      } finally {
        await peer.close();
      }
    });

    it('a cancelled update is left to finish and says why', async () => {
      slow(['2 UpdateDBCfg']);
      const peer = await connectTasks(transport, server);
      try {
        const execution = await peer.session.callTool('update_db_config', { profile: 'trade', execute: true });
        const taskId = execution.handle.taskId;
        await peer.session.task(taskId).cancel();
        const working = await peer.session.task(taskId).snapshot();
        assert.equal(working.status, 'working');
        assert.match(working.statusMessage, /update_db_config cannot be cancelled: it updates an infobase/);
        const ended = await waitFor(peer.session, taskId, (task) => task.status !== 'working', 'ended');
        assert.equal(ended.status, 'completed');
        const { outcome } = await execution.settle();
        assert.equal(resultFromTaskOutcome(outcome).structuredContent.success, true);
      } finally {
        await peer.close();
      }
    });
  });
}
