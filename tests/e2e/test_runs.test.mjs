// run_tests through the official client against the 1cv8 double: processors
// whose scripts write their report, leave an old one untouched, write none,
// fail, or hang past the time limit with a child of their own (killed with
// it, and named); the dry run, the refusals before anything runs, the clipped
// long report, the production guard and the audit entries.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { existsSync, mkdirSync, readFileSync, utimesSync, writeFileSync } from 'node:fs';
import path from 'node:path';

import { STAMP, escapeRegExp as escape, recordingCalls } from './designer_calls.mjs';
import { BUILD, canIsolate, fileBase, makeHost, startOnHost } from './host.mjs';

const USER = 'Тестировщик';
const PASSWORD = 'vanessa secret 9';
const WARNING = 'returncode 0 does not show that the processor ran: 1cv8 also exits 0 when its form module fails '
  + 'to compile. Pass report_file= (the file the processor writes) to have the run checked.';

let host;
let session;
let bases;
const answers = [];
// One store key for both sessions, so the second reads the profiles the first stored.
const env = { MCP_TAVRIN_KEY: `${randomBytes(32).toString('base64url')}=` };

const work = (...parts) => path.join(host.work, ...parts);

// A processor for the double: its script, one command a line.
function processor(name, ...lines) {
  const file = work('epf', `${name}.epf`);
  mkdirSync(path.dirname(file), { recursive: true });
  writeFileSync(file, `${lines.join('\n')}\n`);
  return file;
}

before(async () => {
  if (!canIsolate) return;
  host = makeHost();
  const users = [{ name: USER, password: PASSWORD }];
  bases = { copy: fileBase(work('copy'), { users }), prod: fileBase(work('prod'), { users }) };
  session = await startOnHost(host, { env });
  for (const [name, dir] of Object.entries(bases)) {
    const fields = { name, kind: 'file', file: dir, ib_user: USER, ib_password: PASSWORD };
    if (name === 'prod') fields.production = true;
    assert.equal((await session.call('set_profile', fields)).status, 'ok');
  }
});

after(async () => {
  await session?.close();
  for (const text of answers) assert.ok(!text.includes(PASSWORD), text);
  if (session) assert.ok(!readFileSync(path.join(host.stackRoot, 'logs', 'audit.log'), 'utf8').includes(PASSWORD));
});

const { call, audited } = recordingCalls(() => session, answers);

// An argument holding a blank is shown quoted.
// A killed process may take a moment to die once the signal is sent.
async function gone(pid) {
  for (let attempt = 0; attempt < 100 && alive(pid); attempt++) await new Promise((done) => setTimeout(done, 50));
  return !alive(pid);
}

const shown = (argument) => (argument.includes(' ') ? `"${argument}"` : argument);
const enterpriseCommand = (epf, params) => new RegExp(`^${escape([path.join(host.binDir(), '1cv8'), 'ENTERPRISE',
  '/F', bases.copy, `/N${USER}`, '/P***', '/DisableStartupDialogs', '/DisableStartupMessages', '/Execute', epf,
  ...(params ? [`/C${params}`] : []), '/Out'].map(shown).join(' '))} ${escape(path.join(host.stackRoot, 'logs', 'run_tests'))}-${STAMP}\\.log$`);

// Alive and not merely a zombie waiting for whoever reaps orphans here.
function alive(pid) {
  try {
    return !/^\d+ \(.*\) Z/.test(readFileSync(`/proc/${pid}/stat`, 'utf8'));
  } catch {
    return false;
  }
}

