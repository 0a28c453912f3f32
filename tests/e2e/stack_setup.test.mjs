// install_mcp_server and configure_mcp_server through the official client
// against real installs: the stand-in servers copied from their trees (and
// `onec` cloned from a local bare git repository at a tag) into their own
// virtual environments with dependencies from a wheelhouse built here (no
// package index is reachable), onec.configs.yaml and the embedding-model
// wiring, rowline.config.json from credential profiles that never puts a
// password anywhere, syntax's index built with the real 7-Zip, and the
// restart advice for a rowline recorded as running (a `sleep` standing for it).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { createHmac, randomBytes } from 'node:crypto';
import {
  cpSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, symlinkSync, writeFileSync,
} from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import YAML from 'yaml';

import { canIsolate, makeHost, startOnHost } from './host.mjs';

const SOURCE = process.env.TAVRIN_SOURCE_DIR;
const STANDINS = path.join(SOURCE, 'tests', 'fakes', 'servers');
const PYTHON = '/usr/bin/python3';
const NAMES = ['onec', 'rowline', 'syntax', 'connector'];
const KNOWN = "['connector', 'onec', 'rowline', 'syntax']";
const PW_A = 'rowline-secret-A';
const PW_B = 'rowline-secret-B';
const PW_A2 = 'rowline-secret-A2';

// The store key of the main host, so the test can compute the fingerprints
// a rowline start records (the store's keyed digest of "<user>\0<password>").
const KEY = randomBytes(32).toString('base64url') + '=';
const FINGERPRINT_LABEL = 'mcp-tavrin/credential-fingerprint/v1';
const fingerprint = (user, password) => {
  const subkey = createHmac('sha256', KEY).update(FINGERPRINT_LABEL).digest();
  return createHmac('sha256', subkey).update(`${user}\0${password}`).digest('hex').slice(0, 32);
};

let scratch;  // wheelhouse, git repository, empty wheelhouse
let wheels;
let bareRepo;
const opened = [];  // { host, session }
const sleepers = [];
let main;  // python_path set, 7-Zip on PATH
let other;  // the same, a second stack: git install, failed install
let bare;  // python_path missing, no 7-Zip on the program's PATH

async function open(settings, options = {}) {
  const host = makeHost();
  const session = await startOnHost(host, { settings, ...options });
  const made = { host, session };
  opened.push(made);
  return made;
}

const serverDir = (host, name) => path.join(host.stackRoot, 'servers', name);
const venvPython = (host, name) => path.join(serverDir(host, name), '.venv', 'bin', 'python');

// A call and the audit entries it wrote.
async function call(on, tool, args) {
  const before = on.session.audit().length;
  const answer = await on.session.callRaw(tool, args);
  assert.ok(!answer.isError, answer.text);
  return { result: answer.result, text: answer.text, audit: on.session.audit().slice(before) };
}

