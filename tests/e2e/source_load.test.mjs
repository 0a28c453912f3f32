// The source load and module check tools against the 1cv8 double on a
// realistic host: the plans of dry runs, executed full and partial loads
// (with and without a task's overlay) and their failures as one table, how
// object names and files become the file list, the bookkeeping-file rule,
// listing a dump's objects, the module check of the main configuration and
// of an extension, and the reference dump that no load ever writes.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { cpSync, existsSync, mkdirSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import path from 'node:path';

import { BUILD, FAKES, canIsolate, fileBase, makeHost, startOnHost } from './host.mjs';

const USER = 'Администратор';
const PASSWORD = 'Load secret 7';
const users = [{ name: USER, password: PASSWORD }];

const GOOD = 'Процедура Проверить() Экспорт\r\nКонецПроцедуры\r\n';
const BROKEN = 'Процедура Проверить() Экспорт\r\n';  // never ended: the check reports it, the load does not
const SOURCES = {
  'Configuration.xml': '<Configuration/>',
  'Ext/ManagedApplicationModule.bsl': GOOD,
  'Documents/Заказ.xml': '<Document/>',
  'Documents/Заказ/Ext/ObjectModule.bsl': GOOD,
  'Documents/Заказ/Forms/Форма.xml': '<Form/>',
  'Documents/Заказ/Forms/Форма/Ext/Form/Module.bsl': GOOD,
  'Documents/Счет.xml': '<Document/>',
  'Catalogs/Товары.xml': '<Catalog/>',
  'CommonModules/Общий.xml': '<CommonModule/>',
  'CommonModules/Общий/Ext/Module.bsl': GOOD,
};
// An object's files: its description, then its directory in path order
// (compared by component, so Форма/ comes before Форма.xml).
const ORDER_FILES = ['Documents/Заказ.xml', 'Documents/Заказ/Ext/ObjectModule.bsl',
  'Documents/Заказ/Forms/Форма/Ext/Form/Module.bsl', 'Documents/Заказ/Forms/Форма.xml'];

let host;
let session;
let bases;
let dumps;  // reference dump of each slug
let referenceHashes;  // of the trade dump, before any load
const answers = [];

const write = (file, text) => {
  mkdirSync(path.dirname(file), { recursive: true });
  writeFileSync(file, text);
};
const overlayOf = (task) => path.join(host.stackRoot, 'data', 'tasks', 'default', task, 'overlay');
const workOf = (task) => path.join(host.stackRoot, 'data', 'tasks', 'default', task, '_work');
const scratchOf = (slug) => path.join(host.stackRoot, 'data', 'work', slug);

// A dump as the platform writes it: the double's /DumpConfigToFiles of a base
// holding the sources, ConfigDumpInfo.xml included.
function dumpSources(dir) {
  const base = fileBase(path.join(host.work, 'source-base'), { config: { files: SOURCES } });
  const log = path.join(host.work, 'dump.log');
  const run = spawnSync(path.join(FAKES, '1cv8'),
    ['DESIGNER', '/F', base, '/DisableStartupDialogs', '/DumpConfigToFiles', dir, '/Out', log]);
  assert.equal(run.status, 0, readFileSync(log, 'utf8'));
  assert.ok(existsSync(path.join(dir, 'ConfigDumpInfo.xml')));
}

// Every file of a tree with the SHA-1 of its bytes.
function hashes(dir) {
  const found = {};
  const walk = (at) => {
    for (const name of readdirSync(at)) {
      const file = path.join(at, name);
      if (statSync(file).isDirectory()) walk(file);
      else found[path.relative(dir, file)] = createHash('sha1').update(readFileSync(file)).digest('hex');
    }
  };
  walk(dir);
  return found;
}

