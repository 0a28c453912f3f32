// run_tests on a Windows host, under wine, with the 1cv8 double built for
// Windows: a processor that writes its report passes; one that stops at a
// modal dialog is ended once the dialog has stayed up past dialog_timeout,
// with the dialog named by its title (PowerShell's UI Automation, which would
// read its text, does not exist under wine) and the double killed.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, test } from 'node:test';

import {
  call, connectStdio, runExe, stackWithEnvKey, tempDir, windowsPath, workingPlatform,
} from './wine.mjs';

const cleanups = [];
after(() => { for (const cleanup of cleanups) cleanup(); });

test('run_tests judges a report and ends a run that sits on a modal dialog', { timeout: 600_000 }, async () => {
  cleanups.push(workingPlatform('8.3.27.1688').remove);
  const { stackRoot, key } = stackWithEnvKey();
  const env = { MCP_TAVRIN_KEY: key };
  const work = tempDir();
  const base = path.join(work, 'Базы', 'Копия');
  mkdirSync(base, { recursive: true });
  writeFileSync(path.join(base, '1Cv8.1CD'), JSON.stringify({ users: [{ name: 'Тест', password: 'пароль 1' }] }));
  const saved = runExe(['profile', 'set', '--stack-root', windowsPath(stackRoot), '--name', 'копия', '--kind', 'file',
    '--file', windowsPath(base), '--ib-user', 'Тест', '--ib-password-stdin'], { input: 'пароль 1\n', env });
  assert.equal(saved.code, 0, saved.stderr);
  const processor = (name, script) => {
    const file = path.join(work, 'Обработки', `${name}.epf`);
    mkdirSync(path.dirname(file), { recursive: true });
    writeFileSync(file, script);
    return windowsPath(file);
  };
  const report = path.join(work, 'Отчёты', 'итог.txt');

  const { client, log } = await connectStdio(stackRoot, { env });
  try {
    const passed = await call(client, 'run_tests', {
      profile: 'копия', execute: true, vanessa_params: 'Режим=Тест', report_file: windowsPath(report),
      vanessa_epf: processor('Прогон', `report "${windowsPath(report)}" Пройдено: 5 ({C})\n`),
    });
    assert.equal(passed.status, 'ok', log());
    assert.equal(passed.success, true, JSON.stringify(passed));
    assert.equal(passed.ran, 'yes');
    assert.equal(passed.report, 'Пройдено: 5 (Режим=Тест)');
    assert.equal(readFileSync(report, 'utf8'), 'Пройдено: 5 (Режим=Тест)');

    if (!process.env.DISPLAY) return;  // wine makes no windows without a display
    const stuck = await call(client, 'run_tests', {
      profile: 'копия', execute: true, dialog_timeout: 2, timeout: 300,
      vanessa_epf: processor('Зависание', 'dialog "Ошибка" Поле объекта не обнаружено (Сумма)\nexit 0\n'),
    });
    assert.equal(stuck.status, 'ok', log());
    assert.equal(stuck.success, false, JSON.stringify(stuck));
    assert.equal(stuck.stopped_by, 'dialog');
    assert.deepEqual(stuck.dialogs, [{ title: 'Ошибка' }]);
    assert.equal(stuck.error, '1cv8 sat on a modal dialog for 2s and was killed with its process tree: [Ошибка]');
    assert.ok(stuck.killed.some((victim) => victim.image === '1cv8.exe'), JSON.stringify(stuck.killed));
    assert.equal(stuck.ran, 'unknown');
    assert.ok(!JSON.stringify([passed, stuck]).includes('пароль 1'));
  } finally {
    await client.close();
  }
});
