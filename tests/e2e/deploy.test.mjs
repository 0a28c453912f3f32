// The deploy tools through the official client against a realistic host: the
// shipped program in a private mount namespace with the doubles of 1cv8,
// ibcmd and rac installed as a platform build, file bases of the double, a
// server base under the double's server root. An agent's extension arrives
// with ext_sync, is read back and listed, passes (or fails) the gate of
// ext_verify and is published with ext_publish.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import {
  appendFileSync, existsSync, mkdirSync, readFileSync, readdirSync, statSync, symlinkSync, writeFileSync,
} from 'node:fs';
import path from 'node:path';

import { commandLine } from './designer_calls.mjs';
import { BUILD, FAKES, auditParts, canIsolate, fileBase, makeHost, startOnHost } from './host.mjs';

const PASSWORDS = ['buh-secret-pw', 'copy-secret-pw'];
const DESIGNER = `/opt/1cv8/x86_64/${BUILD}/bin/1cv8`;
const EXT = 'Расш';
// An older build whose designer, once armed, holds a load at its start.
const HELD_BUILD = '8.3.20.1';
const BOM = '\uFEFF';

let host;
let session;
let buhDir;
let emptyListing;
let holdDir;
const answers = [];  // every answer's text, to look for passwords in

const work = (...parts) => path.join(host.work, ...parts);
const taskRoot = (task, identity = 'default') => path.join(host.stackRoot, 'data', 'tasks', identity, task);
const scratchOf = (slug, task) => path.join(host.stackRoot, 'data', 'backups', 'scratch', `${slug}-${task}`);
const sha1 = (text) => createHash('sha1').update(text).digest('hex');
const baseState = (dir) => JSON.parse(readFileSync(path.join(dir, '1Cv8.1CD'), 'utf8'));

const CONFIGURATION = '<?xml version="1.0" encoding="UTF-8"?>\n<MetaDataObject>\n<Configuration name="Расш"/>\n</MetaDataObject>\n';
const MODULE_PATH = 'CommonModules/Модуль1/Ext/Module.bsl';
// The function never ends: the load takes it, only the check finds it.
const BROKEN = 'Функция Сумма(А, Б) Экспорт\n\tВозврат А + Б;\n';
const FIXED = `${BROKEN}КонецФункции\n`;
const extension = (module) => [{ path: 'Configuration.xml', text: CONFIGURATION }, { path: MODULE_PATH, text: module }];

// A call and the audit entries it wrote.
async function run(tool, args) {
  const before = session.audit().length;
  const answer = await session.callRaw(tool, args);
  answers.push(answer.text);
  assert.ok(!answer.isError, answer.text);
  return { result: answer.result, audit: auditParts(session.audit().slice(before)) };
}

async function sync(task, files, more = {}) {
  const { result } = await run('ext_sync', { task_id: task, files, ...more });
  assert.equal(result.status, 'ok', JSON.stringify(result));
  return result;
}

before(async () => {
  if (!canIsolate) return;
  host = makeHost();
  holdDir = work('hold');
  mkdirSync(holdDir, { recursive: true });
  const heldBin = path.join(host.optRoot, '1cv8', 'x86_64', HELD_BUILD, 'bin');
  mkdirSync(heldBin, { recursive: true });
  // Armed, the next load says it started and waits (at most a minute) until
  // the test lets it go: the moment an agent could upload in between.
  writeFileSync(path.join(heldBin, '1cv8'), `#!/bin/sh
case " $* " in
  *" /LoadConfigFromFiles "*)
    if [ -f '${holdDir}/armed' ]; then
      rm -f '${holdDir}/armed'; : > '${holdDir}/started'
      i=0; while [ ! -f '${holdDir}/go' ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done
      rm -f '${holdDir}/go' '${holdDir}/started'
    fi ;;
esac
exec '${path.join(FAKES, '1cv8')}' "$@"
`, { mode: 0o755 });
  buhDir = fileBase(work('bases', 'buh'), { users: [{ name: 'Администратор', password: 'buh-secret-pw' }] });
  const lockedDir = fileBase(work('bases', 'locked'));
  writeFileSync(path.join(lockedDir, 'fake-fail'), 'locked LoadConfigFromFiles\n');
  const serverRoot = work('servers');
  fileBase(path.join(serverRoot, 'app01', 'trade_copy'), { users: [{ name: 'Админ', password: 'copy-secret-pw' }] });

  session = await startOnHost(host, { env: { FAKE_1C_SERVER_ROOT: serverRoot } });
  emptyListing = (await run('list_tasks', {})).result;
  const profiles = {
    buh: { kind: 'file', file: buhDir, ib_user: 'Администратор', ib_password: 'buh-secret-pw' },
    locked: { kind: 'file', file: lockedDir },
    // Two names without a Latin letter or digit: both slug to "config".
    Бухгалтерия: { kind: 'file', file: fileBase(work('bases', 'a'), { data: { marker: 'base-a' } }) },
    Зарплата: { kind: 'file', file: fileBase(work('bases', 'b'), { data: { marker: 'base-b' } }) },
    trade: { kind: 'server', srvr: 'app01', ref: 'trade', ib_user: 'Админ', ib_password: 'copy-secret-pw' },
    'trade-copy': { kind: 'server', srvr: 'app01', ref: 'trade_copy', ib_user: 'Админ', ib_password: 'copy-secret-pw',
      test_copy_of: 'trade' },
    'prod-copy': { kind: 'server', srvr: 'app01', ref: 'trade_copy', test_copy_of: 'nowhere', production: true },
  };
  for (const [name, fields] of Object.entries(profiles)) await run('set_profile', { name, ...fields });
  await sync('good', extension(FIXED));
  await sync('bad', extension(BROKEN));
});