// The start record's time: local time with its offset, to the second.
function isoLocal(date) {
  const pad = (n) => String(Math.floor(Math.abs(n))).padStart(2, '0');
  const offset = -date.getTimezoneOffset();
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}T${pad(date.getHours())}:`
    + `${pad(date.getMinutes())}:${pad(date.getSeconds())}${offset >= 0 ? '+' : '-'}${pad(offset / 60)}:${pad(offset % 60)}`;
}

// A live process recorded as the running rowline, as its start would record it.
function recordRowline(host, fields) {
  const sleeper = spawn('sleep', ['600'], { detached: true, stdio: 'ignore' });
  sleepers.push(sleeper);
  const etc = path.join(host.stackRoot, 'etc');
  writeFileSync(path.join(etc, 'rowline.pid'), String(sleeper.pid));
  writeFileSync(path.join(etc, 'rowline.start.json'), JSON.stringify(
    { pid: sleeper.pid, started_at: isoLocal(new Date()), log_offset: 0, ...fields }, null, 2));
  return sleeper.pid;
}

// Ends them and waits until they are reaped: a zombie would still count as running.
async function stopSleepers() {
  for (const sleeper of sleepers.splice(0)) {
    if (sleeper.exitCode !== null || sleeper.signalCode !== null) continue;
    const ended = new Promise((resolve) => sleeper.once('exit', resolve));
    sleeper.kill('SIGKILL');
    await ended;
  }
}

before(async () => {
  if (!canIsolate) return;
  scratch = mkdtempSync(path.join(os.tmpdir(), 'tavrin-stack-setup-'));
  wheels = path.join(scratch, 'wheels');
  execFileSync('bash', [path.join(STANDINS, 'build_wheelhouse.sh'), wheels], { stdio: 'pipe' });
  mkdirSync(path.join(scratch, 'no-wheels'));

  // onec's tree in a bare repository, tagged v1.
  bareRepo = path.join(scratch, 'onec.git');
  const work = path.join(scratch, 'onec-work');
  cpSync(path.join(STANDINS, 'onec'), work, { recursive: true });
  const git = (cwd, ...args) => execFileSync('git', ['-c', 'user.name=t', '-c', 'user.email=t@example.org',
    '-c', 'init.defaultBranch=main', ...args], { cwd, stdio: 'pipe' });
  git(scratch, 'init', '--bare', bareRepo);
  git(work, 'init');
  git(work, 'add', '-A');
  git(work, 'commit', '-m', 'onec stand-in');
  git(work, 'tag', 'v1');
  git(work, 'push', bareRepo, 'HEAD:refs/heads/main', '--tags');

  main = await open(`python_path: ${PYTHON}\n`, { env: { MCP_TAVRIN_KEY: KEY } });
  other = await open(`python_path: ${PYTHON}\n`);
  const withoutSevenZip = process.env.PATH.split(':')
    .filter((dir) => !['7z', '7za'].some((name) => existsSync(path.join(dir, name)))).join(':');
  bare = await open('python_path: /nonexistent/python3\n', { programPath: withoutSevenZip });
});

after(async () => {
  await stopSleepers();
  for (const { host, session } of opened) {
    await session.close();
    rmSync(host.top, { recursive: true, force: true });
  }
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

test('install: a dry run answers the exact plan of each stand-in and touches nothing', { skip: !canIsolate }, async () => {
  for (const name of NAMES) {
    const source = path.join(STANDINS, name);
    const dir = serverDir(main.host, name);
    const { result, audit } = await call(main, 'install_mcp_server', { name, source_path: source, find_links: wheels });
    const target = name === 'connector' ? '-r connector/requirements.txt' : '-e .';
    assert.deepEqual(result, {
      status: 'ok', name, executed: false, success: null, server_dir: dir,
      steps: [
        { step: 'copy', executed: false, action: `copy ${source} -> ${dir}` },
        { step: 'venv', executed: false, action: `${PYTHON} -m venv ${dir}/.venv` },
        { step: 'deps', executed: false,
          action: `${dir}/.venv/bin/python -m pip install -q --no-index --find-links ${wheels} ${target}` },
      ],
      build_python: PYTHON,
    });
    assert.equal(existsSync(dir), false);
    assert.deepEqual(audit.map(({ tool, status, args, detail }) => ({ tool, status, args, detail })), [{
      tool: 'install_mcp_server', status: 'ok', detail: 'dry-run',
      args: { name, repo: `https://github.com/tavrin-stack/mcp-${name}.git`, source_path: source, execute: false },
    }]);
  }
});

test('install: execute copies each stand-in, makes its .venv and installs it from the wheelhouse', { skip: !canIsolate }, async () => {
  for (const name of NAMES) {
    const { result, audit } = await call(main, 'install_mcp_server',
      { name, source_path: path.join(STANDINS, name), find_links: wheels, execute: true });
    assert.equal(result.success, true, JSON.stringify(result, null, 2));
    assert.deepEqual(result.steps.map(({ step, success }) => [step, success]),
      [['copy', true], ['venv', true], ['deps', true]]);
    assert.ok(existsSync(venvPython(main.host, name)));
    assert.equal(audit.at(-1).status, 'ok');
    assert.equal(audit.at(-1).detail, undefined);
  }
  // The registry's subdir: the connector's requirement list is installed, so its dependency imports.
  execFileSync(venvPython(main.host, 'connector'), ['-c', 'import standin_kit']);
  // The stand-ins run from their editable installs.
  execFileSync(venvPython(main.host, 'onec'), ['-c', 'import server'], { cwd: '/' });

  // Installing is one-way: a second install of an installed server fails at
  // once and leaves the installed one as it was.
  const again = await call(main, 'install_mcp_server',
    { name: 'onec', source_path: path.join(STANDINS, 'onec'), find_links: wheels, execute: true });
  assert.equal(again.result.success, false);
  assert.deepEqual(again.result.steps, [{
    step: 'copy', executed: true, success: false, error: `destination already exists: ${serverDir(main.host, 'onec')}`,
  }]);
  assert.equal(again.audit.at(-1).status, 'error');
  assert.ok(existsSync(venvPython(main.host, 'onec')));
});

