// The eight designer infobase tools against the 1cv8 double on a realistic
// host: every tool dry, executed with success and executed with a failure
// (one table), the production guard on every guarded tool, the refusal of
// caller values that could add command-line keys, and the passwords that
// must appear nowhere.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';

import { BUILD, canIsolate, fileBase, makeHost, startOnHost } from './host.mjs';

const USER = 'Администратор';
const PASSWORD = 'Very secret 42';  // a blank inside: shown as /P***, never quoted
const TOOLS = ['check_config', 'list_extensions', 'backup_infobase', 'dump_extension', 'load_extension',
  'update_db_config', 'delete_extension', 'restore_infobase'];

let host;
let session;
let bases;  // directory of each profile's base
let files;  // the .cfe and .dt the loading tools read
const answers = [];  // every answer's text, searched for the password at the end

const extension = (name) => ({ files: { 'Configuration.xml': `<${name}/>` }, applied: true });
const users = [{ name: USER, password: PASSWORD }];

before(async () => {
  if (!canIsolate) return;
  host = makeHost();
  const work = (...parts) => path.join(host.work, ...parts);
  bases = {
    trade: fileBase(work('trade'), { users, extensions: { Ext1: extension('Ext1'), Old: extension('Old') } }),
    broken: fileBase(work('broken'), { users }),
    prod: fileBase(work('prod'), { users, extensions: { Old: extension('Old') } }),
    'Торговля': fileBase(work('torg'), { users }),
    nofile: null,  // kind file without a 'file': the designer cannot be given the base
  };
  // Every designer command on this base fails after it was found: another session holds it.
  writeFileSync(path.join(bases.broken, 'fake-fail'), 'locked\n');
  files = {
    cfe: work('in', 'new.cfe'),
    dt: work('in', 'saved.dt'),
  };
  mkdirSync(work('in'), { recursive: true });
  writeFileSync(files.cfe, JSON.stringify({
    format: 'fake-1cv8-cf', kind: 'extension', name: 'Новое', files: { 'Configuration.xml': '<Новое/>' },
  }));
  writeFileSync(files.dt, JSON.stringify({
    format: 'fake-1cv8-dt',
    infobase: { format: 'fake-1cv8-infobase', users, data: { restored: 'from saved.dt' } },
  }));

  session = await startOnHost(host);
  for (const [name, dir] of Object.entries(bases)) {
    const fields = { name, kind: 'file', ib_user: USER, ib_password: PASSWORD };
    if (dir) fields.file = dir;
    if (name === 'prod') fields.production = true;
    const stored = await call('set_profile', fields);
    assert.equal(stored.status, 'ok', JSON.stringify(stored));
  }
});

after(async () => { await session?.close(); });

async function callRaw(name, args) {
  const answer = await session.callRaw(name, args);
  answers.push(answer.text);
  return answer;
}

async function call(name, args) {
  const answer = await callRaw(name, args);
  assert.ok(!answer.isError, answer.text);
  return answer.result;
}

// The result of a call and the audit entries it wrote.
async function audited(name, args) {
  const before = session.audit().length;
  const result = await call(name, args);
  return { result, entries: session.audit().slice(before) };
}

const state = (profile) => JSON.parse(readFileSync(path.join(bases[profile], '1Cv8.1CD'), 'utf8'));
const escape = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

// The display form of one designer run, password masked; the log's time stamp
// is whatever second the run started in.
function commandPattern(profile, op, batch) {
  const head = [path.join(host.binDir(), '1cv8'), 'DESIGNER', '/F', bases[profile], `/N${USER}`, '/P***',
    '/DisableStartupDialogs', '/DisableStartupMessages', ...batch, '/Out'].join(' ');
  return new RegExp(`^${escape(head)} ${escape(path.join(host.stackRoot, 'logs', op))}-\\d{8}-\\d{6}(-\\d+)?\\.log$`);
}

const dest = (name) => path.join(host.work, 'out', name);

