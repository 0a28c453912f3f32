// clone_infobase and prepare_test_copy through the official client against a
// realistic host: the shipped program in a private mount namespace with the
// doubles of 1cv8, ibcmd and rac installed as a platform build, two small
// file systems of its own (one too small for the base, one big enough), a
// fake DBMS and a fake cluster.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';

import { commandLine } from './designer_calls.mjs';
import { BUILD, auditParts, canIsolate, fileBase, makeHost, startOnHost } from './host.mjs';

const PASSWORDS = ['buh-secret-pw', 'ib-secret-pw', 'db-secret-pw', 'cluster-secret-pw'];
const BIN = `/opt/1cv8/x86_64/${BUILD}/bin`;
const DESIGNER = `${BIN}/1cv8`;

let host;
let session;
let buhDir;
let racState;
let dbmsRoot;
const answers = [];  // every answer's text, to look for passwords in


const work = (...parts) => path.join(host.work, ...parts);

// A call and the audit entries it wrote.
async function run(tool, args) {
  const before = session.audit().length;
  const answer = await session.callRaw(tool, args);
  answers.push(answer.text);
  assert.ok(!answer.isError, answer.text);
  return { result: answer.result, audit: auditParts(session.audit().slice(before)) };
}

const profileOf = async (name) => (await run('describe_profile', { name })).result.profile;

before(async () => {
  if (!canIsolate) return;
  host = makeHost();
  // Larger than the small file system below, so a copy there runs out of room.
  buhDir = fileBase(work('bases', 'buh'), {
    users: [{ name: 'Администратор', password: 'buh-secret-pw' }],
    data: { marker: 'buh-data', padding: 'x'.repeat(600_000) },
  });
  const brokenDir = fileBase(work('bases', 'broken'));
  writeFileSync(path.join(brokenDir, 'fake-fail'), 'locked DumpIB\n');
  for (const dir of ['small', 'big']) mkdirSync(work(dir), { recursive: true });

  dbmsRoot = work('dbms');
  mkdirSync(path.join(dbmsRoot, 'pg01'), { recursive: true });
  writeFileSync(path.join(dbmsRoot, 'pg01', 'trade.json'), JSON.stringify({
    dbms: 'postgresql', user: 'postgres', password: 'db-secret-pw', name: 'trade',
    infobase: { format: 'fake-1cv8-infobase', users: [{ name: 'Админ', password: 'ib-secret-pw' }], data: { marker: 'trade-data' } },
  }));
  racState = work('rac.json');
  writeFileSync(racState, JSON.stringify({
    ras: ['localhost:1545'],
    clusters: [{
      cluster: 'c1c1c1c1-0000-0000-0000-000000000001', host: 'app01', port: 1541, name: 'Локальный кластер',
      admins: [{ name: 'admin', pwd: 'cluster-secret-pw' }],
      infobases: [
        { infobase: 'ib000000-0000-0000-0000-000000000001', name: 'trade', descr: '', scheduled_jobs_deny: 'off',
          users: [{ name: 'Админ', pwd: 'ib-secret-pw' }] },
        { infobase: 'ib000000-0000-0000-0000-000000000002', name: 'trade_copy', descr: '', scheduled_jobs_deny: 'off',
          users: [{ name: 'Админ', pwd: 'ib-secret-pw' }] },
      ],
    }],
  }));

  session = await startOnHost(host, {
    env: { FAKE_IBCMD_DBMS_ROOT: dbmsRoot, FAKE_RAC_STATE: racState },
    tmpfs: [{ dir: work('small'), size: '256k' }, { dir: work('big'), size: '8m' }],
  });
  const profiles = {
    buh: { kind: 'file', file: buhDir, ib_user: 'Администратор', ib_password: 'buh-secret-pw', note: 'бухгалтерия' },
    broken: { kind: 'file', file: brokenDir },
    trade: {
      kind: 'server', srvr: 'app01', ref: 'trade', ib_user: 'Админ', ib_password: 'ib-secret-pw',
      cluster_user: 'admin', cluster_password: 'cluster-secret-pw',
      dbms: 'postgresql', db_host: 'pg01', db_name: 'trade', db_user: 'postgres', db_password: 'db-secret-pw',
    },
  };
  for (const [name, fields] of Object.entries(profiles)) await run('set_profile', { name, ...fields });
});