after(async () => { await session?.close(); });

// Per designer tool: a dry run with its exact command lines, an executed run
// that succeeds and one that fails, each with the audit entries it wrote.
const CASES = [
  {
    name: 'ext_verify, dry run',
    tool: 'ext_verify',
    args: () => ({ task_id: 'good', profile: 'buh', extension: EXT, execute: false }),
    check({ result, audit }) {
      const scratch = scratchOf('buh', 'good');
      const ext = path.join(taskRoot('good'), 'ext');
      const logs = path.join(taskRoot('good'), '_logs');
      assert.deepEqual(Object.keys(result), ['status', 'task', 'profile', 'platform', 'extension', 'mode', 'executed',
        'passed', 'reason', 'diagnostics', 'error_count', 'steps', 'scratch']);
      assert.deepEqual(result.task, { identity: 'default', task_id: 'good', root: taskRoot('good'), ext,
        overlay: path.join(taskRoot('good'), 'overlay') });
      assert.equal(result.mode, 'scratch-copy');
      assert.equal(result.passed, null);
      assert.equal(result.reason, null);
      assert.equal(result.scratch, scratch);
      assert.equal(result.steps.scratch.command, `copy ${buhDir}/1Cv8.1CD -> ${scratch}/1Cv8.1CD`);
      assert.match(result.steps.load.command, commandLine(`${DESIGNER} DESIGNER /F ${scratch} /NАдминистратор /P*** `
        + `/DisableStartupDialogs /DisableStartupMessages /LoadConfigFromFiles ${ext} -Extension ${EXT} `
        + `/Out ${logs}/load-<ts>.log`));
      assert.match(result.steps.check_modules.command, commandLine(`${DESIGNER} DESIGNER /F ${scratch} `
        + '/NАдминистратор /P*** /DisableStartupDialogs /DisableStartupMessages /CheckModules '
        + `-Extension ${EXT} -ThinClient -Server /Out ${logs}/check-<ts>.log`));
      assert.deepEqual(audit.map((entry) => [entry.tool, entry.status, entry.detail, entry.args]), [['ext_verify', 'ok',
        'dry-run', { identity: 'default', task_id: 'good', profile: 'buh', extension: EXT, platform: BUILD,
          mode: 'scratch-copy', execute: false }]]);
      assert.ok(!existsSync(scratch));
    },
  },
  {
    name: 'ext_verify, executed, the code compiles',
    tool: 'ext_verify',
    args: () => ({ task_id: 'good', profile: 'buh', extension: EXT }),
    check({ result, audit }) {
      assert.equal(result.executed, true);
      assert.equal(result.passed, true, JSON.stringify(result.steps));
      assert.equal(result.reason, 'CheckModules: синтаксических ошибок не обнаружено');
      assert.deepEqual([result.diagnostics, result.error_count], [[], 0]);
      assert.equal(result.steps.scratch.success, true);
      assert.deepEqual([result.steps.load.success, result.steps.check_modules.success], [true, true]);
      // The scratch copy holds the extension; the named base is untouched.
      const copy = baseState(scratchOf('buh', 'good'));
      assert.equal(copy.extensions[EXT].files[MODULE_PATH], `${BOM}${FIXED.replaceAll('\n', '\r\n')}`);
      assert.equal(baseState(buhDir).extensions, undefined);
      assert.deepEqual(audit.map((entry) => [entry.tool, entry.status, entry.args.execute]),
        [['clone_infobase', 'ok', true], ['ext_verify', 'ok', true]]);
    },
  },
  {
    name: 'ext_verify, executed, a module does not compile',
    tool: 'ext_verify',
    args: () => ({ task_id: 'bad', profile: 'buh', extension: EXT }),
    check({ result, audit }) {
      assert.equal(result.status, 'ok');
      assert.equal(result.passed, false);
      assert.equal(result.reason, 'CheckModules нашёл ошибки');
      // The load exited 0 all the same.
      assert.equal(result.steps.load.success, true);
      assert.equal(result.steps.check_modules.returncode, 101);
      assert.deepEqual(result.diagnostics, [{ object: 'ОбщийМодуль.Модуль1.Модуль', line: 2, col: 16,
        message: 'Ожидается завершение оператора Функция (Function)', scope: EXT }]);
      assert.equal(result.error_count, 1);
      assert.deepEqual(audit.map((entry) => [entry.tool, entry.status]), [['clone_infobase', 'ok'], ['ext_verify', 'error']]);
    },
  },
  {
    name: 'ext_publish, dry run',
    tool: 'ext_publish',
    args: () => ({ task_id: 'good', profile: 'buh', extension: EXT }),
    check({ result, audit }) {
      const ext = path.join(taskRoot('good'), 'ext');
      const logs = path.join(host.stackRoot, 'logs');
      assert.deepEqual(Object.keys(result), ['status', 'task', 'profile', 'platform', 'extension', 'source_dir',
        'executed', 'success', 'note', 'steps']);
      assert.deepEqual([result.source_dir, result.executed, result.success], [ext, false, null]);
      assert.equal(result.note, 'Publishing does not re-check the code; ext_verify does that.');
      assert.match(result.steps.load.command, commandLine(`${DESIGNER} DESIGNER /F ${buhDir} /NАдминистратор /P*** `
        + `/DisableStartupDialogs /DisableStartupMessages /LoadConfigFromFiles ${ext} -Extension ${EXT} `
        + `/Out ${logs}/ext_publish-<ts>.log`));
      assert.match(result.steps.update_db.command, commandLine(`${DESIGNER} DESIGNER /F ${buhDir} /NАдминистратор `
        + `/P*** /DisableStartupDialogs /DisableStartupMessages /UpdateDBCfg -Extension ${EXT} `
        + `/Out ${logs}/ext_publish-updatedb-<ts>.log`));
      assert.deepEqual(audit.map((entry) => [entry.tool, entry.status, entry.detail, entry.args]), [['ext_publish', 'ok',
        'dry-run', { identity: 'default', task_id: 'good', profile: 'buh', extension: EXT, platform: BUILD,
          update_db: true, execute: false }]]);
    },
  },
  {
    name: 'ext_publish, executed',
    tool: 'ext_publish',
    args: () => ({ task_id: 'good', profile: 'buh', extension: EXT, execute: true }),
    check({ result, audit }) {
      assert.equal(result.success, true, JSON.stringify(result.steps));
      const installed = baseState(buhDir).extensions[EXT];
      assert.equal(installed.files[MODULE_PATH], `${BOM}${FIXED.replaceAll('\n', '\r\n')}`);
      assert.equal(installed.applied, true);
      assert.deepEqual(audit.map((entry) => [entry.tool, entry.status]), [['ext_publish', 'ok']]);
    },
  },
  {
    name: 'ext_publish, executed, the base is locked',
    tool: 'ext_publish',
    args: () => ({ task_id: 'good', profile: 'locked', extension: EXT, require_verified: false, execute: true }),
    check({ result, audit }) {
      assert.equal(result.status, 'ok');
      assert.equal(result.success, false);
      // Nothing was loaded, so nothing is applied.
      assert.deepEqual(Object.keys(result.steps), ['load']);
      assert.match(result.steps.load.error, /^1cv8 exited with code 1: .*монопольный/);
      assert.deepEqual(audit.map((entry) => [entry.tool, entry.status]), [['ext_publish', 'error']]);
    },
  },
];

