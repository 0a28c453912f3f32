// What the raw shell tool costs around the command it runs: `run_shell` of
// `true` (executed) through the official MCP client over stdio, against
// `sh -c true` started by the same node process with `spawnSync`. A call
// adds to the bare start: the JSON-RPC round trip, the worker thread, the
// gate, masking of the command, the process tree, a private temporary
// directory and output file (never a pipe), reading it back and the audit
// line. Run by hand (needs root for the mount namespace the end-to-end
// fixture starts the program in):
//
//   node bench/run_shell.mjs --build-dir build [--rounds 11] [--calls 50]
//
// Each round makes `calls` calls of each side, the order of the two sides
// alternating between rounds. Prints the median time per call of each side
// and the median of the per-round ratios run_shell / sh.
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

async function toolCalls(session) {
  const started = performance.now();
  for (let call = 0; call < calls; call += 1) {
    const answer = await session.client.callTool({ name: 'run_shell', arguments: { command: 'true', execute: true } },
      undefined, { timeout: 120_000 });
    const text = answer.content?.[0]?.text ?? '';
    if (answer.isError || !text.includes('success: true')) throw new Error(`run_shell failed: ${text.slice(0, 400)}`);
  }
  return (performance.now() - started) / calls;
}

function bareCalls() {
  const started = performance.now();
  for (let call = 0; call < calls; call += 1) {
    const run = spawnSync('sh', ['-c', 'true'], { stdio: 'ignore' });
    if (run.status !== 0) throw new Error(`sh -c true exited ${run.status}`);
  }
  return (performance.now() - started) / calls;
}

const host = makeHost();
const session = await startOnHost(host);
// Warm both sides: the program's first call opens the audit log and the store.
await toolCalls(session);
bareCalls();

const times = { run_shell: [], sh: [], ratio: [] };
for (let round = 0; round < rounds; round += 1) {
  const sides = round % 2 ? ['sh', 'run_shell'] : ['run_shell', 'sh'];
  const took = {};
  for (const side of sides) took[side] = side === 'sh' ? bareCalls() : await toolCalls(session);
  times.run_shell.push(took.run_shell);
  times.sh.push(took.sh);
  times.ratio.push(took.run_shell / took.sh);
}
await session.close();
rmSync(host.top, { recursive: true, force: true });

console.log(`${calls} calls per side and round, ${rounds} rounds`);
console.log(`${''.padEnd(24)} ${'run_shell'.padStart(10)} ${'sh -c'.padStart(10)}   ratio`);
console.log(`${'median time per call'.padEnd(24)} ${median(times.run_shell).toFixed(2).padStart(7)} ms `
  + `${median(times.sh).toFixed(2).padStart(7)} ms   ${median(times.ratio).toFixed(2)}`);