test('install: onec from a local bare git repository at a tag', { skip: !canIsolate }, async () => {
  const repo = `file://${bareRepo}`;
  const dir = serverDir(other.host, 'onec');
  const plan = await call(other, 'install_mcp_server', { name: 'onec', repo, ref: 'v1', find_links: wheels });
  assert.deepEqual(plan.result.steps[0],
    { step: 'git-clone', executed: false, action: `git clone --depth 1 --branch v1 ${repo} ${dir}` });

  const { result, audit } = await call(other, 'install_mcp_server',
    { name: 'onec', repo, ref: 'v1', find_links: wheels, execute: true });
  assert.equal(result.success, true, JSON.stringify(result, null, 2));
  // The clone is made beside the server directory and moved into place once complete.
  assert.ok(result.steps[0].command.startsWith(
    `git clone --depth 1 --branch v1 ${repo} ${path.join(other.host.stackRoot, 'servers', '.onec.partial-')}`),
  result.steps[0].command);
  assert.deepEqual(result.steps.slice(1).map(({ step, command }) => [step, command]), [
    ['venv', `${PYTHON} -m venv ${dir}/.venv`],
    ['deps', `${dir}/.venv/bin/python -m pip install -q --no-index --find-links ${wheels} -e .`],
  ]);
  assert.ok(existsSync(path.join(dir, 'server.py')));
  assert.ok(existsSync(venvPython(other.host, 'onec')));
  assert.deepEqual(audit.at(-1).args, { name: 'onec', repo, source_path: null, execute: true });
  // Nothing but the server is left in servers/.
  assert.deepEqual(readdirSync(path.join(other.host.stackRoot, 'servers')), ['onec']);
});

test('install: a failed dependency step leaves no servers/<name>, and the next install goes through', { skip: !canIsolate }, async () => {
  const dir = serverDir(other.host, 'rowline');
  const failed = await call(other, 'install_mcp_server', {
    name: 'rowline', source_path: path.join(STANDINS, 'rowline'), find_links: path.join(scratch, 'no-wheels'), execute: true,
  });
  assert.equal(failed.result.status, 'ok');
  assert.equal(failed.result.success, false);
  assert.deepEqual(failed.result.steps.map(({ step, success }) => [step, success]),
    [['copy', true], ['venv', true], ['deps', false]]);
  assert.equal(failed.result.removed, dir);
  assert.equal(existsSync(dir), false);
  assert.equal(failed.audit.at(-1).status, 'error');
  assert.ok(!readdirSync(path.join(other.host.stackRoot, 'servers')).some((entry) => entry.includes('rowline')));

  const next = await call(other, 'install_mcp_server',
    { name: 'rowline', source_path: path.join(STANDINS, 'rowline'), find_links: wheels, execute: true });
  assert.equal(next.result.success, true, JSON.stringify(next.result, null, 2));
  assert.ok(existsSync(venvPython(other.host, 'rowline')));
});

test('install: refusals — an unknown name with nothing to fetch, names that are not plain', { skip: !canIsolate }, async () => {
  const unknown = await call(main, 'install_mcp_server', { name: 'mytool' });
  assert.deepEqual(unknown.result,
    { status: 'error', error: `unknown server 'mytool': pass repo= or source_path= (known: ${KNOWN})` });

  // A custom server with a source is allowed; a name that would leave servers/ is not.
  const custom = await call(main, 'install_mcp_server', { name: 'mytool', source_path: path.join(STANDINS, 'onec') });
  assert.equal(custom.result.server_dir, serverDir(main.host, 'mytool'));

  const listing = () => execFileSync('find', [main.host.stackRoot, '-path', '*/.venv', '-prune', '-o', '-print'])
    .toString().split('\n').sort();
  const beforeFiles = listing();
  for (const name of ['../etc', 'a/b', '..', '.hidden']) {
    const answer = await call(main, 'install_mcp_server',
      { name, repo: `file://${bareRepo}`, source_path: path.join(STANDINS, 'onec'), find_links: wheels, execute: true });
    assert.equal(answer.result.status, 'error', name);
    assert.match(answer.result.error, /^not a server name: /, name);
    assert.deepEqual(answer.audit, [], name);
  }
  assert.deepEqual(listing(), beforeFiles);
});

