// mcp-tavrin.exe as a Windows host runs it, under wine: the version block,
// the server on stdio and on streamable HTTP with the official client, the
// discovery tools against a platform installed under Program Files, and an
// operator's `profile set` whose store the Linux build and the reference
// Fernet implementation both read.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, test } from 'node:test';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import YAML from 'yaml';

import {
  EXE, LINUX_BIN, WINE, call, connectStdio, fakePlatform, infobaseList, runExe, startHttp, stackWithEnvKey, stdioExchange,
  tempDir, windowsPath,
} from './wine.mjs';

const INITIALIZE = {
  jsonrpc: '2.0', id: 1, method: 'initialize',
  params: { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'byte-compare', version: '1' } },
};
const EXCHANGE = [INITIALIZE, { jsonrpc: '2.0', method: 'notifications/initialized' }, { jsonrpc: '2.0', id: 2, method: 'tools/list' }];

const cleanups = [];
after(() => { for (const cleanup of cleanups) cleanup(); });

test('--version prints the version block and exits 0', () => {
  const done = runExe(['--version']);
  assert.equal(done.code, 0, done.stderr);
  const version = readFileSync(path.join(path.dirname(EXE), 'share', 'VERSION'), 'utf8').trim();
  assert.equal(done.stdout.split('\n')[0], `mcp-tavrin ${version}`);
  assert.match(done.stdout, /win32-64bit/);
  assert.match(done.stdout, new RegExp(`sha256: +[0-9a-f]{64}`));
  assert.ok(!done.stdout.includes('\r'), 'no carriage returns are added to the output');
});

test('on stdio both builds list the same tools with the same schemas, byte for byte', { skip: !LINUX_BIN }, () => {
  const windows = stdioExchange(WINE, [EXE, '--stack-root', windowsPath(tempDir()), '--transport', 'stdio'], EXCHANGE);
  const linux = stdioExchange(LINUX_BIN, ['--stack-root', tempDir(), '--transport', 'stdio'], EXCHANGE);
  const listOf = (bytes) => bytes.toString('utf8').split('\n').find((line) => line.includes('"id":2'));
  const windowsList = listOf(windows);
  assert.ok(windowsList, `no tools/list answer from mcp-tavrin.exe:\n${windows}`);
  assert.ok(!windows.includes('\r'), 'the stdio transport writes bare line feeds');
  assert.equal(windowsList, listOf(linux));
  assert.ok(JSON.parse(windowsList).result.tools.length > 0);
});

test('host_info, list_platforms and list_infobases read a Windows host\'s own places', async () => {
  const platform = fakePlatform('8.3.27.1688');
  cleanups.push(platform.remove);
  // The launcher's list as it writes it: UTF-8 with a byte-order mark, CRLF.
  const list = infobaseList('\uFEFF[Бухгалтерия]\r\nConnect=File="C:\\bases\\buh";\r\n');
  cleanups.push(list.remove);
  const stackRoot = tempDir();
  const { client, log } = await connectStdio(stackRoot);
  try {
    const platforms = await call(client, 'list_platforms');
    assert.equal(platforms.status, 'ok', log());
    assert.equal(platforms.count, 1);
    assert.deepEqual(platforms.platforms[0], {
      version: '8.3.27.1688', bin_dir: platform.bin, thick: `${platform.bin}\\1cv8.exe`,
      ibcmd: `${platform.bin}\\ibcmd.exe`, rac: `${platform.bin}\\rac.exe`, capabilities: ['designer', 'ibcmd', 'rac'],
    });

    const infobases = await call(client, 'list_infobases');
    assert.equal(infobases.count, 1, JSON.stringify(infobases));
    assert.deepEqual(infobases.infobases[0], {
      name: 'Бухгалтерия', kind: 'file', target: 'C:\\bases\\buh', srvr: '', ref: '', file: 'C:\\bases\\buh',
      source: list.path,
    });

    const host = await call(client, 'host_info');
    assert.equal(host.status, 'ok', log());
    assert.equal(host.os, 'windows');
    assert.equal(host.stack_root, windowsPath(stackRoot));
    assert.equal(host.stack_root_exists, true);
    assert.ok(host.disk.total_gb > 0, JSON.stringify(host.disk));
  } finally {
    await client.close();
  }
});

test('streamable HTTP on a loopback port serves the official client from Linux, and Ctrl+C ends it', async () => {
  const server = await startHttp(tempDir());
  const client = new Client({ name: 'tavrin-wine-e2e', version: '1.0.0' });
  try {
    await client.connect(new StreamableHTTPClientTransport(new URL(`${server.base}/mcp`)));
    const { tools } = await client.listTools();
    assert.ok(tools.some((tool) => tool.name === 'host_info'));
    const answer = await client.callTool({ name: 'host_info', arguments: {} });
    assert.equal(YAML.parse(answer.content[0].text).os, 'windows');
  } finally {
    await client.close();
    server.child.kill('SIGINT');
  }
  const { code } = await server.exited;
  assert.equal(code, 0, server.log());
  assert.match(server.log(), /Shutdown requested \(Ctrl\+C\), exiting\./);
});

