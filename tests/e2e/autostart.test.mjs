// configure_autostart through the official client on Linux. There is no
// running systemd here, so the program runs as root in a private mount
// namespace with a tmpfs over /etc/systemd/system and a recording stand-in
// bound over systemctl: the test reads the unit the program wrote, the calls
// it made in their order, and has systemd-analyze verify the unit in the same
// namespace. A run as nobody shows that nothing is written or called without
// rights, while the status still answers.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import {
  chmodSync, chownSync, existsSync, mkdirSync, readdirSync, readFileSync, realpathSync, rmSync, writeFileSync,
} from 'node:fs';
import path from 'node:path';

import { canIsolate, makeHost, recordingSystemctl, startOnHost } from './host.mjs';
import { SHIPPED_BIN } from './lib.mjs';

const UNIT_DIR = '/etc/systemd/system';
const SYSTEMCTL = '/usr/bin/systemctl';
const usable = canIsolate && existsSync(UNIT_DIR) && existsSync(SYSTEMCTL);
const PLAN_KEYS = ['manager', 'name', 'command', 'unit_file', 'detail', 'needs_admin'];

const hosts = [];
let program;

// A host whose stack root's path holds a blank, a '%' and a '$', which the
// unit must carry through systemd's specifiers, variables and word splitting.
// `units` (file name to text), when given, is a directory of the test's bound
// over the unit directory instead of an empty tmpfs.
async function start({ settings = '', stackName = 'stack', user, units } = {}) {
  const host = makeHost({ builds: [] });
  hosts.push(host);
  mkdirSync(host.optRoot);
  host.stackRoot = path.join(host.top, stackName);
  mkdirSync(path.join(host.stackRoot, 'etc'), { recursive: true });
  const systemctl = recordingSystemctl(path.join(host.top, 'systemctl'));
  const binds = [{ from: systemctl.script, over: SYSTEMCTL }];
  host.units = path.join(host.top, 'units');
  if (units) {
    mkdirSync(host.units);
    for (const [name, text] of Object.entries(units)) writeFileSync(path.join(host.units, name), text);
    binds.push({ from: host.units, over: UNIT_DIR });
  }
  if (user) {
    chmodSync(host.top, 0o755);
    mkdirSync(path.join(host.stackRoot, 'logs'), { recursive: true });
    for (const dir of [host.stackRoot, path.join(host.stackRoot, 'etc'), path.join(host.stackRoot, 'logs')])
      chownSync(dir, 65534, 65534);
  }
  const session = await startOnHost(host, {
    settings, user, binds, tmpfs: units ? [] : [{ dir: UNIT_DIR, size: '1m' }],
  });
  host.session = session;
  const config = path.join(host.stackRoot, 'etc', 'tavrin.yaml');
  return { host, session, systemctl, config, units: host.units };
}

// What the program sees at the path (its own mounts included).
const inside = (session, file) => session.inside(file);
const read = (session, file) => readFileSync(inside(session, file), 'utf8');

// The unit's ExecStart word for the settings path, as systemd must read it back.
const unitWord = (text) => `"${text.split('%').join('%%').split('$').join('$$')}"`;

// The unit as a fresh apply writes it, `settingsWord` being the settings
// path as ExecStart must carry it.
function freshUnit(name, settingsWord) {
  return `[Unit]
Description=${name} (1C MCP stack)
After=network.target

[Service]
Type=oneshot
RemainAfterExit=yes
ExecStart=${program} start --config ${settingsWord}

[Install]
WantedBy=multi-user.target
`;
}

// systemd-analyze verify in the program's own mount namespace.
function verify(session, unit) {
  const run = spawnSync('nsenter', ['--target', String(session.pid), '--mount', 'systemd-analyze', 'verify', unit],
    { encoding: 'utf8' });
  return { status: run.status, output: `${run.stdout}${run.stderr}` };
}

async function autostart(session, args = {}) {
  const before = session.audit().length;
  const result = await session.call('configure_autostart', args);
  return { result, audit: session.audit().slice(before) };
}

before(() => {
  if (usable) program = realpathSync(SHIPPED_BIN);
});

after(async () => {
  for (const host of hosts) {
    await host.session?.close();
    rmSync(host.top, { recursive: true, force: true });
  }
});