before(async () => {
  if (!canIsolate) return;
  host = makeHost();
  const configs = path.join(host.stackRoot, 'data', 'configs');
  dumps = {
    trade: path.join(configs, 'trade'),
    nodump: path.join(configs, 'nodump'),
    erp: path.join(host.work, 'dumps', 'erp'),  // registered outside the stack root
  };
  dumpSources(dumps.trade);
  // What an operator may leave in a dump: no metadata folders.
  write(path.join(dumps.trade, 'Junk', 'Лишнее.xml'), '<x/>');
  referenceHashes = hashes(dumps.trade);
  cpSync(dumps.trade, dumps.nodump, { recursive: true });
  rmSync(path.join(dumps.nodump, 'ConfigDumpInfo.xml'));
  cpSync(dumps.trade, dumps.erp, { recursive: true });
  write(path.join(host.stackRoot, 'etc', 'onec.configs.yaml'), `configs:\n  - name: erp\n    path: ${dumps.erp}\n`);

  // Tasks: a module that does not compile; a new object plus a file added
  // inside a reference object's directory; an overlay with nothing in it.
  write(path.join(overlayOf('broken'), 'Documents/Заказ/Ext/ObjectModule.bsl'), BROKEN);
  write(path.join(overlayOf('fresh'), 'Catalogs/Новый.xml'), '<Catalog/>');
  write(path.join(overlayOf('fresh'), 'Catalogs/Новый/Ext/ObjectModule.bsl'), GOOD);
  write(path.join(overlayOf('fresh'), 'Documents/Заказ/Ext/ManagerModule.bsl'), GOOD);
  mkdirSync(overlayOf('empty'), { recursive: true });

  const extension = { files: { 'Configuration.xml': '<Ext1/>', 'CommonModules/М/Ext/Module.bsl': GOOD }, applied: true };
  const work = (...parts) => path.join(host.work, ...parts);
  bases = {
    target: fileBase(work('target'), { users, extensions: { Ext1: extension } }),
    scratch: fileBase(work('scratch'), { users }),
    checked: fileBase(work('checked'), { users }),
    locked: fileBase(work('locked'), { users }),
    plain: fileBase(work('plain'), { users }),
    prod: fileBase(work('prod'), { users }),
    // Holds a module that does not compile from the start.
    faulty: fileBase(work('faulty'), { users, config: { files: { ...SOURCES, 'CommonModules/Общий/Ext/Module.bsl': BROKEN } } }),
  };
  writeFileSync(path.join(bases.locked, 'fake-fail'), 'locked\n');

  session = await startOnHost(host);
  for (const [name, dir] of Object.entries(bases)) {
    const fields = { name, kind: 'file', file: dir, ib_user: USER, ib_password: PASSWORD };
    if (name === 'prod') fields.production = true;
    assert.equal((await call('set_profile', fields)).status, 'ok');
  }
});

after(async () => { await session?.close(); });

async function call(name, args) {
  const answer = await session.callRaw(name, args);
  answers.push(answer.text);
  assert.ok(!answer.isError, answer.text);
  return answer.result;
}

async function audited(name, args) {
  const before = session.audit().length;
  const result = await call(name, args);
  return { result, entries: session.audit().slice(before).map(({ ts, ...entry }) => entry) };
}

const state = (profile) => JSON.parse(readFileSync(path.join(bases[profile], '1Cv8.1CD'), 'utf8'));
const escape = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

function assertCommand(mapping, profile, op, batch) {
  const head = [path.join(host.binDir(), '1cv8'), 'DESIGNER', '/F', bases[profile], `/N${USER}`, '/P***',
    '/DisableStartupDialogs', '/DisableStartupMessages', ...batch, '/Out'].join(' ');
  assert.match(mapping.command,
    new RegExp(`^${escape(head)} ${escape(path.join(host.stackRoot, 'logs', op))}-\\d{8}-\\d{6}(-\\d+)?\\.log$`));
}

