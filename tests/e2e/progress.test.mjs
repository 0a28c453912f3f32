// Heartbeats of slow calls: every 20 s while a call runs, only when the
// client asked for progress, and on the request's own stream.
import assert from 'node:assert/strict';
import { describe, it, before, after } from 'node:test';

import { TRANSPORTS, connect, resultText } from './lib.mjs';

async function slowCall(client, seconds, withProgress) {
  const notes = [];
  const options = { timeout: 120_000 };
  if (withProgress) options.onprogress = (progress) => notes.push(progress);
  const answer = await client.callTool({ name: 'test_slow', arguments: { seconds } }, undefined, options);
  return { notes, text: resultText(answer) };
}

describe('the real 20-second heartbeat over streamable HTTP', () => {
  let session;
  before(async () => { session = await connect('streamable-http'); });
  after(async () => { await session.close(); });

  it('sends 20 and 40 for a 45 s call with a token, nothing without one or under 20 s', async () => {
    const [tracked, untracked, short] = await Promise.all([
      slowCall(session.client, 45, true),
      slowCall(session.client, 45, false),
      slowCall(session.client, 3, true),
    ]);
    assert.deepEqual(tracked.notes.map((n) => n.progress), [20, 40]);
    assert.deepEqual(tracked.notes.map((n) => n.message), ['test_slow: выполняется, 20 с', 'test_slow: выполняется, 40 с']);
    assert.ok(tracked.notes.every((n) => n.total === undefined));
    assert.deepEqual(untracked.notes, []);
    assert.equal(untracked.text, tracked.text);
    assert.deepEqual(short.notes, []);
  });
});

// With the beat shortened, every transport shows its progress reaches the caller.
for (const transport of TRANSPORTS) {
  describe(`a shortened heartbeat over ${transport}`, () => {
    let session;
    before(async () => { session = await connect(transport, { env: { TAVRIN_TEST_HEARTBEAT_MS: '400' } }); });
    after(async () => { await session.close(); });

    it('delivers increasing progress tied to the request', async () => {
      const { notes } = await slowCall(session.client, 1.8, true);
      assert.ok(notes.length >= 3, JSON.stringify(notes));
      const values = notes.map((n) => n.progress);
      assert.deepEqual(values, [...values].sort((a, b) => a - b));
      assert.equal(values[0], 0.4);
    });

    it('lets a cancelled call go without an answer and keeps serving', async () => {
      const controller = new AbortController();
      const pending = session.client.callTool({ name: 'test_slow', arguments: { seconds: 2 } }, undefined,
        { signal: controller.signal, onprogress: () => {} });
      setTimeout(() => controller.abort('changed my mind'), 300);
      await assert.rejects(pending);
      const answer = await session.client.callTool({ name: 'test_plain', arguments: { text: 'after' } });
      assert.ok(resultText(answer).includes('echo: after'));
    });
  });
}