// Each tool's arguments besides profile and execute, the runs it makes (the
// operation and the batch; a tool of several runs names its steps), its own
// keys, and what an executed success left behind. A failed first run skips
// the ones after it.
const CASES = [
  {
    tool: 'check_config', args: {},
    runs: [{ op: 'check_config', batch: () => ['/CheckConfig', '-ConfigLogIntegrity'] }],
  },
  {
    tool: 'check_config', label: 'with checks and an extension',
    args: { checks: ['-ThinClient', '-Server'], extension: 'Ext1' },
    runs: [{ op: 'check_config', batch: () => ['/CheckConfig', '-ThinClient', '-Server', '-Extension', 'Ext1'] }],
  },
  {
    tool: 'list_extensions', args: {},
    runs: [{ op: 'list_extensions', batch: () => ['/DumpDBCfgList', '-AllExtensions'] }],
    successKeys: ['extensions', 'count'],
    succeeded: (result) => {
      assert.deepEqual(result.extensions, ['Ext1', 'Old']);
      assert.equal(result.count, 2);
    },
  },
  {
    tool: 'backup_infobase', args: () => ({ dest: dest('trade.dt') }),
    runs: [{ op: 'backup_infobase', batch: () => ['/DumpIB', dest('trade.dt')], artifact: () => dest('trade.dt') }],
    own: () => ({ dest: dest('trade.dt') }),
    succeeded: () => {
      const dump = JSON.parse(readFileSync(dest('trade.dt'), 'utf8'));
      assert.equal(dump.format, 'fake-1cv8-dt');
      assert.deepEqual(Object.keys(dump.infobase.extensions), ['Ext1', 'Old']);
    },
  },
  {
    tool: 'dump_extension', args: () => ({ extension: 'Ext1', dest: dest('ext1.cfe') }),
    runs: [{
      op: 'dump_extension', batch: () => ['/DumpCfg', dest('ext1.cfe'), '-Extension', 'Ext1'],
      artifact: () => dest('ext1.cfe'),
    }],
    own: () => ({ extension: 'Ext1', dest: dest('ext1.cfe') }),
    succeeded: () => {
      const cfe = JSON.parse(readFileSync(dest('ext1.cfe'), 'utf8'));
      assert.deepEqual([cfe.kind, cfe.name], ['extension', 'Ext1']);
    },
  },
  {
    tool: 'load_extension', args: () => ({ source: files.cfe, extension: 'Новое' }),
    runs: [
      { step: 'load', op: 'load_extension', batch: () => ['/LoadCfg', files.cfe, '-Extension', 'Новое'] },
      { step: 'update_db', op: 'load_extension-updatedb', batch: () => ['/UpdateDBCfg', '-Extension', 'Новое'] },
    ],
    own: () => ({ extension: 'Новое', source: files.cfe }),
    succeeded: (result, profile) => assert.equal(state(profile).extensions['Новое'].applied, true),
  },
  {
    tool: 'update_db_config', args: {},
    runs: [{ op: 'update_db_config', batch: () => ['/UpdateDBCfg'] }],
    own: () => ({ extension: '(main)' }),
  },
  {
    tool: 'update_db_config', label: 'of one extension on the server', args: { extension: 'Ext1', server: true },
    runs: [{ op: 'update_db_config', batch: () => ['/UpdateDBCfg', '-Server', '-Extension', 'Ext1'] }],
    own: () => ({ extension: 'Ext1' }),
  },
  {
    tool: 'delete_extension', args: { extension: 'Old' },
    runs: [{ op: 'delete_extension', batch: () => ['/DeleteCfg', '-Extension', 'Old'] }],
    own: () => ({ extension: 'Old' }),
    succeeded: (result, profile) => assert.ok(!('Old' in state(profile).extensions)),
  },
  {
    tool: 'restore_infobase', args: () => ({ source: files.dt }),
    runs: [{ op: 'restore_infobase', batch: () => ['/RestoreIB', files.dt], artifact: () => files.dt }],
    own: () => ({ source: files.dt }),
    succeeded: (result, profile) => assert.deepEqual(state(profile).data, { restored: 'from saved.dt' }),
  },
];

