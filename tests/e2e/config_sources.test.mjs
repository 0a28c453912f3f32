// The configuration-source tools through the official client on a realistic
// host: dumps made and refreshed with the 1cv8 double (dry, executed with
// success and executed with a failure, one table), registration in
// onec.configs.yaml in every form it is found in, slugs that keep apart what
// must stay apart, and help files staged from a build with 7-Zip looked for
// on the program's own search path.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';

import YAML from 'yaml';

import { designerCommand, recordingCalls } from './designer_calls.mjs';
import { BUILD, canIsolate, fileBase, makeHost, startOnHost } from './host.mjs';

const USER = 'Администратор';
const PASSWORD = 'dump secret 7';
const OLD_BUILD = '8.3.25.100';

let host;
let session;
let bases;
const answers = [];

const work = (...parts) => path.join(host.work, ...parts);
const configs = (...parts) => path.join(host.stackRoot, 'data', 'configs', ...parts);
const configFile = () => path.join(host.stackRoot, 'etc', 'onec.configs.yaml');
const registered = () => YAML.parse(readFileSync(configFile(), 'utf8'));

const source = (marker) => ({
  'Configuration.xml': `<Configuration>${marker}</Configuration>`,
  'CommonModules/Общий/Ext/Module.bsl': `// ${marker}\r\n`,
});

before(async () => {
  if (!canIsolate) return;
  host = makeHost({
    builds: [
      { version: BUILD, programs: ['1cv8', 'ibcmd', 'rac'] },
      { version: OLD_BUILD, programs: ['1cv8'] },
    ],
  });
  const users = [{ name: USER, password: PASSWORD }];
  bases = {
    trade: fileBase(work('trade'), {
      users, config: { files: source('trade') },
      extensions: { Ext1: { files: { 'Configuration.xml': '<Ext1/>' } } },
    }),
    broken: fileBase(work('broken'), { users }),
    'Test Copy 1': fileBase(work('copy1'), { users, config: { files: source('copy1') } }),
    'Торговля': fileBase(work('torg'), { users, config: { files: source('торговля') } }),
    'Бухгалтерия': fileBase(work('buh'), { users, config: { files: source('бухгалтерия') } }),
  };
  writeFileSync(path.join(bases.broken, 'fake-fail'), 'locked\n');

  // Help files: the default build has two of the preferred names, the old
  // one none of them (the largest of its files is staged).
  const bin = (version) => path.join(host.optRoot, '1cv8', 'x86_64', version, 'bin');
  writeFileSync(path.join(bin(BUILD), '1cv8.hbk'), 'x'.repeat(5000));
  writeFileSync(path.join(bin(BUILD), 'shlang_ru.hbk'), 'x'.repeat(100));
  writeFileSync(path.join(bin(OLD_BUILD), 'small.hbk'), 'x'.repeat(10));
  writeFileSync(path.join(bin(OLD_BUILD), 'big.hbk'), 'x'.repeat(300));
  writeFileSync(path.join(bin(OLD_BUILD), 'Middle.hbk'), 'x'.repeat(200));

  session = await start();
});

after(async () => { await session?.close(); });

async function start(options) {
  const started = await startOnHost(host, options);
  for (const [name, dir] of Object.entries(bases)) {
    const stored = await started.call('set_profile', { name, kind: 'file', file: dir, ib_user: USER, ib_password: PASSWORD });
    assert.equal(stored.status, 'ok', JSON.stringify(stored));
  }
  return started;
}

const { call, audited } = recordingCalls(() => session, answers);
const commandPattern = (profile, op, batch) => designerCommand(host, { base: bases[profile], user: USER }, op, batch);

test('update_config_source before anything is registered names no known slug', { skip: !canIsolate }, async () => {
  const result = await call('update_config_source', { profile: 'trade', slug: 'nosuch' });
  const dir = configs('nosuch');
  assert.deepEqual(result, {
    status: 'error',
    error: `no existing export for slug 'nosuch' at ${dir} — known slugs: none. Run prepare_config_source first, or pass dest=${dir}.`,
  });
});

