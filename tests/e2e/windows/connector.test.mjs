// The connector tools on a Windows host, under wine: the connector file of a
// stack root whose path has a blank and Cyrillic letters gets the project's
// relay names and the relay token, and the token never comes back.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';

import { call, connectStdio } from './wine.mjs';

const TOKEN = 'relay-token-Wq2-never-shown';

test('register_in_connector and configure_connector write the connector file', { timeout: 300_000 }, async () => {
  const stackRoot = mkdtempSync(path.join(os.tmpdir(), 'стек таврина-'));
  mkdirSync(path.join(stackRoot, 'etc'), { recursive: true });
  writeFileSync(path.join(stackRoot, 'etc', 'tavrin.yaml'), 'secret_backend: env\nproject: tundrik\nport_offset: 10\n');
  const file = path.join(stackRoot, 'etc', 'connector.config.json');
  writeFileSync(file, JSON.stringify({ servers: { onec: 'http://127.0.0.1:8766' } }));

  const { client, log } = await connectStdio(stackRoot);
  try {
    const registered = await call(client, 'register_in_connector', { name: 'onec' });
    assert.equal(registered.status, 'ok', `${JSON.stringify(registered)}\n${log()}`);
    assert.deepEqual([registered.name, registered.address, registered.replaced_stale],
      ['tundrik-onec', 'http://127.0.0.1:8776', ['onec']]);
    assert.match(registered.connector_config, /стек таврина-.*\\etc\\connector\.config\.json$/);

    const configured = await call(client, 'configure_connector', { relay_url: 'wss://relay.example/tunnel', token: TOKEN });
    assert.deepEqual(configured.config,
      { relay_url: 'wss://relay.example/tunnel', servers: { 'tundrik-onec': 'http://127.0.0.1:8776' }, token: '***set***' });
    assert.deepEqual(JSON.parse(readFileSync(file, 'utf8')), {
      servers: { 'tundrik-onec': 'http://127.0.0.1:8776' }, project: 'tundrik',
      relay_url: 'wss://relay.example/tunnel', token: TOKEN,
    });

    const removed = await call(client, 'unregister_from_connector', { name: 'onec' });
    assert.equal(removed.action, 'unregistered');
    for (const text of [JSON.stringify([registered, configured, removed]), log(),
      readFileSync(path.join(stackRoot, 'logs', 'audit.log'), 'utf8')])
      assert.ok(!text.includes(TOKEN));
  } finally {
    await client.close();
    rmSync(stackRoot, { recursive: true, force: true });
  }
});
