// The stateless revision (2026-07-28) end to end with the official SDK 2.x
// client pinned to it, over streamable HTTP and stdio: discovery, the tool
// listing, a plain call and a slow one. Then, over raw HTTP, what a client of
// either era must not be able to do with the other era's rules.
import assert from 'node:assert/strict';
import { describe, it, before, after } from 'node:test';

import { Client, StreamableHTTPClientTransport } from '@modelcontextprotocol/client';
import { StdioClientTransport } from '@modelcontextprotocol/client/stdio';
import { parse } from 'yaml';

import { SERVER_BIN, startHttpServer, tempStackRoot } from './lib.mjs';

const STATELESS = '2026-07-28';

async function connectStateless(transport) {
  const client = new Client({ name: 'tavrin-e2e-stateless', version: '1.0.0' },
    { versionNegotiation: { mode: { pin: STATELESS } } });
  if (transport === 'stdio') {
    await client.connect(new StdioClientTransport({
      command: SERVER_BIN,
      args: ['--stack-root', tempStackRoot(), '--transport', 'stdio'],
      stderr: 'pipe',
    }));
    return { client, close: () => client.close() };
  }
  const server = await startHttpServer();
  await client.connect(new StreamableHTTPClientTransport(new URL(server.url)));
  return { client, close: async () => { await client.close(); await server.stop(); } };
}

const answerOf = (result) => parse(result.content.map((part) => part.text).join(''));

for (const transport of ['streamable-http', 'stdio']) {
  describe(`SDK 2.x client, stateless, over ${transport}`, () => {
    let peer;
    before(async () => { peer = await connectStateless(transport); });
    after(async () => { await peer?.close(); });

    it('discovers the server and lists its tools', async () => {
      const { client } = peer;
      assert.equal(client.getProtocolEra(), 'modern');
      assert.equal(client.getNegotiatedProtocolVersion(), STATELESS);
      assert.equal(client.getServerVersion()?.name, 'mcp-tavrin');
      assert.ok(client.getInstructions()?.length > 0);
      assert.ok(client.getServerCapabilities()?.tools);
      const { tools } = await client.listTools();
      const names = tools.map((tool) => tool.name);
      for (const name of ['test_plain', 'test_slow']) assert.ok(names.includes(name), name);
    });

    it('calls a plain tool and a slow one', async () => {
      const { client } = peer;
      const plain = await client.callTool({ name: 'test_plain', arguments: { text: 'привет', times: 2 } });
      assert.equal(plain.isError, undefined);
      assert.deepEqual(answerOf(plain), { status: 'ok', echo: 'привет', times: 2, flag: false });
      const slow = await client.callTool({ name: 'test_slow', arguments: { seconds: 0.3 } });
      assert.equal(answerOf(slow).slept, 0.3);
      const wrong = await client.callTool({ name: 'test_plain', arguments: {} });
      assert.equal(wrong.isError, true, 'a missing argument is the model\'s to correct');
    });
  });
}

describe('the two eras over raw HTTP', () => {
  let server;
  before(async () => { server = await startHttpServer(); });
  after(async () => { await server.stop(); });

  const meta = { 'io.modelcontextprotocol/protocolVersion': STATELESS, 'io.modelcontextprotocol/clientCapabilities': {} };
  async function post(body, headers) {
    const answer = await fetch(server.url, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Accept: 'application/json, text/event-stream', ...headers },
      body: JSON.stringify(body),
    });
    const text = await answer.text();
    return { status: answer.status, session: answer.headers.get('mcp-session-id'), body: text ? JSON.parse(text) : null };
  }
  const stateless = (method, extra = {}) => ({
    'MCP-Protocol-Version': STATELESS, 'Mcp-Method': method, ...extra,
  });

  it('serves each request by the rules of its own era', async () => {
    const cases = [
      // A stateless request is answered without a session and opens none.
      { body: { jsonrpc: '2.0', id: 1, method: 'tools/list', params: { _meta: meta } },
        headers: stateless('tools/list'), status: 200, result: true, session: null },
      // The handshake of the stateless era's client is not a way into a session.
      { body: { jsonrpc: '2.0', id: 2, method: 'initialize', params: { _meta: meta, protocolVersion: '2025-11-25', capabilities: {}, clientInfo: { name: 'x', version: '1' } } },
        headers: stateless('initialize'), status: 404, code: -32601, session: null },
      // A session-era request without its session is still refused as before.
      { body: { jsonrpc: '2.0', id: 3, method: 'tools/list' }, headers: { 'MCP-Protocol-Version': '2025-11-25' }, status: 400, code: -32000, echoesId: false },
      // Headers that route one tool while the body calls another.
      { body: { jsonrpc: '2.0', id: 4, method: 'tools/call', params: { name: 'test_slow_write', arguments: { seconds: 0, path: '/tmp/x' }, _meta: meta } },
        headers: stateless('tools/call', { 'Mcp-Name': 'test_plain' }), status: 400, code: -32020 },
      // A method header naming a harmless read for a body that calls a tool.
      { body: { jsonrpc: '2.0', id: 5, method: 'tools/call', params: { name: 'test_plain', arguments: { text: 'a' }, _meta: meta } },
        headers: stateless('tools/list', { 'Mcp-Name': 'test_plain' }), status: 400, code: -32020 },
      // A version in _meta this server does not speak per request, even a session one.
      { body: { jsonrpc: '2.0', id: 6, method: 'tools/list', params: { _meta: { ...meta, 'io.modelcontextprotocol/protocolVersion': '2025-11-25' } } },
        headers: stateless('tools/list', { 'MCP-Protocol-Version': '2025-11-25' }), status: 400, code: -32022 },
    ];
    for (const { body, headers, status, code, result, session, echoesId = true } of cases) {
      const answer = await post(body, headers);
      const label = `${body.method} #${body.id}: ${JSON.stringify(answer.body)}`;
      assert.equal(answer.status, status, label);
      if (code) assert.equal(answer.body.error.code, code, label);
      if (code && echoesId) assert.equal(answer.body.id, body.id, label);
      if (result) assert.equal(answer.body.result.resultType, 'complete', label);
      if (session !== undefined) assert.equal(answer.session, session, label);
    }
  });

  it('keeps a session-era conversation as it was, beside stateless requests', async () => {
    const opened = await post({ jsonrpc: '2.0', id: 1, method: 'initialize',
      params: { protocolVersion: '2025-11-25', capabilities: {}, clientInfo: { name: 'legacy', version: '1' } } }, {});
    assert.equal(opened.status, 200);
    assert.equal(opened.body.result.protocolVersion, '2025-11-25');
    assert.ok(opened.session);
    const listed = await post({ jsonrpc: '2.0', id: 2, method: 'tools/list' },
      { 'Mcp-Session-Id': opened.session, 'MCP-Protocol-Version': '2025-11-25' });
    assert.equal(listed.status, 200);
    assert.equal(listed.body.result.resultType, undefined, 'the session era has no resultType');
    assert.equal(listed.body.result.ttlMs, undefined);
  });
});
