// The stand-in stack servers (tests/fakes/servers) put under a stack root as
// the installer puts the real ones: each tree copied to servers/<name>, its own
// virtual environment made with Debian's python3 and its package installed
// offline from a wheelhouse built here (no package index is reachable).
// Shared by the run tools' end-to-end tests and their benchmarks.
import { execFile } from 'node:child_process';
import { cpSync } from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { promisify } from 'node:util';

import { freePort } from './ports.mjs';

const run = promisify(execFile);
const here = path.dirname(new URL(import.meta.url).pathname);
export const STANDINS = path.join(here, '..', 'fakes', 'servers');
export const SERVERS = ['onec', 'rowline', 'syntax', 'connector'];
// The registry's ports before the stack's offset.
export const DEFAULT_PORTS = { onec: 8766, rowline: 8768, syntax: 8770 };

export async function buildWheelhouse(dir) {
  await run('bash', [path.join(STANDINS, 'build_wheelhouse.sh'), dir]);
}

export async function installStandin(stackRoot, name, wheelhouse) {
  const dir = path.join(stackRoot, 'servers', name);
  cpSync(path.join(STANDINS, name), dir, { recursive: true });
  await run('/usr/bin/python3', ['-m', 'venv', '.venv'], { cwd: dir });
  const what = name === 'connector' ? ['-r', 'connector/requirements.txt'] : ['-e', '.'];
  await run(path.join(dir, '.venv', 'bin', 'pip'),
    ['install', '--quiet', '--no-index', '--disable-pip-version-check', '--find-links', wheelhouse, ...what], { cwd: dir });
}

// The syntax stand-in's index: the tables it reads at start, empty.
export async function emptySyntaxIndex(file) {
  await run('/usr/bin/python3', ['-c', 'import sqlite3, sys\ndb = sqlite3.connect(sys.argv[1])\n'
    + 'db.execute("create table meta(key text primary key, value text)")\n'
    + 'db.execute("create table pages(path text)")\ndb.commit()\n', file]);
}

// Whether a port can be bound on loopback now.
async function bindable(port) {
  return new Promise((resolve) => {
    const probe = net.createServer();
    probe.once('error', () => resolve(false));
    probe.listen(port, '127.0.0.1', () => probe.close(() => resolve(true)));
  });
}

// A port offset under which every registry port is free, so one stack can run
// beside the other tests' stacks.
export async function freeOffset() {
  for (let attempt = 0; attempt < 50; attempt++) {
    const base = await freePort();
    if (base + 4 > 65535) continue;
    if (await bindable(base + 2) && await bindable(base + 4)) return base - DEFAULT_PORTS.onec;
  }
  throw new Error('no free run of ports');
}

// One tool call to a stand-in's /mcp, which takes one JSON-RPC message per
// POST; the tool's structured answer.
export async function standinTool(port, name, args = {}) {
  const answer = await fetch(`http://127.0.0.1:${port}/mcp`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'tools/call', params: { name, arguments: args } }),
  });
  const { result } = await answer.json();
  if (result.isError) throw new Error(`${name}: ${JSON.stringify(result)}`);
  return result.structuredContent;
}
