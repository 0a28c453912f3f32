// Running mcp-tavrin.exe under wine for the end-to-end tests of the Windows
// build: where the executable and wine are (scripts/test-windows.sh sets
// them), Linux paths as the Windows program sees them, a fake platform tree
// under the prefix's Program Files, and the program started on stdio or HTTP.
import { spawn, spawnSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { copyFileSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import YAML from 'yaml';

import { freePort, sleep } from '../ports.mjs';

export const WINE = process.env.TAVRIN_WINE;
export const EXE = process.env.TAVRIN_WINDOWS_EXE;
export const PREFIX = process.env.WINEPREFIX;
// The Linux build, when the run has one, for comparing the two.
export const LINUX_BIN = process.env.TAVRIN_BIN;
if (!WINE || !EXE || !PREFIX) throw new Error('TAVRIN_WINE, TAVRIN_WINDOWS_EXE and WINEPREFIX are not set: run scripts/test-windows.sh');

// Wine's drive Z: is the Linux root.
export const windowsPath = (linuxPath) => `Z:${linuxPath.replaceAll('/', '\\')}`;

// The prefix's C:\Program Files and the user's %APPDATA% on the Linux side.
export const PROGRAM_FILES = path.join(PREFIX, 'drive_c', 'Program Files');
export const APPDATA = path.join(PREFIX, 'drive_c', 'users', os.userInfo().username, 'AppData', 'Roaming');

export function tempDir(prefix = 'tavrin-wine-') {
  return mkdtempSync(path.join(os.tmpdir(), prefix));
}

// A stack root with the environment secret backend, and the key for it.
export function stackWithEnvKey() {
  const stackRoot = tempDir();
  mkdirSync(path.join(stackRoot, 'etc'), { recursive: true });
  writeFileSync(path.join(stackRoot, 'etc', 'tavrin.yaml'), 'secret_backend: env\n');
  return { stackRoot, key: randomBytes(32).toString('base64url') + '=' };
}

// Runs the executable to its end; `input` goes to its standard input.
export function runExe(args, { input, env = {}, timeout = 120_000 } = {}) {
  const done = spawnSync(WINE, [EXE, ...args], { input, env: { ...process.env, ...env }, timeout });
  if (done.error) throw done.error;
  return { code: done.status, stdout: done.stdout.toString('utf8'), stderr: done.stderr.toString('utf8') };
}

// The platform doubles built for Windows (tests/fakes), beside the executable.
export const FAKES_DIR = EXE ? path.join(path.dirname(EXE), 'fakes', 'bin') : undefined;

// A build of the platform whose programs are the doubles, so the tools' runs
// really happen. Removed with `remove()`.
export function workingPlatform(version, programs = ['1cv8.exe']) {
  const platform = fakePlatform(version, []);
  const bin = path.join(PROGRAM_FILES, '1cv8', version, 'bin');
  for (const program of programs) copyFileSync(path.join(FAKES_DIR, program), path.join(bin, program));
  return platform;
}

// A build of the platform laid out as its installer does, made of empty
// programs: discovery looks at names, not contents. Removed with `remove()`.
export function fakePlatform(version, programs = ['1cv8.exe', 'ibcmd.exe', 'rac.exe']) {
  const root = path.join(PROGRAM_FILES, '1cv8');
  const bin = path.join(root, version, 'bin');
  mkdirSync(bin, { recursive: true });
  for (const program of programs) writeFileSync(path.join(bin, program), '');
  return { bin: `C:\\Program Files\\1cv8\\${version}\\bin`, remove: () => rmSync(root, { recursive: true, force: true }) };
}

// The user's infobase list (%APPDATA%\1C\1CEStart\ibases.v8i) with the
// given bytes. Removed with `remove()`.
export function infobaseList(bytes) {
  const dir = path.join(APPDATA, '1C', '1CEStart');
  mkdirSync(dir, { recursive: true });
  writeFileSync(path.join(dir, 'ibases.v8i'), bytes);
  return {
    path: `C:\\users\\${os.userInfo().username}\\AppData\\Roaming\\1C\\1CEStart\\ibases.v8i`,
    remove: () => rmSync(path.join(APPDATA, '1C'), { recursive: true, force: true }),
  };
}

// The official client connected to the executable over stdio; `cwd`, when
// given, is the program's working directory.
export async function connectStdio(stackRoot, { env = {}, cwd } = {}) {
  const client = new Client({ name: 'tavrin-wine-e2e', version: '1.0.0' });
  const transport = new StdioClientTransport({
    command: WINE,
    args: [EXE, '--stack-root', windowsPath(stackRoot), '--transport', 'stdio'],
    env: { ...process.env, ...env },
    stderr: 'pipe',
    cwd,
  });
  let log = '';
  transport.stderr?.on('data', (chunk) => { log += chunk; });
  await client.connect(transport);
  return { client, log: () => log };
}

// A tool's YAML answer, parsed.
export async function call(client, name, args = {}) {
  const answer = await client.callTool({ name, arguments: args });
  return YAML.parse(answer.content.map((part) => part.text).join(''));
}

// Starts the executable serving HTTP and waits until /health answers.
export async function startHttp(stackRoot, { transport = 'streamable-http' } = {}) {
  const port = await freePort();
  const child = spawn(WINE, [EXE, '--stack-root', windowsPath(stackRoot), '--transport', transport, '--port', String(port)],
    { stdio: ['ignore', 'pipe', 'pipe'] });
  let log = '';
  child.stdout.on('data', (chunk) => { log += chunk; });
  child.stderr.on('data', (chunk) => { log += chunk; });
  const base = `http://127.0.0.1:${port}`;
  for (let attempt = 0; attempt < 600; attempt++) {
    if (child.exitCode !== null) throw new Error(`mcp-tavrin.exe exited early:\n${log}`);
    try {
      if ((await fetch(`${base}/health`)).ok) break;
    } catch { /* not listening yet */ }
    await sleep(100);
  }
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  return { base, child, log: () => log, exited };
}

// Raw JSON-RPC lines through the program's standard input; the answer is the
// bytes of its standard output. Both builds get the very same lines.
export function stdioExchange(command, args, messages) {
  const done = spawnSync(command, args, {
    input: messages.map((message) => JSON.stringify(message) + '\n').join(''),
    timeout: 120_000,
  });
  if (done.error) throw done.error;
  return done.stdout;
}