const MODES = [
  { mode: 'dry run', profile: 'trade', execute: false },
  { mode: 'success', profile: 'trade', execute: true },
  { mode: 'failure', profile: 'broken', execute: true },
];

const value = (v) => (typeof v === 'function' ? v() : v);

// The mapping of one run as the answer carries it, checked against the run.
function checkRun(mapping, run, mode, profile) {
  assert.match(mapping.command, commandPattern(profile, run.op, run.batch()));
  assert.equal(mapping.executed, mode !== 'dry run');
  if (mode === 'dry run') {
    assert.deepEqual(Object.keys(mapping), ['executed', 'command', 'dry_run']);
    return;
  }
  const artifact = run.artifact ? ['artifact'] : [];
  if (mode === 'success') {
    assert.deepEqual(Object.keys(mapping), ['executed', 'command', 'returncode', 'success', ...artifact, 'log']);
    assert.deepEqual([mapping.returncode, mapping.success], [0, true]);
    return;
  }
  assert.deepEqual(Object.keys(mapping), ['executed', 'command', 'returncode', 'success', ...artifact, 'log', 'error']);
  assert.deepEqual([mapping.returncode, mapping.success], [1, false]);
  assert.match(mapping.error, /^1cv8 exited with code 1: Ошибка установки монопольного режима/);
}

for (const c of CASES) {
  for (const { mode, profile, execute } of MODES) {
    test(`${c.tool}${c.label ? ` ${c.label}` : ''}: ${mode}`, { skip: !canIsolate }, async () => {
      const { result, entries } = await audited(c.tool, { profile, ...value(c.args), execute });
      const own = value(c.own) ?? {};
      const runs = mode === 'failure' ? c.runs.slice(0, 1) : c.runs;
      assert.equal(result.status, 'ok', JSON.stringify(result));
      assert.equal(result.profile, profile);
      assert.equal(result.platform, BUILD);
      for (const [key, expected] of Object.entries(own)) assert.equal(result[key], expected, key);

      if (runs[0].step) {
        assert.deepEqual(Object.keys(result), ['status', 'profile', 'platform', ...Object.keys(own), 'executed',
          'success', 'steps']);
        assert.equal(result.executed, execute);
        assert.equal(result.success, { 'dry run': null, success: true, failure: false }[mode]);
        assert.deepEqual(Object.keys(result.steps), runs.map((run) => run.step));
        for (const run of runs) checkRun(result.steps[run.step], run, mode, profile);
      } else {
        const commandKeys = Object.keys(result).slice(3 + Object.keys(own).length);
        const successKeys = mode === 'success' ? (c.successKeys ?? []) : [];
        const mapping = Object.fromEntries(commandKeys.filter((key) => !successKeys.includes(key))
          .map((key) => [key, result[key]]));
        assert.deepEqual(Object.keys(result), ['status', 'profile', 'platform', ...Object.keys(own),
          ...Object.keys(mapping), ...successKeys]);
        checkRun(mapping, runs[0], mode, profile);
      }
      if (mode === 'success') c.succeeded?.(result, profile);

      // The call's one record: headed by the run under the tool's name, the
      // other runs as its steps.
      const status = mode === 'failure' ? 'error' : 'ok';
      const record = (run) => ({
        args: { execute, platform: BUILD, batch: run.batch() },
        ...(mode === 'dry run' ? { detail: 'dry-run' } : {}),
      });
      const [head, ...others] = runs;
      assert.equal(head.op, c.tool);
      assert.deepEqual(entries.map(({ ts, ...entry }) => entry), [{
        tool: c.tool, status, ...record(head),
        ...(others.length ? { steps: others.map((run) => ({ op: run.op, status, ...record(run) })) } : {}),
      }]);
    });
  }
}

// The tools that change or destroy the base, on a profile marked production.
const GUARDED = [
  { tool: 'load_extension', args: () => ({ source: files.cfe, extension: 'Новое' }), ops: ['load_extension', 'load_extension-updatedb'] },
  { tool: 'update_db_config', args: () => ({}), ops: ['update_db_config'] },
  { tool: 'delete_extension', args: () => ({ extension: 'Old' }), ops: ['delete_extension'] },
  { tool: 'restore_infobase', args: () => ({ source: files.dt }), ops: ['restore_infobase'] },
];