const auditArgs = (args, slug) => ({
  profile: args.profile, slug, platform: BUILD, objects: args.objects ?? [], files: args.files ?? [],
  task_id: args.task_id ?? null, extension: args.extension ?? null, update_db: args.update_db ?? false,
  execute: args.execute ?? false,
});

// Dry runs: the plan, and nothing built or launched.
const PLANS = [
  {
    label: 'a full load reads the reference, then checks',
    args: { profile: 'target', slug: 'trade' },
    source: () => dumps.trade, mode: 'full',
    steps: () => ({
      load: ['load_config_source', ['/LoadConfigFromFiles', dumps.trade]],
      check_modules: ['load_config_source-check', ['/CheckModules', '-ThinClient', '-Server']],
    }),
  },
  {
    label: 'a partial load into an extension reads a tree built over the reference',
    args: { profile: 'target', slug: 'trade', objects: ['Документ.Заказ'], files: ['Catalogs/Товары.xml'], extension: 'Ext1', update_db: true },
    source: () => scratchOf('trade'), mode: 'partial', loaded: [...ORDER_FILES, 'Catalogs/Товары.xml'],
    steps: () => ({
      load: ['load_config_source', ['/LoadConfigFromFiles', scratchOf('trade'), '-Extension', 'Ext1', '-files',
        [...ORDER_FILES, 'Catalogs/Товары.xml'].join(','), '-updateConfigDumpInfo']],
      check_modules: ['load_config_source-check', ['/CheckModules', '-Extension', 'Ext1', '-ThinClient', '-Server']],
      update_db: ['load_config_source-updatedb', ['/UpdateDBCfg', '-Extension', 'Ext1']],
    }),
  },
  {
    label: 'a task\'s load shows its work tree and overlay files',
    args: { profile: 'target', slug: 'trade', task_id: 'fresh', objects: ['Справочник.Новый'], check: false },
    source: () => workOf('fresh'), mode: 'partial',
    loaded: ['Catalogs/Новый.xml', 'Catalogs/Новый/Ext/ObjectModule.bsl'],
    overlay: () => ({
      work_dir: workOf('fresh'),
      overlay_files: ['Catalogs/Новый/Ext/ObjectModule.bsl', 'Catalogs/Новый.xml', 'Documents/Заказ/Ext/ManagerModule.bsl'],
    }),
    steps: () => ({
      load: ['load_config_source', ['/LoadConfigFromFiles', workOf('fresh'), '-files',
        'Catalogs/Новый.xml,Catalogs/Новый/Ext/ObjectModule.bsl', '-updateConfigDumpInfo']],
    }),
  },
];

for (const plan of PLANS) {
  test(`dry run: ${plan.label}`, { skip: !canIsolate }, async () => {
    const { result, entries } = await audited('load_config_source', plan.args);
    const keys = ['status', 'profile', 'platform', 'slug', 'source_dir', 'mode', 'executed', 'success', 'steps',
      ...(plan.loaded ? ['loaded_files', 'loaded_file_count'] : []), ...(plan.overlay ? ['overlay'] : [])];
    assert.deepEqual(Object.keys(result), keys, JSON.stringify(result));
    assert.deepEqual([result.slug, result.source_dir, result.mode, result.executed, result.success],
      ['trade', plan.source(), plan.mode, false, null]);
    const steps = plan.steps();
    assert.deepEqual(Object.keys(result.steps), Object.keys(steps));
    for (const [name, [op, batch]] of Object.entries(steps)) {
      assert.deepEqual(Object.keys(result.steps[name]), ['executed', 'command', 'dry_run']);
      assertCommand(result.steps[name], plan.args.profile, op, batch);
    }
    if (plan.loaded) assert.deepEqual([result.loaded_files, result.loaded_file_count], [plan.loaded, plan.loaded.length]);
    if (plan.overlay) assert.deepEqual(result.overlay, plan.overlay());
    assert.ok(!existsSync(plan.source()) || plan.source() === dumps.trade, 'a dry run builds no tree');
    assert.deepEqual(entries, [{ tool: 'load_config_source', status: 'ok', args: auditArgs(plan.args, 'trade'), detail: 'dry-run' }]);
  });
}