after(async () => { await session?.close(); });

// Per tool and route: a dry run with its exact command line, an executed run
// that succeeds and one that fails, each with the audit entries it wrote.
const CASES = [
  {
    name: 'clone_infobase copy, dry run',
    tool: 'clone_infobase',
    args: () => ({ profile: 'buh', target_dir: work('clones', 'dry') }),
    check({ result, audit }) {
      assert.deepEqual(result, {
        status: 'ok', profile: 'buh', method: 'copy', target_dir: work('clones', 'dry'), executed: false, dry_run: true,
        command: `copy ${buhDir}/1Cv8.1CD -> ${work('clones', 'dry')}/1Cv8.1CD`,
        source_exists: true,
        note: 'The source base is copied, never opened — no exclusive lock, no risk to production. Pass execute=true to run.',
      });
      assert.deepEqual(audit, []);
      assert.ok(!existsSync(work('clones', 'dry')));
    },
  },
  {
    name: 'clone_infobase copy, executed',
    tool: 'clone_infobase',
    args: () => ({ profile: 'buh', target_dir: `${work('clones', 'copy')}/`, execute: true }),
    check({ result, audit }) {
      const target = work('clones', 'copy');
      const size = readFileSync(path.join(buhDir, '1Cv8.1CD')).length;
      assert.deepEqual(Object.keys(result), ['status', 'profile', 'method', 'target_dir', 'executed', 'success', 'source',
        'dest', 'size_bytes', 'seconds', 'connection']);
      assert.equal(result.target_dir, target);
      assert.equal(result.success, true);
      assert.equal(result.size_bytes, size);
      assert.equal(result.connection, `File="${target}";Locale="ru_RU";`);
      assert.deepEqual(readFileSync(path.join(target, '1Cv8.1CD')), readFileSync(path.join(buhDir, '1Cv8.1CD')));
      assert.deepEqual(readdirSync(target), ['1Cv8.1CD']);
      assert.equal(audit.length, 1);
      assert.deepEqual(audit[0].args, { profile: 'buh', method: 'copy', target_dir: target, execute: true });
      assert.equal(audit[0].status, 'ok');
      assert.match(audit[0].detail, new RegExp(`^${size} bytes in \\d+\\.\\ds$`));
    },
  },
  {
    name: 'clone_infobase copy, executed onto a full disk',
    tool: 'clone_infobase',
    args: () => ({ profile: 'buh', target_dir: work('small', 'clone'), execute: true }),
    check({ result, audit }) {
      assert.equal(result.status, 'error');
      assert.match(result.error, /^copy failed: .*No space left on device/);
      assert.deepEqual(readdirSync(session.inside(work('small', 'clone'))), []);
      assert.equal(audit.length, 1);
      assert.equal(audit[0].status, 'error');
    },
  },
  {
    name: 'clone_infobase dump, dry run',
    tool: 'clone_infobase',
    args: () => ({ profile: 'buh', target_dir: work('clones', 'dump-dry'), method: 'dump' }),
    check({ result, audit }) {
      const target = work('clones', 'dump-dry');
      const dt = `${host.stackRoot}/data/backups/buh-clone-<ts>.dt`;
      assert.deepEqual(Object.keys(result), ['status', 'profile', 'platform', 'method', 'target_dir', 'executed',
        'success', 'steps']);
      assert.equal(result.platform, BUILD);
      assert.equal(result.success, null);
      assert.match(result.steps.dump.command, commandLine(`${DESIGNER} DESIGNER /F ${buhDir} /NАдминистратор /P*** `
        + `/DisableStartupDialogs /DisableStartupMessages /DumpIB ${dt} /Out ${host.stackRoot}/logs/clone-dump-<ts>.log`));
      assert.match(result.steps.create.command, commandLine(`${DESIGNER} CREATEINFOBASE File="${target}";Locale="ru_RU"; `
        + `/DisableStartupDialogs /DisableStartupMessages /Out ${host.stackRoot}/logs/clone-create-<ts>.log`));
      assert.match(result.steps.restore.command, commandLine(`${DESIGNER} DESIGNER /F ${target} `
        + `/DisableStartupDialogs /DisableStartupMessages /RestoreIB ${dt} /Out ${host.stackRoot}/logs/clone-restore-<ts>.log`));
      for (const step of Object.values(result.steps)) assert.equal(step.dry_run, true);
      assert.deepEqual(audit.map((entry) => [entry.status, entry.detail]), [['ok', 'dry-run']]);
      assert.ok(!existsSync(target));
    },
  },
  {
    name: 'clone_infobase dump, executed',
    tool: 'clone_infobase',
    args: () => ({ profile: 'buh', target_dir: work('clones', 'dump'), method: 'dump', execute: true }),
    check({ result, audit }) {
      assert.equal(result.success, true, JSON.stringify(result.steps));
      const restored = JSON.parse(readFileSync(work('clones', 'dump', '1Cv8.1CD'), 'utf8'));
      assert.equal(restored.data.marker, 'buh-data');
      assert.deepEqual(audit.map((entry) => [entry.status, entry.args]),
        [['ok', { profile: 'buh', target_dir: work('clones', 'dump'), execute: true }]]);
    },
  },
  {
    name: 'clone_infobase dump, executed from a base that cannot be dumped',
    tool: 'clone_infobase',
    args: () => ({ profile: 'broken', target_dir: work('clones', 'broken'), method: 'dump', execute: true }),
    check({ result, audit }) {
      assert.equal(result.status, 'ok');
      assert.equal(result.success, false);
      // Every step ran: the dump failed, the empty base was made, the restore found no .dt.
      assert.deepEqual(Object.values(result.steps).map((step) => step.success), [false, true, false]);
      assert.match(result.steps.dump.error, /^1cv8 exited with code 1: .*монопольный/);
      assert.deepEqual(audit.map((entry) => entry.status), ['error']);
    },
  },
  {
    name: 'prepare_test_copy of a file base, dry run',
    tool: 'prepare_test_copy',
    args: () => ({ profile: 'buh', target: work('copies', 'dry') }),
    async check({ result, audit }) {
      assert.deepEqual(Object.keys(result), ['status', 'profile', 'kind', 'target', 'test_profile', 'executed',
        'scheduled_jobs_denied', 'source_production', 'steps', 'next_step']);
      assert.equal(result.test_profile, 'buh-test');
      assert.equal(result.scheduled_jobs_denied, false);
      assert.equal(result.source_production, 'would mark');
      assert.equal(result.steps.clone.command, `copy ${buhDir}/1Cv8.1CD -> ${work('copies', 'dry')}/1Cv8.1CD`);
      assert.match(result.steps.scheduled_jobs.reason, /^a file infobase has no cluster-level scheduled-jobs flag/);
      assert.deepEqual(result.steps.profile, { name: 'buh-test', action: 'would store', kind: 'file' });
      assert.equal(result.next_step, "load changes with load_config_source(profile='buh-test', ...)");
      assert.deepEqual(audit.map((entry) => [entry.tool, entry.detail]), [['prepare_test_copy', 'dry-run']]);
      assert.equal((await session.callRaw('describe_profile', { name: 'buh-test' })).result.status, 'error');
      assert.equal((await profileOf('buh')).production, undefined);
    },
  },
  {
    name: 'prepare_test_copy of a file base, executed onto a full disk',
    tool: 'prepare_test_copy',
    args: () => ({ profile: 'buh', target: work('small', 'copy'), execute: true }),
    async check({ result, audit }) {
      assert.equal(result.status, 'error');
      assert.match(result.error, /^clone failed: copy failed: .*No space left on device/);
      assert.deepEqual(audit.map((entry) => [entry.tool, entry.status]), [['prepare_test_copy', 'error']]);
      assert.deepEqual(readdirSync(session.inside(work('small', 'copy'))), []);
      assert.equal((await session.callRaw('describe_profile', { name: 'buh-test' })).result.status, 'error');
    },
  },
  {
    name: 'prepare_test_copy of a server base, dry run',
    tool: 'prepare_test_copy',
    args: () => ({ profile: 'trade', target: 'trade_copy' }),
    async check({ result, audit }) {
      const stack = host.stackRoot;
      const dt = `${stack}/data/backups/trade-clone-<ts>.dt`;
      const { dump, create } = result.steps.clone.steps;
      assert.match(dump.command, commandLine(`${BIN}/ibcmd infobase dump --dbms=postgresql --database-server=pg01 `
        + `--database-user=postgres --database-password=*** --database-name=trade --data=${stack}/data/ibcmd/trade `
        + `${dt} --out ${stack}/logs/server_clone_dump-<ts>.log`));
      assert.match(create.command, commandLine(`${BIN}/ibcmd infobase create --dbms=postgresql --database-server=pg01 `
        + `--db-user=postgres --database-password=*** --database-name=trade_copy --data=${stack}/data/ibcmd/trade-clone `
        + `--name=trade --user=Админ --password=*** --create-database --restore=${dt} `
        + `--out ${stack}/logs/server_clone_create-<ts>.log`));
      assert.deepEqual(result.steps.scheduled_jobs, {
        applied: false, executed: false,
        command: `${BIN}/rac localhost:1545 infobase update --cluster=<cluster-uuid> --infobase=<infobase-uuid> `
          + '--scheduled-jobs-deny=on --cluster-user=admin --cluster-pwd=*** --infobase-user=Админ --infobase-pwd=***',
        dry_run: true,
      });
      assert.deepEqual(result.steps.profile, { name: 'trade-test', action: 'would store', kind: 'server' });
      assert.equal(result.source_production, 'would mark');
      assert.deepEqual(audit.map((entry) => [entry.tool, entry.status, entry.detail]),
        [['server_clone_infobase', 'ok', 'dry-run'], ['prepare_test_copy', 'ok', 'dry-run']]);
      assert.ok(!existsSync(path.join(dbmsRoot, 'pg01', 'trade_copy.json')));
    },
  },
  {
    name: 'prepare_test_copy of a server base, executed, the copy unknown to the cluster',
    tool: 'prepare_test_copy',
    args: () => ({ profile: 'trade', target: 'trade_unlisted', register_profile: 'trade-unlisted', execute: true }),
    async check({ result }) {
      // The copy is made and registered; only its jobs could not be denied, and the answer says so.
      assert.equal(result.status, 'ok');
      assert.equal(result.steps.clone.success, true);
      assert.equal(result.scheduled_jobs_denied, false);
      assert.deepEqual(result.steps.scheduled_jobs, { applied: false,
        error: "infobase 'trade_unlisted' not found in any cluster on localhost:1545 — check the name and that ras is running" });
      assert.equal((await profileOf('trade-unlisted')).db_name, 'trade_unlisted');
      assert.equal(result.source_production, 'marked');
    },
  },
];