for (const g of GUARDED) {
  test(`${g.tool} on a production profile: dry run proceeds, execute needs confirmation`, { skip: !canIsolate }, async () => {
    const dry = await call(g.tool, { profile: 'prod', ...g.args() });
    assert.equal(dry.status, 'ok');
    assert.deepEqual(Object.keys(dry).slice(-2), ['production', 'confirm_production_required']);
    assert.deepEqual([dry.production, dry.confirm_production_required], [true, true]);
    const reviewed = await call(g.tool, { profile: 'prod', ...g.args(), confirm_production: true });
    assert.equal(reviewed.confirm_production_required, false);

    const before = readFileSync(path.join(bases.prod, '1Cv8.1CD'), 'utf8');
    const { result: refused, entries } = await audited(g.tool, { profile: 'prod', ...g.args(), execute: true });
    assert.equal(refused.status, 'error');
    assert.ok(refused.error.startsWith(`profile 'prod' is marked production: true - ${g.tool} with execute=true`),
      refused.error);
    assert.deepEqual(Object.keys(refused), ['status', 'error', 'reason', 'profile', 'tool', 'production',
      'confirm_production_required']);
    assert.deepEqual(entries.map(({ tool, status, args, detail }) => ({ tool, status, args, detail })), [{
      tool: g.tool, status: 'refused', args: { profile: 'prod', production: true, confirm_production: false },
      detail: 'production profile, confirm_production not given',
    }]);
    assert.equal(readFileSync(path.join(bases.prod, '1Cv8.1CD'), 'utf8'), before, 'nothing ran');

    const { result: confirmed, entries: ran } = await audited(g.tool,
      { profile: 'prod', ...g.args(), execute: true, confirm_production: true });
    assert.equal(confirmed.status, 'ok');
    assert.equal(confirmed.success, true, JSON.stringify(confirmed));
    assert.deepEqual(Object.keys(confirmed).slice(-2), ['production', 'production_confirmed']);
    // One record: the tool's run, the confirmation's arguments beside its
    // own, and the confirmation and any further run as its steps.
    assert.equal(ran.length, 1);
    assert.deepEqual([ran[0].tool, ran[0].status], [g.tool, 'ok']);
    assert.deepEqual([ran[0].args.production, ran[0].args.confirm_production], [true, true]);
    assert.deepEqual(ran[0].steps.map(({ op, status }) => [op, status]),
      [[g.tool, 'ok'], ...g.ops.slice(1).map((op) => [op, 'ok'])]);
    assert.equal(ran[0].steps[0].detail, 'executed on a production profile, confirmed');
  });
}

test('load_extension with update_db false shows the load alone', { skip: !canIsolate }, async () => {
  const result = await call('load_extension', { profile: 'trade', source: files.cfe, extension: 'Новое', update_db: false });
  assert.deepEqual(Object.keys(result.steps), ['load']);
  assert.equal(result.success, null);
});

test('a missing source is an error before anything runs, also in a dry run', { skip: !canIsolate }, async () => {
  const missing = path.join(host.work, 'nowhere', 'gone.dt');
  const { result: restore, entries } = await audited('restore_infobase', { profile: 'trade', source: missing });
  assert.deepEqual(restore, { status: 'error', error: `source .dt not found: ${missing}` });
  const load = await call('load_extension', { profile: 'trade', source: missing, extension: 'E' });
  assert.deepEqual(load, { status: 'error', error: `source not found: ${missing}` });
  assert.deepEqual(entries, []);
});

test('default output files are named after a slug of the profile or extension', { skip: !canIsolate }, async () => {
  const backup = await call('backup_infobase', { profile: 'Торговля' });
  assert.equal(backup.success, true, JSON.stringify(backup));
  const backups = path.join(host.stackRoot, 'data', 'backups');
  assert.match(backup.dest, new RegExp(`^${escape(backups)}/config-\\d{8}-\\d{6}\\.dt$`));
  assert.ok(existsSync(backup.dest));

  const dump = await call('dump_extension', { profile: 'trade', extension: 'Ext1', execute: false });
  assert.match(dump.dest, new RegExp(`^${escape(path.join(host.stackRoot, 'data', 'extensions'))}/ext1-\\d{8}-\\d{6}\\.cfe$`));
});