// Executed loads: what ran, what the base holds afterwards, the audit status.
const RUNS = [
  {
    label: 'a full load whose check passes',
    args: { profile: 'scratch', slug: 'trade' },
    steps: ['load', 'check_modules'], success: true,
    // Everything under the dump, also what is no metadata object.
    after: () => assert.deepEqual(Object.keys(state('scratch').config.files).sort(),
      [...Object.keys(SOURCES), 'Junk/Лишнее.xml'].sort()),
  },
  {
    label: 'a partial load without a task, checked and applied',
    args: { profile: 'target', slug: 'trade', objects: ['Documents.Заказ'], update_db: true },
    steps: ['load', 'check_modules', 'update_db'], success: true, source: () => scratchOf('trade'),
    after: () => {
      const { config } = state('target');
      assert.deepEqual(Object.keys(config.files).sort(), [...ORDER_FILES].sort());
      assert.equal(config.applied, true);
    },
  },
  {
    label: 'a task\'s module that does not compile: loaded, the check fails, no update',
    args: { profile: 'checked', slug: 'trade', task_id: 'broken', objects: ['Документ.Заказ'], update_db: true },
    steps: ['load', 'check_modules'], success: false, source: () => workOf('broken'),
    diagnostics: [{
      object: 'Документ.Заказ.МодульОбъекта', line: 1, col: 30,
      message: 'Ожидается завершение оператора Процедура (Procedure)', scope: 'Конфигурация',
    }],
    after: (result) => {
      assert.equal(state('checked').config.files['Documents/Заказ/Ext/ObjectModule.bsl'], BROKEN);
      assert.equal(state('checked').config.applied, false);
      assert.equal(result.steps.check_modules.returncode, 101);
      assert.deepEqual(result.overlay.replaced, ['Documents/Заказ/Ext/ObjectModule.bsl']);
    },
  },
  {
    label: 'a load that fails skips the check and the update',
    args: { profile: 'locked', slug: 'trade', update_db: true },
    steps: ['load'], success: false,
    after: (result) => assert.match(result.steps.load.error, /Ошибка установки монопольного режима/),
  },
  {
    label: 'without the check the update follows the load',
    args: { profile: 'plain', slug: 'trade', objects: ['CommonModules/Общий'], check: false, update_db: true },
    steps: ['load', 'update_db'], success: true, source: () => scratchOf('trade'),
    after: () => assert.equal(state('plain').config.applied, true),
  },
];

for (const run of RUNS) {
  test(`executed: ${run.label}`, { skip: !canIsolate }, async () => {
    const args = { ...run.args, execute: true };
    const { result, entries } = await audited('load_config_source', args);
    assert.equal(result.status, 'ok', JSON.stringify(result));
    assert.equal(result.success, run.success, JSON.stringify(result));
    assert.equal(result.executed, true);
    assert.equal(result.source_dir, (run.source ?? (() => dumps.trade))());
    assert.deepEqual(Object.keys(result.steps), run.steps);
    for (const step of run.steps.slice(0, -1)) assert.equal(result.steps[step].success, true, step);
    assert.equal(result.steps[run.steps.at(-1)].success, run.success);
    assert.deepEqual(result.diagnostics, run.diagnostics);
    assert.equal(result.note, run.success ? undefined
      : 'A load that exits 0 does not mean the code compiles — read steps.check_modules and diagnostics.');
    const partial = Boolean(run.args.objects);
    assert.deepEqual(Object.keys(result), ['status', 'profile', 'platform', 'slug', 'source_dir', 'mode', 'executed',
      'success', 'steps', ...(partial ? ['loaded_files', 'loaded_file_count'] : []),
      ...(run.args.task_id ? ['overlay'] : []), ...(run.diagnostics ? ['diagnostics'] : []),
      ...(run.success ? [] : ['note'])]);
    run.after(result);
    assert.deepEqual(entries, [{ tool: 'load_config_source', status: run.success ? 'ok' : 'error', args: auditArgs(args, 'trade') }]);
  });
}

