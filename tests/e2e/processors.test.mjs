// The external processor tools through the official client against the 1cv8
// double: a processor and a report taken apart and put back together, each
// tool dry, executed with success and with a failure (one table), the
// production guard, and sources taken from a task sandbox's ext area, whose
// agent-supplied paths stay inside it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, readdirSync, symlinkSync, writeFileSync } from 'node:fs';
import path from 'node:path';

import { STAMP, designerCommand, escapeRegExp as escape, recordingCalls } from './designer_calls.mjs';
import { BUILD, canIsolate, fileBase, makeHost, startOnHost } from './host.mjs';

const USER = 'Администратор';
const PASSWORD = 'epf secret 3';
const NOTE = 'Assembly is not a code check — run check_modules separately.';

let host;
let session;
let bases;
let files;
const answers = [];

const work = (...parts) => path.join(host.work, ...parts);
const extensions = (...parts) => path.join(host.stackRoot, 'data', 'extensions', ...parts);
const ext = (identity, task, ...parts) => path.join(host.stackRoot, 'data', 'tasks', identity, task, 'ext', ...parts);

// The files of a processor (or, with `report`, a report) named `name`.
function sources(name, { report = false } = {}) {
  const element = report ? 'ExternalReport' : 'ExternalDataProcessor';
  return {
    [`${name}.xml`]: `\uFEFF<?xml version="1.0" encoding="UTF-8"?>\r\n<MetaDataObject><${element} uuid="1"><Name>${name}</Name></${element}></MetaDataObject>\r\n`,
    [`${name}/Ext/ObjectModule.bsl`]: `\uFEFFПроцедура Сделать() Экспорт\r\nКонецПроцедуры // ${name}\r\n`,
  };
}

function writeTree(dir, tree) {
  for (const [relative, text] of Object.entries(tree)) {
    mkdirSync(path.dirname(path.join(dir, relative)), { recursive: true });
    writeFileSync(path.join(dir, relative), text);
  }
  return dir;
}

function processorFile(file, name, { report = false } = {}) {
  writeFileSync(file, JSON.stringify({
    format: 'fake-1cv8-epf', name, kind: report ? 'ExternalReport' : 'ExternalDataProcessor',
    files: sources(name, { report }),
  }));
  return file;
}

before(async () => {
  if (!canIsolate) return;
  host = makeHost();
  const users = [{ name: USER, password: PASSWORD }];
  bases = { trade: fileBase(work('trade'), { users }), broken: fileBase(work('broken'), { users }), prod: fileBase(work('prod'), { users }) };
  writeFileSync(path.join(bases.broken, 'fake-fail'), 'locked\n');
  mkdirSync(work('in'), { recursive: true });
  files = {
    epf: processorFile(work('in', 'Сверка.epf'), 'Сверка'),
    erf: processorFile(work('in', 'Продажи.erf'), 'Продажи', { report: true }),
    // A processor's sources on the host, with a stray XML beside its root.
    src: writeTree(work('src'), { ...sources('Загрузка'), 'notes.xml': '<notes/>' }),
  };

  session = await startOnHost(host);
  for (const [name, dir] of Object.entries(bases)) {
    const fields = { name, kind: 'file', file: dir, ib_user: USER, ib_password: PASSWORD };
    if (name === 'prod') fields.production = true;
    const stored = await session.call('set_profile', fields);
    assert.equal(stored.status, 'ok', JSON.stringify(stored));
  }
});

after(async () => { await session?.close(); });

const { call, audited } = recordingCalls(() => session, answers);
const commandPattern = (profile, op, batch) => designerCommand(host, { base: bases[profile], user: USER }, op, batch);

const built = (file) => JSON.parse(readFileSync(file, 'utf8'));

