// A plain tool that blocks must hold up nothing else: every tool runs on the
// worker pool, so ping and another session's call are answered while it runs.
import assert from 'node:assert/strict';
import { describe, it, before, after } from 'node:test';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';

import { resultText, startHttpServer } from './lib.mjs';

async function client(server) {
  const connected = new Client({ name: 'tavrin-e2e-blocking', version: '1.0.0' });
  await connected.connect(new StreamableHTTPClientTransport(new URL(server.url)));
  return connected;
}

describe('a blocking plain tool over streamable HTTP', () => {
  let server;
  let first;
  let second;
  before(async () => {
    server = await startHttpServer();
    first = await client(server);
    second = await client(server);
  });
  after(async () => {
    await first.close();
    await second.close();
    await server.stop();
  });

  it('answers ping and another session while it runs', async () => {
    const finished = [];
    const blocking = first.callTool({ name: 'test_plain_sleep', arguments: { seconds: 2 } })
      .then((answer) => { finished.push('blocking'); return answer; });
    const ping = first.ping().then(() => finished.push('ping'));
    const other = second.callTool({ name: 'test_plain', arguments: { text: 'meanwhile' } })
      .then((answer) => { finished.push('other'); return answer; });

    const [blocked, , answered] = await Promise.all([blocking, ping, other]);
    assert.equal(finished.at(-1), 'blocking', `finished in the order ${finished.join(', ')}`);
    assert.match(resultText(answered), /echo: meanwhile/);
    assert.match(resultText(blocked), /^status: ok\nslept: 2/);
  });
});
