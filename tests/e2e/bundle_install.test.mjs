// provision_bundle through the official client: an offline bundle (the
// stand-in servers as its vendor/servers, their wheelhouse as its wheels)
// installed for real into a stack root, the boot entry written to a tmpfs
// over /etc/systemd/system with a recording systemctl bound over the real one.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { cpSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';

import { canIsolate, makeHost, startOnHost } from './host.mjs';
import { STANDINS, buildWheelhouse, freeOffset } from './standins.mjs';

const usable = canIsolate && existsSync('/etc/systemd/system') && existsSync('/usr/bin/systemctl');
let host;
let session;
let bundle;

before(async () => {
  if (!usable) return;
  host = makeHost();
  bundle = path.join(host.top, 'bundle');
  for (const name of ['rowline', 'connector']) cpSync(path.join(STANDINS, name), path.join(bundle, 'vendor', 'servers', name), { recursive: true });
  await buildWheelhouse(path.join(bundle, 'wheels', 'linux-x64'));
  const systemctl = path.join(host.top, 'systemctl');
  writeFileSync(systemctl, `#!/bin/sh\nprintf '%s\\n' "$*" >> '${host.top}/systemctl.log'\n`, { mode: 0o755 });
  const offset = await freeOffset();
  session = await startOnHost(host, {
    settings: `python_path: /usr/bin/python3\nport_offset: ${offset}\nport: ${8772 + offset}\n`,
    tmpfs: [{ dir: '/etc/systemd/system', size: '1m' }],
    binds: [{ from: systemctl, over: '/usr/bin/systemctl' }],
  });
});

after(async () => {
  await session?.callRaw('stop_service', { name: 'connector' }).catch(() => {});
  await session?.close();
});

test('an unknown profile is refused with the names of the known ones', { skip: !usable }, async () => {
  const { result } = await session.callRaw('provision_bundle', { profile: 'huge' });
  assert.deepEqual(result, { status: 'error', error: "unknown install profile 'huge' (known: ['full', 'metadata', 'lite', 'live-db'])" });
});

test('live-db from a bundle: planned, then installed with rowline waiting for credentials', { skip: !usable }, async () => {
  const planned = (await session.callRaw('provision_bundle', { profile: 'live-db', bundle_dir: bundle })).result;
  assert.equal(planned.execute, false);
  assert.equal(planned.deps_from, 'bundle-wheelhouse');
  assert.deepEqual(planned.steps.map((s) => `${s.component}.${s.action}`), [
    'rowline.install', 'rowline.configure', 'rowline.register', 'connector.install', 'tavrin.configure',
    'tavrin.register', 'stack.autostart']);
  assert.ok(!existsSync(path.join(host.stackRoot, 'servers', 'rowline')));

  const before = session.audit().length;
  const { result } = await session.callRaw('provision_bundle', { profile: 'live-db', bundle_dir: bundle, execute: true });
  const byName = Object.fromEntries(result.steps.map((s) => [`${s.component}.${s.action}`, s]));
  assert.equal(byName['rowline.install'].status, 'ok', JSON.stringify(byName['rowline.install']));
  assert.equal(byName['rowline.install'].success, true);
  assert.equal(byName['connector.install'].success, true, JSON.stringify(byName['connector.install']));
  assert.equal(byName['rowline.configure'].status, 'deferred');
  assert.match(byName['rowline.configure'].reason, /^no credential profiles yet/);
  assert.equal(byName['rowline.register'].status, 'ok');
  assert.equal(byName['tavrin.configure'].detail, 'tavrin.yaml already present, kept');
  assert.equal(byName['tavrin.register'].relay_name, 'tavrin');
  assert.equal(byName['stack.autostart'].status, 'ok', JSON.stringify(byName['stack.autostart']));
  assert.deepEqual(result.deferred, ['rowline.configure']);
  assert.deepEqual(result.failed, []);
  assert.equal(result.access.servers.at(-1).name, 'tavrin');
  assert.deepEqual(Object.keys(JSON.parse(readFileSync(path.join(host.stackRoot, 'etc', 'connector.config.json'), 'utf8')).servers),
    ['tavrin', 'rowline']);
  assert.ok(existsSync(session.inside('/etc/systemd/system/mcp-stack.service')));
  assert.deepEqual(readFileSync(path.join(host.top, 'systemctl.log'), 'utf8').trim().split('\n'),
    ['daemon-reload', 'enable mcp-stack.service']);
  const audit = session.audit().slice(before).find((entry) => entry.tool === 'provision_bundle');
  assert.equal(audit.detail, 'ok=6 deferred=1 failed=0');
});