test('list_config_sources reads the mapping form; the next registration writes the list form', { skip: !canIsolate }, async () => {
  mkdirSync(work('outside-dump'), { recursive: true });
  mkdirSync(path.dirname(configFile()), { recursive: true });
  writeFileSync(configFile(), [
    '\uFEFF# written by hand',
    'transport: streamable-http',
    'rag: off',
    'configs:',
    `  outside: ${work('outside-dump')}`,
    `  gone: ${work('gone-dump')}`,
    '',
  ].join('\n'));

  const listed = await call('list_config_sources', {});
  assert.deepEqual(listed, {
    status: 'ok',
    count: 2,
    config_file: configFile(),
    configs: [
      { name: 'outside', path: work('outside-dump'), exists: true },
      { name: 'gone', path: work('gone-dump'), exists: false },
    ],
  });

  // The slug registered outside the stack root is dumped in place.
  const { result } = await audited('prepare_config_source', { profile: 'trade', slug: 'outside' });
  assert.equal(result.success, true, JSON.stringify(result));
  assert.equal(result.config_dir, work('outside-dump'));
  assert.deepEqual(result.registered, { action: 'updated', config_file: configFile() });
  assert.ok(existsSync(work('outside-dump', 'CommonModules', 'Общий', 'Ext', 'Module.bsl')));
  assert.ok(!existsSync(configs('outside')));
  assert.deepEqual(registered(), {
    transport: 'streamable-http',
    rag: false,
    configs: [{ name: 'outside', path: work('outside-dump') }, { name: 'gone', path: work('gone-dump') }],
  });
});

test('update_config_source of a registered slug whose dump is gone names where it was registered', { skip: !canIsolate }, async () => {
  const result = await call('update_config_source', { profile: 'trade', slug: 'gone' });
  const dir = work('gone-dump');
  assert.deepEqual(result, {
    status: 'error',
    error: `no existing export for slug 'gone' at ${dir} (registered in onec.configs.yaml as ${dir}, and that directory is gone). Run prepare_config_source first, or pass dest=${dir}.`,
  });
  const unknown = await call('update_config_source', { profile: 'trade', slug: 'Другой', execute: false });
  assert.match(unknown.error, / — known slugs: outside, gone\. Run prepare_config_source first/);
});

// Each tool's arguments, the batch it runs in the slug's dump directory, and
// the profile of each mode (the broken base fails every designer command).
const CASES = [
  {
    tool: 'prepare_config_source', slug: 'trade', args: {},
    batch: (dir) => ['/DumpConfigToFiles', dir, '-Format', 'Hierarchical'],
    audit: (execute) => ({ profile: 'trade', slug: 'trade', extension: null, execute }),
  },
  {
    tool: 'prepare_config_source', label: 'of an extension in the plain format', slug: 'ext1',
    args: { extension: 'Ext1', fmt: 'Plain' },
    batch: (dir) => ['/DumpConfigToFiles', dir, '-Format', 'Plain', '-Extension', 'Ext1'],
    audit: (execute) => ({ profile: 'trade', slug: 'ext1', extension: 'Ext1', execute }),
  },
  {
    tool: 'update_config_source', slug: 'trade', args: {},
    batch: (dir) => ['/DumpConfigToFiles', dir, '-update'],
    audit: (execute) => ({ profile: 'trade', slug: 'trade', execute }),
  },
  {
    tool: 'update_config_source', label: 'forced', slug: 'trade', args: { force: true },
    batch: (dir) => ['/DumpConfigToFiles', dir, '-update', '-force'],
    audit: (execute) => ({ profile: 'trade', slug: 'trade', execute }),
  },
];

const MODES = [
  { mode: 'dry run', profile: 'trade', execute: false },
  { mode: 'success', profile: 'trade', execute: true },
  { mode: 'failure', profile: 'broken', execute: true },
];