test('no executed load writes into the reference dump, with or without a task', { skip: !canIsolate }, async () => {
  const reference = referenceHashes;
  const cases = [
    { profile: 'scratch', slug: 'trade', task_id: 'broken', check: false },
    { profile: 'scratch', slug: 'trade', objects: ['Документ.Заказ'] },
    { profile: 'scratch', slug: 'trade', task_id: 'fresh', objects: ['Справочник.Новый'], files: ['Documents/Заказ/Ext/ManagerModule.bsl'] },
  ];
  for (const args of cases) {
    const result = await call('load_config_source', { ...args, execute: true });
    assert.equal(result.steps.load.success, true, JSON.stringify(result));
    // The platform rewrote the bookkeeping file of the tree it read.
    if (result.mode === 'partial') {
      assert.notEqual(hashes(result.source_dir)['ConfigDumpInfo.xml'], reference['ConfigDumpInfo.xml']);
    }
  }
  // Nor did the loads of the tests before this one.
  assert.deepEqual(hashes(dumps.trade), reference);
  assert.equal(state('scratch').config.files['Catalogs/Новый/Ext/ObjectModule.bsl'], GOOD);
});

test('objects resolve in the reference first, then the overlay; added files only when named', { skip: !canIsolate }, async () => {
  const plan = async (args) => call('load_config_source', { profile: 'target', slug: 'trade', task_id: 'fresh', check: false, ...args });
  const reference = await plan({ objects: ['Документ.Заказ'] });
  assert.deepEqual(reference.loaded_files, ORDER_FILES, 'the overlay\'s ManagerModule is no part of the reference object');
  const named = await plan({ objects: ['Документ.Заказ'], files: ['Documents\\Заказ\\Ext\\ManagerModule.bsl', 'Documents/Заказ.xml'] });
  assert.deepEqual(named.loaded_files, [...ORDER_FILES, 'Documents/Заказ/Ext/ManagerModule.bsl']);
  const overlayOnly = await plan({ objects: ['Catalog.Новый'] });
  assert.deepEqual(overlayOnly.loaded_files, ['Catalogs/Новый.xml', 'Catalogs/Новый/Ext/ObjectModule.bsl']);

  const missing = await plan({ objects: ['Документ.Нет', 'Справочник.Новый'], files: ['Documents/Нет.bsl'] });
  const inOverlay = (file) => path.join(overlayOf('fresh'), file);
  assert.deepEqual(missing, {
    status: 'error',
    error: `Документ.Нет: neither ${inOverlay('Documents/Нет.xml')} nor ${inOverlay('Documents/Нет')}/ exists in the dump; `
      + 'file not found in the dump or overlay: Documents/Нет.bsl',
  });
});