test('install: no interpreter — a warning on a dry run, the error when executing', { skip: !canIsolate }, async () => {
  const args = { name: 'onec', source_path: path.join(STANDINS, 'onec'), find_links: wheels };
  const dry = await call(bare, 'install_mcp_server', args);
  assert.equal(dry.result.status, 'ok');
  assert.equal(dry.result.steps.length, 3);
  assert.equal(dry.result.warning, 'python_path does not exist: /nonexistent/python3');
  assert.equal('build_python' in dry.result, false);

  const executed = await call(bare, 'install_mcp_server', { ...args, execute: true });
  assert.deepEqual(executed.result, { status: 'error', error: 'python_path does not exist: /nonexistent/python3' });
  assert.equal(existsSync(serverDir(bare.host, 'onec')), false);
});

test('configure onec: defaults only where missing, rag, and the embedding model through .env', { skip: !canIsolate }, async () => {
  // A fresh stack: every default. The program serves these sessions over
  // stdio, but a detached server cannot: onec gets streamable HTTP.
  const fresh = await call(other, 'configure_mcp_server', { name: 'onec' });
  const freshFile = path.join(other.host.stackRoot, 'etc', 'onec.configs.yaml');
  assert.deepEqual(YAML.parse(readFileSync(freshFile, 'utf8')),
    { transport: 'streamable-http', host: '127.0.0.1', port: 8766, configs: [] });
  assert.deepEqual(fresh.result, {
    status: 'ok', name: 'onec', config_file: freshFile, rag: true, configs: 0,
    embedding_model: 'e5-large', embedding_model_staged: false,
    note: `e5-large not staged under ${path.join(other.host.stackRoot, 'models')} — onec will try to download it from `
      + 'Hugging Face on first use; stage it with provision_bundle(base_url=...) or stage_model()',
  });
  assert.deepEqual(fresh.audit, []);

  // An operator's file: its port and entries stay, rag is set, the rest is added.
  const file = path.join(main.host.stackRoot, 'etc', 'onec.configs.yaml');
  writeFileSync(file, 'port: 9000\nconfigs:\n  - name: erp\n    path: /dumps/erp\n');
  const kept = await call(main, 'configure_mcp_server', { name: 'onec', rag: false });
  assert.deepEqual(YAML.parse(readFileSync(file, 'utf8')), {
    port: 9000, configs: [{ name: 'erp', path: '/dumps/erp' }], transport: 'streamable-http', host: '127.0.0.1', rag: false,
  });
  assert.equal(kept.result.rag, false);
  assert.equal(kept.result.configs, 1);
  assert.equal(existsSync(path.join(serverDir(main.host, 'onec'), '.env')), false);

  // A staged model is wired into the server's .env.
  const model = path.join(main.host.stackRoot, 'models', 'e5-large');
  mkdirSync(model, { recursive: true });
  writeFileSync(path.join(model, 'config.json'), '{}');
  const wired = await call(main, 'configure_mcp_server', { name: 'onec' });
  assert.equal(wired.result.rag, false, 'rag stays as the file has it');
  assert.equal(wired.result.embedding_model_staged, true);
  assert.equal(wired.result.embedding_model_path, model);
  assert.equal('note' in wired.result, false);
  assert.match(readFileSync(path.join(serverDir(main.host, 'onec'), '.env'), 'utf8'),
    new RegExp(`^MCP_EMBEDDING_MODEL='${model}'$`, 'm'));
});

test('configure: names without a routine and names outside the registry', { skip: !canIsolate }, async () => {
  assert.deepEqual((await call(main, 'configure_mcp_server', { name: 'connector' })).result,
    { status: 'error', error: "no configure routine for 'connector'" });
  for (const name of ['mytool', '../etc']) {
    assert.deepEqual((await call(main, 'configure_mcp_server', { name })).result,
      { status: 'error', error: `configure_mcp_server supports known servers only: ${KNOWN}` });
  }
});