for (const { name, tool, args, check } of CASES) {
  test(name, { skip: !canIsolate }, async () => check(await run(tool, args())));
}

test('refusals come before anything runs', { skip: !canIsolate }, async () => {
  const refusals = [
    ['clone_infobase', { profile: 'trade', target_dir: work('x') },
      'clone_infobase handles file infobases only — for a client-server base use server_clone_infobase (ibcmd), or prepare_test_copy, which picks the right one.'],
    ['clone_infobase', { profile: 'buh', target_dir: work('x'), method: 'rsync' }, "method must be 'copy' or 'dump'"],
    ['clone_infobase', { profile: 'buh', target_dir: `${work('x')}" /Out "elsewhere`, method: 'dump' },
      /^target_dir must not contain a double quote or a line break/],
    ['clone_infobase', { profile: 'buh', target_dir: work('clones', 'copy'), method: 'dump', execute: true },
      `target already holds a base: ${work('clones', 'copy', '1Cv8.1CD')} — remove it or pick another directory`],
    ['prepare_test_copy', { profile: 'buh', target: work('x'), register_profile: 'buh' },
      /^register_profile must differ from the source profile 'buh'/],
    ['prepare_test_copy', { profile: 'buh', target: `${work('x')}\n/F elsewhere` },
      /^target must not contain a double quote or a line break/],
    ['prepare_test_copy', { profile: 'nobody', target: work('x') }, "no such profile: 'nobody'"],
  ];
  // Every case is tried, and all that went otherwise are shown together.
  const wrong = [];
  for (const [tool, args, message] of refusals) {
    const { result, audit } = await run(tool, args);
    const expected = typeof message === 'string' ? result.error === message : message.test(result.error ?? '');
    if (result.status !== 'error' || !expected || audit.length) {
      wrong.push(`${tool} ${JSON.stringify(args)} -> ${result.status} ${result.error ?? ''} (${audit.length} audited)`);
    }
  }
  assert.deepEqual(wrong, []);
  assert.ok(!existsSync(work('x')));
});

