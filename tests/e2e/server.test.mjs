// The client-server tools through the official client against the ibcmd
// double: the shipped program in a private mount namespace over a temporary
// /opt holding a full platform build, the double's databases under a fake
// DBMS root. One table of cases: per tool a dry run whose exact command line
// is asserted, an executed run that succeeds and one that fails, and the
// refusals that answer before anything runs. No password may appear in any
// answer, the audit log or the run logs.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';

import YAML from 'yaml';

import { canIsolate, makeHost, startOnHost } from './host.mjs';

const DB_PASSWORD = 'Db Secret 1';  // a blank inside: masked whole, never quoted
const IB_PASSWORD = 'ib-secret-2';  // lower case: the double echoes a fault's cause lower-cased
const WRONG_PASSWORD = 'Wrong-Db-Secret';
const SECRETS = [DB_PASSWORD, IB_PASSWORD, WRONG_PASSWORD];

let host;
let session;
let dbmsRoot;
let STACK;
let IBCMD;

const dbFile = (name) => path.join(dbmsRoot, 'pg01', `${name}.json`);
const readDb = (name) => JSON.parse(readFileSync(dbFile(name), 'utf8'));
const infobase = (marker) => ({ format: 'fake-1cv8-infobase', users: [{ name: 'Админ', password: IB_PASSWORD }],
  config: { files: { 'Configuration.xml': '<Configuration/>' }, applied: true }, data: { marker } });
function writeDb(name, marker) {
  mkdirSync(path.dirname(dbFile(name)), { recursive: true });
  writeFileSync(dbFile(name), JSON.stringify({
    dbms: 'postgresql', user: 'postgres', password: DB_PASSWORD, name: 'trade', infobase: infobase(marker),
  }));
}
// A file of the test's own: a .dt, a .cfe, a hand-written configuration list.
function workFile(name, content) {
  const file = path.join(host.work, name);
  mkdirSync(path.dirname(file), { recursive: true });
  writeFileSync(file, typeof content === 'string' ? content : JSON.stringify(content));
  return file;
}
const dtFile = (name, marker) => workFile(name, { format: 'fake-1cv8-dt', infobase: infobase(marker) });
const cfeFile = (name) => workFile(name, { format: 'fake-1cv8-cf', kind: 'extension', name: 'Ext1',
  files: { 'Configuration.xml': '<Configuration/>' } });
// A fault of the ibcmd double: every run of the named commands fails with the cause's sentence.
const failing = (line) => () => writeFileSync(path.join(dbmsRoot, 'fake-fail'), line);
const noFault = () => rmSync(path.join(dbmsRoot, 'fake-fail'), { force: true });
const configList = () => path.join(STACK, 'etc', 'onec.configs.yaml');

// The DBMS flags as each kind of command shows them.
const dumpFlags = (db, data) => '--dbms=postgresql --database-server=pg01 --database-user=postgres'
  + ` --database-password=*** --database-name=${db} --data=${data}`;
const ibFlags = (db, data) => '--dbms=postgresql --database-server=pg01 --db-user=postgres'
  + ` --database-password=*** --database-name=${db} --data=${data} --name=trade --user=Админ --password=***`;
const logOf = (op) => `--out ${STACK}/logs/${op}-TS.log`;
const dataOf = (slug) => `${STACK}/data/ibcmd/${slug}`;

// Time stamps (and the suffix that keeps two logs of one second apart) vary.
const stamped = (text) => text.replace(/\d{8}-\d{6}(-\d+)?/g, 'TS');

function commandsOf(result) {
  if (!result.steps) return stamped(result.command);
  return Object.fromEntries(Object.entries(result.steps).map(([name, step]) => [name, stamped(step.command)]));
}

