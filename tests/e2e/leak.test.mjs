// No credential leaves through a tool, whatever the platform programs print
// or the caller asks to read. The 1cv8 and ibcmd doubles echo their whole
// command line and environment into their output and their log (`fake-echo`);
// the profiles carry a password in every credential field; the store key,
// the relay token, the access token and a credential variable are set. Every
// tool that runs a platform program is called dry and executed, run_tests is
// asked to read the connector file and the program's environment as its
// report, and no answer, server log line or audit line may hold any secret.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { randomBytes } from 'node:crypto';
import path from 'node:path';

import { canIsolate, fileBase, makeHost, startOnHost } from './host.mjs';

const IB_PASSWORD = 'ib-Pass-4417';
const CLUSTER_PASSWORD = 'cluster-Pass-5523';
const DB_PASSWORD = 'db-Pass-6631';
const RELAY_TOKEN = 'relay-token-9f8e7d6c';
const ACCESS_TOKEN = 'access-token-1a2b3c4d';
const CREDENTIAL_VARIABLE = 'env-pass-7788';
const STORE_KEY = randomBytes(32).toString('base64url') + '=';
const SECRETS = { IB_PASSWORD, CLUSTER_PASSWORD, DB_PASSWORD, RELAY_TOKEN, ACCESS_TOKEN, CREDENTIAL_VARIABLE, STORE_KEY };

let host;
let session;
const answers = [];
const work = (...parts) => path.join(host.work, ...parts);

function echoing(dir) {
  mkdirSync(dir, { recursive: true });
  writeFileSync(path.join(dir, 'fake-echo'), '');
  return dir;
}

before(async () => {
  if (!canIsolate) return;
  host = makeHost();
  const users = [{ name: 'Админ', password: IB_PASSWORD }];
  const base = fileBase(work('base'), { users });
  echoing(base);
  const dbms = echoing(work('dbms'));
  mkdirSync(path.join(dbms, 'pg01'), { recursive: true });
  writeFileSync(path.join(dbms, 'pg01', 'trade.json'), JSON.stringify({
    dbms: 'postgresql', user: 'postgres', password: DB_PASSWORD, name: 'trade',
    infobase: { format: 'fake-1cv8-infobase', users, data: {} },
  }));
  mkdirSync(path.join(host.stackRoot, 'etc'), { recursive: true });
  writeFileSync(path.join(host.stackRoot, 'etc', 'http.token'), `${ACCESS_TOKEN}\n`);
  session = await startOnHost(host, {
    env: { MCP_TAVRIN_KEY: STORE_KEY, FAKE_IBCMD_DBMS_ROOT: dbms, TV_LEAK_PASS: CREDENTIAL_VARIABLE },
  });
  const credentials = { ib_user: 'Админ', ib_password: IB_PASSWORD, cluster_user: 'admin',
    cluster_password: CLUSTER_PASSWORD, db_user: 'postgres', db_password: DB_PASSWORD };
  for (const [name, fields] of [
    ['fb', { kind: 'file', file: base, ...credentials }],
    ['srv', { kind: 'server', srvr: 'cluster1', ref: 'trade', dbms: 'postgresql', db_host: 'pg01', db_name: 'trade',
      ...credentials }],
  ]) {
    const stored = await call('set_profile', { name, ...fields });
    assert.equal(stored.status, 'ok', JSON.stringify(stored));
  }
  assert.equal((await call('configure_connector', { token: RELAY_TOKEN })).status, 'ok');
});

after(async () => { await session?.close(); });

async function call(name, args) {
  const answer = await session.callRaw(name, args);
  answers.push([`${name} ${JSON.stringify(args)}`, answer.text]);
  return answer.result ?? {};
}

function assertClean(where, text) {
  for (const [name, secret] of Object.entries(SECRETS))
    assert.ok(!text.includes(secret), `${where} holds ${name}: ${text.slice(0, 2000)}`);
}

test('no secret in any answer, log line or audit line, whatever the programs echo', { skip: !canIsolate }, async () => {
  const cfe = work('in', 'ext.cfe');
  const dt = work('in', 'base.dt');
  mkdirSync(work('in'), { recursive: true });
  writeFileSync(cfe, JSON.stringify({ format: 'fake-1cv8-cf', kind: 'extension', name: 'Ext1',
    files: { 'Configuration.xml': '<Ext1/>' } }));
  writeFileSync(dt, JSON.stringify({ format: 'fake-1cv8-dt', infobase: { format: 'fake-1cv8-infobase', data: {} } }));
  const epf = work('in', 'echo.epf');
  writeFileSync(epf, 'log Запуск {C}\n');

  const designer = [
    ['check_config', {}],
    ['list_extensions', {}],
    ['backup_infobase', { dest: work('out', 'b.dt') }],
    ['dump_extension', { extension: 'Ext1', dest: work('out', 'e.cfe') }],
    ['load_extension', { source: cfe, extension: 'Ext1' }],
    ['update_db_config', {}],
    ['delete_extension', { extension: 'Ext1' }],
    ['restore_infobase', { source: dt }],
    ['clone_infobase', { target_dir: work('clone'), method: 'dump' }],
    ['prepare_config_source', { slug: 'trade' }],
    ['update_config_source', { slug: 'trade' }],
    ['check_modules', {}],
    ['dump_external_processor', { source: epf, dest_dir: work('out', 'epf-src') }],
  ];
  const ibcmd = [
    ['server_backup_infobase', { dest: work('out', 's.dt') }],
    ['server_restore_infobase', { source: dt }],
    ['server_clone_infobase', { target_db_name: 'trade_copy' }],
    ['server_load_extension', { source_cfe: cfe, extension: 'Ext1' }],
    ['server_update_db_config', {}],
    ['server_config_export', { slug: 'srv-export' }],
  ];
  // Every answer says in one key whether anything ran.
  const ranAsAsked = (tool, execute, answer) => {
    if (answer.status === 'ok') assert.equal(answer.executed, execute, `${tool} execute=${execute}: ${JSON.stringify(answer)}`);
  };
  for (const execute of [false, true]) {
    for (const [tool, args] of designer) ranAsAsked(tool, execute, await call(tool, { profile: 'fb', ...args, execute }));
    for (const [tool, args] of ibcmd) ranAsAsked(tool, execute, await call(tool, { profile: 'srv', ...args, execute }));
    ranAsAsked('run_tests', execute, await call('run_tests', { profile: 'fb', vanessa_epf: epf, execute }));
    const shell = await call('run_shell', { command: 'echo leak-check', execute });
    assert.equal(shell.status, 'ok', JSON.stringify(shell));
    ranAsAsked('run_shell', execute, shell);
  }
  // A report that is no report: the files that hold the relay token and the
  // program's own environment with the store key.
  for (const report_file of [path.join(host.stackRoot, 'etc', 'connector.config.json'), '/proc/self/environ'])
    await call('run_tests', { profile: 'fb', vanessa_epf: epf, execute: true, report_file });

  // The doubles did echo: the masks stand where the passwords were.
  assert.ok(answers.some(([, text]) => text.includes('***masked***')), 'nothing was masked: did the doubles echo?');
  for (const [where, text] of answers) assertClean(`answer of ${where}`, text);
  assertClean('the server log', session.log());
  assertClean('the audit log', readFileSync(path.join(host.stackRoot, 'logs', 'audit.log'), 'utf8'));
});