for (const { name, tool, args, check } of CASES) {
  test(name, { skip: !canIsolate }, async () => check(await run(tool, args())));
}

test('the agent flow: a failed gate blocks publishing until the fix passes', { skip: !canIsolate }, async () => {
  const target = fileBase(work('bases', 'flow'));
  await run('set_profile', { name: 'flow', kind: 'file', file: target });
  const publish = () => run('ext_publish', { task_id: 'flow', profile: 'flow', extension: EXT, execute: true });
  const refusal = `task default/flow has no passing ext_verify for extension '${EXT}' — run ext_verify first, `
    + 'or pass require_verified=false if you are deliberately publishing unchecked sources';

  await sync('flow', extension(BROKEN));
  const failed = await run('ext_verify', { task_id: 'flow', profile: 'flow', extension: EXT });
  assert.equal(failed.result.passed, false);
  assert.equal(failed.result.error_count, 1);
  const refused = await publish();
  assert.deepEqual([refused.result.status, refused.result.error, refused.audit], ['error', refusal, []]);

  const fixed = await sync('flow', [{ path: MODULE_PATH, text: FIXED }]);
  assert.equal(fixed.files[0].action, 'written');
  const passed = await run('ext_verify', { task_id: 'flow', profile: 'flow', extension: EXT, fresh: false });
  assert.equal(passed.result.passed, true, JSON.stringify(passed.result));
  // The second round reused the scratch copy the first one made.
  assert.deepEqual(passed.result.steps.scratch, { reused: scratchOf('flow', 'flow') });

  const published = await publish();
  assert.equal(published.result.success, true, JSON.stringify(published.result.steps));
  const installed = baseState(target).extensions[EXT];
  assert.equal(installed.files[MODULE_PATH], `${BOM}${FIXED.replaceAll('\n', '\r\n')}`);
  assert.equal(installed.applied, true);

  // A later dry run of the gate withdraws the pass.
  const dry = await run('ext_verify', { task_id: 'flow', profile: 'flow', extension: EXT, execute: false });
  assert.equal(dry.result.passed, null);
  const again = await publish();
  assert.equal(again.result.error, refusal);
});