test('profile set with piped passwords writes a store the Linux build and the reference Fernet read', async () => {
  const { stackRoot, key } = stackWithEnvKey();
  const done = runExe(['profile', 'set', '--stack-root', windowsPath(stackRoot), '--name', 'бухгалтерия',
    '--kind', 'file', '--ib-user', 'агент', '--ib-password-stdin'], { input: 'пароль 1\r\n', env: { MCP_TAVRIN_KEY: key } });
  assert.equal(done.code, 0, done.stderr);
  assert.match(done.stdout, /action: created/);
  const store = path.join(stackRoot, 'secrets', 'secrets.enc');
  assert.ok(existsSync(store));

  // The reference implementation: Python's cryptography package.
  const python = spawnSync('/usr/bin/python3', ['-c',
    'import sys; from cryptography.fernet import Fernet; sys.stdout.write(Fernet(sys.argv[1].encode()).decrypt(open(sys.argv[2], "rb").read()).decode())',
    key, store]);
  assert.equal(python.status, 0, python.stderr.toString());
  assert.deepEqual(JSON.parse(python.stdout.toString()).profiles['бухгалтерия'],
    { kind: 'file', ib_user: 'агент', ib_password: 'пароль 1' });

  if (!LINUX_BIN) return;
  const client = new Client({ name: 'tavrin-wine-e2e', version: '1.0.0' });
  await client.connect(new StdioClientTransport({
    command: LINUX_BIN, args: ['--stack-root', stackRoot, '--transport', 'stdio'],
    env: { ...process.env, MCP_TAVRIN_KEY: key }, stderr: 'pipe',
  }));
  try {
    const profile = await call(client, 'describe_profile', { name: 'бухгалтерия' });
    assert.equal(profile.status, 'ok', JSON.stringify(profile));
    assert.equal(profile.profile.ib_user, 'агент');
    assert.equal(profile.profile.ib_password, '***set***');
  } finally {
    await client.close();
  }
});

test('with no key in the environment the store key is kept in the Credential Manager', async () => {
  const stackRoot = tempDir();
  mkdirSync(path.join(stackRoot, 'etc'));
  writeFileSync(path.join(stackRoot, 'etc', 'tavrin.yaml'), 'secret_backend: keyring\n');
  const args = ['--stack-root', windowsPath(stackRoot)];
  const first = runExe(['profile', 'set', ...args, '--name', 'erp', '--kind', 'file', '--ib-password-stdin'],
    { input: 'first\n', env: { MCP_TAVRIN_KEY: '' } });
  assert.equal(first.code, 0, first.stderr);
  // A second process finds the same key there and can read what the first stored.
  const second = runExe(['profile', 'set', ...args, '--name', 'erp', '--ib-user', 'agent']);
  assert.equal(second.code, 0, second.stderr);
  assert.match(second.stdout, /action: updated/);
  assert.match(second.stdout, /ib_password: "\*\*\*set\*\*\*"/);
});

test('a designer tool\'s dry run shows the Windows command line, Cyrillic paths and spaces intact', async () => {
  const platform = fakePlatform('8.3.27.1688', ['1cv8.exe']);
  cleanups.push(platform.remove);
  const { stackRoot, key } = stackWithEnvKey();
  const saved = runExe(['profile', 'set', '--stack-root', windowsPath(stackRoot), '--name', 'бух', '--kind', 'file',
    '--file', 'C:\\базы\\бух', '--ib-user', 'Админ', '--ib-password-stdin'], { input: 'секрет\n', env: { MCP_TAVRIN_KEY: key } });
  assert.equal(saved.code, 0, saved.stderr);

  const { client, log } = await connectStdio(stackRoot, { env: { MCP_TAVRIN_KEY: key } });
  try {
    const result = await call(client, 'backup_infobase', { profile: 'бух', dest: 'C:\\бэкапы\\бух 1.dt', execute: false });
    assert.equal(result.status, 'ok', log());
    assert.equal(result.dry_run, true);
    const logFile = `${windowsPath(stackRoot)}\\logs\\`;
    assert.ok(result.command.startsWith(`"${platform.bin}\\1cv8.exe" DESIGNER /F C:\\базы\\бух /NАдмин /P*** `
      + '/DisableStartupDialogs /DisableStartupMessages /DumpIB "C:\\бэкапы\\бух 1.dt" /Out '
      + `${logFile}backup_infobase-`), result.command);
    assert.ok(!JSON.stringify(result).includes('секрет'));
  } finally {
    await client.close();
  }
});
