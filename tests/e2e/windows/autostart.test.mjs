// configure_autostart on a Windows host, under wine. Wine's own schtasks
// cannot create a task (/Create ... /SC ONSTART exits 1, /Delete exits 1,
// /Query exits 0 even for a task that is not there), so the program meets a
// recording schtasks.exe: a bare program name is looked for in the program's
// own directory and then in its working directory before the system
// directory, so the stand-in sits in the working directory the program is
// started in. It keeps the tasks it was asked to create, so the status
// follows what apply and remove did.
import assert from 'node:assert/strict';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';

import { EXE, call, connectStdio, windowsPath } from './wine.mjs';

const PLAN_KEYS = ['manager', 'name', 'command', 'detail', 'needs_admin'];

// A stack root under a path of `name` and a directory holding the stand-in.
function stackAndScheduler(name) {
  const top = mkdtempSync(path.join(os.tmpdir(), 'tavrin-wine-boot-'));
  const stackRoot = path.join(top, name);
  mkdirSync(path.join(stackRoot, 'etc'), { recursive: true });
  // An installed stack's settings name its root, so the boot task can start
  // the stack with the file alone.
  writeFileSync(path.join(stackRoot, 'etc', 'tavrin.yaml'), `stack_root: '${windowsPath(stackRoot)}'\nsecret_backend: env\n`);
  const scheduler = path.join(top, 'scheduler');
  mkdirSync(scheduler);
  copyFileSync(path.join(path.dirname(EXE), 'bin', 'helper_schtasks.exe'), path.join(scheduler, 'schtasks.exe'));
  const log = path.join(scheduler, 'schtasks.log');
  return {
    top,
    stackRoot,
    scheduler,
    config: `${windowsPath(stackRoot)}\\etc\\tavrin.yaml`,
    // Each call's arguments as the stand-in's C runtime split them.
    calls: () => (existsSync(log) ? readFileSync(log, 'utf8').split(/\r?\n/).filter(Boolean).map((l) => l.split('\t')) : []),
    forget: () => rmSync(log, { force: true }),
    fail: (text) => writeFileSync(path.join(scheduler, 'schtasks.fail'), text),
    heal: () => rmSync(path.join(scheduler, 'schtasks.fail'), { force: true }),
  };
}

const program = () => windowsPath(EXE);
const quotedIfBlank = (text) => (text.includes(' ') ? `"${text}"` : text);

test('the boot task is planned, created, replaced and deleted through schtasks', { timeout: 300_000 }, async () => {
  const stack = stackAndScheduler('my stack');
  const { client, log } = await connectStdio(stack.stackRoot, { cwd: stack.scheduler });
  const action = `${quotedIfBlank(program())} start --config "${stack.config}"`;
  try {
    const planned = await call(client, 'configure_autostart');
    assert.deepEqual(planned, {
      status: 'ok',
      manager: 'schtasks',
      name: 'mcp-stack',
      command: action,
      detail: 'boot task "mcp-stack" running as SYSTEM',
      needs_admin: true,
      exists: false,
    }, log());
    assert.deepEqual(stack.calls(), [['/Query', '/TN', 'mcp-stack']]);

    stack.forget();
    const created = await call(client, 'configure_autostart', { apply: true });
    assert.deepEqual(Object.keys(created), ['status', ...PLAN_KEYS, 'remove_with']);
    assert.equal(created.status, 'ok', created.error);
    assert.equal(created.remove_with, 'schtasks /Delete /TN "mcp-stack" /F');
    const create = ['/Create', '/TN', 'mcp-stack', '/TR', action, '/SC', 'ONSTART', '/RU', 'SYSTEM', '/RL', 'HIGHEST',
      '/F'];
    assert.deepEqual(stack.calls(), [create]);
    assert.equal((await call(client, 'configure_autostart')).exists, true);

    // A second apply replaces the task of that name.
    assert.equal((await call(client, 'configure_autostart', { apply: true })).status, 'ok');

    stack.fail('ERROR: Access is denied.');
    try {
      const refused = await call(client, 'configure_autostart', { apply: true });
      assert.equal(refused.status, 'error');
      assert.equal(refused.error, 'ERROR: Access is denied.');
      assert.deepEqual(Object.keys(refused), ['status', 'error', ...PLAN_KEYS]);
    } finally {
      stack.heal();
    }

    stack.forget();
    const removed = await call(client, 'configure_autostart', { remove: true });
    assert.deepEqual(removed, { status: 'ok', name: 'mcp-stack', error: null });
    assert.deepEqual(stack.calls(), [['/Delete', '/TN', 'mcp-stack', '/F']]);
    assert.equal((await call(client, 'configure_autostart')).exists, false);

    const again = await call(client, 'configure_autostart', { remove: true });
    assert.equal(again.status, 'error');
    assert.match(again.error, /cannot find the file specified/);
  } finally {
    await client.close();
    rmSync(stack.top, { recursive: true, force: true });
  }
});

test('a stack path with a % is refused before schtasks runs', { timeout: 300_000 }, async () => {
  const stack = stackAndScheduler('stack 100%');
  const { client } = await connectStdio(stack.stackRoot, { cwd: stack.scheduler });
  try {
    const refused = await call(client, 'configure_autostart', { apply: true });
    assert.equal(refused.status, 'error');
    assert.match(refused.error, /^cannot create the boot entry: the path '.*stack 100%.*' holds a '%'/);
    assert.equal(refused.name, 'mcp-stack');
    assert.deepEqual(stack.calls(), []);
  } finally {
    await client.close();
    rmSync(stack.top, { recursive: true, force: true });
  }
});
