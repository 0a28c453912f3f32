// provision_bundle against a release host on loopback, through the official
// client: a manifest, a portable interpreter (a small archive around the
// system's own), a wheelhouse of the stand-in servers that pip reads over
// HTTP, and tiny model archives, each with its SHA-256. The servers' sources
// come from an offline bundle holding only vendor/servers. The boot entry
// goes to a tmpfs over /etc/systemd/system with a recording systemctl.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { cpSync, existsSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';

import { canIsolate, makeHost, recordingSystemctl, startOnHost } from './host.mjs';
import { alive } from './ports.mjs';
import { serveDirectory, sha256, tarball } from './release_host.mjs';
import { STANDINS, buildWheelhouse, freeOffset } from './standins.mjs';

const usable = canIsolate && existsSync('/etc/systemd/system') && existsSync('/usr/bin/systemctl');
const PLATFORM = 'linux-x64';
const RELAY_TOKEN = 'relay-token-that-stays-secret-8Hw';

let release;  // the served directory and its server
let bundle;   // vendor/servers only
const hosts = [];

// The release host's manifest at <root>/<name>/bin/manifest.json; artifact
// references relative to it, as a release host writes them.
function manifest(name, document) {
  const file = path.join(release.dir, name, 'bin', 'manifest.json');
  mkdirSync(path.dirname(file), { recursive: true });
  writeFileSync(file, JSON.stringify({ schema: 1, ...document }, null, 2));
  return `${release.url}${name}/`;
}

const artifact = (relative, digest = sha256(path.join(release.dir, relative))) => ({ url: `../../${relative}`, sha256: digest });

before(async () => {
  if (!usable) return;
  const dir = makeHost({ builds: [] }).top;
  release = { dir: path.join(dir, 'release') };
  mkdirSync(path.join(release.dir, 'python'), { recursive: true });
  tarball(path.join(release.dir, 'python', `cpython-3.11-${PLATFORM}.tar.gz`),
    { 'python/bin/python3': '#!/bin/sh\nexec /usr/bin/python3 "$@"\n' }, { mode: 0o755 });
  mkdirSync(path.join(release.dir, 'models'));
  for (const key of ['e5-large', 'e5-small'])
    tarball(path.join(release.dir, 'models', `${key}.tar.gz`), { [`${key}/config.json`]: `{"model": "${key}"}` });
  await buildWheelhouse(path.join(release.dir, 'wheels', `${PLATFORM}-cp311`));
  cpSync(path.join(release.dir, 'wheels', `${PLATFORM}-cp311`), path.join(release.dir, 'wheels', `${PLATFORM}-cp312`),
    { recursive: true });
  Object.assign(release, await serveDirectory(release.dir));

  bundle = path.join(dir, 'bundle');
  for (const name of ['onec', 'rowline', 'syntax', 'connector'])
    cpSync(path.join(STANDINS, name), path.join(bundle, 'vendor', 'servers', name), { recursive: true });
});

after(async () => {
  for (const host of hosts) {
    const etc = path.join(host.stackRoot, 'etc');
    for (const file of existsSync(etc) ? readdirSync(etc).filter((name) => name.endsWith('.pid')) : []) {
      const pid = Number(readFileSync(path.join(etc, file), 'utf8'));
      if (pid > 0 && alive(pid)) try { process.kill(pid, 'SIGKILL'); } catch { /* gone */ }
    }
    await host.session?.close();
  }
  await release?.close();
});

// A fresh host whose program runs with `settings` and a recording systemctl.
async function freshHost(settings = '') {
  const host = makeHost({ builds: [] });
  hosts.push(host);
  mkdirSync(host.optRoot);
  const systemctl = recordingSystemctl(path.join(host.top, 'systemctl'));
  const offset = await freeOffset();
  host.offset = offset;
  host.session = await startOnHost(host, {
    settings: `port_offset: ${offset}\nport: ${8772 + offset}\n${settings}`,
    tmpfs: [{ dir: '/etc/systemd/system', size: '1m' }],
    binds: [{ from: systemctl.script, over: '/usr/bin/systemctl' }],
  });
  return host;
}

const byName = (result) => Object.fromEntries(result.steps.map((step) => [`${step.component}.${step.action}`, step]));

