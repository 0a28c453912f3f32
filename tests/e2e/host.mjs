// A realistic 1C host for the end-to-end tests of the tools that drive the
// platform: the shipped program runs in a private mount namespace where a
// temporary tree is bound over /opt (platform builds made of the test doubles
// of 1cv8, ibcmd and rac) and over the home directory, so it reads the very
// places it reads on a real host. Binding needs root (the machines and CI run
// as root); tests skip themselves elsewhere with `skip: !canIsolate`.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import {
  chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync,
} from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import YAML from 'yaml';

import { SHIPPED_BIN, resultText } from './lib.mjs';
import { runAsync } from './processes.mjs';

export { runAsync };

export const FAKES = process.env.TAVRIN_FAKES_DIR;
export const HOME = process.env.HOME || '/root';
export const canIsolate = process.getuid?.() === 0;

// The version of the one full build `makeHost` lays out by default.
export const BUILD = '8.3.27.1688';

// A temporary tree standing for the host: `opt` (bound over /opt), `home`
// (bound over $HOME), `stack` (the stack root) and `work` (room for the
// test's own infobases, dumps and fake DBMS). Without `builds` one full build
// with all three programs is laid out.
export function makeHost({ builds = [{ version: BUILD, programs: ['1cv8', 'ibcmd', 'rac'] }] } = {}) {
  const top = mkdtempSync(path.join(os.tmpdir(), 'tavrin-host-'));
  const host = {
    top,
    optRoot: path.join(top, 'opt'),
    homeRoot: path.join(top, 'home'),
    stackRoot: path.join(top, 'stack'),
    work: path.join(top, 'work'),
    // The bin directory of a build as the program sees it inside the namespace.
    binDir: (version = BUILD) => path.join('/opt', '1cv8', 'x86_64', version, 'bin'),
    build(version, programs, extra = []) {
      const bin = path.join(host.optRoot, '1cv8', 'x86_64', version, 'bin');
      mkdirSync(bin, { recursive: true });
      for (const program of programs) symlinkSync(path.join(FAKES, program), path.join(bin, program));
      for (const name of extra) writeFileSync(path.join(bin, name), 'help');
    },
  };
  for (const dir of [host.homeRoot, host.stackRoot, host.work]) mkdirSync(dir, { recursive: true });
  for (const { version, programs, extra } of builds) host.build(version, programs, extra);
  return host;
}

// A Fernet key for the secret store, so no keyring is needed.
function fernetKey() {
  return randomBytes(32).toString('base64url') + '=';
}

// A text as one word of a POSIX shell line.
const shellWord = (text) => `'${String(text).replaceAll("'", `'\\''`)}'`;

// The command line that runs `argv` inside the host's private mount
// namespace: /opt and the home directory bound, then the tmpfs mounts and the
// binds, then the account switch and the program's own PATH.
export function inNamespace(host, argv, { tmpfs = [], binds = [], user, programPath } = {}) {
  const mounts = tmpfs.map(({ dir, size }) => `mount -t tmpfs -o size=${shellWord(size)} tmpfs ${shellWord(dir)} && `);
  const bindings = binds.map(({ from, over }) => `mount --bind ${shellWord(from)} ${shellWord(over)} && `);
  const account = user === undefined ? ''
    : `setpriv --reuid=${shellWord(user.name)} --regid=${shellWord(user.group)} --clear-groups `;
  const launch = programPath === undefined ? `exec ${account}"$@"`
    : `exec ${account}env PATH=${shellWord(programPath)} "$@"`;
  const script = `mount --bind "$1" /opt && mount --bind "$2" "$3" && ${mounts.join('')}${bindings.join('')}shift 3 && `
    + launch;
  return {
    command: 'unshare',
    args: ['--mount', '--propagation', 'private', 'sh', '-c', script, 'sh', host.optRoot, host.homeRoot, HOME, ...argv],
  };
}

// Runs the shipped program's operator command `args` to its end inside the
// host's namespace (the options of `startOnHost`, whose mounts last only as
// long as the command: bind a directory of the test where state must carry
// over from one command to the next). `input` is its standard input;
// `program`, another executable to run in the shipped one's place.
// Gives its exit status, standard output and standard error.
export function runOnHost(host, args, { env = {}, input = '', program = SHIPPED_BIN, ...mounts } = {}) {
  mkdirSync(host.optRoot, { recursive: true });
  const { command, args: argv } = inNamespace(host, [program, ...args], mounts);
  const run = spawnSync(command, argv, {
    input, encoding: 'utf8', timeout: 120_000, env: { ...process.env, HOME, ...env },
  });
  return { status: run.status, stdout: run.stdout, stderr: run.stderr };
}

// The same without blocking this process, for a command that talks to a
// server the test itself runs (a release host on loopback).
export function runOnHostAsync(host, args, { env = {}, input = '', program = SHIPPED_BIN, ...mounts } = {}) {
  mkdirSync(host.optRoot, { recursive: true });
  const { command, args: argv } = inNamespace(host, [program, ...args], mounts);
  return runAsync(command, argv, { input, env: { ...process.env, HOME, ...env } });
}

// A systemctl that appends its arguments to calls.log in `dir` and fails,
// saying what fail-<verb> holds, when that file is there. Bind its `script`
// over /usr/bin/systemctl.
export function recordingSystemctl(dir) {
  mkdirSync(dir, { recursive: true });
  chmodSync(dir, 0o777);
  const script = path.join(dir, 'systemctl');
  writeFileSync(script, `#!/bin/sh
