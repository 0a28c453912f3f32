// What a designer tool adds around its run: a dry-run `check_config`
// (resolve the profile and the build, build the command line, take a log
// name, write the audit record, answer) against `list_profiles` (open the
// store, answer), both through the official MCP client over stdio on a host
// laid out with the platform doubles. Run by hand (needs root for the mount
// namespace):
//
//   node bench/tool_overhead.mjs --build-dir build [--rounds 15] [--calls 200]
//
// Two figures, each the median of per-round ratios check_config / list_profiles:
// warm calls in one session (the tool's own cost), and a fresh session per
// sample (start, initialize, one call: what an agent's first call costs).
import { randomBytes } from 'node:crypto';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import { parseArgs } from 'node:util';

import { hostOfBuild } from './build_host.mjs';
import { median } from './stats.mjs';

const { values: options } = parseArgs({
  options: {
    'build-dir': { type: 'string', default: 'build' },
    rounds: { type: 'string', default: '15' },
    calls: { type: 'string', default: '200' },
    cold: { type: 'string', default: '10' },
  },
});
const { fileBase, makeHost, startOnHost } = await hostOfBuild(options['build-dir']);

const host = makeHost();
// One store key for every start, so each session reads the profile stored by the first.
const env = { MCP_TAVRIN_KEY: randomBytes(32).toString('base64url') + '=' };
const start = () => startOnHost(host, { env });
const base = fileBase(path.join(host.work, 'trade'), { users: [{ name: 'Admin', password: 'bench-pass' }] });
const CALLS = {
  list_profiles: {},
  check_config: { profile: 'trade', execute: false },
};

async function prepare() {
  const session = await start();
  await session.call('set_profile', { name: 'trade', kind: 'file', file: base, ib_user: 'Admin', ib_password: 'bench-pass' });
  const check = await session.call('check_config', CALLS.check_config);
  if (check.status !== 'ok' || check.executed !== false) throw new Error(`check_config: ${JSON.stringify(check)}`);
  await session.close();
}

async function timeCall(session, name) {
  const started = performance.now();
  const answer = await session.client.callTool({ name, arguments: CALLS[name] });
  const took = performance.now() - started;
  if (answer.isError) throw new Error(`${name} failed`);
  return took;
}

async function warmRound(session, calls, order) {
  const times = {};
  for (const name of order) {
    const samples = [];
    for (let i = 0; i < calls; i += 1) samples.push(await timeCall(session, name));
    times[name] = median(samples);
  }
  return times;
}

async function coldSample(name) {
  const started = performance.now();
  const session = await start();
  await timeCall(session, name);
  const took = performance.now() - started;
  await session.close();
  return took;
}

await prepare();
const rounds = Number(options.rounds);
const calls = Number(options.calls);
const warm = { list_profiles: [], check_config: [], ratio: [] };
const session = await start();
for (let i = 0; i < 20; i += 1) { await timeCall(session, 'list_profiles'); await timeCall(session, 'check_config'); }
for (let round = 0; round < rounds; round += 1) {
  const order = round % 2 ? ['check_config', 'list_profiles'] : ['list_profiles', 'check_config'];
  const times = await warmRound(session, calls, order);
  warm.list_profiles.push(times.list_profiles);
  warm.check_config.push(times.check_config);
  warm.ratio.push(times.check_config / times.list_profiles);
}
await session.close();

const cold = { list_profiles: [], check_config: [], ratio: [] };
for (let round = 0; round < Number(options.cold); round += 1) {
  const order = round % 2 ? ['check_config', 'list_profiles'] : ['list_profiles', 'check_config'];
  const times = {};
  for (const name of order) times[name] = await coldSample(name);
  cold.list_profiles.push(times.list_profiles);
  cold.check_config.push(times.check_config);
  cold.ratio.push(times.check_config / times.list_profiles);
}

const row = (label, figures) => console.log(
  `${label.padEnd(40)} ${median(figures.list_profiles).toFixed(3).padStart(9)} ms ${median(figures.check_config).toFixed(3).padStart(9)} ms   ${median(figures.ratio).toFixed(2)}`);
console.log(`${''.padEnd(40)} ${'list_profiles'.padStart(12)} ${'check_config'.padStart(12)}   ratio`);
row(`tools/call, warm session (${rounds}x${calls})`, warm);
row(`start + initialize + tools/call (${options.cold})`, cold);