test('the boot entry is planned, applied, re-applied and removed with systemd', { skip: !usable }, async (t) => {
  const { session, systemctl, config } = await start({ stackName: 'my stack 100% cost$' });
  const unit = `${UNIT_DIR}/mcp-stack.service`;
  const command = `${program} start --config "${config}"`;

  await t.test('without arguments: the planned entry and that it does not exist, nothing done', async () => {
    const { result, audit } = await autostart(session);
    assert.deepEqual(result, {
      status: 'ok',
      manager: 'systemd',
      name: 'mcp-stack',
      command,
      unit_file: unit,
      detail: 'systemd unit mcp-stack.service (oneshot, enabled at boot)',
      needs_admin: true,
      exists: false,
    });
    assert.deepEqual(Object.keys(result), ['status', ...PLAN_KEYS, 'exists']);
    assert.equal(existsSync(inside(session, unit)), false);
    assert.deepEqual(systemctl.calls(), []);
    assert.deepEqual(audit.map((entry) => [entry.tool, entry.args, entry.status]),
      [['configure_autostart', { apply: false, remove: false }, 'ok']]);
  });

  await t.test('apply writes the unit, reloads, then enables it', async () => {
    const { result, audit } = await autostart(session, { apply: true });
    assert.deepEqual(Object.keys(result), ['status', ...PLAN_KEYS, 'remove_with']);
    assert.equal(result.status, 'ok', result.error);
    assert.equal(result.remove_with, `systemctl disable --now mcp-stack.service && rm ${unit}`);
    assert.equal(read(session, unit), freshUnit('mcp-stack', unitWord(config)));
    assert.deepEqual(systemctl.calls(), ['daemon-reload', 'enable mcp-stack.service']);
    const verified = verify(session, unit);
    assert.equal(verified.status, 0, verified.output);
    assert.deepEqual(audit.map((entry) => [entry.args, entry.status]), [[{ apply: true, remove: false }, 'ok']]);
    const status = await autostart(session);
    assert.equal(status.result.exists, true);
  });

  await t.test("a second apply keeps the operator's EnvironmentFile= line", async () => {
    // The operator's line after ExecStart; a line of another section is not theirs to keep.
    const edited = read(session, unit)
      .replace(/(ExecStart=.*\n)/, '$1EnvironmentFile=-/etc/mcp-tavrin/key.env\n')
      .replace('[Install]\n', '[Install]\nAlias=mcp-stack-alias.service\n');
    writeFileSync(inside(session, unit), edited);
    systemctl.forget();
    const { result } = await autostart(session, { apply: true });
    assert.equal(result.status, 'ok', result.error);
    assert.equal(read(session, unit), freshUnit('mcp-stack', unitWord(config)).replace('ExecStart=',
      'EnvironmentFile=-/etc/mcp-tavrin/key.env\nExecStart='));
    assert.deepEqual(systemctl.calls(), ['daemon-reload', 'enable mcp-stack.service']);
    const verified = verify(session, unit);
    assert.equal(verified.status, 0, verified.output);
  });

  await t.test("a failing enable is the error, with systemctl's own words", async () => {
    systemctl.fail('enable', 'Failed to enable unit: forced by the test');
    try {
      const { result, audit } = await autostart(session, { apply: true });
      assert.equal(result.status, 'error');
      assert.match(result.error, /Failed to enable unit: forced by the test/);
      assert.deepEqual(Object.keys(result), ['status', 'error', ...PLAN_KEYS]);
      assert.equal(audit[0].status, 'error');
    } finally {
      systemctl.heal('enable');
    }
  });

  await t.test('remove disables the unit, deletes it and reloads', async () => {
    systemctl.forget();
    const { result, audit } = await autostart(session, { remove: true, apply: true });
    assert.deepEqual(result, { status: 'ok', name: 'mcp-stack', error: null });
    assert.deepEqual(systemctl.calls(), ['disable --now mcp-stack.service', 'daemon-reload']);
    assert.equal(existsSync(inside(session, unit)), false);
    assert.deepEqual(audit.map((entry) => [entry.args, entry.status]), [[{ apply: true, remove: true }, 'ok']]);
  });

  await t.test('a unit that systemd would not disable is never reported removed', async () => {
    assert.equal((await autostart(session, { apply: true })).result.status, 'ok');
    systemctl.fail('disable', 'Failed to disable unit: forced by the test');
    systemctl.forget();
    try {
      const { result, audit } = await autostart(session, { remove: true });
      assert.deepEqual(systemctl.calls(), ['disable --now mcp-stack.service', 'daemon-reload']);
      assert.equal(result.status, 'error');
      assert.match(result.error, /Failed to disable unit: forced by the test/);
      assert.equal(result.name, 'mcp-stack');
      assert.equal(audit[0].status, 'error');
    } finally {
      systemctl.heal('disable');
    }
  });
});

test('a project names the entry mcp-<project>-stack', { skip: !usable }, async () => {
  const { session, systemctl, config } = await start({ settings: 'project: tundrik\n' });
  const unit = `${UNIT_DIR}/mcp-tundrik-stack.service`;
  const planned = await autostart(session);
  assert.equal(planned.result.name, 'mcp-tundrik-stack');
  assert.equal(planned.result.unit_file, unit);
  const { result } = await autostart(session, { apply: true });
  assert.equal(result.status, 'ok', result.error);
  assert.equal(read(session, unit), freshUnit('mcp-tundrik-stack', config));
  assert.deepEqual(systemctl.calls(), ['daemon-reload', 'enable mcp-tundrik-stack.service']);
  assert.equal(verify(session, unit).status, 0);
});

test('without rights nothing is written or called, and the status still answers', { skip: !usable }, async () => {
  const earlier = '[Unit]\nDescription=left by an administrator\n';
  const { session, systemctl, config, units } = await start({
    user: { name: 'nobody', group: 'nogroup' }, units: { 'mcp-stack.service': earlier },
  });

  const status = await autostart(session);
  assert.equal(status.result.status, 'ok');
  assert.equal(status.result.exists, true);

  const { result, audit } = await autostart(session, { apply: true });
  assert.deepEqual(Object.keys(result), ['status', 'error', ...PLAN_KEYS]);
  assert.equal(result.status, 'error');
  assert.equal(result.error, 'needs administrator/root — the boot entry is machine-wide. Re-run the installer from an '
    + `elevated console, or create it later with: mcp-tavrin autostart --apply --config ${config}`);
  assert.equal(result.needs_admin, true);
  assert.equal(result.name, 'mcp-stack');
  assert.deepEqual(audit.map((entry) => [entry.args, entry.status]), [[{ apply: true, remove: false }, 'error']]);

  const removed = await autostart(session, { remove: true });
  assert.deepEqual(removed.result, { status: 'error', error: 'needs administrator/root', name: 'mcp-stack' });

  assert.deepEqual(readdirSync(units), ['mcp-stack.service']);
  assert.equal(readFileSync(path.join(units, 'mcp-stack.service'), 'utf8'), earlier);
  assert.deepEqual(systemctl.calls(), []);
});