test('refusals before anything runs', { skip: !canIsolate }, async () => {
  const before = session.audit().length;
  const cases = [
    [{ files: ['Documents/../../etc/passwd'] }, /^'\.\.' not allowed in path: 'Documents\/\.\.\/\.\.\/etc\/passwd'$/],
    [{ files: ['/etc/passwd'] }, /^absolute path not allowed: '\/etc\/passwd'$/],
    [{ files: ['C:/Windows/x.xml'] }, /^drive-qualified path not allowed: 'C:\/Windows\/x\.xml'$/],
    [{ files: ['Catalogs/a,b.xml'] }, /^cannot load 'Catalogs\/a,b\.xml' by name: the platform splits the -files list at commas/],
    [{ objects: ['Документ.Заказ" -files "x'] }, /^objects must not contain a double quote or a line break: /],
    [{ files: ['a\nb.xml'] }, /^files must not contain a double quote or a line break: /],
    [{ extension: 'E"x' }, /^extension must not contain a double quote or a line break: /],
    [{ slug: 'нет такого' }, new RegExp(`^no config source 'config-[0-9a-f]{8}' at ${escape(path.join(host.stackRoot, 'data', 'configs'))}/config-[0-9a-f]{8} — run prepare_config_source first$`)],
    [{ task_id: 'empty' }, /^task default\/empty has no files in its overlay area — send them with ext_sync\(area='overlay'\) first$/],
    [{ task_id: 'Task/../X', identity: 'Агент №1' }, /^task 1\/task-\.\.-x has no files in its overlay area/],
  ];
  for (const [args, pattern] of cases) {
    const result = await call('load_config_source', { profile: 'target', slug: 'trade', execute: true, ...args });
    assert.equal(result.status, 'error', JSON.stringify(args));
    assert.match(result.error, pattern);
  }
  assert.deepEqual(session.audit().slice(before), []);
  assert.ok(!existsSync(workOf('empty')));
});

test('a partial load needs ConfigDumpInfo.xml, checked after the names; a full load does not', { skip: !canIsolate }, async () => {
  const partial = { profile: 'scratch', slug: 'nodump', execute: true };
  const unresolved = await call('load_config_source', { ...partial, objects: ['Документ.Нет'] });
  assert.match(unresolved.error, /^Документ\.Нет: neither /);
  const refused = await call('load_config_source', { ...partial, objects: ['Документ.Заказ'] });
  assert.deepEqual(refused, {
    status: 'error',
    error: `partial load needs ConfigDumpInfo.xml in ${dumps.nodump}, and it is not there. The dump carries no`
      + ' incremental bookkeeping (this is the case on platforms whose /DumpConfigToFiles has no -update), so the'
      + ' platform cannot place individual files into the configuration. Either re-dump with prepare_config_source,'
      + ' or load everything by omitting objects/files.',
  });
  const full = await call('load_config_source', partial);
  assert.equal(full.success, true, JSON.stringify(full));
  assert.deepEqual([full.mode, full.source_dir], ['full', dumps.nodump]);
});

test('a registered source is loaded from where onec.configs.yaml points', { skip: !canIsolate }, async () => {
  const result = await call('load_config_source', { profile: 'target', slug: 'ERP' });
  assert.deepEqual([result.slug, result.source_dir], ['erp', dumps.erp]);
});

test('a dump where work trees are rebuilt is neither registered nor deleted by a load', { skip: !canIsolate }, async () => {
  const configFile = path.join(host.stackRoot, 'etc', 'onec.configs.yaml');
  const registrations = readFileSync(configFile, 'utf8');
  const workDir = path.join(host.stackRoot, 'data', 'work');
  const tasksDir = path.join(host.stackRoot, 'data', 'tasks');

  // The tool refuses to register a dump there...
  for (const [dest, how, tree] of [
    [path.join(workDir, 'victim'), 'lies inside', workDir],
    ['data/tasks/default/fresh/_work', 'lies inside', tasksDir],
    [path.join(host.stackRoot, 'data'), 'holds', workDir],
  ]) {
    const dumped = await call('prepare_config_source', { profile: 'target', slug: 'victim', dest });
    assert.equal(dumped.status, 'error', dest);
    assert.ok(dumped.error.startsWith(`a configuration dump cannot live at ${path.resolve(host.stackRoot, dest)}: it `
      + `${how} ${tree}, where the program deletes and rebuilds work trees`), dumped.error);
  }
  assert.equal(readFileSync(configFile, 'utf8'), registrations);

  // ...and a load refuses to rebuild a work tree over one registered by hand.
  const victim = path.join(workDir, 'victim');
  const inTask = path.join(workOf('fresh'), 'dump');
  cpSync(dumps.trade, victim, { recursive: true });
  cpSync(dumps.trade, inTask, { recursive: true });
  writeFileSync(configFile, `${registrations}  - name: victim\n    path: ${victim}\n  - name: intask\n    path: ${inTask}\n`);
  const before = { victim: hashes(victim), inTask: hashes(inTask) };
  const cases = [
    [{ slug: 'victim', objects: ['Документ.Заказ'] }, `the work tree ${victim}: it is the reference dump ${victim}`],
    [{ slug: 'trade', task_id: 'fresh' }, `the work tree ${workOf('fresh')}: it holds the reference dump ${inTask} `
      + "(registered as 'intask')"],
    [{ slug: 'intask', task_id: 'fresh', objects: ['Документ.Заказ'] }, `the work tree ${workOf('fresh')}: it holds `
      + `the reference dump ${inTask}`],
  ];
  try {
    for (const [args, shown] of cases) {
      for (const execute of [false, true]) {
        const result = await call('load_config_source', { profile: 'scratch', ...args, execute });
        assert.equal(result.status, 'error', JSON.stringify(result));
        assert.ok(result.error.startsWith(`refusing to rebuild ${shown}`), result.error);
        assert.match(result.error, /rebuilding it would delete that dump/);
      }
    }
    assert.deepEqual({ victim: hashes(victim), inTask: hashes(inTask) }, before);
  } finally {
    writeFileSync(configFile, registrations);
    rmSync(inTask, { recursive: true, force: true });
  }
});