test('dry runs that register nothing, deny nothing or find no base', { skip: !canIsolate }, async () => {
  const { result } = await run('prepare_test_copy', { profile: 'buh', target: work('copies', 'anon'), register_profile: '' });
  assert.equal(result.test_profile, null);
  assert.deepEqual(Object.keys(result.steps), ['clone', 'scheduled_jobs', 'source_production']);
  assert.equal(result.next_step, 'register a profile for the copy to address it');

  const scheduled = await run('prepare_test_copy', { profile: 'trade', target: 'trade_x', disable_scheduled_jobs: false });
  assert.deepEqual(scheduled.result.steps.scheduled_jobs,
    { applied: false, reason: 'disable_scheduled_jobs=false — the copy will run its schedule' });

  await run('set_profile', { name: 'nobase', kind: 'file', file: work('bases', 'none') });
  const missing = await run('clone_infobase', { profile: 'nobase', target_dir: work('x') });
  assert.equal(missing.result.status, 'ok');
  assert.equal(missing.result.source_exists, false);
  const executed = await run('clone_infobase', { profile: 'nobase', target_dir: work('x'), execute: true });
  assert.equal(executed.result.error, `file infobase not found: ${work('bases', 'none', '1Cv8.1CD')}. `
    + "A file infobase directory must contain 1Cv8.1CD; check the profile's 'file' path.");
  assert.ok(!existsSync(work('x')));
});