for (const c of CASES) {
  for (const { mode, profile, execute } of MODES) {
    test(`${c.tool}${c.label ? ` ${c.label}` : ''}: ${mode}`, { skip: !canIsolate }, async () => {
      const dir = configs(c.slug);
      const preparing = c.tool === 'prepare_config_source';
      const before = existsSync(configFile()) ? readFileSync(configFile(), 'utf8') : '';
      if (preparing && mode === 'dry run') assert.ok(!existsSync(dir));
      // A refresh must find the dump the base has changed since.
      if (!preparing && mode === 'success') {
        const state = JSON.parse(readFileSync(path.join(bases.trade, '1Cv8.1CD'), 'utf8'));
        state.config.files['Catalogs/Новый.xml'] = `<Catalog>${c.label ?? 'plain'}</Catalog>`;
        writeFileSync(path.join(bases.trade, '1Cv8.1CD'), JSON.stringify(state));
      }

      const { result, entries } = await audited(c.tool, { profile, slug: c.slug, ...c.args, execute });
      assert.equal(result.status, 'ok', JSON.stringify(result));
      const command = { 'dry run': ['executed', 'command', 'dry_run'],
        success: ['executed', 'command', 'returncode', 'success', 'artifact', 'log'],
        failure: ['executed', 'command', 'returncode', 'success', 'artifact', 'log', 'error'] }[mode];
      const registration = preparing && mode === 'success' ? ['registered'] : [];
      assert.deepEqual(Object.keys(result), ['status', 'profile', 'slug', 'config_dir', ...command, ...registration]);
      assert.deepEqual([result.profile, result.slug, result.config_dir], [profile, c.slug, dir]);
      assert.match(result.command, commandPattern(profile, c.tool, c.batch(dir)));
      assert.deepEqual(entries, [{
        tool: c.tool,
        status: mode === 'failure' ? 'error' : 'ok',
        args: { ...c.audit(execute), profile },
        ...(mode === 'dry run' ? { detail: 'dry-run' } : {}),
      }]);

      if (mode === 'dry run') {
        // Nothing is created and nothing registered.
        if (preparing) assert.ok(!existsSync(dir));
        assert.equal(existsSync(configFile()) ? readFileSync(configFile(), 'utf8') : '', before);
        return;
      }
      if (mode === 'failure') {
        assert.equal(result.success, false);
        assert.match(result.error, /^1cv8 exited with code 1: Ошибка установки монопольного режима/);
        assert.equal(readFileSync(configFile(), 'utf8'), before, 'a failed dump registers nothing');
        return;
      }
      assert.equal(result.success, true, JSON.stringify(result));
      assert.equal(result.artifact, dir);
      if (preparing) {
        // onec is not running here: nobody to ask, so no restart note.
        assert.deepEqual(result.registered, { action: 'added', config_file: configFile() });
        assert.ok(registered().configs.some((entry) => entry.name === c.slug && entry.path === dir));
        assert.ok(readFileSync(path.join(dir, 'ConfigDumpInfo.xml'), 'utf8').includes(`format="${c.args.fmt ?? 'Hierarchical'}"`));
      } else {
        assert.ok(readFileSync(path.join(dir, 'Catalogs', 'Новый.xml'), 'utf8').includes(c.label ?? 'plain'));
      }
    });
  }
}

test('a profile named Test Copy 1 dumps to test-copy-1, registered under that name', { skip: !canIsolate }, async () => {
  const result = await call('prepare_config_source', { profile: 'Test Copy 1' });
  assert.equal(result.success, true, JSON.stringify(result));
  assert.equal(result.slug, 'test-copy-1');
  assert.equal(result.config_dir, configs('test-copy-1'));
  assert.ok(readFileSync(configs('test-copy-1', 'Configuration.xml'), 'utf8').includes('copy1'));
  assert.deepEqual(registered().configs.at(-1), { name: 'test-copy-1', path: configs('test-copy-1') });
});

test('two profiles named only in Cyrillic dump to directories of their own', { skip: !canIsolate }, async () => {
  const torg = await call('prepare_config_source', { profile: 'Торговля' });
  const buh = await call('prepare_config_source', { profile: 'Бухгалтерия' });
  assert.match(torg.slug, /^config-[0-9a-f]{8}$/);
  assert.match(buh.slug, /^config-[0-9a-f]{8}$/);
  assert.notEqual(torg.config_dir, buh.config_dir);
  assert.ok(readFileSync(path.join(torg.config_dir, 'Configuration.xml'), 'utf8').includes('торговля'));
  assert.ok(readFileSync(path.join(buh.config_dir, 'Configuration.xml'), 'utf8').includes('бухгалтерия'));
  const names = registered().configs.map((entry) => entry.name);
  assert.ok(names.includes(torg.slug) && names.includes(buh.slug));

  // The same name gives the same slug again: a refresh finds its dump.
  const again = await call('update_config_source', { profile: 'Торговля', execute: false });
  assert.equal(again.config_dir, torg.config_dir);
});