test('configure rowline: placeholders from profiles, the default, the regeneration warnings, no password anywhere', { skip: !canIsolate }, async () => {
  const file = path.join(main.host.stackRoot, 'etc', 'rowline.config.json');
  const none = await call(bare, 'configure_mcp_server', { name: 'rowline' });
  assert.deepEqual(none.result, { status: 'error', error: 'no profiles to configure rowline with — create some with set_profile' });

  await main.session.call('set_profile', { name: 'a', kind: 'file', file: '/srv/a', ib_user: 'ua', ib_password: PW_A });
  await main.session.call('set_profile',
    { name: 'b', kind: 'server', srvr: 'srv1', ref: 'buh_copy', ib_user: 'ub', ib_password: PW_B, test_copy_of: 'a' });

  const missing = await call(main, 'configure_mcp_server', { name: 'rowline', profiles: ['a', 'nope'] });
  assert.deepEqual(missing.result, { status: 'error', error: "no such profile: 'nope'" });
  const stray = await call(main, 'configure_mcp_server', { name: 'rowline', profiles: ['a', 'b'], default: 'c' });
  assert.deepEqual(stray.result, { status: 'error', error: "default='c' is not among the configured profiles (['a', 'b']) "
    + '— rowline refuses a config whose default names no database' });
  assert.equal(existsSync(file), false);

  const first = await call(main, 'configure_mcp_server', { name: 'rowline' });
  assert.deepEqual(first.result, {
    status: 'ok', name: 'rowline', config_file: file, databases: ['a', 'b'], default: 'b',
    default_source: 'registered test copy (test_copy_of)', databases_removed: [], previous_default: null, warnings: [],
    env_injected_at_start: ['TV_A_PASS', 'TV_A_USER', 'TV_B_PASS', 'TV_B_USER'],
  });
  const text = readFileSync(file, 'utf8');
  assert.equal(text, JSON.stringify({
    databases: {
      a: { type: 'file', file: '/srv/a', user: '${TV_A_USER}', password: '${TV_A_PASS}' },
      b: { type: 'server', srvr: 'srv1', ref: 'buh_copy', readonly: true, user: '${TV_B_USER}', password: '${TV_B_PASS}' },
    },
    default: 'b',
    limits: { max_rows: 100, max_query_chars: 50000, call_timeout_sec: 170, connect_timeout_sec: 120 },
  }, null, 2));
  assert.equal(statSync(file).mode & 0o777, 0o600);
  assert.deepEqual(first.audit.map(({ tool, status, args, detail }) => ({ tool, status, args, detail })), [{
    tool: 'configure_mcp_server', status: 'ok', detail: 'default=b (registered test copy (test_copy_of))',
    args: { name: 'rowline', databases: ['a', 'b'], default: 'b', removed: [] },
  }]);

  // A shorter list: the change is made visible.
  const shorter = await call(main, 'configure_mcp_server', { name: 'rowline', profiles: ['a'] });
  assert.deepEqual(shorter.result.databases_removed, ['b']);
  assert.equal(shorter.result.previous_default, 'b');
  assert.equal(shorter.result.default_source, 'first profile in the list (no test copy among them)');
  assert.deepEqual(shorter.result.warnings, [
    "databases dropped from the config: ['b'] — they had no credential profile in this run; recreate one with "
      + 'set_profile if rowline should still reach them',
    'default moved: b -> a',
    "default database 'a' is not a registered test copy (no test_copy_of stamp) — every query that names no database "
      + 'goes there. Pass default= to choose another one.',
  ]);
  assert.equal(statSync(file).mode & 0o777, 0o600);

  for (const secret of [PW_A, PW_B]) {
    assert.ok(!readFileSync(file, 'utf8').includes(secret));
    assert.ok(!first.text.includes(secret) && !shorter.text.includes(secret));
    assert.ok(!readFileSync(path.join(main.host.stackRoot, 'logs', 'audit.log'), 'utf8').includes(secret));
  }
});

