// The program listening beyond this host: a peer at another address (a
// network namespace of the test's own, joined to this host by a veth pair)
// reaches the MCP endpoints only with the access token, on both HTTP
// transports; so does this host going to its LAN address. Only a connection
// that arrived on loopback needs none, whatever address a neighbour claims;
// /health stays open to all. The token
// never shows up in a tool answer, the log or the audit log.
import assert from 'node:assert/strict';
import { execFile, execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, readdirSync, statSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { describe, it, before, after } from 'node:test';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { SSEClientTransport } from '@modelcontextprotocol/sdk/client/sse.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';

import { SERVER_BIN, SHIPPED_BIN, freePort, sleep, tempStackRoot } from './lib.mjs';

const run = promisify(execFile);
const here = path.dirname(fileURLToPath(import.meta.url));

const ipTool = ['/usr/sbin/ip', '/sbin/ip', '/usr/bin/ip'].find((candidate) => existsSync(candidate));

// Names of this run only (interface names are at most 15 characters).
const tag = String(process.pid % 100000);
const NS = `tvda-${tag}`;
const HOST_IF = `tvh${tag}`;
const NS_IF = `tvn${tag}`;
const NET = `10.231.${(process.pid % 200) + 20}`;
const HOST_ADDRESS = `${NET}.1`;
const NS_ADDRESS = `${NET}.2`;

const ip = (...args) => execFileSync(ipTool, args, { stdio: 'pipe' });

// Root with iproute2 where the system lets it make a network namespace (a
// container without the right to may not).
function namespacesUnavailable() {
  if (process.getuid?.() !== 0 || !ipTool) return 'needs root and iproute2 for a network namespace';
  try {
    ip('netns', 'add', `${NS}-probe`);
    ip('netns', 'del', `${NS}-probe`);
    return false;
  } catch (failure) {
    return `no network namespace here: ${String(failure.stderr ?? failure).trim()}`;
  }
}
const skip = namespacesUnavailable();

// Runs the client script from inside the namespace, from NS_ADDRESS.
async function fromOutside(request) {
  const { stdout } = await run(ipTool, ['netns', 'exec', NS, process.execPath, path.join(here, 'direct_client.mjs'),
    JSON.stringify(request)], { timeout: 60000 });
  return JSON.parse(stdout);
}

// The same client steps from this host, in this process.
async function fromHere(base, transport, token, call = { name: 'access_info', arguments: {} }) {
  const client = new Client({ name: 'tavrin-direct-local', version: '1.0.0' });
  const url = new URL(`${base}${transport === 'sse' ? '/sse' : '/mcp'}`);
  const options = { requestInit: { headers: token ? { Authorization: `Bearer ${token}` } : {} } };
  await client.connect(transport === 'sse' ? new SSEClientTransport(url, options)
    : new StreamableHTTPClientTransport(url, options));
  const answer = await client.callTool(call);
  await client.close();
  return answer.content.map((part) => part.text).join('');
}

async function startServer({ host, transport = 'streamable-http', stackRoot = tempStackRoot(), env = {}, bin = SHIPPED_BIN }) {
  const port = await freePort();
  const child = spawn(bin, ['--stack-root', stackRoot, '--transport', transport, '--host', host,
    '--port', String(port)], { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
  let log = '';
  child.stderr.on('data', (chunk) => { log += chunk; });
  child.stdout.on('data', (chunk) => { log += chunk; });
  // Closed: exited and every byte of its output read.
  const closed = new Promise((resolve) => child.once('close', (code) => resolve(code)));
  const probe = { '0.0.0.0': '127.0.0.1', '::': '[::1]' }[host] ?? host;
  const base = `http://${probe}:${port}`;
  for (let attempt = 0; attempt < 200; attempt++) {
    if (child.exitCode !== null) break;
    try {
      if ((await fetch(`${base}/health`)).ok) break;
    } catch { /* not listening yet */ }
    await sleep(50);
  }
  return {
    base: `http://${HOST_ADDRESS}:${port}`,
    local: base,
    stackRoot,
    child,
    log: () => log,
    async stop() {
      if (child.exitCode === null) child.kill('SIGINT');
      return closed;
    },
  };
}

// The program's own operator command on the stack.
async function access(stackRoot, ...flags) {
  const { stdout, stderr } = await run(SHIPPED_BIN, ['access', '--stack-root', stackRoot, ...flags],
    { env: { ...process.env, MCP_TAVRIN_HTTP_TOKEN: '' } });
  return { stdout, stderr };
}

function assertNowhere(token, server) {
  assert.ok(!server.log().includes(token), 'the token is not in the log');
  const audit = path.join(server.stackRoot, 'logs', 'audit.log');
  if (existsSync(audit)) assert.ok(!readFileSync(audit, 'utf8').includes(token), 'the token is not in the audit log');
}

describe('direct access beyond this host', { skip }, () => {
  before(() => {
    try { ip('netns', 'del', NS); } catch { /* left from nothing */ }
    ip('netns', 'add', NS);
    ip('link', 'add', HOST_IF, 'type', 'veth', 'peer', 'name', NS_IF);
    ip('link', 'set', NS_IF, 'netns', NS);
    ip('addr', 'add', `${HOST_ADDRESS}/30`, 'dev', HOST_IF);
    ip('link', 'set', HOST_IF, 'up');
    ip('netns', 'exec', NS, ipTool, 'addr', 'add', `${NS_ADDRESS}/30`, 'dev', NS_IF);
    ip('netns', 'exec', NS, ipTool, 'link', 'set', NS_IF, 'up');
    ip('netns', 'exec', NS, ipTool, 'link', 'set', 'lo', 'up');
  });
  after(() => {
    try { ip('netns', 'del', NS); } catch { /* already gone */ }
    try { ip('link', 'del', HOST_IF); } catch { /* went with the namespace */ }
  });

  for (const transport of ['streamable-http', 'sse']) {
    it(`over ${transport}: a stranger needs the token, this host does not, and a rotation refuses the old one`, async () => {
      const server = await startServer({ host: HOST_ADDRESS, transport });
      try {
        const tokenFile = path.join(server.stackRoot, 'etc', 'http.token');
        assert.equal(statSync(tokenFile).mode & 0o777, 0o600, 'the token file is the owner\'s alone');
        const token = (await access(server.stackRoot, '--show-token')).stdout.trim();
        assert.equal(readFileSync(tokenFile, 'utf8').trim(), token);
        assert.match(token, /^[A-Za-z0-9_-]{43}$/);
        assert.match(server.log(), /created the access token for peers beyond this host in .*http\.token/);

        const firstRefusal = Date.now();
        const bare = await fromOutside({ base: server.base, transport, steps: ['health', 'raw', 'sdk'] });
        assert.equal(bare.health.status, 200, '/health stays open');
        assert.equal(bare.health.body.status, 'ok');
        assert.deepEqual(bare.raw, { status: 401, wwwAuthenticate: 'Bearer', body: '' });
        assert.equal(bare.sdk.connected, false);
        assert.ok(bare.sdk.code === 401 || /401/.test(bare.sdk.message), bare.sdk.message);

        const wrong = await fromOutside({ base: server.base, transport, token: `${token.slice(1)}x`, steps: ['raw', 'sdk'] });
        assert.equal(wrong.raw.status, 401);
        assert.equal(wrong.sdk.connected, false);

        const right = await fromOutside({ base: server.base, transport, token, steps: ['sdk'] });
        assert.equal(right.sdk.connected, true, right.sdk.message);
        assert.ok(right.sdk.tools > 50);
        assert.match(right.sdk.text, /^status: ok/);
        assert.ok(!right.sdk.text.includes(token), 'no tool answer carries the token');

        // This host going to the LAN address needs the token like any other
        // peer: only a loopback destination is this host's.
        await assert.rejects(fromHere(server.base, transport),
          (failure) => failure.code === 401 || /401|Unauthorized/.test(failure.message));
        const local = await fromHere(server.base, transport, token);
        assert.match(local, /token_required: true/);
        assert.ok(!local.includes(token));
        assert.equal((await fetch(`${server.base}/health`)).status, 200);

        const rotated = (await access(server.stackRoot, '--rotate-token', '--show-token')).stdout.trim();
        assert.notEqual(rotated, token);
        assert.equal(statSync(tokenFile).mode & 0o777, 0o600);
        const old = await fromOutside({ base: server.base, transport, token, steps: ['raw'] });
        assert.equal(old.raw.status, 401, 'the old token is refused at once, without a restart');
        const fresh = await fromOutside({ base: server.base, transport, token: rotated, steps: ['sdk'] });
        assert.equal(fresh.sdk.connected, true, fresh.sdk.message);

        // Every refusal came from one address: one log line a minute.
        const minutes = Math.ceil((Date.now() - firstRefusal) / 60000);
        const refusals = server.log().split('\n').filter((line) => line.includes(`refused ${NS_ADDRESS}`));
        assert.ok(refusals.length >= 1 && refusals.length <= minutes, server.log());
        assertNowhere(token, server);
        assertNowhere(rotated, server);
      } finally {
        assert.equal(await server.stop(), 0, server.log());
      }
    });
  }

  it('bound to every address: served on loopback without a token, refused from outside without one', async () => {
    // In the settings file, where the access command reads it too.
    const stackRoot = tempStackRoot();
    mkdirSync(path.join(stackRoot, 'etc'), { recursive: true });
    writeFileSync(path.join(stackRoot, 'etc', 'tavrin.yaml'), 'host: 0.0.0.0\nunauthenticated_connections_per_peer: 4\n');
    const server = await startServer({ host: '0.0.0.0', stackRoot });
    try {
      assert.match(await fromHere(server.local, 'streamable-http'), /^status: ok/);
      const outside = await fromOutside({ base: server.base, transport: 'streamable-http', steps: ['health', 'raw'] });
      assert.equal(outside.health.status, 200);
      assert.equal(outside.raw.status, 401);
      const { stdout } = await access(server.stackRoot);
      assert.match(stdout, /с другого хоста - только с Bearer-токеном прямого доступа/);
      const token = readFileSync(path.join(server.stackRoot, 'etc', 'http.token'), 'utf8').trim();
      // Into a pipe the header does not go; on a terminal it does.
      assert.ok(!stdout.includes(token), 'a pipe never gets the token');
      assert.ok(stdout.includes('run `mcp-tavrin access --show-token` to print the token'), stdout);
      const onTerminal = execFileSync('script', ['-qec', `${SHIPPED_BIN} access --stack-root ${server.stackRoot}`, '/dev/null'],
        { env: { ...process.env, MCP_TAVRIN_HTTP_TOKEN: '' } }).toString();
      assert.ok(onTerminal.includes(`Authorization: Bearer ${token}`), 'the operator\'s console shows the header');

      // A stranger holds only its share of connections without the token;
      // this host's own are never counted.
      const held = await fromOutside({ base: server.base, transport: 'streamable-http', steps: ['hold'], hold: 12 });
      assert.deepEqual(held.hold, { open: 4, closed: 8 });
      assert.match(server.log(), new RegExp(`closed a connection of ${NS_ADDRESS.replaceAll('.', '\\.')}: it already holds 4`));
      const crowd = await Promise.all(Array.from({ length: 12 }, () => fromHere(server.local, 'streamable-http')));
      for (const text of crowd) assert.match(text, /^status: ok/);
      const admitted = await fromOutside({ base: server.base, transport: 'streamable-http', token, steps: ['sdk'] });
      assert.equal(admitted.sdk.connected, true, admitted.sdk.message);
      const yaml = (await access(server.stackRoot, '--yaml')).stdout;
      assert.ok(!yaml.includes(token), 'the machine-readable report does not carry it');
      // The agent's shell reads the file, but the answer masks the token.
      const shell = await fromHere(server.local, 'streamable-http', undefined,
        { name: 'run_shell', arguments: { command: 'cat etc/http.token', execute: true } });
      assert.match(shell, /\*\*\*masked\*\*\*/);
      assert.ok(!shell.includes(token), shell);
      assertNowhere(token, server);
    } finally {
      await server.stop();
    }
  });

  it('a neighbour taking this host\'s link-local address of another interface is no peer of this host', async (t) => {
    if (readFileSync('/proc/sys/net/ipv6/conf/all/disable_ipv6', 'utf8').trim() !== '0') return t.skip('no IPv6 here');
    // This host's link-local address on an interface of its own (one end of
    // a spare veth pair here, eth0 on a real host), and one on the link to
    // the neighbour.
    const dummy = `tvd${tag}`;
    try { ip('link', 'del', dummy); } catch { /* left from nothing */ }
    ip('link', 'add', dummy, 'type', 'veth', 'peer', 'name', `tve${tag}`);
    try {
      ip('link', 'set', dummy, 'up');
      ip('-6', 'addr', 'add', 'fe80::7a:1/64', 'dev', dummy, 'nodad');
      ip('-6', 'addr', 'add', 'fe80::7a:2/64', 'dev', HOST_IF, 'nodad');
      ip('netns', 'exec', NS, ipTool, '-6', 'addr', 'add', 'fe80::7a:1/64', 'dev', NS_IF, 'nodad');
      const server = await startServer({ host: '::' });
      try {
        const token = readFileSync(path.join(server.stackRoot, 'etc', 'http.token'), 'utf8').trim();
        const port = Number(new URL(server.local).port);
        const from = { host: `fe80::7a:2%${NS_IF}`, port, localAddress: `fe80::7a:1%${NS_IF}` };
        const spoofed = await fromOutside({ base: server.base, steps: ['from'], from });
        assert.equal(spoofed.from.status, 401, JSON.stringify(spoofed));
        const shown = await fromOutside({ base: server.base, steps: ['from'], from, token });
        assert.equal(shown.from.status, 200, JSON.stringify(shown));
        // Loopback over IPv6 needs none.
        assert.match(await fromHere(`http://[::1]:${port}`, 'streamable-http'), /^status: ok/);
      } finally {
        await server.stop();
      }
    } finally {
      try { ip('link', 'del', dummy); } catch { /* gone */ }
      try { ip('-6', 'addr', 'del', 'fe80::7a:2/64', 'dev', HOST_IF); } catch { /* gone */ }
    }
  });

  it('refuses to start with a token of fewer than 32 characters and says how to make one', async () => {
    const weak = await startServer({ host: '0.0.0.0', env: { MCP_TAVRIN_HTTP_TOKEN: 'x'.repeat(31) } });
    assert.equal(await weak.stop(), 1);
    assert.match(weak.log(), /ERROR: cannot serve on 0\.0\.0\.0 beyond this host: the access token of MCP_TAVRIN_HTTP_TOKEN has 31 character\(s\), fewer than the 32 needed: .*access --rotate-token/);
    assert.ok(!weak.log().includes('Starting mcp-tavrin'), 'it never listened');
    const blank = await startServer({ host: '0.0.0.0', env: { MCP_TAVRIN_HTTP_TOKEN: ' a ' } });
    assert.equal(await blank.stop(), 1);
    const enough = await startServer({ host: '0.0.0.0', env: { MCP_TAVRIN_HTTP_TOKEN: 'x'.repeat(32) } });
    try {
      assert.equal((await fetch(`${enough.local}/health`)).status, 200);
    } finally {
      assert.equal(await enough.stop(), 0);
    }
  });

  it('takes a token handed in through the environment instead of making one', async () => {
    const handed = 'handed-in-token-0123456789abcdef';
    const server = await startServer({ host: HOST_ADDRESS, env: { MCP_TAVRIN_HTTP_TOKEN: handed } });
    try {
      assert.ok(!existsSync(path.join(server.stackRoot, 'etc', 'http.token')));
      const right = await fromOutside({ base: server.base, transport: 'streamable-http', token: handed, steps: ['sdk'] });
      assert.equal(right.sdk.connected, true, right.sdk.message);
      assert.ok(!right.sdk.text.includes(handed));
      assertNowhere(handed, server);
    } finally {
      await server.stop();
    }
  });

  it('refuses to start beyond this host when no token can be kept, and says how to get one', async () => {
    const stackRoot = tempStackRoot();
    mkdirSync(path.join(stackRoot, 'etc', 'http.token'), { recursive: true });
    const server = await startServer({ host: '0.0.0.0', stackRoot });
    const code = await server.stop();
    assert.equal(code, 1);
    assert.match(server.log(), /ERROR: cannot serve on 0\.0\.0\.0 beyond this host without an access token: .*Make one with 'mcp-tavrin access --rotate-token --stack-root .*MCP_TAVRIN_HTTP_TOKEN.*'network_access: open' in tavrin\.yaml serves without one \(unsafe/);
    assert.ok(!server.log().includes('Starting mcp-tavrin'), 'it never listened');
  });

  it('with network_access: open serves strangers without a token and warns once', async () => {
    const stackRoot = tempStackRoot();
    mkdirSync(path.join(stackRoot, 'etc'), { recursive: true });
    writeFileSync(path.join(stackRoot, 'etc', 'tavrin.yaml'), 'network_access: open\n');
    const server = await startServer({ host: '0.0.0.0', stackRoot });
    try {
      const warnings = server.log().split('\n').filter((line) => line.includes('network_access: open'));
      assert.equal(warnings.length, 1, server.log());
      assert.match(warnings[0], /WARNING/);
      const outside = await fromOutside({ base: server.base, transport: 'streamable-http', steps: ['sdk'] });
      assert.equal(outside.sdk.connected, true, outside.sdk.message);
      assert.ok(!existsSync(path.join(stackRoot, 'etc', 'http.token')));
    } finally {
      await server.stop();
    }
  });

  // Tasks belong to who made them: this host's own scope on loopback, the
  // access token beyond it. Neither sees the other's, not even by its id.
  it('a task made on loopback and one made with the token are each invisible to the other', async () => {
    const token = 'tasks-owner-token-0123456789abcdefghij';
    const server = await startServer({ host: '0.0.0.0', bin: SERVER_BIN, env: { MCP_TAVRIN_HTTP_TOKEN: token } });
    const lan = server.base;
    const rpc = async (base, method, params, authorized) => {
      const name = method === 'tools/call' ? params.name : params.taskId;
      const answer = await fetch(`${base}/mcp`, {
        method: 'POST',
        headers: {
          'Content-Type': 'application/json', Accept: 'application/json, text/event-stream',
          'MCP-Protocol-Version': '2026-07-28', 'Mcp-Method': method, 'Mcp-Name': name,
          ...(authorized ? { Authorization: `Bearer ${token}` } : {}),
        },
        body: JSON.stringify({
          jsonrpc: '2.0', id: 1, method,
          params: { ...params, _meta: {
            'io.modelcontextprotocol/protocolVersion': '2026-07-28',
            'io.modelcontextprotocol/clientCapabilities': { extensions: { 'io.modelcontextprotocol/tasks': {} } },
          } },
        }),
      });
      return answer.json();
    };
    try {
      const call = { name: 'slow_compute', arguments: { seconds: 0 } };
      const mine = (await rpc(server.local, 'tools/call', call, false)).result.taskId;
      const theirs = (await rpc(lan, 'tools/call', call, true)).result.taskId;
      assert.ok(mine && theirs && mine !== theirs);
      for (const [base, authorized, own, other] of [[server.local, false, mine, theirs], [lan, true, theirs, mine]]) {
        assert.equal((await rpc(base, 'tasks/get', { taskId: own }, authorized)).result.taskId, own);
        for (const method of ['tasks/get', 'tasks/cancel']) {
          const refused = await rpc(base, method, { taskId: other }, authorized);
          assert.equal(refused.error?.code, -32602, `${method} of another owner's task: ${JSON.stringify(refused)}`);
        }
      }
      assertNowhere(token, server);
      const kept = path.join(server.stackRoot, 'runtime', 'mcp-tasks');
      for (const file of readdirSync(kept))
        assert.ok(!readFileSync(path.join(kept, file), 'utf8').includes(token), `the token is not in ${file}`);
    } finally {
      await server.stop();
    }
  });

  it('on loopback nothing changes: no token is made', async () => {
    const server = await startServer({ host: '127.0.0.1' });
    try {
      assert.match(await fromHere(server.local, 'streamable-http'), /^status: ok/);
      assert.ok(!existsSync(path.join(server.stackRoot, 'etc', 'http.token')));
    } finally {
      await server.stop();
    }
  });
});
