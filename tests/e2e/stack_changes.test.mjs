// The operator's `start`, `transport` and `project` commands as real
// processes, each in the host's private mount namespace with a directory of
// the test bound over the systemd unit directory and a recording systemctl,
// so the boot entry one command writes is there for the next. `start` brings
// up the stand-in servers installed with their own environments and the
// program's own HTTP server, again after a simulated reboot.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';

import YAML from 'yaml';

import { canIsolate, makeHost, recordingSystemctl, runOnHost, runOnHostTerminal } from './host.mjs';
import { alive, sleep } from './ports.mjs';
import { DEFAULT_PORTS, buildWheelhouse, freeOffset, installStandin } from './standins.mjs';

const UNIT_DIR = '/etc/systemd/system';
const usable = canIsolate && existsSync(UNIT_DIR) && existsSync('/usr/bin/systemctl');
const RELAY_TOKEN = 'relay-token-never-shown-4Kq';
const hosts = [];

// A stack root with tavrin.yaml holding `settings`, the boot entry's world
// (a unit directory and a recording systemctl) beside it.
function stack(settings) {
  const host = makeHost({ builds: [] });
  hosts.push(host);
  const etc = (...parts) => path.join(host.stackRoot, 'etc', ...parts);
  mkdirSync(etc(), { recursive: true });
  host.config = etc('tavrin.yaml');
  writeFileSync(host.config, `stack_root: ${host.stackRoot}\nsecret_backend: env\n${settings}`);
  host.etc = etc;
  host.units = path.join(host.top, 'units');
  mkdirSync(host.units);
  host.systemctl = recordingSystemctl(path.join(host.top, 'systemctl'));
  host.run = (...args) => runOnHost(host, [...args, '--config', host.config], {
    binds: [{ from: host.systemctl.script, over: '/usr/bin/systemctl' }, { from: host.units, over: UNIT_DIR }],
  });
  host.connectorMap = () => JSON.parse(readFileSync(etc('connector.config.json'), 'utf8'));
  // The same with the command line as given: no --config added.
  host.runAs = (args, mounts = {}) => runOnHost(host, args, {
    binds: [{ from: host.systemctl.script, over: '/usr/bin/systemctl' }, { from: host.units, over: UNIT_DIR }],
    ...mounts,
  });
  return host;
}

// The YAML on standard output up to the access report's text block, which
// opens with its title.
function yamlPart(stdout) {
  const cut = stdout.search(/^Доступ к серверам MCP/m);
  return cut < 0 ? stdout : stdout.slice(0, cut);
}

const pidIn = (file) => Number(readFileSync(file, 'utf8').trim());

function killPidFiles(host) {
  for (const file of readdirSync(host.etc()).filter((name) => name.endsWith('.pid'))) {
    const pid = pidIn(host.etc(file));
    if (pid > 0 && alive(pid)) try { process.kill(pid, 'SIGKILL'); } catch { /* gone */ }
  }
}

after(() => {
  for (const host of hosts) {
    if (existsSync(host.etc())) killPidFiles(host);
    rmSync(host.top, { recursive: true, force: true });
  }
});