test('a relative dest is a directory under the stack root, registered by its full path', { skip: !canIsolate }, async () => {
  const dir = path.join(host.stackRoot, 'dumps', 'rel');
  const result = await call('prepare_config_source', { profile: 'trade', slug: 'rel', dest: 'dumps/./rel' });
  assert.equal(result.success, true, JSON.stringify(result));
  assert.equal(result.config_dir, dir);
  assert.ok(readFileSync(path.join(dir, 'Configuration.xml'), 'utf8').includes('trade'));
  assert.deepEqual(registered().configs.at(-1), { name: 'rel', path: dir });
  // Not under the server's own working directory, whatever that is.
  assert.ok(!existsSync(path.join(`/proc/${session.pid}/cwd`, 'dumps')));
  const refreshed = await call('update_config_source', { profile: 'trade', slug: 'rel', dest: 'dumps/rel', execute: false });
  assert.equal(refreshed.config_dir, dir);
});

test('arguments that cannot work are refused before anything runs', { skip: !canIsolate }, async () => {
  const cases = [
    ['prepare_config_source', { fmt: 'Tree' }, "fmt must be 'Hierarchical' or 'Plain'"],
    ['prepare_config_source', { extension: 'E" /DumpIB /tmp/x.dt' }, /^extension must not contain a double quote/],
    ['update_config_source', { extension: 'E\n-force' }, /^extension must not contain a double quote/],
    ['prepare_config_source', { dest: `${work('x')}"y` }, /^dest must not contain a double quote/],
    ['prepare_config_source', { profile: 'nobody' }, "no such profile: 'nobody'"],
  ];
  for (const [tool, args, expected] of cases) {
    const { result, entries } = await audited(tool, { profile: 'trade', slug: 'refused', ...args });
    assert.equal(result.status, 'error', JSON.stringify(result));
    if (typeof expected === 'string') assert.equal(result.error, expected);
    else assert.match(result.error, expected);
    assert.deepEqual(entries, []);
  }
  assert.ok(!existsSync(configs('refused')));
});

