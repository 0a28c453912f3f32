// The run tools on a Windows host, under wine: a stack server started
// detached from a stack root whose path has a blank and Cyrillic letters,
// proved listening, reported with its process, its NSSM commands written
// for that path, and stopped. The server's interpreter is a small Windows
// program that listens on the address it is told, since the Python
// stand-ins do not run under wine.
import assert from 'node:assert/strict';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';

import { freePort } from '../ports.mjs';
import { EXE, call, connectStdio } from './wine.mjs';

const helper = (name) => path.join(path.dirname(EXE), 'bin', `${name}.exe`);

test('start_service, service_status, generate_autostart and stop_service drive a detached server', { timeout: 300_000 }, async () => {
  const stackRoot = mkdtempSync(path.join(os.tmpdir(), 'стек таврина-'));
  mkdirSync(path.join(stackRoot, 'etc'), { recursive: true });
  writeFileSync(path.join(stackRoot, 'etc', 'tavrin.yaml'), 'secret_backend: env\n');
  const scripts = path.join(stackRoot, 'servers', 'onec', '.venv', 'Scripts');
  mkdirSync(scripts, { recursive: true });
  copyFileSync(helper('helper_listen'), path.join(scripts, 'python.exe'));
  const port = await freePort();

  const { client, log } = await connectStdio(stackRoot);
  try {
    const started = await call(client, 'start_service', { name: 'onec', port, wait: 60 });
    assert.equal(started.status, 'ok', `${JSON.stringify(started)}\n${log()}`);
    assert.equal(started.started, true);
    assert.equal(started.listening, true);
    assert.match(started.command, /стек таврина-.*python\.exe" server\.py --config-file /);
    assert.ok(existsSync(path.join(stackRoot, 'etc', 'onec.pid')));

    const again = await call(client, 'start_service', { name: 'onec', port, wait: 60 });
    assert.equal(again.already_running, true);
    assert.equal(again.pid, started.pid);

    const status = await call(client, 'service_status', { name: 'onec', port });
    assert.equal(status.running, true, JSON.stringify(status));
    assert.equal(status.port_listening, true);
    assert.equal(status.pid, started.pid);

    const autostart = await call(client, 'generate_autostart', { name: 'onec', port });
    assert.equal(autostart.manager, 'nssm');
    assert.equal(autostart.service, 'mcp-onec');
    assert.equal(autostart.commands.length, 5);
    assert.match(autostart.commands[0], /^nssm install mcp-onec "Z:\\.*стек таврина-.*\\python\.exe"/);

    const stopped = await call(client, 'stop_service', { name: 'onec' });
    assert.equal(stopped.stopped, true, JSON.stringify(stopped));
    assert.match(stopped.session_warning, /loses its MCP session/);
    assert.ok(!existsSync(path.join(stackRoot, 'etc', 'onec.pid')));
    const after = await call(client, 'service_status', { name: 'onec', port });
    assert.equal(after.running, false);
    assert.equal(after.port_listening, false);
  } finally {
    await client.close();
    rmSync(stackRoot, { recursive: true, force: true });
  }
});