test('a processor and a report go round: dumped to sources, built back to the same files', { skip: !canIsolate }, async () => {
  for (const [file, name, suffix, kind] of [[files.epf, 'Сверка', '.epf', 'ExternalDataProcessor'],
    [files.erf, 'Продажи', '.erf', 'ExternalReport']]) {
    const dump = await call('dump_external_processor', { profile: 'trade', source: file });
    assert.equal(dump.success, true, JSON.stringify(dump));
    // The default directory keeps the Cyrillic name.
    assert.equal(dump.dest_dir, extensions(`${name}-src`));
    assert.deepEqual(dump.files, [`${name}.xml`, `${name}/Ext/ObjectModule.bsl`]);

    const build = await call('build_external_processor', { profile: 'trade', source_dir: dump.dest_dir, execute: true });
    assert.equal(build.success, true, JSON.stringify(build));
    assert.equal(build.root, extensions(`${name}-src`, `${name}.xml`));
    assert.match(build.dest, new RegExp(`^${escape(extensions(name))}-${STAMP}${escape(suffix)}$`));
    const result = built(build.dest);
    assert.equal(result.kind, kind);
    assert.deepEqual(result.files, sources(name, { report: kind === 'ExternalReport' }));
  }
});

// Each tool's arguments, its batch, its own keys and what a success left.
const CASES = [
  {
    tool: 'dump_external_processor',
    args: () => ({ source: files.epf, dest_dir: work('out', 'dumped') }),
    batch: () => ['/DumpExternalDataProcessorOrReportToFiles', work('out', 'dumped'), files.epf],
    own: () => ({ source: files.epf, dest_dir: work('out', 'dumped') }),
    artifact: () => work('out', 'dumped'),
    successKeys: ['files'],
    succeeded: (result) => assert.deepEqual(result.files, ['Сверка.xml', 'Сверка/Ext/ObjectModule.bsl']),
  },
  {
    tool: 'build_external_processor',
    args: () => ({ source_dir: files.src, dest: work('out', 'Загрузка.epf') }),
    batch: () => ['/LoadExternalDataProcessorOrReportFromFiles', path.join(files.src, 'Загрузка.xml'), work('out', 'Загрузка.epf')],
    own: () => ({ source_dir: files.src, root: path.join(files.src, 'Загрузка.xml'), dest: work('out', 'Загрузка.epf'), task_id: null, note: NOTE }),
    artifact: () => work('out', 'Загрузка.epf'),
    successKeys: [],
    succeeded: () => assert.deepEqual(Object.keys(built(work('out', 'Загрузка.epf')).files),
      ['Загрузка.xml', 'Загрузка/Ext/ObjectModule.bsl']),
  },
];

const MODES = [
  { mode: 'dry run', profile: 'trade', execute: false },
  { mode: 'success', profile: 'trade', execute: true },
  { mode: 'failure', profile: 'broken', execute: true },
];

for (const c of CASES) {
  for (const { mode, profile, execute } of MODES) {
    test(`${c.tool}: ${mode}`, { skip: !canIsolate }, async () => {
      const { result, entries } = await audited(c.tool, { profile, ...c.args(), execute });
      assert.equal(result.status, 'ok', JSON.stringify(result));
      const own = c.own();
      const command = { 'dry run': ['executed', 'command', 'dry_run'],
        success: ['executed', 'command', 'returncode', 'success', 'artifact', 'log', ...c.successKeys],
        failure: ['executed', 'command', 'returncode', 'success', 'artifact', 'log', 'error'] }[mode];
      assert.deepEqual(Object.keys(result), ['status', 'profile', 'platform', ...Object.keys(own), ...command]);
      assert.deepEqual([result.profile, result.platform], [profile, BUILD]);
      for (const [key, expected] of Object.entries(own)) assert.deepEqual(result[key], expected, key);
      assert.match(result.command, commandPattern(profile, c.tool, c.batch()));
      assert.deepEqual(entries, [{
        tool: c.tool,
        status: mode === 'failure' ? 'error' : 'ok',
        args: { execute, platform: BUILD, batch: c.batch() },
        ...(mode === 'dry run' ? { detail: 'dry-run' } : {}),
      }]);
      if (mode === 'dry run') {
        assert.ok(!existsSync(c.artifact()), 'a dry run creates nothing');
      } else if (mode === 'failure') {
        assert.equal(result.success, false);
        assert.match(result.error, /^1cv8 exited with code 1: Ошибка установки монопольного режима/);
      } else {
        assert.equal(result.success, true, JSON.stringify(result));
        assert.equal(result.artifact, c.artifact());
        c.succeeded(result);
      }
    });
  }
}