test('list_source_objects: kinds, folders that are no metadata, limits and filters', { skip: !canIsolate }, async () => {
  const list = (args) => call('list_source_objects', { slug: 'trade', ...args });
  const all = await list({ limit: 0 });
  assert.deepEqual(Object.keys(all), ['status', 'slug', 'config_dir', 'total', 'returned', 'incremental_dump', 'objects']);
  assert.deepEqual(all.objects, [
    { object: 'Catalogs.Товары', files: 1 },
    { object: 'CommonModules.Общий', files: 2 },
    { object: 'Documents.Заказ', files: 4 },
    { object: 'Documents.Счет', files: 1 },
  ]);
  assert.deepEqual([all.slug, all.config_dir, all.total, all.returned, all.incremental_dump],
    ['trade', dumps.trade, 4, 4, true]);
  for (const kind of ['Документ', 'Document', 'Documents']) {
    const documents = await list({ kind });
    assert.deepEqual(documents.objects.map((o) => o.object), ['Documents.Заказ', 'Documents.Счет'], kind);
  }
  const limited = await list({ limit: 1 });
  assert.deepEqual([limited.total, limited.returned, limited.objects.length], [4, 1, 1]);
  const filtered = await list({ name_filter: ' зак ' });
  assert.deepEqual(filtered.objects.map((o) => o.object), ['Documents.Заказ']);
  assert.equal((await list({ slug: 'nodump' })).incremental_dump, false);
  assert.equal((await list({ slug: 'erp' })).config_dir, dumps.erp);

  assert.deepEqual(await list({ kind: 'Колбаса' }), { status: 'error', error: "unknown metadata kind: 'Колбаса'" });
  assert.deepEqual(await list({ slug: 'Missing One' }), {
    status: 'error',
    error: `no config source 'Missing One' at ${path.join(host.stackRoot, 'data', 'configs', 'missing-one')} — run prepare_config_source first`,
  });
});

// check_modules: dry run, a pass, a failure with diagnostics, an extension.
const CHECKS = [
  { label: 'dry run of the main configuration', args: { profile: 'target', execute: false },
    extension: '(main)', batch: ['/CheckModules', '-ThinClient', '-Server'] },
  { label: 'an extension that compiles', args: { profile: 'target', extension: 'Ext1' },
    extension: 'Ext1', batch: ['/CheckModules', '-Extension', 'Ext1', '-ThinClient', '-Server'], passed: true, diagnostics: [] },
  { label: 'a module that does not compile, own contexts', args: { profile: 'faulty', contexts: ['-server', '-ExternalConnection'] },
    extension: '(main)', batch: ['/CheckModules', '-server', '-ExternalConnection'], passed: false,
    diagnostics: [{ object: 'ОбщийМодуль.Общий.Модуль', line: 1, col: 30,
      message: 'Ожидается завершение оператора Процедура (Procedure)', scope: 'Конфигурация' }] },
];

