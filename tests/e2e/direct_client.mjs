// A client run from another network address (inside a test's own network
// namespace) by direct_access.test.mjs. One argument, a JSON object:
//   { base, transport, token?, steps: ['health', 'raw', 'sdk', 'hold', 'from'],
//     hold?: how many idle connections to open,
//     from?: { host, port, localAddress } for a request from a chosen source }
// and one JSON object on standard output with what each step saw.
import http from 'node:http';
import net from 'node:net';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { SSEClientTransport } from '@modelcontextprotocol/sdk/client/sse.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';

const { base, transport, token, steps, hold, from } = JSON.parse(process.argv[2]);
const endpoint = transport === 'sse' ? '/sse' : '/mcp';
const headers = token === undefined ? {} : { Authorization: `Bearer ${token}` };
const seen = {};

if (steps.includes('health')) {
  const answer = await fetch(`${base}/health`, { signal: AbortSignal.timeout(10000) });
  seen.health = { status: answer.status, body: await answer.json() };
}

// The endpoint asked by hand, to see the refusal as it is on the wire.
if (steps.includes('raw')) {
  const init = transport === 'sse'
    ? { method: 'GET', headers: { ...headers, Accept: 'text/event-stream' } }
    : {
        method: 'POST',
        headers: { ...headers, Accept: 'application/json, text/event-stream', 'Content-Type': 'application/json' },
        body: JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'ping' }),
      };
  const answer = await fetch(`${base}${endpoint}`, { ...init, signal: AbortSignal.timeout(10000) });
  seen.raw = {
    status: answer.status,
    wwwAuthenticate: answer.headers.get('www-authenticate'),
    body: answer.status === 401 ? await answer.text() : null,
  };
  if (answer.status !== 401) await answer.body?.cancel();
}

// The official client, the way an agent elsewhere would connect.
if (steps.includes('sdk')) {
  const client = new Client({ name: 'tavrin-direct-e2e', version: '1.0.0' });
  const url = new URL(`${base}${endpoint}`);
  const options = { requestInit: { headers } };
  const clientTransport = transport === 'sse'
    ? new SSEClientTransport(url, options)
    : new StreamableHTTPClientTransport(url, options);
  try {
    await client.connect(clientTransport);
    const { tools } = await client.listTools();
    const answer = await client.callTool({ name: 'access_info', arguments: {} });
    seen.sdk = { connected: true, tools: tools.length, text: answer.content.map((part) => part.text).join('') };
    await client.close();
  } catch (failure) {
    seen.sdk = { connected: false, code: failure.code ?? null, message: String(failure.message ?? failure) };
    await client.close().catch(() => {});
  }
}

// Idle connections held open: how many the server keeps and how many it closes.
if (steps.includes('hold')) {
  const { hostname, port } = new URL(base);
  const sockets = [];
  let closed = 0;
  for (let i = 0; i < hold; i++) {
    const socket = net.connect(Number(port), hostname);
    socket.on('error', () => {});
    socket.on('close', () => { closed += 1; });
    sockets.push(socket);
  }
  await new Promise((resolve) => setTimeout(resolve, 1500));
  seen.hold = { open: hold - closed, closed };
  for (const socket of sockets) socket.destroy();
}

// An initialize sent from a chosen source address (a scoped IPv6 one too).
if (steps.includes('from')) {
  const body = JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'initialize', params: { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'spoof', version: '1' } } });
  seen.from = await new Promise((resolve) => {
    const request = http.request({
      host: from.host, port: from.port, localAddress: from.localAddress, family: net.isIPv6(from.host.split('%')[0]) ? 6 : 4,
      method: 'POST', path: '/mcp',
      headers: { ...headers, Host: 'localhost', Accept: 'application/json, text/event-stream', 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(body) },
      timeout: 10000,
    }, (answer) => {
      answer.resume();
      answer.on('end', () => resolve({ status: answer.statusCode }));
    });
    request.on('error', (failure) => resolve({ error: String(failure.message ?? failure) }));
    request.end(body);
  });
}

process.stdout.write(JSON.stringify(seen));