test('restart advice for a running rowline, and the set_profile note', { skip: !canIsolate }, async () => {
  // The config holds only "a" (previous test); rowline runs with a's credentials.
  const config = await call(main, 'configure_mcp_server', { name: 'rowline', profiles: ['a'] });
  assert.equal('restart_required' in config.result, false, 'not running: no restart keys');

  const pid = recordRowline(main.host, { credentials: { a: fingerprint('ua', PW_A) }, secrets_command: false });
  const behind = await call(main, 'configure_mcp_server', { name: 'rowline', profiles: ['a', 'b'] });
  assert.equal(behind.result.restart_required, true);
  assert.equal(behind.result.reload_config_applies, false);
  assert.deepEqual(behind.result.credentials_not_in_process, { new: ['b'], changed: [] });
  assert.ok(behind.result.restart_note.startsWith('rowline reads this config and the injected credentials only at start; '
    + `it is running (pid ${pid}), so this takes effect after stop_service('rowline') + start_service('rowline'). `
    + 'Every client connected to rowline loses its MCP session'), behind.result.restart_note);
  assert.ok(behind.result.restart_note.endsWith('lacks the current ones of b (new profile) - a reload would connect with '
    + 'an empty or an old password. Restart it.'), behind.result.restart_note);

  // A changed password of a served profile: rowline holds the old one.
  const changed = await main.session.call('set_profile', { name: 'a', ib_password: PW_A2 });
  assert.equal(changed.rowline_restart_required, true);
  assert.ok(changed.rowline_note.startsWith(`rowline (pid ${pid}) serves profile 'a' with the credentials it was given `
    + 'at start, and they are not the ones stored now. Its reload_config cannot deliver a password'), changed.rowline_note);
  await stopSleepers();

  // Started with the credential command: a reload applies.
  const viaCommand = recordRowline(main.host,
    { credentials: { a: fingerprint('ua', PW_A) }, secrets_command: true, secrets_token: 'ab'.repeat(32) });
  const reload = await call(main, 'configure_mcp_server', { name: 'rowline', profiles: ['a', 'b'] });
  assert.equal(reload.result.reload_config_applies, true);
  assert.equal(reload.result.credentials_via, 'secrets-env');
  assert.equal('credentials_not_in_process' in reload.result, false);
  const note = await main.session.call('set_profile', { name: 'a', ib_password: PW_A });
  assert.equal(note.rowline_reload_required, true);
  assert.equal(note.rowline_note, `rowline (pid ${viaCommand}) still has the previous credentials of profile 'a'. Call its `
    + 'reload_config: it fetches the current ones from the tavrin (secrets-env) - no restart, no session lost.');
  await stopSleepers();

  // Gone: no keys at all.
  const after = await call(main, 'configure_mcp_server', { name: 'rowline', profiles: ['a', 'b'] });
  assert.equal(Object.keys(after.result).some((key) => key.includes('restart') || key.includes('reload')), false);
  const quiet = await main.session.call('set_profile', { name: 'a', ib_password: PW_A2 });
  assert.equal(Object.keys(quiet).some((key) => key.startsWith('rowline_')), false);
  for (const secret of [PW_A, PW_A2, PW_B]) {
    assert.ok(!readFileSync(path.join(main.host.stackRoot, 'logs', 'audit.log'), 'utf8').includes(secret));
    assert.ok(!readFileSync(path.join(main.host.stackRoot, 'etc', 'rowline.config.json'), 'utf8').includes(secret));
  }
});