printf '%s\\n' "$*" >> '${dir}/calls.log'
if [ -f '${dir}/fail-'"$1" ]; then cat '${dir}/fail-'"$1" >&2; exit 1; fi
exit 0
`, { mode: 0o755 });
  return {
    script,
    calls: () => (existsSync(path.join(dir, 'calls.log'))
      ? readFileSync(path.join(dir, 'calls.log'), 'utf8').split('\n').filter(Boolean) : []),
    forget: () => rmSync(path.join(dir, 'calls.log'), { force: true }),
    fail: (verb, message) => writeFileSync(path.join(dir, `fail-${verb}`), `${message}\n`),
    heal: (verb) => rmSync(path.join(dir, `fail-${verb}`), { force: true }),
  };
}

// `runOnHost` on a pseudo-terminal (`script`), for what a command shows only
// on one: its standard output and error arrive together in `stdout`.
export function runOnHostTerminal(host, args, { env = {}, ...mounts } = {}) {
  mkdirSync(host.optRoot, { recursive: true });
  const { command, args: argv } = inNamespace(host, [SHIPPED_BIN, ...args], mounts);
  const run = spawnSync('script', ['-qefc', [command, ...argv].map(shellWord).join(' '), '/dev/null'], {
    encoding: 'utf8', timeout: 120_000, env: { ...process.env, HOME, ...env },
  });
  return { status: run.status, stdout: run.stdout, stderr: run.stderr };
}

// Starts the shipped program on stdio inside the host's namespace, with
// `settings` appended to its tavrin.yaml and `env` added to its environment
// (the doubles' FAKE_* variables go here), and connects the official client.
// Each of `tmpfs` ({ dir, size }, `size` as mount takes it: 256k, 8m) mounts a
// small file system of its own over an existing directory, seen only by the
// program: a disk that fills up. Each of `binds` ({ from, over }) binds a file
// or directory of the test over one of the system, after the tmpfs mounts
// (a recording stand-in over a system program, say). `user` ({ name, group }),
// when given, is the account the program runs as once the mounts are made;
// the stack root must then be writable by it. `programPath`, when given, is the program's
// own PATH, set once the namespace is made (the tools that set it up are still
// found on the test's PATH). `session.inside(path)` is where the test sees a
// path as the program does.
export async function startOnHost(host, { settings = '', env = {}, tmpfs = [], binds = [], user, programPath } = {}) {
  const config = path.join(host.stackRoot, 'etc', 'tavrin.yaml');
  mkdirSync(path.dirname(config), { recursive: true });
  writeFileSync(config, `stack_root: ${host.stackRoot}\nsecret_backend: env\n${settings}`);
  const { command, args } = inNamespace(host, [SHIPPED_BIN, '--config', config, '--transport', 'stdio'],
    { tmpfs, binds, user, programPath });
  const transport = new StdioClientTransport({
    command,
    args,
    env: { ...process.env, HOME, MCP_TAVRIN_KEY: fernetKey(), ...env },
    stderr: 'pipe',
  });
  let log = '';
  transport.stderr?.on('data', (chunk) => { log += chunk; });
  const client = new Client({ name: 'tavrin-host', version: '1.0.0' });
  await client.connect(transport);
  // With the tools listed, the client checks every answer's structured
  // content against its tool's output schema: every call of every test on
  // this host is a check of both.
  await client.listTools();

  const pid = transport.pid;
  const session = {
    client,
    // The program's own process id (unshare and sh exec into it).
    pid,
    log: () => log,
    // The program's own view of a path (its mounts included), from outside.
    inside: (file) => path.join(`/proc/${pid}/root`, file),
    // The raw answer: its YAML text, parsed, and whether the call failed.
    async callRaw(name, args = {}) {
      const answer = await client.callTool({ name, arguments: args }, undefined, { timeout: 120_000 });
      const text = resultText(answer);
      let result = null;
      try { result = YAML.parse(text); } catch { /* a failed call's plain text */ }
      return { text, result, isError: Boolean(answer.isError) };
    },
    // The parsed YAML result of a call that must not fail at the MCP level.
    async call(name, args = {}) {
      const answer = await session.callRaw(name, args);
      assert.ok(!answer.isError, answer.text);
      return answer.result;
    },
    // The audit log's entries, oldest first.
    audit() {
      const file = path.join(host.stackRoot, 'logs', 'audit.log');
      if (!existsSync(file)) return [];
      return readFileSync(file, 'utf8').split('\n').filter(Boolean).map((line) => JSON.parse(line));
    },
    close: () => client.close(),
  };
  return session;
}

// A file infobase of the 1cv8 double in `dir`: its state as the double's
// contract describes it (missing keys are filled in by the double).
export function fileBase(dir, state = {}) {
  mkdirSync(dir, { recursive: true });
  writeFileSync(path.join(dir, '1Cv8.1CD'), JSON.stringify({ format: 'fake-1cv8-infobase', ...state }));
  return dir;
}

// The parts a call recorded, in the order it recorded them: its one audit
// line's steps, then the line itself (which carries the tool's own record).
// A call writes at most one line.
export function auditParts(entries) {
  if (entries.length > 1) throw new Error(`a call wrote ${entries.length} audit lines: ${JSON.stringify(entries)}`);
  return entries.flatMap(({ steps = [], ...entry }) => [
    ...steps.map(({ op, ...step }) => ({ tool: op, ...step })), entry]);
}
