// What start_service adds to a server's own start: `start_service('onec')` of
// the onec stand-in (which listens as soon as Python has loaded it) through
// the official MCP client over stdio, from the call to its answer, against
// the same command started by a bare bash loop that probes the port every
// 10 ms (`/dev/tcp`) and times itself with $EPOCHREALTIME. The call adds the
// JSON-RPC round trip, the worker thread, the foreign-listener check (the
// system's socket table), the pid file and start record, the port wait and
// the look-up of the listening process. Run by hand (needs root for the mount
// namespace the end-to-end fixture starts the program in):
//
//   node bench/start_service.mjs --build-dir build [--rounds 11]
//
// Each round starts the server once each way (stopped in between, not
// timed), the order of the two sides alternating between rounds. Prints the
// median of each side, the median of the per-round ratios, and what the wait
// would answer if it probed only every 0.5 s.
import { execFile } from 'node:child_process';
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import { parseArgs, promisify } from 'node:util';

import { hostOfBuild } from './build_host.mjs';
import { median } from './stats.mjs';

const run = promisify(execFile);
const { values: options } = parseArgs({
  options: {
    'build-dir': { type: 'string', default: 'build' },
    rounds: { type: 'string', default: '11' },
  },
});
const { makeHost, startOnHost } = await hostOfBuild(options['build-dir']);
const { DEFAULT_PORTS, buildWheelhouse, freeOffset, installStandin } = await import('../tests/e2e/standins.mjs');
const rounds = Number(options.rounds);

// Starts the command in the background, probes the port every 10 ms until it
// answers, prints when it started and when the port answered, and ends the
// server. The loop forks nothing: the probe is a redirection of the builtin
// ':' and the pause a builtin read with a time-out, so it takes no CPU from
// the starting server on a busy machine.
const BARE = `cd "$1"; port=$2; shift 2
exec {pause}<> <(:)
start=$EPOCHREALTIME
"$@" >>bare.log 2>&1 &
pid=$!
until { : <>/dev/tcp/127.0.0.1/$port; } 2>/dev/null; do read -t 0.01 -u $pause; done
end=$EPOCHREALTIME
kill $pid; wait $pid 2>/dev/null
echo "$start $end"`;

const host = makeHost();
const wheelhouse = path.join(host.top, 'wheelhouse');
await buildWheelhouse(wheelhouse);
await installStandin(host.stackRoot, 'onec', wheelhouse);
const offset = await freeOffset();
const port = DEFAULT_PORTS.onec + offset;
mkdirSync(path.join(host.stackRoot, 'etc'), { recursive: true });
const configs = path.join(host.stackRoot, 'etc', 'onec.configs.yaml');
writeFileSync(configs, 'configs:\n- name: bench\n  path: /d/bench\n');
const session = await startOnHost(host, { settings: `python_path: /usr/bin/python3\nport_offset: ${offset}\n` });
const serverDir = path.join(host.stackRoot, 'servers', 'onec');
const command = [path.join(serverDir, '.venv', 'bin', 'python'), 'server.py', '--config-file', configs,
  '--transport', 'streamable-http', '--host', '127.0.0.1', '--port', String(port)];

async function tool(name, args) {
  const answer = await session.client.callTool({ name, arguments: args }, undefined, { timeout: 300_000 });
  const text = answer.content?.[0]?.text ?? '';
  if (answer.isError || !text.startsWith('status: ok')) throw new Error(`${name} failed: ${text.slice(0, 600)}`);
  return text;
}

async function toolStart() {
  const started = performance.now();
  const text = await tool('start_service', { name: 'onec' });
  const took = performance.now() - started;
  if (!text.includes('listening: true')) throw new Error(`not listening: ${text}`);
  await tool('stop_service', { name: 'onec' });
  return took;
}

async function bareStart() {
  const { stdout } = await run('bash', ['-c', BARE, 'bare', serverDir, String(port), ...command]);
  const [start, end] = stdout.trim().split(' ').map(Number);
  return (end - start) * 1000;
}

// Warm both sides: the first start compiles the stand-in's bytecode.
await bareStart();
await toolStart();

const times = { tool: [], bare: [], ratio: [] };
for (let round = 0; round < rounds; round += 1) {
  const sides = round % 2 ? ['bare', 'tool'] : ['tool', 'bare'];
  const took = {};
  for (const side of sides) took[side] = side === 'bare' ? await bareStart() : await toolStart();
  times.tool.push(took.tool);
  times.bare.push(took.bare);
  times.ratio.push(took.tool / took.bare);
}
await session.close();
rmSync(host.top, { recursive: true, force: true });

// Probing only every 0.5 s, the port is first seen at the next half second
// after the server's own start.
const halfSecond = times.bare.map((bare) => Math.ceil(bare / 500) * 500);
console.log(`${rounds} rounds, one start of each side per round`);
console.log(`start_service('onec')         median ${median(times.tool).toFixed(1)} ms`);
console.log(`bare start, 10 ms probe loop  median ${median(times.bare).toFixed(1)} ms`);
console.log(`ratio (median of rounds)      ${median(times.ratio).toFixed(2)}`
  + `   target <= 1.2 x bare + 10 ms = ${(1.2 * median(times.bare) + 10).toFixed(1)} ms`);
console.log(`probing every 0.5 s only      the port would be seen at >= ${median(halfSecond).toFixed(0)} ms (median)`);