test('build_external_processor on a production profile: a dry run proceeds, execute needs confirmation', { skip: !canIsolate }, async () => {
  const args = { profile: 'prod', source_dir: files.src, dest: work('prod-out', 'out.epf') };
  const dry = await call('build_external_processor', args);
  assert.equal(dry.status, 'ok');
  assert.deepEqual(Object.keys(dry).slice(-2), ['production', 'confirm_production_required']);
  assert.deepEqual([dry.production, dry.confirm_production_required], [true, true]);

  const { result: refused, entries } = await audited('build_external_processor', { ...args, execute: true });
  assert.deepEqual(Object.keys(refused), ['status', 'error', 'reason', 'profile', 'tool', 'production',
    'confirm_production_required']);
  assert.ok(refused.error.startsWith("profile 'prod' is marked production: true - build_external_processor with execute=true"));
  assert.deepEqual(entries.map(({ tool, status }) => [tool, status]), [['build_external_processor', 'refused']]);
  assert.ok(!existsSync(work('prod-out', 'out.epf')));

  const confirmed = await call('build_external_processor', { ...args, execute: true, confirm_production: true });
  assert.equal(confirmed.success, true, JSON.stringify(confirmed));
  assert.equal(confirmed.production_confirmed, true);
  assert.ok(existsSync(work('prod-out', 'out.epf')));
});

test('build_external_processor takes a task ext area, placing a relative dest inside it', { skip: !canIsolate }, async () => {
  writeTree(ext('agent-1', 't1'), { ...sources('Обработка'), ...sources('Тест') });
  const task = { profile: 'trade', identity: 'Agent 1', task_id: 't1' };

  // Two processors in the area: the root must be named.
  const ambiguous = await call('build_external_processor', task);
  assert.deepEqual(ambiguous, { status: 'error',
    error: 'several root candidates, name one with source_dir=<file>: Обработка.xml, Тест.xml' });

  const result = await call('build_external_processor',
    { ...task, root: 'Обработка.xml', dest: 'out/built.epf', execute: true });
  assert.equal(result.success, true, JSON.stringify(result));
  assert.equal(result.source_dir, ext('agent-1', 't1', 'Обработка.xml'));
  assert.equal(result.root, ext('agent-1', 't1', 'Обработка.xml'));
  assert.equal(result.dest, ext('agent-1', 't1', 'out', 'built.epf'));
  assert.equal(result.task_id, 't1');
  assert.deepEqual(Object.keys(built(result.dest).files), ['Обработка.xml', 'Обработка/Ext/ObjectModule.bsl']);

  // A ".." is refused even where it would come back inside; "./" is cleaned
  // away, and an upper-case .ERF is a target like any other.
  const back = await call('build_external_processor', { ...task, root: 'Тест/..//Тест.xml', dest: 'OUT/R.ERF' });
  assert.equal(back.error, "root: '..' not allowed in path: 'Тест/..//Тест.xml'");
  const upper = await call('build_external_processor', { ...task, root: './Тест.xml', dest: 'OUT/R.ERF' });
  assert.equal(upper.status, 'ok', JSON.stringify(upper));
  assert.equal(upper.dest, ext('agent-1', 't1', 'OUT', 'R.ERF'));
});

