// The source round trip on a Windows host, under wine, with the platform
// double built for Windows doing the designer's work: a configuration dumped
// and registered, a task's overlay loaded for one object without touching
// the dump, an extension sent, refused by the gate while its module does not
// compile, refused for publishing, fixed, verified and published — Cyrillic
// names and paths throughout.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, test } from 'node:test';

import {
  call, connectStdio, runExe, stackWithEnvKey, tempDir, windowsPath, workingPlatform,
} from './wine.mjs';

const cleanups = [];
after(() => { for (const cleanup of cleanups) cleanup(); });

const linuxPath = (windows) => windows.replace(/^Z:/, '').replaceAll('\\', '/');

// Every file below the directory with the SHA-256 of its bytes.
function treeHashes(dir) {
  const hashes = {};
  const walk = (relative) => {
    for (const entry of readdirSync(path.join(dir, relative), { withFileTypes: true })) {
      const child = path.join(relative, entry.name);
      if (entry.isDirectory()) walk(child);
      else hashes[child] = createHash('sha256').update(readFileSync(path.join(dir, child))).digest('hex');
    }
  };
  walk('');
  return hashes;
}

const BROKEN = 'Процедура Привет() Экспорт\n  Сообщить("Привет");\n';
const FIXED = `${BROKEN}КонецПроцедуры\n`;

test('dump, overlay load, sync, gate and publish run on Windows end to end', { timeout: 600_000 }, async () => {
  cleanups.push(workingPlatform('8.3.27.1688').remove);
  const { stackRoot, key } = stackWithEnvKey();
  const env = { MCP_TAVRIN_KEY: key };
  const base = path.join(tempDir(), 'Базы', 'Бухгалтерия');
  mkdirSync(base, { recursive: true });
  writeFileSync(path.join(base, '1Cv8.1CD'), JSON.stringify({
    config: {
      files: {
        'Configuration.xml': '<Configuration/>',
        'Catalogs/Товары.xml': '<Catalog/>',
        'Catalogs/Товары/Ext/ObjectModule.bsl': 'Процедура П()\nКонецПроцедуры\n',
      },
    },
    users: [{ name: 'Админ', password: 'секрет' }],
  }));
  const saved = runExe(['profile', 'set', '--stack-root', windowsPath(stackRoot), '--name', 'бух', '--kind', 'file',
    '--file', windowsPath(base), '--ib-user', 'Админ', '--ib-password-stdin'], { input: 'секрет\n', env });
  assert.equal(saved.code, 0, saved.stderr);

  const { client, log } = await connectStdio(stackRoot, { env });
  try {
    const dumped = await call(client, 'prepare_config_source', { profile: 'бух' });
    assert.equal(dumped.status, 'ok', log());
    assert.equal(dumped.success, true, JSON.stringify(dumped));
    assert.match(dumped.slug, /^config-[0-9a-f]{8}$/);
    const reference = linuxPath(dumped.config_dir);
    const before = treeHashes(reference);
    assert.ok(before['Catalogs/Товары/Ext/ObjectModule.bsl']);

    // An overlay for one object, loaded from the task's work tree.
    const task = { identity: 'агент', task_id: 'T-1' };
    const overlay = await call(client, 'ext_sync', { ...task, area: 'overlay', files: [
      { path: 'Catalogs\\Товары\\Ext\\ObjectModule.bsl', text: 'Процедура П()\n  // изменено\nКонецПроцедуры\n' },
    ] });
    assert.equal(overlay.accepted, 1, JSON.stringify(overlay));
    assert.equal(overlay.task.identity, 'anonymous');
    const loaded = await call(client, 'load_config_source', {
      ...task, profile: 'бух', slug: dumped.slug, objects: ['Справочник.Товары'], execute: true,
    });
    assert.equal(loaded.success, true, JSON.stringify(loaded));
    assert.equal(loaded.mode, 'partial');
    assert.deepEqual(treeHashes(reference), before, 'the reference dump was written');
    const state = JSON.parse(readFileSync(path.join(base, '1Cv8.1CD'), 'utf8'));
    assert.match(state.config.files['Catalogs/Товары/Ext/ObjectModule.bsl'], /изменено/);

    // Names Windows reserves never reach the disk.
    const hostile = await call(client, 'ext_sync', { ...task, files: [
      { path: 'aux.bsl', text: 'x' }, { path: 'Ext\\Модуль.bsl.', text: 'x' }, { path: '..\\x.bsl', text: 'x' },
    ] });
    assert.equal(hostile.status, 'ok');
    assert.equal(hostile.rejected.length, 3, JSON.stringify(hostile));

    // The gate: a module that does not compile fails it and blocks publishing.
    const extension = { ...task, profile: 'бух', extension: 'Расширение1' };
    const sources = (module) => [
      { path: 'Configuration.xml', text: '<Configuration/>' },
      { path: 'CommonModules/Приветствие/Ext/Module.bsl', text: module },
    ];
    await call(client, 'ext_sync', { ...task, files: sources(BROKEN) });
    const failed = await call(client, 'ext_verify', extension);
    assert.equal(failed.passed, false, JSON.stringify(failed));
    assert.ok(failed.diagnostics.length >= 1);
    assert.equal(failed.mode, 'scratch-copy');
    const refused = await call(client, 'ext_publish', { ...extension, execute: true });
    assert.equal(refused.status, 'error');
    assert.match(refused.error, /has no passing ext_verify/);

    await call(client, 'ext_sync', { ...task, files: sources(FIXED) });
    const passed = await call(client, 'ext_verify', extension);
    assert.equal(passed.passed, true, JSON.stringify(passed));
    const published = await call(client, 'ext_publish', { ...extension, execute: true });
    assert.equal(published.success, true, JSON.stringify(published));
    const final = JSON.parse(readFileSync(path.join(base, '1Cv8.1CD'), 'utf8'));
    const installed = final.extensions['Расширение1'];
    assert.equal(installed.applied, true);
    assert.match(installed.files['CommonModules/Приветствие/Ext/Module.bsl'], /КонецПроцедуры/);
    assert.ok(!JSON.stringify([dumped, loaded, failed, passed, published]).includes('секрет'));
  } finally {
    await client.close();
  }
});