for (const c of CHECKS) {
  test(`check_modules: ${c.label}`, { skip: !canIsolate }, async () => {
    const { result, entries } = await audited('check_modules', c.args);
    assert.equal(result.status, 'ok', JSON.stringify(result));
    assert.equal(result.extension, c.extension);
    assertCommand(result, c.args.profile, 'check_modules', c.batch);
    const dry = c.passed === undefined;
    assert.deepEqual(Object.keys(result).slice(3), ['extension', 'executed', 'command',
      ...(dry ? ['dry_run'] : ['returncode', 'success', 'log', ...(c.passed ? [] : ['error']), 'passed', 'diagnostics', 'error_count'])]);
    if (!dry) {
      assert.deepEqual([result.passed, result.diagnostics, result.error_count], [c.passed, c.diagnostics, c.diagnostics.length]);
    }
    assert.deepEqual(entries, [{
      tool: 'check_modules', status: c.passed === false ? 'error' : 'ok',
      args: { profile: c.args.profile, platform: BUILD, extension: c.args.extension ?? null, execute: !dry },
      ...(dry ? { detail: 'dry-run' } : {}),
    }]);
  });
}

test('check_modules passes on any platform switch and refuses everything else', { skip: !canIsolate }, async () => {
  const before = session.audit().length;
  const known = '-ThinClient, -WebClient, -Server, -ExternalConnection, -ThickClientOrdinaryApplication,'
    + ' -ThickClientManagedApplication, -MobileAppClient, -MobileAppServer, -MobileClient, -ExtendedModulesCheck';
  for (const context of ['-Server /DumpIB /tmp/x.dt', '/Out', '-Server2', '--Server', '-', 'ThinClient']) {
    const result = await call('check_modules', { profile: 'target', contexts: ['-ThinClient', context] });
    assert.deepEqual(result, {
      status: 'error',
      error: `check context '${context}' is no platform switch (a '-' followed by Latin letters only); known check `
        + `contexts are ${known}`,
    });
  }
  assert.deepEqual(session.audit().slice(before), []);

  // A context this program does not know goes to the platform as given.
  const planned = await call('check_modules', { profile: 'target', contexts: ['-AllExtensions', '-NewContext'],
    execute: false });
  assert.equal(planned.status, 'ok', JSON.stringify(planned));
  assert.match(planned.command, / \/CheckModules -AllExtensions -NewContext \/Out /);
});

test('a production profile: load and check refused unless confirmed', { skip: !canIsolate }, async () => {
  const load = await call('load_config_source', { profile: 'prod', slug: 'trade', execute: true });
  assert.equal(load.status, 'error');
  assert.ok(load.error.startsWith("profile 'prod' is marked production: true - load_config_source"), load.error);
  const check = await call('check_modules', { profile: 'prod' });
  assert.equal(check.status, 'error');
  assert.equal(check.ran, 'no');
  const confirmed = await call('check_modules', { profile: 'prod', confirm_production: true });
  assert.equal(confirmed.passed, true, JSON.stringify(confirmed));
  assert.deepEqual(Object.keys(confirmed).slice(-2), ['production', 'production_confirmed']);
});

test('the password appears in no answer and no audit line', { skip: !canIsolate }, async () => {
  const audit = readFileSync(path.join(host.stackRoot, 'logs', 'audit.log'), 'utf8');
  for (const text of [...answers, audit, session.log()]) assert.ok(!text.includes(PASSWORD));
  assert.ok(answers.some((text) => text.includes('/P***')));
});