test('build_external_processor refuses what cannot be built before anything runs', { skip: !canIsolate }, async () => {
  mkdirSync(ext('default', 'empty'), { recursive: true });
  mkdirSync(work('outside'), { recursive: true });
  symlinkSync(work('outside'), ext('agent-1', 't1', 'link'));
  const task = { profile: 'trade', identity: 'Agent 1', task_id: 't1', root: 'Обработка.xml' };
  const cases = [
    [{ profile: 'trade' }, 'give either source_dir or task_id'],
    [{ profile: 'trade', task_id: 'empty', execute: true }, 'task default/empty has no files in its ext area'],
    [{ profile: 'trade', task_id: 'Нет такой' }, 'task default/task has no files in its ext area'],
    [{ profile: 'trade', source_dir: work('nowhere') }, `source not found: ${work('nowhere')}`],
    [{ profile: 'trade', source_dir: files.src, root: 'Нет.xml' }, `root not found: ${path.join(files.src, 'Нет.xml')}`],
    [{ profile: 'trade', source_dir: files.src, dest: work('out', 'x.zip') }, 'dest must end in .epf (data processor) or .erf (report)'],
    [{ profile: 'trade', source_dir: path.join(files.src, 'Загрузка') },
      `no root .xml at the top of ${path.join(files.src, 'Загрузка')} — an external processor dump is <Name>.xml next to a <Name>/ directory`],
    [{ ...task, dest: '../stolen.epf', execute: true }, "dest: '..' not allowed in path: '../stolen.epf'"],
    [{ ...task, dest: 'C:/x.epf', execute: true }, "dest: drive-qualified path not allowed: 'C:/x.epf'"],
    [{ ...task, dest: 'link/x.epf', execute: true }, "dest: path escapes the sandbox: 'link/x.epf'"],
    [{ ...task, root: '../../t2/ext/A.xml' }, "root: '..' not allowed in path: '../../t2/ext/A.xml'"],
    [{ ...task, root: 'link' }, "root: path escapes the sandbox: 'link'"],
    [{ profile: 'trade', source_dir: files.src, dest: `${work('out')}"x.epf` }, /^dest must not contain a double quote/],
  ];
  for (const [args, expected] of cases) {
    const { result, entries } = await audited('build_external_processor', args);
    assert.equal(result.status, 'error', JSON.stringify(args));
    if (typeof expected === 'string') assert.equal(result.error, expected);
    else assert.match(result.error, expected);
    assert.deepEqual(entries, [], JSON.stringify(args));
  }
  assert.deepEqual(readdirSync(work('outside')), []);
  assert.ok(!existsSync(path.join(host.stackRoot, 'data', 'tasks', 'agent-1', 'stolen.epf')));

  const missing = await call('dump_external_processor', { profile: 'trade', source: work('in', 'Нет.epf') });
  assert.deepEqual(missing, { status: 'error', error: `source not found: ${work('in', 'Нет.epf')}` });
});

test('a stray XML beside the root is passed over; a report root makes the default target an .erf', { skip: !canIsolate }, async () => {
  const processor = await call('build_external_processor', { profile: 'trade', source_dir: files.src });
  assert.equal(processor.root, path.join(files.src, 'Загрузка.xml'));
  assert.match(processor.dest, new RegExp(`^${escape(extensions('Загрузка'))}-${STAMP}\\.epf$`));

  const reportDir = writeTree(work('report-src'), sources('Остатки', { report: true }));
  const report = await call('build_external_processor', { profile: 'trade', source_dir: path.join(reportDir, 'Остатки.xml') });
  assert.equal(report.root, path.join(reportDir, 'Остатки.xml'));
  assert.match(report.dest, new RegExp(`^${escape(extensions('Остатки'))}-${STAMP}\\.erf$`));
});

test('the processor tools come nineteenth and twentieth; the password appears nowhere', { skip: !canIsolate }, async () => {
  const { tools } = await session.client.listTools();
  assert.deepEqual(tools.slice(18, 20).map((tool) => tool.name), ['dump_external_processor', 'build_external_processor']);
  const logs = path.join(host.stackRoot, 'logs');
  const texts = [...answers, ...readdirSync(logs).map((name) => readFileSync(path.join(logs, name), 'utf8'))];
  for (const text of texts) assert.ok(!text.includes(PASSWORD), text.slice(0, 200));
  assert.ok(answers.some((text) => text.includes('/P***')));
});