before(async () => {
  if (!canIsolate) return;
  host = makeHost();
  STACK = host.stackRoot;
  IBCMD = `${host.binDir()}/ibcmd`;
  dbmsRoot = path.join(host.work, 'dbms');
  writeDb('trade', 'source');
  writeDb('buh', 'buh');
  session = await startOnHost(host, { env: { FAKE_IBCMD_DBMS_ROOT: dbmsRoot } });
  const server = { kind: 'server', dbms: 'postgresql', db_host: 'pg01', db_name: 'trade', db_user: 'postgres',
    ref: 'trade', ib_user: 'Админ', ib_password: IB_PASSWORD };
  for (const [name, fields] of [
    ['srv', { ...server, db_password: DB_PASSWORD }],
    ['srv-badpw', { ...server, db_password: WRONG_PASSWORD }],
    ['srv-buh', { ...server, db_name: 'buh', db_password: DB_PASSWORD }],
    ['srv-new', { ...server, db_name: 'fresh', db_password: DB_PASSWORD }],
    ['file1', { kind: 'file', file: path.join(host.work, 'filebase') }],
  ]) {
    const stored = await session.call('set_profile', { name, ...fields });
    assert.equal(stored.status, 'ok', JSON.stringify(stored));
  }
});

after(async () => { await session?.close(); });