test('start brings the installed stack up, skips what cannot run, and after a reboot starts it again',
  { skip: !usable }, async () => {
    const offset = await freeOffset();
    const host = stack(`python_path: /usr/bin/python3\nport_offset: ${offset}\nport: ${8772 + offset}\n`);
    const wheelhouse = path.join(host.top, 'wheelhouse');
    await buildWheelhouse(wheelhouse);
    await Promise.all(['onec', 'rowline', 'syntax'].map((name) => installStandin(host.stackRoot, name, wheelhouse)));
    writeFileSync(host.etc('onec.configs.yaml'), 'transport: streamable-http\nconfigs:\n- name: tundrik\n  path: /d/t\n');

    const first = host.run('start');
    // syntax cannot start (no index): the steps say so, and so does the exit code.
    assert.equal(first.status, 1, first.stderr);
    const result = YAML.parse(yamlPart(first.stdout));
    assert.equal(result.action, 'start-all');
    assert.equal(result.project, null);
    assert.deepEqual(result.steps.map(({ component, status }) => `${component}:${status}`),
      ['onec:ok', 'rowline:deferred', 'syntax:error', 'tavrin:ok'], first.stdout);
    const [onec, rowline, syntax, tavrin] = result.steps;
    assert.equal(rowline.reason, 'rowline.config.json missing — set credentials and configure it first');
    assert.match(syntax.error, /^syntax cannot start: data\/index\.db is missing/);
    assert.equal(tavrin.address, `http://127.0.0.1:${8772 + offset}`);
    assert.deepEqual(result.running, ['onec', 'tavrin']);
    assert.ok(result.access.servers.length > 0);
    // The report's text block follows the YAML for the operator.
    assert.match(first.stdout.slice(yamlPart(first.stdout).length), /tavrin/);
    const health = await fetch(`http://127.0.0.1:${8772 + offset}/health`);
    assert.equal(health.status, 200);

    const again = YAML.parse(yamlPart(host.run('start').stdout));
    assert.equal(again.steps[0].pid, onec.pid, 'a running server is left alone');
    assert.equal(again.steps[3].already_running, true);
    assert.equal(again.steps[3].pid, tavrin.pid);

    // A reboot: every process gone, the pid files left behind.
    assert.deepEqual([pidIn(host.etc('onec.pid')), pidIn(host.etc('tavrin.pid'))], [onec.pid, tavrin.pid]);
    killPidFiles(host);
    for (let i = 0; i < 50 && (alive(onec.pid) || alive(tavrin.pid)); i++) await sleep(100);
    const rebooted = YAML.parse(yamlPart(host.run('start').stdout));
    assert.deepEqual(rebooted.running, ['onec', 'tavrin']);
    assert.notEqual(rebooted.steps[0].pid, onec.pid);
    assert.ok(alive(rebooted.steps[0].pid) && alive(rebooted.steps[3].pid));
    const index = await (await fetch(`http://127.0.0.1:${DEFAULT_PORTS.onec + offset}/`)).json();
    assert.deepEqual(index.configurations, [{ name: 'tundrik' }]);

    // --restart stops what runs first, so a changed connector map or setting is read again.
    const restarted = YAML.parse(yamlPart(host.run('start', '--restart').stdout));
    assert.deepEqual(restarted.steps.filter((s) => s.action === 'stop').map((s) => `${s.component}:${s.status}`),
      ['onec:ok', 'tavrin:ok']);
    const again2 = restarted.steps.find((s) => s.component === 'onec' && s.action === 'start');
    assert.equal(again2.status, 'ok');
    assert.notEqual(again2.pid, rebooted.steps[0].pid);
    assert.deepEqual(restarted.running, ['onec', 'tavrin']);

    // A start that waits long keeps showing on a terminal that it is alive.
    writeFileSync(path.join(host.stackRoot, 'servers', 'onec', 'standin.fail'), 'slow:8');
    const slow = runOnHostTerminal(host, ['start', '--restart', '--config', host.config], {
      binds: [{ from: host.systemctl.script, over: '/usr/bin/systemctl' }, { from: host.units, over: UNIT_DIR }],
    });
    rmSync(path.join(host.stackRoot, 'servers', 'onec', 'standin.fail'));
    assert.match(slow.stdout, /\r# onec: start — [3-9] s/, slow.stdout);
  });

test('start on a stack never installed skips the program itself', { skip: !usable }, async () => {
  const host = stack('');
  rmSync(host.config);
  const run = runOnHost(host, ['start', '--stack-root', host.stackRoot]);
  assert.equal(run.status, 0, run.stderr);
  const result = YAML.parse(yamlPart(run.stdout));
  assert.deepEqual(result.steps, [{ component: 'tavrin', action: 'start', status: 'skipped',
    reason: 'tavrin.yaml missing — run install first' }]);
  assert.deepEqual(result.running, []);
});

test('transport moves the stack line by line and says what to restart', { skip: !usable }, async () => {
  const host = stack('# chosen for the old agents\ntransport: sse\nport: 8772\n');
  const moved = host.run('transport', '--set', 'streamable-http');
  assert.equal(moved.status, 0, moved.stderr);
  const result = YAML.parse(yamlPart(moved.stdout));
  assert.deepEqual(Object.keys(result), ['transport', 'was', 'changed', 'settings_file', 'endpoint_path', 'restart']);
  assert.deepEqual([result.transport, result.was, result.changed, result.endpoint_path],
    ['streamable-http', 'sse', true, '/mcp']);
  assert.ok(result.restart.startsWith(
    `restart the stack for this to take effect: \`mcp-tavrin start --restart --config ${host.config}\` stops every `
    + 'running server'), result.restart);
  assert.equal(readFileSync(host.config, 'utf8'),
    `stack_root: ${host.stackRoot}\nsecret_backend: env\n# chosen for the old agents\ntransport: streamable-http\nport: 8772\n`);
  assert.match(moved.stdout.slice(yamlPart(moved.stdout).length), /http:\/\/127\.0\.0\.1:8772\/mcp/);

  const same = YAML.parse(yamlPart(host.run('transport', '--set', 'streamable-http').stdout));
  assert.equal(same.changed, false);

  // The change stands when the address report cannot be built, and the
  // answer says why instead of leaving the report out.
  writeFileSync(host.etc('connector.config.json'), '{"relay_url": ');
  const unreported = host.run('transport', '--set', 'sse');
  assert.equal(unreported.status, 0, unreported.stderr);
  const withoutReport = YAML.parse(unreported.stdout);
  assert.equal(withoutReport.transport, 'sse');
  assert.match(withoutReport.addresses.error, /connector\.config\.json is not valid JSON/);
  rmSync(host.etc('connector.config.json'));

  rmSync(host.config);
  const never = runOnHost(host, ['transport', '--set', 'sse', '--stack-root', host.stackRoot]);
  assert.equal(never.status, 1);
  assert.equal(never.stderr.trim().split('\n').at(-1),
    `ERROR: ${host.config} not found — this stack was never installed`);
});

test('project renames an installed stack and back, moving its relay names, port and boot entry',
  { skip: !usable }, async () => {
      const host = stack('# the operator\'s note\nport: 8772\n');
    for (const name of ['onec', 'rowline']) {
      mkdirSync(path.join(host.stackRoot, 'servers', name, '.venv', 'bin'), { recursive: true });
      writeFileSync(path.join(host.stackRoot, 'servers', name, '.venv', 'bin', 'python'), '');
    }
    writeFileSync(host.etc('connector.config.json'), JSON.stringify({
      relay_url: 'wss://relay.example/tunnel', token: RELAY_TOKEN,
      servers: { onec: 'http://127.0.0.1:8766', tavrin: 'http://127.0.0.1:8772' },
    }));
    writeFileSync(path.join(host.units, 'mcp-stack.service'), '[Service]\nExecStart=/old\n');

    const named = host.run('project', '--set', 'Tundrik', '--port-offset', '10');
    assert.equal(named.status, 0, named.stderr);
    const result = YAML.parse(yamlPart(named.stdout));
    assert.deepEqual([result.action, result.project, result.was, result.config_file],
      ['set-project', 'tundrik', null, host.config]);
    assert.deepEqual(result.renamed, [
      { name: 'onec', relay_name: 'tundrik-onec', address: 'http://127.0.0.1:8776', replaced: ['onec'], service: 'mcp-tundrik-onec' },
      { name: 'rowline', relay_name: 'tundrik-rowline', address: 'http://127.0.0.1:8778', replaced: null, service: 'mcp-tundrik-rowline' },
      { name: 'tavrin', relay_name: 'tundrik-tavrin', address: 'http://127.0.0.1:8782', replaced: ['tavrin'], service: 'mcp-tundrik-tavrin' },
    ]);
    assert.equal(result.autostart.status, 'ok', JSON.stringify(result.autostart));
    assert.equal(result.autostart.replaced, 'mcp-stack');
    assert.deepEqual(result.next, [`restart the stack so the connector re-reads its map: mcp-tavrin start --restart --config ${host.config}`]);
    assert.equal(result.access, undefined, 'the report is printed as text, not as YAML');
    assert.equal(readFileSync(host.config, 'utf8'), `stack_root: ${host.stackRoot}\nsecret_backend: env\n`
      + '# the operator\'s note\nport: 8782\nport_offset: 10\nproject: tundrik\n');
    assert.deepEqual(host.connectorMap().servers, {
      'tundrik-onec': 'http://127.0.0.1:8776', 'tundrik-tavrin': 'http://127.0.0.1:8782', 'tundrik-rowline': 'http://127.0.0.1:8778',
    });
    assert.deepEqual(readdirSync(host.units), ['mcp-tundrik-stack.service']);
    assert.match(readFileSync(path.join(host.units, 'mcp-tundrik-stack.service'), 'utf8'), /start --config/);
    assert.deepEqual(host.systemctl.calls(),
      ['disable --now mcp-stack.service', 'daemon-reload', 'daemon-reload', 'enable mcp-tundrik-stack.service']);
    assert.ok(!`${named.stdout}${named.stderr}`.includes(RELAY_TOKEN));
    const audit = readFileSync(path.join(host.stackRoot, 'logs', 'audit.log'), 'utf8').trim().split('\n').map((l) => JSON.parse(l));
    assert.deepEqual(audit.at(-1).args, { from: null, to: 'tundrik' });

    host.systemctl.forget();
    const cleared = host.run('project', '--set', '');
    assert.equal(cleared.status, 0, cleared.stderr);
    const back = YAML.parse(yamlPart(cleared.stdout));
    assert.deepEqual([back.project, back.was], [null, 'tundrik']);
    assert.deepEqual(back.renamed.map((r) => [r.relay_name, r.replaced]),
      [['onec', ['tundrik-onec']], ['rowline', ['tundrik-rowline']], ['tavrin', ['tundrik-tavrin']]]);
    assert.match(readFileSync(host.config, 'utf8'), /\nport: 8782\nport_offset: 10\nproject: ""\n$/);
    assert.deepEqual(readdirSync(host.units), ['mcp-stack.service']);

    // A port chosen by hand stays where it is; only the offset moves.
    writeFileSync(host.config, readFileSync(host.config, 'utf8').replace('port: 8782', 'port: 9000'));
    const handPort = host.run('project', '--set', 'tundrik', '--port-offset', '20');
    assert.equal(handPort.status, 0, handPort.stderr);
    assert.match(readFileSync(host.config, 'utf8'), /\nport: 9000\nport_offset: 20\nproject: tundrik\n$/);
    assert.equal(host.connectorMap().servers['tundrik-onec'], 'http://127.0.0.1:8786');

    const before = readFileSync(host.config, 'utf8');
    const cyrillic = host.run('project', '--set', 'Проект');
    assert.equal(cyrillic.status, 1);
    assert.match(cyrillic.stderr, /^ERROR: .*Проект/m);
    assert.equal(readFileSync(host.config, 'utf8'), before, 'nothing written for a refused name');
  });

test('project on a host without rights keeps the old boot entry and says how to finish', { skip: !usable }, async () => {
  const host = stack('port: 8772\n');
  host.systemctl.fail('enable', 'Access denied');
  const run = host.run('project', '--set', 'north');
  assert.equal(run.status, 0, run.stderr);
  const result = YAML.parse(yamlPart(run.stdout));
  assert.equal(result.autostart.status, 'error');
  assert.equal(result.next[1], `re-create the boot entry as administrator: mcp-tavrin autostart --apply --config ${host.config}`
    + ' (the old one, mcp-stack, still starts this stack under its previous name)');
});

// The ExecStart line of the unit the last apply wrote.
function execStart(host, name = 'mcp-stack') {
  const unit = readFileSync(path.join(host.units, `${name}.service`), 'utf8');
  return unit.split('\n').find((line) => line.startsWith('ExecStart='));
}

test('the boot entry names the settings file the stack runs with, and writes one for a stack that has none',
  { skip: !usable }, async () => {
    const host = stack('');
    rmSync(host.config);
    const root = ['--stack-root', host.stackRoot];

    // A stack served with --stack-root alone: the hint selects it so.
    const hinted = host.runAs(['connector', '--relay-url', 'wss://relay.example/tunnel', ...root]);
    assert.equal(hinted.status, 0, hinted.stderr);
    assert.equal(YAML.parse(hinted.stdout).next,
      `restart the stack so the connector re-reads it: mcp-tavrin start --restart --stack-root ${host.stackRoot}`);

    const applied = host.runAs(['autostart', '--apply', ...root]);
    assert.equal(applied.status, 0, applied.stderr);
    assert.equal(readFileSync(host.config, 'utf8'), `stack_root: '${host.stackRoot}'\n`);
    assert.ok(execStart(host).endsWith(` start --config ${host.config}`), execStart(host));
    // What the entry runs at boot works with that file alone.
    const boot = host.runAs(['access', '--yaml', '--config', host.config]);
    assert.equal(boot.status, 0, boot.stderr);
    assert.equal(YAML.parse(boot.stdout).stack_root, host.stackRoot);

    // A settings file kept elsewhere is the one named, not the stack's own.
    const elsewhere = path.join(host.top, 'elsewhere.yaml');
    writeFileSync(elsewhere, `stack_root: ${host.stackRoot}\nsecret_backend: env\n`);
    const moved = host.runAs(['autostart', '--apply', '--config', elsewhere]);
    assert.equal(moved.status, 0, moved.stderr);
    assert.ok(execStart(host).endsWith(` start --config ${elsewhere}`), execStart(host));
    const hintElsewhere = host.runAs(['connector', '--relay-url', 'wss://relay.example/tunnel', '--config', elsewhere]);
    assert.match(YAML.parse(hintElsewhere.stdout).next, new RegExp(`start --restart --config ${elsewhere}$`));

    // A file that does not name the stack root itself would fail at boot:
    // refused, nothing written or called.
    const partial = path.join(host.top, 'partial.yaml');
    writeFileSync(partial, 'secret_backend: env\n');
    const unit = execStart(host);
    host.systemctl.forget();
    const refused = host.runAs(['autostart', '--apply', '--config', partial, ...root]);
    assert.equal(refused.status, 1, refused.stdout);
    const answer = YAML.parse(refused.stdout);
    assert.equal(answer.status, 'error');
    assert.match(answer.error, /stack_root is required/);
    assert.ok(answer.error.includes(`"stack_root: ${host.stackRoot}"`), answer.error);
    assert.deepEqual(host.systemctl.calls(), []);
    assert.equal(execStart(host), unit);
    assert.equal(readFileSync(partial, 'utf8'), 'secret_backend: env\n');
    // Its hints name the stack root beside it.
    const both = host.runAs(['connector', '--relay-url', 'wss://relay.example/tunnel', '--config', partial, ...root]);
    assert.match(YAML.parse(both.stdout).next, new RegExp(`--config ${partial} --stack-root ${host.stackRoot}$`));
  });

test('project checks the connector map before it writes anything, and a later failure says what changed',
  { skip: !usable }, async () => {
    const host = stack('port: 8772\n');
    writeFileSync(path.join(host.units, 'mcp-stack.service'), '[Service]\nExecStart=/old\n');
    const settingsBefore = readFileSync(host.config, 'utf8');
    for (const broken of ['{"servers": ', 'directory']) {
      rmSync(host.etc('connector.config.json'), { recursive: true, force: true });
      if (broken === 'directory') mkdirSync(host.etc('connector.config.json'));
      else writeFileSync(host.etc('connector.config.json'), broken);
      const run = host.run('project', '--set', 'demo', '--port-offset', '5');
      assert.equal(run.status, 1, run.stdout);
      assert.match(run.stderr, /^ERROR: the connector map cannot be read, so nothing was changed: /m);
      assert.equal(readFileSync(host.config, 'utf8'), settingsBefore);
      assert.deepEqual(readdirSync(host.units), ['mcp-stack.service']);
      assert.deepEqual(host.systemctl.calls(), []);
    }
    rmSync(host.etc('connector.config.json'), { recursive: true, force: true });

    // The settings kept outside etc/, which is a read-only file system for
    // the command: the settings change, the connector map cannot.
    const elsewhere = path.join(host.top, 'elsewhere.yaml');
    writeFileSync(elsewhere, settingsBefore);
    const run = host.runAs(['project', '--set', 'demo', '--port-offset', '5', '--config', elsewhere],
      { tmpfs: [{ dir: host.etc(), size: '1m,ro' }] });
    assert.equal(run.status, 1, run.stderr);
    const result = YAML.parse(run.stdout);
    assert.equal(result.project, 'demo');
    assert.deepEqual(result.changed, [`the settings file ${elsewhere} (port: 8777, port_offset: 5, project: demo)`]);
    assert.deepEqual(result.not_changed, [`the connector map ${host.etc('connector.config.json')}`,
      'the boot entry (mcp-stack)']);
    const error = run.stderr.trim().split('\n').find((line) => line.startsWith('ERROR: '));
    assert.match(error, /^ERROR: changing the project to 'demo' failed: .*Changed: the settings file .*Not changed: the connector map/);
    assert.match(readFileSync(elsewhere, 'utf8'), /\nport: 8777\nport_offset: 5\nproject: demo\n$/);
    assert.deepEqual(readdirSync(host.units), ['mcp-stack.service']);
    const audit = readFileSync(path.join(host.stackRoot, 'logs', 'audit.log'), 'utf8').trim().split('\n').map((l) => JSON.parse(l));
    assert.deepEqual([audit.at(-1).tool, audit.at(-1).args, audit.at(-1).status], ['set_project', { from: null, to: 'demo' }, 'error']);
  });

test('start says the connector map is unreadable, and why, instead of a missing relay_url', { skip: !usable }, async () => {
  const host = stack('');
  rmSync(host.config);
  mkdirSync(path.join(host.stackRoot, 'servers', 'connector', '.venv', 'bin'), { recursive: true });
  writeFileSync(path.join(host.stackRoot, 'servers', 'connector', '.venv', 'bin', 'python'), '');
  writeFileSync(host.etc('connector.config.json'), '{"relay_url": "wss://relay.example/tunnel", ');
  const run = host.runAs(['start', '--stack-root', host.stackRoot]);
  const connector = YAML.parse(yamlPart(run.stdout)).steps.find((step) => step.component === 'connector');
  assert.equal(connector.status, 'deferred');
  assert.match(connector.reason, /^connector\.config\.json cannot be read \(.*is not valid JSON \(at byte \d+\): fix or remove it\)/);
  assert.ok(!existsSync(host.etc('connector.pid')));
});