test('configure syntax: refusals, the plan without 7-Zip, the 7-Zip error', { skip: !canIsolate }, async () => {
  const stack = bare.host.stackRoot;
  assert.deepEqual((await call(bare, 'configure_mcp_server', { name: 'syntax' })).result,
    { status: 'error', error: 'no .hbk staged — run provision_syntax_docs first' });

  const hbk = path.join(stack, 'data', 'hbk', '1cv8.hbk');
  mkdirSync(path.dirname(hbk), { recursive: true });
  writeFileSync(hbk, 'help');
  const dir = serverDir(bare.host, 'syntax');
  assert.deepEqual((await call(bare, 'configure_mcp_server', { name: 'syntax' })).result,
    { status: 'error', error: `server not installed: ${dir} — run install_mcp_server first` });

  // Only the environment's interpreter is looked at before anything runs.
  mkdirSync(path.join(dir, '.venv', 'bin'), { recursive: true });
  symlinkSync(PYTHON, venvPython(bare.host, 'syntax'));
  const model = path.join(stack, 'models', 'e5-small');
  mkdirSync(model, { recursive: true });
  writeFileSync(path.join(model, 'config.json'), '{}');
  const plan = await call(bare, 'configure_mcp_server', { name: 'syntax', execute: false });
  const python = venvPython(bare.host, 'syntax');
  assert.deepEqual(plan.result, {
    status: 'ok', name: 'syntax', hbk,
    embed: { executed: false, command: `${python} -m src.cli embed --model ${model}`, cwd: dir },
    executed: false, command: `${python} -m src.cli build --hbk ${hbk}`, cwd: dir,
  });
  assert.deepEqual(plan.audit.map(({ status, args }) => ({ status, args })),
    [{ status: 'ok', args: { name: 'syntax', execute: false } }]);

  const missing = await call(bare, 'configure_mcp_server', { name: 'syntax' });
  assert.equal(missing.result.status, 'error');
  assert.equal(missing.result.error, "7-Zip not found: syntax's index build unpacks the .hbk with it and cannot run "
    + 'without it — install 7-Zip (https://www.7-zip.org/, the default C:\\Program Files\\7-Zip is found automatically) '
    + "or put 7z.exe / 7za.exe on PATH of the tavrin's process, then run configure_mcp_server(name='syntax') again");
  assert.equal(missing.result.name, 'syntax');
  assert.equal(missing.result.missing, '7-Zip');
  assert.deepEqual(missing.result.looked_in, ['PATH: 7z, 7z.exe, 7za, 7za.exe']);
  assert.equal(existsSync(path.join(dir, 'data')), false);
});

test('configure syntax: a real index build from a help file packed by 7-Zip', { skip: !canIsolate }, async () => {
  const stack = main.host.stackRoot;
  const pages = path.join(scratch, 'pages');
  mkdirSync(pages, { recursive: true });
  writeFileSync(path.join(pages, 'Query.html'), '<html>Запрос</html>');
  writeFileSync(path.join(pages, 'Array.html'), '<html>Массив</html>');
  const hbk = path.join(stack, 'data', 'hbk', 'shcntx_ru.hbk');
  mkdirSync(path.dirname(hbk), { recursive: true });
  execFileSync('7z', ['a', '-tzip', hbk, 'Query.html', 'Array.html'], { cwd: pages, stdio: 'pipe' });

  const dir = serverDir(main.host, 'syntax');
  const built = await call(main, 'configure_mcp_server', { name: 'syntax' });
  assert.equal(built.result.success, true, JSON.stringify(built.result, null, 2));
  assert.equal(built.result.returncode, 0);
  assert.equal(built.result.hbk, hbk);
  assert.deepEqual(built.result.embed, { status: 'skipped',
    reason: 'e5-small not staged — keyword search only (embedding would download from Hugging Face)' });
  const index = path.join(dir, 'data', 'index.db');
  assert.ok(existsSync(index));
  const indexed = execFileSync(PYTHON, ['-c', 'import sqlite3, sys; print(sorted(r[0] for r in '
    + 'sqlite3.connect(sys.argv[1]).execute("select path from pages")))', index]).toString().trim();
  assert.equal(indexed, "['Array.html', 'Query.html']");

  // With the model staged the build is followed by the embedding pass.
  const model = path.join(stack, 'models', 'e5-small');
  mkdirSync(model, { recursive: true });
  writeFileSync(path.join(model, 'config.json'), '{}');
  const embedded = await call(main, 'configure_mcp_server', { name: 'syntax' });
  assert.equal(embedded.result.success, true);
  assert.equal(embedded.result.embed.success, true, JSON.stringify(embedded.result.embed));
  assert.equal(embedded.result.embed.command, `${venvPython(main.host, 'syntax')} -m src.cli embed --model ${model}`);

  // A build that fails: status ok, success false, no embedding pass, audited as an error.
  writeFileSync(hbk, 'not an archive');
  const failed = await call(main, 'configure_mcp_server', { name: 'syntax' });
  assert.equal(failed.result.status, 'ok');
  assert.equal(failed.result.success, false);
  assert.deepEqual(failed.result.embed, {});
  assert.equal(failed.audit.at(-1).status, 'error');
});