test('a profile the designer cannot connect with fails every tool through the error guard', { skip: !canIsolate }, async () => {
  const before = session.audit().length;
  const required = {
    dump_extension: { extension: 'Old' },
    load_extension: { source: files.cfe, extension: 'Old' },
    delete_extension: { extension: 'Old' },
    restore_infobase: { source: files.dt },
  };
  for (const tool of TOOLS) {
    const answer = await callRaw(tool, { profile: 'nofile', ...required[tool] });
    // A slow tool's failure is an answer, never a dropped call.
    assert.ok(!answer.isError, `${tool}: ${answer.text}`);
    assert.deepEqual(answer.result.status, 'error');
    assert.ok(answer.result.error.startsWith(`${tool} failed: OneCError: profile kind=file requires a 'file' path`),
      answer.result.error);
  }
  assert.deepEqual(session.audit().slice(before), [], 'a run that never started is not recorded');
});

test('the designer tools come ninth to sixteenth, guarded ones taking confirm_production', { skip: !canIsolate }, async () => {
  const { tools } = await session.client.listTools();
  assert.deepEqual(tools.slice(8, 16).map((tool) => tool.name), TOOLS);
  for (const tool of tools.slice(8, 16)) {
    const guarded = ['load_extension', 'update_db_config', 'delete_extension', 'restore_infobase'].includes(tool.name);
    assert.equal('confirm_production' in tool.inputSchema.properties, guarded, tool.name);
    assert.equal(tool.inputSchema.properties.execute.default, !guarded, tool.name);
  }
});

test('caller values that could add command-line keys are refused before anything runs', { skip: !canIsolate }, async () => {
  const cases = [
    ['check_config', { checks: ['-Server', '-ThinClient" /Out /tmp/x'] }, 'checks'],
    ['check_config', { extension: 'Ext1\n/DumpIB /tmp/x.dt' }, 'extension'],
    ['backup_infobase', { dest: '/tmp/a" /P"x.dt' }, 'dest'],
    ['dump_extension', { extension: 'E"x' }, 'extension'],
    ['load_extension', { source: `${files.cfe}"`, extension: 'Новое', execute: true }, 'source'],
    ['update_db_config', { extension: 'Ext1\r', execute: true }, 'extension'],
    ['delete_extension', { extension: 'Old" -AllExtensions "', execute: true }, 'extension'],
    ['restore_infobase', { source: 'x\r\n.dt', execute: true }, 'source'],
  ];
  const before = readFileSync(path.join(bases.trade, '1Cv8.1CD'), 'utf8');
  for (const [tool, args, name] of cases) {
    const { result, entries } = await audited(tool, { profile: 'trade', ...args });
    assert.equal(result.status, 'error', `${tool}: ${JSON.stringify(result)}`);
    assert.ok(result.error.startsWith(`${name} must not contain a double quote or a line break: `), result.error);
    assert.deepEqual(entries, [], tool);
  }
  assert.equal(readFileSync(path.join(bases.trade, '1Cv8.1CD'), 'utf8'), before);
  assert.ok(!existsSync('/tmp/x.dt'));
});

test('the password appears in no answer, audit line, program log or run log', { skip: !canIsolate }, async () => {
  const logs = path.join(host.stackRoot, 'logs');
  const texts = [
    ...answers.map((text, i) => [`answer ${i}`, text]),
    ['program log', session.log()],
    ...readdirSync(logs).map((name) => [name, readFileSync(path.join(logs, name), 'utf8')]),
  ];
  assert.ok(texts.some(([name]) => name === 'audit.log'));
  for (const [name, text] of texts) assert.ok(!text.includes(PASSWORD), `${name} holds the password`);
  assert.ok(answers.some((text) => text.includes('/P***')));
});
