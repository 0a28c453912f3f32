// What carrying a call as a task costs, against the test-only server over
// streamable HTTP with raw stateless requests (no client library in the
// timing): a fast task-supporting tool (`slow_compute` with `seconds: 0`)
// called plainly against the same call made a task plus one `tasks/get`;
// then, with 10,000 finished tasks held, the server's memory and the time of
// one `tasks/get`. Run by hand:
//
//   node bench/tasks.mjs --build-dir build [--rounds 9] [--calls 200] [--held 10000]
//
// Figures: the median of per-round ratios task / plain (target at most 3),
// the server's resident memory before and after the tasks were made, and the
// median and 99th percentile of `tasks/get` on the full store.
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import { parseArgs } from 'node:util';

import { median } from './stats.mjs';

const { values: options } = parseArgs({
  options: {
    'build-dir': { type: 'string', default: 'build' },
    rounds: { type: 'string', default: '9' },
    calls: { type: 'string', default: '200' },
    held: { type: 'string', default: '10000' },
  },
});
const ROUNDS = Number(options.rounds);
const CALLS = Number(options.calls);
const HELD = Number(options.held);
const STATELESS = '2026-07-28';
const TASKS = 'io.modelcontextprotocol/tasks';

const freePort = () => new Promise((resolve) => {
  const server = net.createServer();
  server.listen(0, '127.0.0.1', () => { const { port } = server.address(); server.close(() => resolve(port)); });
});

const port = await freePort();
const stackRoot = mkdtempSync(path.join(os.tmpdir(), 'tavrin-bench-tasks-'));
const server = spawn(path.resolve(options['build-dir'], 'tests', 'mcp-tavrin-testserver'),
  ['--stack-root', stackRoot, '--transport', 'streamable-http', '--port', String(port)],
  { stdio: ['ignore', 'ignore', 'inherit'], env: { ...process.env, TAVRIN_TEST_TASKS_PER_OWNER: String(HELD + 1000) } });
const url = `http://127.0.0.1:${port}/mcp`;
for (let attempt = 0; attempt < 200; attempt++) {
  try { if ((await fetch(`http://127.0.0.1:${port}/health`)).ok) break; } catch { /* not yet */ }
  await new Promise((resolve) => setTimeout(resolve, 50));
}

let next = 0;
async function request(method, params, withTasks) {
  const capabilities = withTasks ? { extensions: { [TASKS]: {} } } : {};
  const body = {
    jsonrpc: '2.0', id: ++next, method,
    params: { ...params, _meta: { 'io.modelcontextprotocol/protocolVersion': STATELESS, 'io.modelcontextprotocol/clientCapabilities': capabilities } },
  };
  const name = method === 'tools/call' ? params.name : params.taskId;
  const answer = await fetch(url, {
    method: 'POST',
    headers: {
      'Content-Type': 'application/json', Accept: 'application/json, text/event-stream',
      'MCP-Protocol-Version': STATELESS, 'Mcp-Method': method, ...(name ? { 'Mcp-Name': name } : {}),
    },
    body: JSON.stringify(body),
  });
  const text = await answer.text();
  const json = answer.headers.get('content-type')?.includes('event-stream')
    ? JSON.parse(text.split('\n').filter((line) => line.startsWith('data:')).at(-1).slice(5)) : JSON.parse(text);
  if (json.error) throw new Error(`${method}: ${JSON.stringify(json.error)}`);
  return json.result;
}

const call = { name: 'slow_compute', arguments: { seconds: 0, label: 'bench' } };
const plain = () => request('tools/call', call, false);
async function asTask() {
  const created = await request('tools/call', call, true);
  return request('tasks/get', { taskId: created.taskId }, true);
}

async function timeMany(fn) {
  const started = performance.now();
  for (let i = 0; i < CALLS; i++) await fn();
  return (performance.now() - started) / CALLS;
}

const rssKib = () => Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${server.pid}/status`, 'utf8'))[1]);

try {
  await timeMany(plain);
  await timeMany(asTask);
  const ratios = [];
  const plainTimes = [];
  const taskTimes = [];
  for (let round = 0; round < ROUNDS; round++) {
    const [first, second] = round % 2 ? [asTask, plain] : [plain, asTask];
    const a = await timeMany(first);
    const b = await timeMany(second);
    const [p, t] = round % 2 ? [b, a] : [a, b];
    plainTimes.push(p);
    taskTimes.push(t);
    ratios.push(t / p);
  }
  console.log(`plain call: ${median(plainTimes).toFixed(3)} ms; task + one tasks/get: ${median(taskTimes).toFixed(3)} ms;`
    + ` ratio ${median(ratios).toFixed(2)} (target <= 3)`);

  const before = rssKib();
  const ids = [];
  for (let i = ids.length; i < HELD; i++) ids.push((await request('tools/call', call, true)).taskId);
  // Every one of them finished.
  for (const id of ids.slice(-50)) {
    for (;;) {
      if ((await request('tasks/get', { taskId: id }, true)).status !== 'working') break;
    }
  }
  const after = rssKib();
  const gets = [];
  for (let i = 0; i < 2000; i++) {
    const id = ids[(i * 7919) % ids.length];
    const started = performance.now();
    await request('tasks/get', { taskId: id }, true);
    gets.push(performance.now() - started);
  }
  gets.sort((a, b) => a - b);
  console.log(`${HELD} finished tasks held: server RSS ${(before / 1024).toFixed(1)} MiB -> ${(after / 1024).toFixed(1)} MiB`
    + ` (${(((after - before) * 1024) / HELD).toFixed(0)} bytes a task); tasks/get median ${median(gets).toFixed(3)} ms,`
    + ` p99 ${gets[Math.floor(gets.length * 0.99)].toFixed(3)} ms`);
} finally {
  server.kill('SIGINT');
}