test('full from the release host: planned, then staged, installed, configured, registered and started',
  { skip: !usable }, async () => {
    const base = manifest('good', {
      python: { [PLATFORM]: artifact(`python/cpython-3.11-${PLATFORM}.tar.gz`) },
      wheelhouse: { [PLATFORM]: `../../wheels/${PLATFORM}-cp311/` },
      models: { 'e5-large': artifact('models/e5-large.tar.gz'), 'e5-small': artifact('models/e5-small.tar.gz') },
    });
    const host = await freshHost();
    const { session } = host;
    writeFileSync(path.join(host.stackRoot, 'etc', 'connector.config.json'),
      JSON.stringify({ relay_url: '', token: RELAY_TOKEN, servers: {} }));

    const plan = await session.call('provision_bundle', { profile: 'full', bundle_dir: bundle, base_url: base, start: true });
    assert.equal(plan.deps_from, 'host-wheelhouse');
    assert.deepEqual(plan.steps.slice(0, 3).map((s) => [s.seq, s.action, s.model ?? null, s.for ?? null]),
      [[1, 'stage-python', null, null], [2, 'stage-model', 'e5-large', 'onec'], [3, 'stage-model', 'e5-small', 'syntax']]);
    assert.equal(plan.steps[0].detail, `portable Python ${release.url}python/cpython-3.11-${PLATFORM}.tar.gz`);
    assert.deepEqual(plan.ports, { onec: 8766 + host.offset, rowline: 8768 + host.offset, syntax: 8770 + host.offset,
      tavrin: 8772 + host.offset });
    assert.ok(!existsSync(path.join(host.stackRoot, 'runtime', 'python')), 'a plan stages nothing');

    const { result } = await session.callRaw('provision_bundle',
      { profile: 'full', bundle_dir: bundle, base_url: base, start: true, execute: true });
    const steps = byName(result);
    assert.equal(steps['runtime.stage-python'].status, 'ok', JSON.stringify(steps['runtime.stage-python']));
    assert.equal(steps['runtime.stage-python'].python, path.join(host.stackRoot, 'runtime', 'python', 'bin', 'python3'));
    for (const key of ['e5-large', 'e5-small'])
      assert.ok(existsSync(path.join(host.stackRoot, 'models', key, 'config.json')), key);
    assert.deepEqual(steps['tavrin.configure'].added, [`base_url: ${base.replace(/\/$/, '')}`]);
    for (const name of ['onec', 'rowline', 'syntax', 'connector']) {
      assert.equal(steps[`${name}.install`].success, true, JSON.stringify(steps[`${name}.install`]));
      assert.equal(steps[`${name}.install`].deps_from, 'host-wheelhouse');
    }
    assert.equal(steps['onec.configure'].status, 'ok');
    assert.equal(steps['onec.configure'].rag, true);
    assert.match(readFileSync(path.join(host.stackRoot, 'servers', 'onec', '.env'), 'utf8'),
      new RegExp(`MCP_EMBEDDING_MODEL=.*${path.join(host.stackRoot, 'models', 'e5-large')}`));
    assert.equal(steps['onec.start'].status, 'ok', JSON.stringify(steps['onec.start']));
    assert.equal(steps['tavrin.start'].status, 'ok', JSON.stringify(steps['tavrin.start']));
    assert.deepEqual(result.deferred, ['rowline.configure', 'rowline.start', 'syntax.configure', 'syntax.start', 'connector.start']);
    assert.equal(steps['connector.start'].reason,
      'no relay_url in connector.config.json — set it with configure_connector, then start the connector');
    assert.deepEqual(result.failed, []);

    // Everything started answers.
    const index = await (await fetch(`http://127.0.0.1:${8766 + host.offset}/`)).json();
    assert.ok(Array.isArray(index.configurations));
    assert.equal((await fetch(`http://127.0.0.1:${8772 + host.offset}/health`)).status, 200);
    // The release host saw the program's own user agent on the manifest and on every artifact.
    const fetched = release.requests.filter((r) => !r.path.startsWith('/wheels/'));
    assert.ok(fetched.length >= 4);
    assert.ok(fetched.every((r) => r.userAgent === 'mcp-tavrin'), JSON.stringify(fetched));
    // No secret in the answer, the logs or the audit log.
    const logs = readdirSync(path.join(host.stackRoot, 'logs')).map((f) => readFileSync(path.join(host.stackRoot, 'logs', f), 'utf8'));
    for (const text of [JSON.stringify(plan), JSON.stringify(result), session.log(), ...logs])
      assert.ok(!text.includes(RELAY_TOKEN));

    // rowline waits for credentials; the call its reason names completes it.
    await session.call('set_profile', { name: 'main', kind: 'file', file: '/d/main', ib_user: 'u', ib_password: 'p-9Fz' });
    const configured = await session.call('configure_mcp_server', { name: 'rowline', execute: true });
    assert.equal(configured.status, 'ok', JSON.stringify(configured));
    assert.ok(existsSync(path.join(host.stackRoot, 'etc', 'rowline.config.json')));

    // A second run leaves what is installed alone.
    const again = byName((await session.callRaw('provision_bundle',
      { profile: 'lite', bundle_dir: bundle, base_url: base, execute: true })).result);
    assert.equal(again['onec.install'].status, 'ok');
    assert.equal(again['onec.install'].success, false);
    assert.match(again['onec.install'].error, /^copy: destination already exists: /);
    assert.deepEqual([again['onec.configure'].status, again['onec.register'].status], ['skipped', 'skipped']);
    assert.equal(again['runtime.stage-python'].detail, 'already staged');
    assert.ok(!Object.keys(again).some((name) => name.startsWith('models.')), 'lite runs onec without rag: no model');
  });