test('the test-copy flow of a file base', { skip: !canIsolate }, async () => {
  const target = work('copies', 'buh');
  const { result, audit } = await run('prepare_test_copy', { profile: 'buh', target, execute: true });
  assert.equal(result.executed, true);
  assert.equal(result.steps.clone.success, true);
  assert.deepEqual(result.steps.profile, { name: 'buh-test', action: 'stored' });
  assert.equal(result.source_production, 'marked');
  assert.equal(result.steps.source_production.note, "'buh' is now marked production: true - build, run and load there "
    + "only with confirm_production=true, work on the copy. If it is not a working base: set_profile('buh', production=false)");
  assert.deepEqual(audit.map((entry) => [entry.tool, entry.status, entry.detail]), [
    ['clone_infobase', 'ok', audit[0].detail],
    ['prepare_test_copy', 'ok', 'source marked production: true'],
    ['prepare_test_copy', 'ok', undefined],
  ]);

  assert.deepEqual(readFileSync(path.join(target, '1Cv8.1CD')), readFileSync(path.join(buhDir, '1Cv8.1CD')));
  assert.deepEqual(await profileOf('buh-test'), {
    kind: 'file', ib_user: 'Администратор', ib_password: '***set***', note: 'бухгалтерия', file: target,
    test_copy_of: 'buh',
  });
  assert.equal((await profileOf('buh')).production, true);

  // The copy is what the designer tools now work on, by its profile ...
  const check = await run('check_config', { profile: 'buh-test' });
  assert.equal(check.result.success, true, JSON.stringify(check.result));
  assert.match(check.result.command, new RegExp(`/F ${target} `));
  // ... while the source refuses to run them without its owner's word.
  const refused = await run('update_db_config', { profile: 'buh', execute: true });
  assert.equal(refused.result.status, 'error');
  assert.equal(refused.result.confirm_production_required, true);
  assert.deepEqual(refused.audit.map((entry) => [entry.tool, entry.status]), [['update_db_config', 'refused']]);

  // A second copy to the same place stops at the clone and changes no profile.
  const store = path.join(host.stackRoot, 'secrets', 'secrets.enc');
  const stored = readFileSync(store);
  const again = await run('prepare_test_copy', { profile: 'buh', target, register_profile: 'buh-again', execute: true });
  assert.equal(again.result.error,
    `clone failed: target already holds a base: ${target}/1Cv8.1CD — remove it or pick another directory`);
  assert.deepEqual(readFileSync(store), stored);

  // The source is a working base now: a further copy leaves the mark as it is.
  const marked = await run('prepare_test_copy', { profile: 'buh', target: work('copies', 'buh-2') });
  assert.equal(marked.result.source_production, 'already marked');
  // And a copy of the copy is not marked at all.
  const ofCopy = await run('prepare_test_copy', { profile: 'buh-test', target: work('copies', 'buh-3') });
  assert.equal(ofCopy.result.source_production, 'not marked: source is a test copy');
  assert.equal(ofCopy.result.steps.source_production.note, "'buh-test' is itself a copy of 'buh'");
  // An owner's explicit "not a working base" is kept, also by an executed copy.
  await run('set_profile', { name: 'broken', production: false });
  const kept = await run('prepare_test_copy', { profile: 'broken', target: work('copies', 'broken'), execute: true });
  assert.equal(kept.result.source_production, 'kept false');
  assert.equal(kept.result.steps.source_production.note,
    "profile 'broken' has production: false set explicitly - left as the owner set it");
  assert.equal((await profileOf('broken')).production, false);
});