test('provision_syntax_docs stages the preferred, the largest or every help file', { skip: !canIsolate }, async () => {
  const hbk = path.join(host.stackRoot, 'data', 'hbk');
  const staged = (version, names) => names.map((name) => ({
    name,
    from: path.join(host.binDir(version), name),
    to: path.join(hbk, name),
    size: readFileSync(path.join(host.optRoot, '1cv8', 'x86_64', version, 'bin', name)).length,
  }));

  const { result: preferred, entries } = await audited('provision_syntax_docs', {});
  // The warning comes last, and only when this host has no 7-Zip.
  assert.deepEqual(Object.keys(preferred).filter((key) => key !== 'warning'),
    ['status', 'hbk_dir', 'count', 'staged', 'prerequisites', 'note']);
  assert.equal(preferred.hbk_dir, hbk);
  // shlang_ru.hbk comes before 1cv8.hbk among the preferred names, whatever the sizes.
  assert.deepEqual(preferred.staged, staged(BUILD, ['shlang_ru.hbk']));
  assert.deepEqual(entries, [{ tool: 'provision_syntax_docs', status: 'ok', args: { count: 1 } }]);

  const largest = await call('provision_syntax_docs', { platform_version: '8.3.25' });
  assert.deepEqual(largest.staged, staged(OLD_BUILD, ['big.hbk']));
  const all = await call('provision_syntax_docs', { select: 'all', platform_version: '8.3.25' });
  assert.equal(all.count, 3);
  assert.deepEqual(all.staged, staged(OLD_BUILD, ['Middle.hbk', 'big.hbk', 'small.hbk']));
  assert.deepEqual(readdirSync(hbk).sort(), ['Middle.hbk', 'big.hbk', 'shlang_ru.hbk', 'small.hbk']);

  // An explicit file is staged only when it is a help file: the extension
  // and the platform's container header (here in its 32-bit form).
  const container = Buffer.concat([Buffer.from([0xFF, 0xFF, 0xFF, 0x7F, 0x00, 0x02, 0x00, 0x00]), Buffer.alloc(8),
    Buffer.from('\r\n0000005c 00000200 7fffffff \r\n'), Buffer.alloc(40)]);
  const explicit = work('own.hbk');
  writeFileSync(explicit, container);
  const own = await call('provision_syntax_docs', { hbk_path: explicit });
  assert.deepEqual(own.staged, [{ name: 'own.hbk', from: explicit, to: path.join(hbk, 'own.hbk'),
    size: container.length }]);

  const stagedBefore = readdirSync(hbk).sort();
  writeFileSync(work('key.hbk'), '-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAA\n');
  writeFileSync(work('container.bin'), container);
  writeFileSync(work('short.hbk'), container.subarray(0, 30));
  const refusals = [
    ['key.hbk', `${work('key.hbk')} is no help file of the platform: its contents do not begin as a 1C container does`],
    ['short.hbk', `${work('short.hbk')} is no help file of the platform: its contents do not begin as a 1C container `
      + 'does'],
    ['container.bin', `hbk_path must name a .hbk help file: ${work('container.bin')}`],
  ];
  for (const [name, error] of refusals) {
    const { result, entries } = await audited('provision_syntax_docs', { hbk_path: work(name) });
    assert.deepEqual([result, entries], [{ status: 'error', error }, []]);
  }
  assert.deepEqual(readdirSync(hbk).sort(), stagedBefore);

  assert.deepEqual(await call('provision_syntax_docs', { hbk_path: work('none.hbk') }),
    { status: 'error', error: `hbk file not found: ${work('none.hbk')}` });
  assert.deepEqual(await call('provision_syntax_docs', { platform_version: '9' }),
    { status: 'error', error: 'no installed 1C platform found to take .hbk from' });
});

test('7-Zip: a warning with the advice when none is found, its path when one is on PATH', { skip: !canIsolate }, async () => {
  // The program's PATH without the directories where this host keeps a 7-Zip.
  const withoutSevenZip = process.env.PATH.split(':')
    .filter((dir) => !['7z', '7za'].some((name) => existsSync(path.join(dir, name)))).join(':');
  await session.close();
  session = await startOnHost(host, { programPath: withoutSevenZip });
  const missing = await call('provision_syntax_docs', {});
  assert.deepEqual(missing.prerequisites, { '7zip': 'missing' });
  assert.equal(missing.warning, '7-Zip not found — the index build that comes next cannot unpack the .hbk without it: '
    + "install 7-Zip (https://www.7-zip.org/, the default C:\\Program Files\\7-Zip is found automatically) or put "
    + "7z.exe / 7za.exe on PATH of the tavrin's process, then run configure_mcp_server(name='syntax') again");

  const tools = work('tools');
  mkdirSync(tools, { recursive: true });
  writeFileSync(path.join(tools, '7z'), '#!/bin/sh\nexit 0\n');
  chmodSync(path.join(tools, '7z'), 0o755);
  await session.close();
  // A session of its own key: help files need no profile.
  session = await startOnHost(host, { env: { PATH: `${tools}:${process.env.PATH}` } });
  const found = await call('provision_syntax_docs', {});
  assert.deepEqual(found.prerequisites, { '7zip': path.join(tools, '7z') });
  assert.ok(!('warning' in found));
});

test('the source tools come twenty-first to twenty-fourth; the password appears nowhere', { skip: !canIsolate }, async () => {
  const { tools } = await session.client.listTools();
  assert.deepEqual(tools.slice(20, 24).map((tool) => [tool.name, tool.inputSchema.properties.execute?.default]), [
    ['prepare_config_source', true], ['update_config_source', true], ['list_config_sources', undefined],
    ['provision_syntax_docs', undefined]]);
  const logs = path.join(host.stackRoot, 'logs');
  const texts = [...answers, ...readdirSync(logs).map((name) => readFileSync(path.join(logs, name), 'utf8'))];
  for (const text of texts) assert.ok(!text.includes(PASSWORD), text.slice(0, 200));
  assert.ok(answers.some((text) => text.includes('/P***')));
});