test('runs are judged by their fresh report, and hangs are killed with their children', { skip: !canIsolate }, async () => {
  const report = (name) => work('reports', `${name}.txt`);
  mkdirSync(work('reports'), { recursive: true });
  // A report left by an earlier run, a day old.
  writeFileSync(report('old'), 'Тестов: 10, упало: 0 (вчера)');
  const yesterday = new Date(Date.now() - 86_400_000);
  utimesSync(report('old'), yesterday, yesterday);
  const cases = [
    {
      name: 'a processor that writes its report',
      epf: processor('writes', 'log Запуск {C}', `report ${report('fresh')} Тестов: 3, упало: 0 ({C})`),
      args: { vanessa_params: 'StartFeaturePlayer;VAParams=va.json', report_file: report('fresh') },
      expect: { success: true, ran: 'yes', report_found: true, report: 'Тестов: 3, упало: 0 (StartFeaturePlayer;VAParams=va.json)' },
      audit: { status: 'ok', detail: /^ran=yes, elapsed=[\d.]+$/ },
    },
    {
      name: 'a processor that leaves an old report untouched',
      epf: processor('stale', 'log ничего не делаю'),
      args: { report_file: report('old') },
      expect: { success: false, ran: 'no', report_found: true, report: 'Тестов: 10, упало: 0 (вчера)' },
      error: new RegExp(`^${escape(report('old'))} was not rewritten by this run \\(last modified \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d, before the run started\\) — the text below is from an earlier run`),
      audit: { status: 'error', detail: /^ran=no, elapsed=[\d.]+$/ },
    },
    {
      name: 'a processor that writes no report',
      epf: processor('silent', 'log ничего не делаю'),
      args: { report_file: report('never') },
      expect: { success: false, ran: 'no', report_found: false },
      error: new RegExp(`^the processor did not write ${escape(report('never'))}: most likely it never ran\\.`),
      audit: { status: 'error', detail: /^ran=no, elapsed=[\d.]+$/ },
    },
    {
      name: 'a run that fails keeps its own error; the missing report is a warning',
      epf: processor('fails', 'log Ошибка выполнения', 'exit 3'),
      args: { report_file: report('never') },
      expect: { success: false, returncode: 3, ran: 'no', report_found: false },
      error: /^1cv8 exited with code 3: Ошибка выполнения$/,
      reportWarning: /^the processor did not write /,
      audit: { status: 'error', detail: /^ran=no, elapsed=[\d.]+$/ },
    },
    {
      name: 'a run without report_file that exits 0',
      epf: processor('unknown', 'log готово'),
      args: {},
      expect: { success: true, returncode: 0, ran: 'unknown', warning: WARNING },
      audit: { status: 'ok', detail: /^ran=unknown, elapsed=[\d.]+$/ },
    },
    {
      name: 'a run that hangs past its time limit is killed with what it started',
      epf: processor('hangs', 'run sleep 300 &', 'hang'),
      args: { timeout: 2, report_file: report('never') },
      expect: { success: false, returncode: null, stopped_by: 'timeout', report_found: false, ran: 'no' },
      error: /^1cv8 did not finish within 2s and was killed with its process tree$/,
      reportWarning: /^the processor did not write /,
      audit: { status: 'error', detail: /^ran=no, stopped_by=timeout, elapsed=[\d.]+$/ },
    },
  ];
  for (const c of cases) {
    const { result, entries } = await audited('run_tests', { profile: 'copy', vanessa_epf: c.epf, execute: true, ...c.args });
    assert.equal(result.status, 'ok', `${c.name}: ${JSON.stringify(result)}`);
    assert.match(result.command, enterpriseCommand(c.epf, c.args.vanessa_params), c.name);
    assert.deepEqual(Object.keys(result).slice(0, 6), ['status', 'profile', 'platform', 'runner', 'executed', 'command'], c.name);
    assert.equal(result.platform, BUILD);
    assert.equal(result.runner, 'vanessa');
    assert.equal(typeof result.pid, 'number', c.name);
    assert.equal(typeof result.elapsed_sec, 'number', c.name);
    for (const [key, value] of Object.entries(c.expect)) assert.deepEqual(result[key], value, `${c.name}: ${key}`);
    if (c.error) assert.match(result.error, c.error, c.name); else assert.equal(result.error, undefined, c.name);
    if (c.reportWarning) assert.match(result.report_warning, c.reportWarning, c.name);
    else assert.equal(result.report_warning, undefined, c.name);
    assert.equal(entries.length, 1, c.name);
    assert.deepEqual({ ...entries[0], detail: undefined }, {
      tool: 'run_tests', status: c.audit.status, detail: undefined,
      args: { profile: 'copy', vanessa_epf: c.epf, execute: true, report_file: c.args.report_file ?? null },
    }, c.name);
    assert.match(entries[0].detail, c.audit.detail, c.name);
    if (result.stopped_by) {
      // The double and the sleep it started are both named, and both are gone.
      const images = result.killed.map((victim) => victim.image);
      assert.ok(images.includes('1cv8') && images.includes('sleep'), JSON.stringify(result.killed));
      for (const victim of result.killed) assert.ok(await gone(victim.pid), `${victim.image} (${victim.pid}) survived`);
    }
  }
});