test('the test-copy flow of a server base', { skip: !canIsolate }, async () => {
  const { result, audit } = await run('prepare_test_copy', { profile: 'trade', target: 'trade_copy', execute: true });
  assert.equal(result.steps.clone.success, true);
  assert.equal(result.scheduled_jobs_denied, true);
  assert.equal(result.steps.scheduled_jobs.command, `${BIN}/rac localhost:1545 infobase update `
    + '--cluster=c1c1c1c1-0000-0000-0000-000000000001 --infobase=ib000000-0000-0000-0000-000000000002 '
    + '--scheduled-jobs-deny=on --cluster-user=admin --cluster-pwd=*** --infobase-user=Админ --infobase-pwd=***');
  assert.deepEqual(audit.map((entry) => [entry.tool, entry.status]),
    [['server_clone_infobase', 'ok'], ['prepare_test_copy', 'ok']]);

  const cluster = JSON.parse(readFileSync(racState, 'utf8')).clusters[0];
  assert.deepEqual(cluster.infobases.map((base) => [base.name, base.scheduled_jobs_deny]),
    [['trade', 'off'], ['trade_copy', 'on']]);
  const copied = JSON.parse(readFileSync(path.join(dbmsRoot, 'pg01', 'trade_copy.json'), 'utf8'));
  assert.equal(copied.infobase.data.marker, 'trade-data');
  assert.deepEqual(await profileOf('trade-test'), {
    kind: 'server', srvr: 'app01', ref: 'trade_copy', ib_user: 'Админ', ib_password: '***set***',
    cluster_user: 'admin', cluster_password: '***set***', dbms: 'postgresql', db_host: 'pg01', db_name: 'trade_copy',
    db_user: 'postgres', db_password: '***set***', test_copy_of: 'trade',
  });
  assert.equal((await profileOf('trade')).production, true);

  // Again into the same database: ibcmd's create fails inside an ok answer,
  // and that stops the copy before any profile is touched.
  const store = path.join(host.stackRoot, 'secrets', 'secrets.enc');
  const stored = readFileSync(store);
  const again = await run('prepare_test_copy', { profile: 'trade', target: 'trade_copy', register_profile: 'trade-again', execute: true });
  assert.equal(again.result.status, 'error');
  assert.match(again.result.error, /^clone failed: create step: ibcmd exited with code 1: .*уже существует/);
  assert.deepEqual(again.audit.map((entry) => [entry.tool, entry.status]), [['prepare_test_copy', 'error']]);
  assert.deepEqual(readFileSync(store), stored);
});

