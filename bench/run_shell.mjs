// What the raw shell tool costs around the command it runs, and what starting
// an allowed program without a shell costs against the shell: through the
// official MCP client over stdio, against a program with
// `shell_allowlist: [ls]`,
//   - argv:  `run_shell` of `ls` (executed): the word grammar, the program
//            looked up on PATH and started directly;
//   - forced: `run_shell` of `ls` with force=true: `sh -c ls`, as any line
//            ran before the allowlist held;
//   - sh:    `sh -c ls` started by the same node process with `spawnSync`.
// A call adds to the bare start: the JSON-RPC round trip, the worker thread,
// the gate, masking of the command, the process tree, a private temporary
// directory and output file (never a pipe), reading it back and the audit
// line. Run by hand (needs root for the mount namespace the end-to-end
// fixture starts the program in):
//
//   node bench/run_shell.mjs --build-dir build [--rounds 11] [--calls 50]
//
// Each round makes `calls` calls of each side, the order of the sides
// rotating between rounds. Prints the median time per call of each side and
// the medians of the per-round ratios argv / forced and argv / sh.
import { spawnSync } from 'node:child_process';
import { rmSync } from 'node:fs';
import { performance } from 'node:perf_hooks';
import { parseArgs } from 'node:util';

import { hostOfBuild } from './build_host.mjs';
import { median } from './stats.mjs';

const { values: options } = parseArgs({
  options: {
    'build-dir': { type: 'string', default: 'build' },
    rounds: { type: 'string', default: '11' },
    calls: { type: 'string', default: '50' },
  },
});
const { makeHost, startOnHost } = await hostOfBuild(options['build-dir']);
const calls = Number(options.calls);
const rounds = Number(options.rounds);

async function toolCalls(session, force) {
  const started = performance.now();
  for (let call = 0; call < calls; call += 1) {
    const answer = await session.client.callTool(
      { name: 'run_shell', arguments: { command: 'ls', execute: true, force } }, undefined, { timeout: 120_000 });
    const text = answer.content?.[0]?.text ?? '';
    if (answer.isError || !text.includes('success: true') || !text.includes(`forced: ${force}`))
      throw new Error(`run_shell failed: ${text.slice(0, 400)}`);
  }
  return (performance.now() - started) / calls;
}

function bareCalls() {
  const started = performance.now();
  for (let call = 0; call < calls; call += 1) {
    const run = spawnSync('sh', ['-c', 'ls'], { stdio: 'ignore' });
    if (run.status !== 0) throw new Error(`sh -c ls exited ${run.status}`);
  }
  return (performance.now() - started) / calls;
}

const host = makeHost();
const session = await startOnHost(host, { settings: 'shell_allowlist: [ls]\n' });
// Warm every side: the program's first call opens the audit log and the store.
await toolCalls(session, false);
await toolCalls(session, true);
bareCalls();

const run = { argv: () => toolCalls(session, false), forced: () => toolCalls(session, true), sh: async () => bareCalls() };
const names = Object.keys(run);
const times = { argv: [], forced: [], sh: [], forcedRatio: [], shRatio: [] };
for (let round = 0; round < rounds; round += 1) {
  const order = names.map((_, i) => names[(i + round) % names.length]);
  const took = {};
  for (const side of order) took[side] = await run[side]();
  for (const side of names) times[side].push(took[side]);
  times.forcedRatio.push(took.argv / took.forced);
  times.shRatio.push(took.argv / took.sh);
}
await session.close();
rmSync(host.top, { recursive: true, force: true });

console.log(`${calls} calls per side and round, ${rounds} rounds`);
for (const side of names) console.log(`${`median time per call, ${side}`.padEnd(32)} ${median(times[side]).toFixed(2).padStart(8)} ms`);
console.log(`${'median ratio argv / forced (sh -c)'.padEnd(40)} ${median(times.forcedRatio).toFixed(2)}`);
console.log(`${'median ratio argv / bare sh -c ls'.padEnd(40)} ${median(times.shRatio).toFixed(2)}`);