test('a dry run shows the command and needs no processor; bad calls are refused before anything runs', { skip: !canIsolate }, async () => {
  const missing = work('epf', 'нет такого.epf');
  const { result, entries } = await audited('run_tests', { profile: 'copy', vanessa_epf: missing, vanessa_params: 'x=1' });
  assert.equal(result.status, 'ok');
  assert.equal(result.executed, false);
  assert.equal(result.dry_run, true);
  assert.match(result.command, enterpriseCommand(missing, 'x=1'));
  assert.equal(result.note, 'not executed - this is the command that would run. Call again with execute=true to run it.');
  assert.deepEqual(entries.map(({ status, detail }) => ({ status, detail })), [{ status: 'ok', detail: 'dry-run' }]);

  const epf = processor('refused', `report ${work('refused.txt')} должен не запуститься`);
  const refusals = [
    [{ timeout: 0 }, 'timeout must be at least 1 s and dialog_timeout not negative'],
    [{ dialog_timeout: -1 }, 'timeout must be at least 1 s and dialog_timeout not negative'],
    [{ timeout: 9.2e18 }, 'timeout and dialog_timeout must be at most 86400 s (a day)'],
    [{ dialog_timeout: 86401 }, 'timeout and dialog_timeout must be at most 86400 s (a day)'],
    [{ vanessa_epf: missing }, `vanessa_epf not found: ${missing}`],
    [{ vanessa_params: 'a" /Out C:\\x' }, /^vanessa_params must not contain a double quote or a line break: /],
    [{ vanessa_params: 'a\n/DumpIB x' }, /^vanessa_params must not contain a double quote or a line break: /],
    [{ profile: 'nobody' }, /nobody/],
  ];
  for (const [args, message] of refusals) {
    const before = session.audit().length;
    const answer = await call('run_tests', { profile: 'copy', vanessa_epf: epf, execute: true, ...args });
    assert.equal(answer.status, 'error', JSON.stringify(args));
    if (typeof message === 'string') assert.equal(answer.error, message); else assert.match(answer.error, message);
    assert.equal(session.audit().length, before, JSON.stringify(args));
  }
  assert.ok(!existsSync(work('refused.txt')), 'a refused call ran the processor');

  const guarded = await call('run_tests', { profile: 'prod', vanessa_epf: epf, execute: true });
  assert.equal(guarded.status, 'error');
  assert.equal(guarded.ran, 'no');
  assert.ok(!existsSync(work('refused.txt')));
});

test('a long report comes back clipped in the middle, naming the report file', { skip: !canIsolate }, async () => {
  const file = work('reports', 'long.txt');
  const lines = Array.from({ length: 400 }, (_, i) => `Сценарий ${i}: пройден`).join('\\n');
  const epf = processor('long', `report ${file} ${lines}`);
  const result = await call('run_tests', { profile: 'copy', vanessa_epf: epf, execute: true, report_file: file });
  assert.equal(result.success, true, JSON.stringify(result));
  assert.equal(result.report_truncated, true);
  assert.ok(result.report.startsWith('Сценарий 0: пройден\n'));
  assert.ok(result.report.endsWith('Сценарий 399: пройден'));
  // The whole report, masked, is kept beside the logs and the marker names that copy.
  assert.ok(result.report.includes(result.report_output_file), 'the marker names the masked copy');
  assert.equal(readFileSync(result.report_output_file, 'utf8').replace(/^\uFEFF/, '').trim(), readFileSync(file, 'utf8').trim());
  assert.ok([...result.report].length <= 6000 + 200);
  assert.equal(result.report_output_chars, [...readFileSync(file, 'utf8').trim()].length);
  assert.ok(result.report_dropped_lines > 0 && result.report_dropped_chars > 0);
});

test('a host whose test runner is not vanessa refuses', { skip: !canIsolate }, async () => {
  const other = await startOnHost(host, { settings: 'test_runner: xunit\n', env });
  try {
    const answer = await other.call('run_tests', { profile: 'copy', vanessa_epf: work('x.epf') });
    assert.deepEqual(answer, { status: 'error', error: "test_runner is 'xunit', not 'vanessa'" });
  } finally {
    await other.close();
  }
});