test('a copy that ran out of room is retried into a bigger disk', { skip: !canIsolate }, async () => {
  const small = work('small', 'retry');
  const { result } = await run('prepare_test_copy', { profile: 'buh', target: small, register_profile: 'buh-retry', execute: true });
  assert.match(result.error, /No space left on device/);
  assert.deepEqual(readdirSync(session.inside(small)), []);
  // The same call again finds no half-written base in its way on the small disk...
  const again = await run('prepare_test_copy', { profile: 'buh', target: small, register_profile: 'buh-retry', execute: true });
  assert.match(again.result.error, /^clone failed: copy failed: /);
  // ...and succeeds on a bigger one.
  const big = work('big', 'retry');
  const retried = await run('prepare_test_copy', { profile: 'buh', target: big, register_profile: 'buh-retry', execute: true });
  assert.equal(retried.result.status, 'ok');
  assert.deepEqual(readFileSync(session.inside(path.join(big, '1Cv8.1CD'))), readFileSync(path.join(buhDir, '1Cv8.1CD')));
  assert.equal((await profileOf('buh-retry')).file, big);
});

test('a test copy is never registered over a profile that is no copy of its source', { skip: !canIsolate }, async () => {
  const workingBase = fileBase(work('bases', 'working'));
  await run('set_profile', { name: 'working', kind: 'file', file: workingBase, production: true });
  await run('set_profile', { name: 'trade-old', kind: 'server', srvr: 'app01', ref: 'trade_old', test_copy_of: 'trade' });
  await run('set_profile', { name: 'buh-old', kind: 'file', file: work('copies', 'old'), test_copy_of: 'buh' });
  const store = path.join(host.stackRoot, 'secrets', 'secrets.enc');
  const stored = readFileSync(store);
  const profiles = { working: await profileOf('working'), 'trade-old': await profileOf('trade-old') };

  const target = work('copies', 'over');
  const refusals = [
    ['working', "profile 'working' already exists and is not a test copy of 'buh' (it carries no test_copy_of stamp): "
      + 'registering the copy under that name would overwrite its connection. Pass another register_profile, or '
      + "delete_profile('working') first if it is no longer needed."],
    ['trade-old', "profile 'trade-old' already exists and is not a test copy of 'buh' (it is a copy of 'trade'): "
      + 'registering the copy under that name would overwrite its connection. Pass another register_profile, or '
      + "delete_profile('trade-old') first if it is no longer needed."],
  ];
  for (const [name, message] of refusals) {
    for (const execute of [false, true]) {
      const { result, audit } = await run('prepare_test_copy', { profile: 'buh', target, register_profile: name, execute });
      assert.deepEqual([result.status, result.error, audit], ['error', message, []]);
    }
  }
  assert.ok(!existsSync(target));
  assert.deepEqual(readFileSync(store), stored);
  assert.deepEqual({ working: await profileOf('working'), 'trade-old': await profileOf('trade-old') }, profiles);

  // An earlier copy of the same source is refreshed in place.
  const refreshed = await run('prepare_test_copy', { profile: 'buh', target, register_profile: 'buh-old', execute: true });
  assert.equal(refreshed.result.status, 'ok', JSON.stringify(refreshed.result));
  assert.deepEqual(refreshed.result.steps.profile, { name: 'buh-old', action: 'stored' });
  assert.equal((await profileOf('buh-old')).file, target);
});

test('no password reaches an answer or the audit log', { skip: !canIsolate }, () => {
  const log = readFileSync(path.join(host.stackRoot, 'logs', 'audit.log'), 'utf8');
  for (const password of PASSWORDS) {
    for (const text of answers) assert.ok(!text.includes(password), `${password} in ${text}`);
    assert.ok(!log.includes(password), `${password} in the audit log`);
  }
});