test('faults on the release host each fail their own step while the others go on', { skip: !usable }, async () => {
  const base = manifest('faulty', {
    // Unverifiable: a web artifact without a digest is not installed.
    python: { [PLATFORM]: { url: `../../python/cpython-3.11-${PLATFORM}.tar.gz` } },
    wheelhouse: { [PLATFORM]: `../../wheels/${PLATFORM}-cp311/` },
    models: {
      'e5-large': artifact('models/e5-large.tar.gz', 'ab'.repeat(32)),
      'e5-small': { url: '../../models/gone.tar.gz', sha256: 'cd'.repeat(32) },
    },
  });
  const broken = path.join(path.dirname(bundle), 'broken');
  cpSync(bundle, broken, { recursive: true });
  writeFileSync(path.join(broken, 'vendor', 'servers', 'syntax', 'pyproject.toml'), '[project\nthis is not toml\n');
  const host = await freshHost('python_path: /usr/bin/python3\n');

  const { result } = await host.session.callRaw('provision_bundle', { profile: 'metadata', bundle_dir: broken, base_url: base, execute: true });
  const steps = byName(result);
  assert.equal(steps['runtime.stage-python'].error,
    `manifest python/${PLATFORM} has no sha256: refusing to install ${release.url}python/cpython-3.11-${PLATFORM}.tar.gz unverified`);
  const [large, small] = result.steps.filter((s) => s.action === 'stage-model');
  assert.match(large.error, /^sha256 mismatch for /);
  assert.equal(small.status, 'error');
  assert.ok(!existsSync(path.join(host.stackRoot, 'models', 'e5-large')));
  assert.equal(steps['syntax.install'].success, false);
  assert.match(steps['syntax.install'].error, /^deps: /);
  assert.deepEqual([steps['syntax.configure'].status, steps['syntax.register'].status], ['skipped', 'skipped']);
  assert.equal(steps['onec.install'].success, true, JSON.stringify(steps['onec.install']));
  assert.equal(steps['onec.configure'].status, 'ok');
  assert.equal(steps['connector.install'].success, true);
  assert.deepEqual(result.failed, ['runtime.stage-python', 'models.stage-model', 'models.stage-model', 'syntax.install',
    'syntax.configure', 'syntax.register']);
  assert.ok(result.ok > 0);
});

test('a wheelhouse for another interpreter stops the run before anything is installed', { skip: !usable }, async () => {
  const base = manifest('cp312', { wheelhouse: { [PLATFORM]: `../../wheels/${PLATFORM}-cp312/` } });
  const host = await freshHost('python_path: /usr/bin/python3\n');
  const settingsBefore = readFileSync(path.join(host.stackRoot, 'etc', 'tavrin.yaml'), 'utf8');
  const { result } = await host.session.callRaw('provision_bundle', { profile: 'full', bundle_dir: bundle, base_url: base, execute: true });
  assert.deepEqual(result.steps.map((s) => `${s.component}.${s.action}:${s.status}`),
    ['models.stage-model:deferred', 'models.stage-model:deferred', 'runtime.check-python:error']);
  assert.equal(result.steps[0].reason, "release host ships no 'e5-large' — onec will fall back to a Hugging Face download at runtime");
  assert.equal(result.steps[2].error, `the wheelhouse at ${release.url}wheels/${PLATFORM}-cp312/ holds wheels for Python 3.12, `
    + 'but venvs would be built with Python 3.11 (/usr/bin/python3) — no wheel would match and every server would fail to '
    + 'install. Fix the stage-python step above, or set python_path in tavrin.yaml to a Python 3.12.');
  assert.deepEqual(result.failed, ['runtime.check-python']);
  assert.equal(result.aborted, 'nothing was installed — fix the error above and re-run');
  assert.ok(!existsSync(path.join(host.stackRoot, 'servers')) || readdirSync(path.join(host.stackRoot, 'servers')).length === 0);
  assert.equal(readFileSync(path.join(host.stackRoot, 'etc', 'tavrin.yaml'), 'utf8'), settingsBefore);
  rmSync(path.join(host.stackRoot, 'servers'), { recursive: true, force: true });
});