// Each case: the tool and its arguments (a function when they name places
// of the host), a `setup` and `cleanup` around the call, then either the
// error answered before anything runs (nothing audited), or the ok answer's
// `success` (null for a dry run), its command line(s) with time stamps as TS,
// the audit status, and what else to `check`.
const CASES = [
  // ---- server_backup_infobase
  {
    title: 'server_backup_infobase dry run shows the dump with --database-user and creates no directory',
    tool: 'server_backup_infobase',
    args: { profile: 'srv' },
    success: null,
    audit: 'ok',
    commands: () => `${IBCMD} infobase dump ${dumpFlags('trade', dataOf('srv'))} ${STACK}/data/backups/srv-TS.dt`
      + ` ${logOf('server_backup')}`,
    check(result, entry) {
      assert.deepEqual(Object.keys(result), ['status', 'profile', 'dest', 'executed', 'command', 'dry_run']);
      assert.deepEqual(entry.args, { profile: 'srv', execute: false });
      assert.equal(entry.detail, 'dry-run');
      assert.ok(!existsSync(path.join(STACK, 'data', 'ibcmd')));
      assert.ok(!existsSync(result.dest));
    },
  },
  {
    title: 'server_backup_infobase executed writes the .dt where asked',
    tool: 'server_backup_infobase',
    args: () => ({ profile: 'srv', dest: path.join(host.work, 'dumps', 'trade.dt'), execute: true }),
    success: true,
    audit: 'ok',
    check(result) {
      assert.deepEqual(Object.keys(result),
        ['status', 'profile', 'dest', 'executed', 'command', 'returncode', 'success', 'artifact', 'log']);
      assert.equal(result.dest, path.join(host.work, 'dumps', 'trade.dt'));
      assert.equal(JSON.parse(readFileSync(result.dest, 'utf8')).infobase.data.marker, 'source');
      assert.ok(existsSync(dataOf('srv')));
    },
  },
  {
    title: 'server_backup_infobase with a wrong DBMS password fails inside an ok answer',
    tool: 'server_backup_infobase',
    args: { profile: 'srv-badpw', execute: true },
    success: false,
    audit: 'error',
    check(result) {
      assert.match(result.error, /^ibcmd exited with code 1: Ошибка аутентификации на сервере СУБД/);
    },
  },
  // ---- server_restore_infobase
  {
    title: 'server_restore_infobase dry run restores in place from a file not looked for',
    tool: 'server_restore_infobase',
    args: { profile: 'srv', source: '/nowhere/base.dt' },
    success: null,
    audit: 'ok',
    commands: () => `${IBCMD} infobase restore ${ibFlags('trade', dataOf('srv'))} /nowhere/base.dt ${logOf('server_restore')}`,
    check(result, entry) {
      assert.deepEqual(Object.keys(result).slice(0, 4), ['status', 'profile', 'source', 'create_database']);
      assert.deepEqual(entry.args, { profile: 'srv', create_database: false, execute: false });
    },
  },
  {
    title: 'server_restore_infobase dry run with create_database creates the database from the file',
    tool: 'server_restore_infobase',
    args: { profile: 'srv', source: '/nowhere/base.dt', create_database: true },
    success: null,
    audit: 'ok',
    commands: () => `${IBCMD} infobase create ${ibFlags('trade', dataOf('srv'))} --create-database`
      + ` --restore=/nowhere/base.dt ${logOf('server_restore')}`,
  },
  {
    title: 'server_restore_infobase executed replaces the base',
    tool: 'server_restore_infobase',
    args: () => ({ profile: 'srv-buh', source: dtFile('restore.dt', 'restored'), execute: true }),
    success: true,
    audit: 'ok',
    check() { assert.equal(readDb('buh').infobase.data.marker, 'restored'); },
  },
  {
    title: 'server_restore_infobase executed with create_database makes a new database',
    tool: 'server_restore_infobase',
    args: () => ({ profile: 'srv-new', source: dtFile('fresh.dt', 'fresh'), create_database: true, execute: true }),
    success: true,
    audit: 'ok',
    check() { assert.equal(readDb('fresh').infobase.data.marker, 'fresh'); },
  },
  {
    title: 'server_restore_infobase executed fails when ibcmd fails',
    tool: 'server_restore_infobase',
    setup: failing('locked restore'),
    cleanup: noFault,
    args: () => ({ profile: 'srv-buh', source: dtFile('again.dt', 'again'), execute: true }),
    success: false,
    audit: 'error',
    check(result) {
      assert.match(result.error, /монопольный доступ/);
      assert.equal(readDb('buh').infobase.data.marker, 'restored');
    },
  },
  {
    title: 'server_restore_infobase executed refuses a source that is not there',
    tool: 'server_restore_infobase',
    args: { profile: 'srv', source: '/nowhere/base.dt', execute: true },
    error: 'source .dt not found: /nowhere/base.dt',
  },
  // ---- server_clone_infobase
  {
    title: 'server_clone_infobase dry run answers both steps and creates nothing',
    tool: 'server_clone_infobase',
    args: { profile: 'srv', target_db_name: 'trade_copy' },
    success: null,
    audit: 'ok',
    commands: () => ({
      dump: `${IBCMD} infobase dump ${dumpFlags('trade', dataOf('srv'))}`
        + ` ${STACK}/data/backups/srv-clone-TS.dt ${logOf('server_clone_dump')}`,
      create: `${IBCMD} infobase create ${ibFlags('trade_copy', dataOf('srv-clone'))}`
        + ` --create-database --restore=${STACK}/data/backups/srv-clone-TS.dt ${logOf('server_clone_create')}`,
    }),
    check(result, entry) {
      assert.deepEqual(Object.keys(result), ['status', 'profile', 'target_db_name', 'executed', 'success', 'steps']);
      assert.deepEqual(entry.args, { profile: 'srv', target_db_name: 'trade_copy', execute: false });
      assert.ok(!existsSync(dataOf('srv-clone')));
      assert.deepEqual(readdirSync(path.join(STACK, 'data', 'backups')), []);
      assert.ok(!existsSync(dbFile('trade_copy')));
    },
  },
  {
    title: 'server_clone_infobase executed copies the base into a new database',
    tool: 'server_clone_infobase',
    args: () => ({ profile: 'srv', target_db_name: 'trade_copy', target_data_dir: path.join(host.work, 'clone data'),
      execute: true }),
    success: true,
    audit: 'ok',
    check(result) {
      const { dump, create } = result.steps;
      assert.equal(create.artifact, 'trade_copy');
      assert.ok(existsSync(dump.artifact), dump.artifact);
      assert.ok(create.command.includes(`--restore=${dump.artifact} `));
      const data = path.join(host.work, 'clone data');
      assert.ok(create.command.includes(`"--data=${data}" `), create.command);
      assert.ok(existsSync(data));
      assert.equal(readDb('trade_copy').infobase.data.marker, 'source');
      assert.equal(readDb('trade').infobase.data.marker, 'source');
    },
  },
  {
    title: 'server_clone_infobase into a database that exists fails at create and leaves it alone',
    tool: 'server_clone_infobase',
    setup: () => writeDb('trade_taken', 'taken'),
    args: { profile: 'srv', target_db_name: 'trade_taken', execute: true },
    success: false,
    audit: 'error',
    check(result) {
      assert.equal(result.steps.dump.success, true);
      assert.equal(result.steps.create.success, false);
      assert.match(result.steps.create.error, /^ibcmd exited with code 1: .*"trade_taken".* уже существует$/);
      assert.equal(readDb('trade_taken').infobase.data.marker, 'taken');
    },
  },
  {
    title: 'server_clone_infobase with a wrong DBMS password fails at the dump',
    tool: 'server_clone_infobase',
    args: { profile: 'srv-badpw', target_db_name: 'trade_bad', execute: true },
    success: false,
    audit: 'error',
    check(result) {
      assert.match(result.steps.dump.error, /Ошибка аутентификации на сервере СУБД/);
      assert.equal(result.steps.create.success, false);
      assert.ok(!existsSync(dbFile('trade_bad')));
    },
  },
  {
    title: "server_clone_infobase refuses the profile's own database in any letter case",
    tool: 'server_clone_infobase',
    args: { profile: 'srv', target_db_name: 'TRADE', execute: true },
    error: "target_db_name 'TRADE' is the database of profile 'srv' itself: a clone needs a new database name",
  },
  {
    title: 'server_clone_infobase refuses a file profile',
    tool: 'server_clone_infobase',
    args: { profile: 'file1', target_db_name: 'x', execute: true },
    error: "profile 'file1' is not a server profile (kind != server)",
  },
  {
    title: 'server_clone_infobase refuses a profile that does not exist',
    tool: 'server_clone_infobase',
    args: { profile: 'nobody', target_db_name: 'x' },
    error: "no such profile: 'nobody'",
  },
  // ---- server_load_extension
  {
    title: 'server_load_extension dry run without prefix or purpose: create, load, apply',
    tool: 'server_load_extension',
    args: { profile: 'srv', source_cfe: '/nowhere/ext.cfe', extension: 'Ext1' },
    success: null,
    audit: 'ok',
    commands: () => ({
      create: `${IBCMD} infobase config extension create ${ibFlags('trade', dataOf('srv'))} --name=Ext1`
        + ` ${logOf('server_ext_create')}`,
      load: `${IBCMD} infobase config load ${ibFlags('trade', dataOf('srv'))} --extension=Ext1 /nowhere/ext.cfe`
        + ` ${logOf('server_ext_load')}`,
      apply: `${IBCMD} infobase config apply ${ibFlags('trade', dataOf('srv'))} --extension=Ext1 --force`
        + ` ${logOf('server_ext_apply')}`,
    }),
    check(result, entry) {
      assert.deepEqual(Object.keys(result), ['status', 'profile', 'extension', 'executed', 'success', 'steps']);
      assert.deepEqual(entry.args, { profile: 'srv', extension: 'Ext1', execute: false });
    },
  },
  {
    title: 'server_load_extension dry run with prefix and purpose adds them to create',
    tool: 'server_load_extension',
    args: { profile: 'srv', source_cfe: '/nowhere/ext.cfe', extension: 'Ext1', name_prefix: 'e_', purpose: 'patch' },
    success: null,
    audit: 'ok',
    check(result) {
      assert.equal(stamped(result.steps.create.command), `${IBCMD} infobase config extension create`
        + ` ${ibFlags('trade', dataOf('srv'))} --name=Ext1 --name-prefix=e_ --purpose patch ${logOf('server_ext_create')}`);
    },
  },
  {
    title: 'server_load_extension executed creates, loads and applies the extension',
    tool: 'server_load_extension',
    args: () => ({ profile: 'srv-buh', source_cfe: cfeFile('ext1.cfe'), extension: 'Ext1', purpose: 'patch', execute: true }),
    success: true,
    audit: 'ok',
    check() {
      const extension = readDb('buh').infobase.extensions.Ext1;
      assert.equal(extension.purpose, 'patch');
      assert.equal(extension.applied, true);
      assert.deepEqual(Object.keys(extension.files), ['Configuration.xml']);
    },
  },
  {
    title: 'server_load_extension executed runs every step after a failed one',
    tool: 'server_load_extension',
    setup: failing('xml config.load'),
    cleanup: noFault,
    args: () => ({ profile: 'srv-buh', source_cfe: cfeFile('ext2.cfe'), extension: 'Ext2', execute: true }),
    success: false,
    audit: 'error',
    check(result) {
      const { create, load, apply } = result.steps;
      assert.deepEqual([create.success, load.success, apply.success], [true, false, true]);
      assert.match(load.error, /Ошибка разбора XML/);
    },
  },
  {
    title: 'server_load_extension executed refuses a .cfe that is not there',
    tool: 'server_load_extension',
    args: { profile: 'srv', source_cfe: '/nowhere/ext.cfe', extension: 'Ext1', execute: true },
    error: 'source .cfe not found: /nowhere/ext.cfe',
  },
  // ---- server_update_db_config
  {
    title: 'server_update_db_config dry run applies the main configuration with --force',
    tool: 'server_update_db_config',
    args: { profile: 'srv' },
    success: null,
    audit: 'ok',
    commands: () => `${IBCMD} infobase config apply ${ibFlags('trade', dataOf('srv'))} --force ${logOf('server_update_db')}`,
    check(result, entry) {
      assert.equal(result.extension, '(main)');
      assert.deepEqual(entry.args, { profile: 'srv', extension: null, execute: false });
    },
  },
  {
    title: 'server_update_db_config executed applies one extension',
    tool: 'server_update_db_config',
    setup() {
      const base = readDb('buh');
      base.infobase.extensions.Ext1.applied = false;
      writeFileSync(dbFile('buh'), JSON.stringify(base));
    },
    args: { profile: 'srv-buh', extension: 'Ext1', execute: true },
    success: true,
    audit: 'ok',
    check(result) {
      assert.equal(result.extension, 'Ext1');
      assert.match(result.command, / --extension=Ext1 --force --out /);
      assert.equal(readDb('buh').infobase.extensions.Ext1.applied, true);
    },
  },
  {
    title: 'server_update_db_config executed fails for an extension the base does not have',
    tool: 'server_update_db_config',
    args: { profile: 'srv-buh', extension: 'Missing', execute: true },
    success: false,
    audit: 'error',
    check(result) { assert.match(result.error, /Расширение конфигурации "Missing" не найдено/); },
  },
  {
    title: 'server_update_db_config masks a password that ibcmd repeats in its log',
    tool: 'server_update_db_config',
    // The double's fault cause is echoed in its failure line, as a platform
    // echoing its connection would.
    setup: failing(`${IB_PASSWORD} config.apply`),
    cleanup: noFault,
    args: { profile: 'srv-buh', execute: true },
    success: false,
    audit: 'error',
    check(result) {
      assert.match(result.error, /^ibcmd exited with code 1: Ошибка выполнения операции \(\*\*\*masked\*\*\*\)$/);
      assert.ok(result.log.includes('***masked***'));
      // The double wrote the password into its own log file itself; the
      // program's logs are checked at the end.
      rmSync(result.command.split(' --out ')[1]);
    },
  },
  // ---- server_config_export
  {
    title: "server_config_export dry run exports to the profile's slug and registers nothing",
    tool: 'server_config_export',
    args: { profile: 'srv' },
    success: null,
    audit: 'ok',
    commands: () => `${IBCMD} infobase config export ${ibFlags('trade', dataOf('srv'))} ${STACK}/data/configs/srv`
      + ` ${logOf('server_config_export')}`,
    check(result, entry) {
      assert.deepEqual(Object.keys(result), ['status', 'profile', 'slug', 'config_dir', 'executed', 'command', 'dry_run']);
      assert.deepEqual(entry.args, { profile: 'srv', slug: 'srv', execute: false });
      assert.ok(!existsSync(configList()));
      assert.ok(!existsSync(path.join(STACK, 'data', 'configs', 'srv')));
    },
  },
  {
    title: 'server_config_export executed exports and registers the slug',
    tool: 'server_config_export',
    args: { profile: 'srv', slug: 'Trade Export', execute: true },
    success: true,
    audit: 'ok',
    check(result) {
      const dir = path.join(STACK, 'data', 'configs', 'trade-export');
      assert.equal(result.slug, 'trade-export');
      assert.equal(result.config_dir, dir);
      assert.deepEqual(result.registered, { action: 'added', config_file: configList() });
      assert.ok(existsSync(path.join(dir, 'Configuration.xml')));
      assert.deepEqual(YAML.parse(readFileSync(configList(), 'utf8')), { configs: [{ name: 'trade-export', path: dir }] });
    },
  },
  {
    title: 'server_config_export executed into a slug registered elsewhere exports there and updates it',
    tool: 'server_config_export',
    setup() {
      writeFileSync(configList(), `# kept by hand\nport: 8766\nconfigs:\n  trade-export: ${STACK}/data/configs/trade-export\n`
        + `  buh: ${path.join(host.work, 'elsewhere')}\n`);
    },
    args: { profile: 'srv-buh', slug: 'buh', execute: true },
    success: true,
    audit: 'ok',
    check(result) {
      const dir = path.join(host.work, 'elsewhere');
      assert.equal(result.config_dir, dir);
      assert.deepEqual(result.registered, { action: 'updated', config_file: configList() });
      assert.ok(existsSync(path.join(dir, 'Configuration.xml')));
      assert.deepEqual(YAML.parse(readFileSync(configList(), 'utf8')), { port: 8766, configs: [
        { name: 'trade-export', path: path.join(STACK, 'data', 'configs', 'trade-export') }, { name: 'buh', path: dir }] });
    },
  },
  {
    title: 'server_config_export executed that fails registers nothing',
    tool: 'server_config_export',
    setup: failing('license config.export'),
    cleanup: noFault,
    args: { profile: 'srv', slug: 'failed', execute: true },
    success: false,
    audit: 'error',
    check(result) {
      assert.equal(result.registered, undefined);
      assert.match(result.error, /лицензия/);
      assert.ok(!readFileSync(configList(), 'utf8').includes('failed'));
    },
  },
  {
    title: 'server_config_export executed with register false leaves the list alone',
    tool: 'server_config_export',
    args: { profile: 'srv', slug: 'unlisted', register: false, execute: true },
    success: true,
    audit: 'ok',
    check(result) {
      assert.equal(result.registered, undefined);
      assert.ok(existsSync(path.join(result.config_dir, 'Configuration.xml')));
      assert.ok(!readFileSync(configList(), 'utf8').includes('unlisted'));
    },
  },
  {
    title: 'server_config_export refuses a slug registered where work trees are rebuilt',
    tool: 'server_config_export',
    setup() {
      writeFileSync(configList(), `configs:\n  - name: inwork\n    path: ${STACK}/data/work/inwork\n`);
    },
    args: { profile: 'srv', slug: 'inwork', execute: true },
    error: `a configuration dump cannot live at ${STACK}/data/work/inwork: it lies inside ${STACK}/data/work, where `
      + 'the program deletes and rebuilds work trees and task sandboxes. Choose a directory outside '
      + `${STACK}/data/work and ${STACK}/data/tasks.`,
  },
];