test('ext_sync: the payload limit', { skip: !canIsolate }, async () => {
  const limit = 2097152;
  const accepted = await sync('big', [{ path: 'big.bin', text: 'x'.repeat(limit) }]);
  assert.deepEqual(accepted.files.map((file) => [file.path, file.bytes]), [['big.bin', limit]]);

  const cases = [
    ['one byte over', 'over', [{ path: 'a.bin', text: 'x'.repeat(limit - 4) }, { path: 'b.bin', content_b64: 'QUJD' },
      { path: 'c.bin', text: 'y' }], limit + 1],
    ['1,100,000 Cyrillic letters', 'cyrillic', [{ path: 'ru.txt', text: 'ж'.repeat(1_100_000) }], 2_200_000],
  ];
  for (const [label, task, files, total] of cases) {
    const { result, audit } = await run('ext_sync', { task_id: task, files });
    assert.equal(result.error, `payload is ${total} bytes, over the 2097152-byte limit for one call — send the files `
      + 'in several calls (the sandbox keeps what arrived)', label);
    // The tree is there, and nothing of the call in it.
    for (const dir of ['ext', 'overlay', '_logs']) assert.deepEqual(readdirSync(path.join(taskRoot(task), dir)), [], label);
    assert.deepEqual(audit, [], label);
  }
});