for (const c of CASES) {
  test(c.title, { skip: !canIsolate }, async () => {
    c.setup?.();
    try {
      await runCase(c);
    } finally {
      c.cleanup?.();
    }
  });
}

async function runCase(c) {
  const audited = session.audit().length;
  const args = typeof c.args === 'function' ? c.args() : c.args;
  const answer = await session.callRaw(c.tool, args);
  assert.ok(!answer.isError, answer.text);
  for (const secret of SECRETS) assert.ok(!answer.text.includes(secret), answer.text);
  const { result } = answer;
  if (c.error) {
    assert.deepEqual(result, { status: 'error', error: c.error });
    assert.equal(session.audit().length, audited, 'an answer before any run is not audited');
    return;
  }
  assert.equal(result.status, 'ok', answer.text);
  assert.equal(result.success ?? null, c.success, answer.text);
  if (c.commands) assert.deepEqual(commandsOf(result), c.commands());
  const entries = session.audit().slice(audited);
  assert.deepEqual(entries.map((entry) => [entry.tool, entry.status]), [[c.tool, c.audit]]);
  c.check?.(result, entries[0]);
}

test('no password reaches the audit log or the run logs', { skip: !canIsolate }, () => {
  const logs = path.join(STACK, 'logs');
  for (const name of readdirSync(logs)) {
    const text = readFileSync(path.join(logs, name), 'utf8');
    for (const secret of SECRETS) assert.ok(!text.includes(secret), `${name}: ${text}`);
  }
  assert.ok(session.audit().length > 0);
  for (const secret of SECRETS) assert.ok(!session.log().includes(secret), 'the program log');
});