test('ext_sync: refused entries do not stop the others', { skip: !canIsolate }, async () => {
  const { result, audit } = await run('ext_sync', {
    task_id: 'mixed',
    files: [
      { path: 'good.bsl', text: 'Процедура А()\nКонецПроцедуры\n' },
      { path: '../x.bsl', text: 'escape' },
      'just text',
      { text: 'no path' },
      { path: 'both.bsl', text: 'a', content_b64: 'QQ==' },
      { path: 'none.bsl' },
      { path: 'number.bsl', text: 42 },
      { path: 'bad64.bin', content_b64: 'QQ==\n' },
    ],
  });
  assert.equal(result.status, 'ok');
  assert.equal(result.accepted, 1);
  assert.deepEqual(result.files.map((file) => file.path), ['good.bsl']);
  assert.deepEqual(result.rejected.slice(0, 6), [
    "'..' not allowed in path: '../x.bsl'",
    'entry 3: text is no file (need a mapping with path and text or content_b64)',
    'entry 4: no path (need a mapping with path and text or content_b64)',
    'both.bsl: give either text or content_b64, not both',
    'none.bsl: no content (need text or content_b64)',
    'number.bsl: text must be text, got a number',
  ]);
  assert.match(result.rejected[6], /^bad64\.bin: content_b64 is not valid base64 \(/);
  assert.deepEqual(readdirSync(path.join(taskRoot('mixed'), 'ext')), ['good.bsl']);
  assert.ok(!existsSync(path.join(taskRoot('mixed'), 'x.bsl')));
  assert.equal(audit.length, 1);
  assert.deepEqual([audit[0].status, audit[0].args], ['error',
    { identity: 'default', task_id: 'mixed', area: 'ext', files: 1, removed: 0 }]);
  assert.equal(audit[0].detail, result.rejected.join('; '));

  const empty = await run('ext_sync', { task_id: 'mixed', files: [] });
  assert.equal(empty.result.error, 'no files given');
  const area = await run('ext_sync', { task_id: 'mixed', files: extension(FIXED), area: '_work' });
  assert.equal(area.result.error, "unknown area '_work' (expected 'ext' or 'overlay')");
});

test('ext_sync: mirror mode, digests and the overlay area', { skip: !canIsolate }, async () => {
  const lf = 'Процедура А()\nКонецПроцедуры\n';
  const stored = `${BOM}${lf.replaceAll('\n', '\r\n')}`;
  await sync('mirror', [{ path: 'old/stale.bsl', text: 'x' }], { area: 'overlay' });
  const files = [
    { path: 'Documents/Заказ/Ext/ObjectModule.bsl', text: lf, sha1: sha1(lf) },
    { path: 'Catalogs/Товары.xml', text: '<x/>', sha1: sha1(`${BOM}<x/>`).toUpperCase() },
  ];
  const first = await sync('mirror', files, { area: 'overlay', delete_missing: true });
  assert.equal(first.area, 'overlay');
  assert.equal(first.dir, path.join(taskRoot('mirror'), 'overlay'));
  assert.deepEqual(first.removed, ['old/stale.bsl']);
  // Normalised on the way in, so the sender's digest of its LF text differs.
  assert.deepEqual(first.files[0], { path: files[0].path, sha1: sha1(stored), bytes: Buffer.byteLength(stored),
    action: 'written', fixed: ['line endings normalised', 'BOM added'], sha1_claimed: sha1(lf),
    note: 'sha1 differs — the stored file was normalised or altered in transit' });
  // A digest of the stored bytes matches, whatever the letter case.
  assert.deepEqual(Object.keys(first.files[1]), ['path', 'sha1', 'bytes', 'action', 'fixed']);

  const second = await sync('mirror', files, { area: 'overlay', delete_missing: true });
  assert.deepEqual(second.files.map((file) => file.action), ['unchanged', 'unchanged']);
  assert.equal(second.removed, undefined);
  assert.deepEqual(readdirSync(path.join(taskRoot('mirror'), 'overlay')).sort(), ['Catalogs', 'Documents']);
});

test('ext_pull reads back what the agent wrote', { skip: !canIsolate }, async () => {
  const lf = 'Процедура А()\r\n\tСообщить("CR\rLF");\nКонецПроцедуры\n';
  await sync('pull', [{ path: 'Module.bsl', text: lf }, { path: 'data.bin', content_b64: Buffer.from([0, 1, 2]).toString('base64') }]);
  const onDisk = readFileSync(path.join(taskRoot('pull'), 'ext', 'Module.bsl'), 'utf8');
  assert.ok(onDisk.startsWith(BOM) && onDisk.includes('\r\n'));

  const listed = (await run('ext_pull', { task_id: 'pull' })).result;
  assert.deepEqual(Object.keys(listed), ['status', 'task', 'area', 'dir', 'count', 'files']);
  assert.equal(listed.count, 2);
  assert.deepEqual(listed.files.map((file) => Object.keys(file)), [['path', 'sha1', 'bytes'], ['path', 'sha1', 'bytes']]);

  const { result } = await run('ext_pull', { task_id: 'pull', include_text: true });
  const byPath = Object.fromEntries(result.files.map((file) => [file.path, file]));
  assert.equal(byPath['Module.bsl'].text, 'Процедура А()\n\tСообщить("CR\nLF");\nКонецПроцедуры\n');
  assert.equal(byPath['data.bin'].text, undefined);

  const refusals = [
    [{ task_id: 'never' }, 'task default/never has no ext area yet'],
    [{ task_id: 'pull', area: 'overlay', identity: 'Другой' }, 'task anonymous/pull has no overlay area yet'],
    [{ task_id: 'pull', area: '_logs' }, "unknown area '_logs' (expected 'ext' or 'overlay')"],
  ];
  for (const [args, message] of refusals) assert.equal((await run('ext_pull', args)).result.error, message);
  assert.ok(!existsSync(taskRoot('never')));
});

test('list_tasks', { skip: !canIsolate }, async () => {
  const tasksDir = path.join(host.stackRoot, 'data', 'tasks');
  assert.deepEqual(emptyListing, { status: 'ok', count: 0, tasks_dir: tasksDir, tasks: [] });
  await sync('ru-task', [{ path: 'a.bsl', text: 'x' }, { path: 'b/c.bsl', text: 'y' }], { identity: 'Агент' });
  await sync('ru-task', [{ path: 'o.xml', text: '<o/>' }], { identity: 'Агент', area: 'overlay' });

  // An identity without Latin letters or digits is kept as "anonymous".
  const { result } = await run('list_tasks', { identity: 'Оператор' });
  assert.deepEqual(result, { status: 'ok', count: 1, tasks_dir: tasksDir,
    tasks: [{ identity: 'anonymous', task_id: 'ru-task', ext_files: 2, overlay_files: 1 }] });

  // Every identity in name order, every task of each in name order.
  const all = (await run('list_tasks', {})).result;
  assert.equal(all.count, all.tasks.length);
  assert.deepEqual(all.tasks[0], result.tasks[0]);
  const rest = all.tasks.slice(1);
  assert.ok(rest.every((task) => task.identity === 'default'));
  const names = rest.map((task) => task.task_id);
  assert.deepEqual(names, [...names].sort());
  assert.ok(names.includes('good') && names.includes('mixed'));
  assert.deepEqual((await run('list_tasks', { identity: 'nobody' })).result.tasks, []);
});

test('ext_verify refuses what it must not load into', { skip: !canIsolate }, async () => {
  await sync('cs', extension(FIXED));
  const refusals = [
    [{ task_id: 'cs', profile: 'trade', extension: EXT },
      "profile 'trade' (kind='server') cannot be copied cheaply the way a file base can, and it carries no test_copy_of "
      + 'stamp, so this tool cannot tell it from a production base — while verifying loads the extension into whatever '
      + 'base it is given. Either make a copy with prepare_test_copy (it stamps the profile it registers, and verifying '
      + 'against it then needs no flags), or, if this profile IS a copy made earlier, pass in_place=true to say so.'],
    [{ task_id: 'cs', profile: 'trade', extension: EXT, in_place: true },
      "refusing to load into 'trade' in place: profile(s) trade-copy record it as the base they were copied "
      + 'from, which makes this the original. Verify against the copy instead.'],
    [{ task_id: 'nothing', profile: 'buh', extension: EXT },
      `no Configuration.xml in ${path.join(taskRoot('nothing'), 'ext')} — the extension is not assembled. Send its `
      + 'sources with ext_sync first.'],
    [{ task_id: 'cs', profile: 'buh', extension: 'Ext" /Out "x' }, /^extension must not contain a double quote/],
    [{ task_id: 'cs', profile: 'nobody', extension: EXT }, "no such profile: 'nobody'"],
  ];
  const wrong = [];
  for (const [args, message] of refusals) {
    const { result, audit } = await run('ext_verify', args);
    const expected = typeof message === 'string' ? result.error === message : message.test(result.error ?? '');
    if (result.status !== 'error' || !expected || audit.length) wrong.push(`${JSON.stringify(args)} -> ${result.error}`);
  }
  assert.deepEqual(wrong, []);

  // A working base stamped as a copy still needs its owner's word to run in place.
  const guarded = await run('ext_verify', { task_id: 'cs', profile: 'prod-copy', extension: EXT });
  assert.equal(guarded.result.status, 'error');
  assert.equal(guarded.result.ran, 'no');
  assert.deepEqual(guarded.audit.map((entry) => [entry.tool, entry.status]), [['ext_verify', 'refused']]);
});

test('ext_verify loads a stamped server copy in place', { skip: !canIsolate }, async () => {
  const { result, audit } = await run('ext_verify', { task_id: 'cs', profile: 'trade-copy', extension: EXT });
  assert.equal(result.mode, 'in-place');
  assert.equal(result.passed, true, JSON.stringify(result.steps));
  assert.deepEqual(result.steps.target, { mode: 'in-place', profile: 'trade-copy', test_copy_of: 'trade',
    note: 'the extension is loaded into this base, not into a copy' });
  assert.match(result.steps.load.command, / DESIGNER \/S app01\/trade_copy \/NАдмин \/P\*\*\* /);
  assert.equal(result.scratch, undefined);
  assert.ok(baseState(work('servers', 'app01', 'trade_copy')).extensions[EXT]);
  assert.deepEqual(audit.map((entry) => [entry.tool, entry.args.mode]), [['ext_verify', 'in-place']]);
});

test('a scratch copy is reused only for the profile it was made from', { skip: !canIsolate }, async () => {
  const scratch = scratchOf('config', 'good');
  const verify = (profile) => run('ext_verify', { task_id: 'good', profile, extension: EXT, fresh: false });

  const first = await verify('Бухгалтерия');
  assert.equal(first.result.steps.scratch.success, true);
  assert.equal(first.result.scratch, scratch);
  assert.equal(baseState(scratch).data.marker, 'base-a');

  // Same directory, other profile: its own base is copied in.
  const other = await verify('Зарплата');
  assert.equal(other.result.passed, true);
  assert.equal(other.result.steps.scratch.success, true);
  assert.equal(other.result.steps.scratch.note, `not reused: the scratch copy in ${scratch} was made from profile `
    + "'Бухгалтерия', not 'Зарплата' (names without Latin letters or digits share one scratch directory) — copied afresh");
  assert.equal(baseState(scratch).data.marker, 'base-b');

  const reused = await verify('Зарплата');
  assert.deepEqual(reused.result.steps.scratch, { reused: scratch });

  // Without keep_scratch the copy goes when the check is done.
  const dropped = await run('ext_verify', { task_id: 'good', profile: 'Зарплата', extension: EXT, fresh: false,
    keep_scratch: false });
  assert.equal(dropped.result.steps.scratch_removed, true);
  assert.ok(!existsSync(scratch));
});

test('a failed load is classified and keeps the scratch copy', { skip: !canIsolate }, async () => {
  await sync('badxml', [{ path: 'Configuration.xml', text: 'not xml at all' }, { path: MODULE_PATH, text: FIXED }]);
  const { result, audit } = await run('ext_verify', { task_id: 'badxml', profile: 'buh', extension: EXT,
    keep_scratch: false });
  assert.deepEqual(Object.keys(result), ['status', 'task', 'profile', 'platform', 'extension', 'mode', 'passed',
    'reason', 'failure_kind', 'steps', 'log']);
  assert.equal(result.passed, false);
  assert.equal(result.failure_kind, 'source');
  assert.equal(result.reason, 'загрузка расширения не прошла (exit=1) — это ошибка в XML, а не в коде модулей');
  assert.match(result.log, /Ошибка разбора XML в файле Configuration\.xml/);
  assert.deepEqual(Object.keys(result.steps), ['scratch', 'load']);
  assert.ok(existsSync(path.join(scratchOf('buh', 'badxml'), '1Cv8.1CD')));
  const entry = audit.at(-1);
  assert.deepEqual([entry.tool, entry.status, entry.detail], ['ext_verify', 'error', 'load failed: source']);
  assert.equal(entry.args.execute, undefined);
});

test('publishing is gated per extension and can be done unchecked on purpose', { skip: !canIsolate }, async () => {
  await sync('two', extension(FIXED));
  const verified = await run('ext_verify', { task_id: 'two', profile: 'buh', extension: 'ExtA' });
  assert.equal(verified.result.passed, true);
  const other = await run('ext_publish', { task_id: 'two', profile: 'buh', extension: 'ExtB', execute: true });
  assert.match(other.result.error, /^task default\/two has no passing ext_verify for extension 'ExtB'/);
  const same = await run('ext_publish', { task_id: 'two', profile: 'buh', extension: 'ExtA' });
  assert.equal(same.result.status, 'ok');

  await sync('unchecked', extension(BROKEN));
  const unchecked = await run('ext_publish', { task_id: 'unchecked', profile: 'flow', extension: 'Unchecked',
    require_verified: false, execute: true });
  assert.equal(unchecked.result.success, true, JSON.stringify(unchecked.result.steps));
  assert.equal(baseState(work('bases', 'flow')).extensions.Unchecked.applied, true);

  const missing = await run('ext_publish', { task_id: 'nothing', profile: 'buh', extension: EXT, require_verified: false });
  assert.equal(missing.result.error, `no Configuration.xml in ${path.join(taskRoot('nothing'), 'ext')} — nothing to publish`);
});

test('a pass covers only the sources it verified', { skip: !canIsolate }, async () => {
  const target = fileBase(work('bases', 'bound'));
  await run('set_profile', { name: 'bound', kind: 'file', file: target });
  const publish = () => run('ext_publish', { task_id: 'bound', profile: 'bound', extension: EXT, execute: true });
  await sync('bound', extension(FIXED));
  const passed = await run('ext_verify', { task_id: 'bound', profile: 'bound', extension: EXT });
  assert.equal(passed.result.passed, true, JSON.stringify(passed.result));
  const entry = passed.audit.at(-1);
  assert.match(entry.digests.sources, /^[0-9a-f]{64}$/);
  assert.match(entry.digests.gate, /^[0-9a-f]{32}$/);

  // Changed after the pass (a file replaced, one added, one renamed): nothing of it is published.
  const changes = [
    [{ path: 'Configuration.xml', text: CONFIGURATION }, { path: MODULE_PATH, text: BROKEN }],
    [...extension(FIXED), { path: 'CommonModules/Модуль2/Ext/Module.bsl', text: BROKEN }],
    [{ path: 'Configuration.xml', text: CONFIGURATION }, { path: 'CommonModules/Модуль3/Ext/Module.bsl', text: FIXED }],
  ];
  for (const files of changes) {
    await sync('bound', files, { delete_missing: true });
    const refused = await publish();
    assert.deepEqual([refused.result.status, refused.result.error, refused.audit], ['error',
      `the sources changed since the verification at ${entry.ts}; verify again`, []]);
    assert.equal(baseState(target).extensions, undefined);
  }

  // The verified sources again: the same listing, and the pass holds.
  await sync('bound', extension(FIXED), { delete_missing: true });
  const published = await publish();
  assert.equal(published.result.success, true, JSON.stringify(published.result));

  // A pass recorded before digests were kept asks for a new verification.
  await sync('legacy', extension(FIXED));
  const line = JSON.stringify({ ts: '2026-01-01T00:00:00+00:00', tool: 'ext_verify', status: 'ok', args: {
    identity: 'default', task_id: 'legacy', profile: 'bound', extension: EXT, platform: BUILD, mode: 'scratch-copy',
    execute: true } });
  appendFileSync(path.join(host.stackRoot, 'logs', 'audit.log'), `${line}\n`);
  const legacy = await run('ext_publish', { task_id: 'legacy', profile: 'bound', extension: EXT });
  assert.equal(legacy.result.error, 'the verification at 2026-01-01T00:00:00+00:00 recorded no digest of the sources it '
    + 'checked; verify again');
});

test('a masked name in the audit log opens the gate for no other name', { skip: !canIsolate }, async () => {
  // An extension whose name holds a stored password is recorded masked.
  const secretName = `Ext${PASSWORDS[0]}`;
  const maskedName = 'Ext***masked***';
  await sync('masked', extension(FIXED));
  const verified = await run('ext_verify', { task_id: 'masked', profile: 'buh', extension: secretName });
  assert.equal(verified.result.passed, true, JSON.stringify(verified.result));
  assert.equal(verified.audit.at(-1).args.extension, maskedName);

  const other = await run('ext_publish', { task_id: 'masked', profile: 'buh', extension: maskedName, execute: true });
  assert.deepEqual([other.result.status, other.audit], ['error', []]);
  assert.match(other.result.error, /^task default\/masked has no passing ext_verify for extension 'Ext\*\*\*masked/);
  assert.equal(baseState(buhDir).extensions?.[maskedName], undefined);
  // The name that was verified still passes.
  const same = await run('ext_publish', { task_id: 'masked', profile: 'buh', extension: secretName });
  assert.equal(same.result.status, 'ok', JSON.stringify(same.result));
});

test('ext_sync mirror mode deletes nothing when an entry was refused', { skip: !canIsolate }, async () => {
  const area = path.join(taskRoot('held'), 'ext');
  await sync('held', extension(FIXED));
  const before = readdirSync(area, { recursive: true }).sort();
  for (const files of [[{ path: '../x.bsl', text: 'x' }], [{ path: 'Configuration.xml', text: CONFIGURATION },
    { path: 'C:/evil.bsl', text: 'x' }]]) {
    const { result, audit } = await run('ext_sync', { task_id: 'held', files, delete_missing: true });
    assert.equal(result.status, 'ok');
    assert.equal(result.removed, undefined);
    assert.equal(result.rejected.length, 1);
    assert.equal(result.delete_missing, 'not applied: 1 of the entries was refused, so no file of the area was '
      + 'deleted — send the full list again once every entry is accepted');
    assert.deepEqual(readdirSync(area, { recursive: true }).sort(), before);
    assert.deepEqual([audit[0].status, audit[0].args.removed], ['error', 0]);
  }
});

test('a task tree that links out of the sandbox is not followed', { skip: !canIsolate }, async () => {
  const tasksDir = path.join(host.stackRoot, 'data', 'tasks');
  const outside = work('outside');
  const outsideFiles = { 'Configuration.xml': CONFIGURATION, 'keep.txt': 'host file\n' };
  const layOut = (dir) => {
    for (const [name, text] of Object.entries(outsideFiles)) {
      mkdirSync(dir, { recursive: true });
      writeFileSync(path.join(dir, name), text);
    }
  };
  // An identity, a task and an area, each a link to a directory outside.
  layOut(path.join(outside, 'identity', 'task', 'ext'));
  layOut(path.join(outside, 'task', 'ext'));
  layOut(path.join(outside, 'area'));
  mkdirSync(taskRoot('area-link'), { recursive: true });
  symlinkSync(path.join(outside, 'identity'), path.join(tasksDir, 'linked'));
  symlinkSync(path.join(outside, 'task'), taskRoot('task-link'));
  symlinkSync(path.join(outside, 'area'), path.join(taskRoot('area-link'), 'ext'));
  const snapshot = () => Object.fromEntries(readdirSync(outside, { recursive: true }).sort()
    .map((name) => [name, statSync(path.join(outside, name)).isFile() ? readFileSync(path.join(outside, name), 'utf8') : '']));
  const before = snapshot();

  const cases = [
    [{ task_id: 'task', identity: 'linked' }, path.join(tasksDir, 'linked'), 'linked/task'],
    [{ task_id: 'task-link' }, taskRoot('task-link'), 'default/task-link'],
    [{ task_id: 'area-link' }, path.join(taskRoot('area-link'), 'ext'), 'default/area-link'],
  ];
  const wrong = [];
  for (const [task, shown, name] of cases) {
    const message = `task ${name}: ${shown} resolves outside the tasks directory ${tasksDir} — a link that leads out `
      + 'of the sandbox is not followed';
    const calls = [
      ['ext_pull', { ...task, include_text: true }],
      ['ext_sync', { ...task, files: [{ path: 'new.bsl', text: 'x' }], delete_missing: true }],
      ['ext_verify', { ...task, profile: 'buh', extension: EXT }],
      ['ext_publish', { ...task, profile: 'buh', extension: EXT, require_verified: false, execute: true }],
    ];
    for (const [tool, args] of calls) {
      const { result } = await run(tool, args);
      if (result.status !== 'error' || result.error !== message) wrong.push(`${tool} ${name}: ${result.error ?? result.status}`);
    }
  }
  assert.deepEqual(wrong, []);
  assert.deepEqual(snapshot(), before);
  const listed = (await run('list_tasks', {})).result.tasks.find((task) => task.task_id === 'area-link');
  assert.equal(listed.ext_files, 0);
});

// Runs `tool` with the held designer, uploads `files` while its load waits
// at the start, then lets the load go on.
async function uploadDuringLoad(tool, args, task, files) {
  writeFileSync(path.join(holdDir, 'armed'), '');
  const running = session.callRaw(tool, { ...args, platform_version: HELD_BUILD });
  for (let i = 0; i < 600 && !existsSync(path.join(holdDir, 'started')); i++) {
    await new Promise((resolve) => { setTimeout(resolve, 50); });
  }
  assert.ok(existsSync(path.join(holdDir, 'started')), 'the load did not start');
  await sync(task, files);
  writeFileSync(path.join(holdDir, 'go'), '');
  const answer = await running;
  answers.push(answer.text);
  assert.ok(!answer.isError, answer.text);
  return answer.result;
}

test('an upload while a load starts is neither vouched for nor published', { skip: !canIsolate }, async () => {
  const target = fileBase(work('bases', 'raced'));
  await run('set_profile', { name: 'raced', kind: 'file', file: target });
  const gate = { task_id: 'raced', profile: 'raced', extension: EXT };

  // The gate checks what it copied at its start; fixing the module during
  // the load does not make the broken sources pass.
  await sync('raced', extension(BROKEN));
  const verified = await uploadDuringLoad('ext_verify', gate, 'raced', [{ path: MODULE_PATH, text: FIXED }]);
  assert.equal(verified.passed, false, JSON.stringify(verified));
  await sync('raced', extension(BROKEN));
  const broken = await run('ext_publish', { ...gate, execute: true });
  assert.match(broken.result.error, /^task default\/raced has no passing ext_verify/);

  // Publishing loads what it compared; breaking the module during the load
  // publishes the verified sources.
  await sync('raced', extension(FIXED));
  assert.equal((await run('ext_verify', gate)).result.passed, true);
  const published = await uploadDuringLoad('ext_publish', { ...gate, execute: true }, 'raced',
    [{ path: MODULE_PATH, text: BROKEN }]);
  assert.equal(published.success, true, JSON.stringify(published));
  assert.equal(baseState(target).extensions[EXT].files[MODULE_PATH], `${BOM}${FIXED.replaceAll('\n', '\r\n')}`);
  assert.deepEqual(readdirSync(taskRoot('raced')).sort(), ['_logs', 'ext', 'overlay']);
});

test('no password reaches an answer or the audit log', { skip: !canIsolate }, () => {
  const audit = readFileSync(path.join(host.stackRoot, 'logs', 'audit.log'), 'utf8');
  for (const password of PASSWORDS) {
    assert.ok(!answers.some((text) => text.includes(password)), password);
    assert.ok(!audit.includes(password), password);
  }
});
