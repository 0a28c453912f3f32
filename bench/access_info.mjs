// What access_info costs against the cheapest call that also has to find a
// server and probe it: service_status of onec. access_info reads the
// connector file and onec's list, probes the port of each listed server and
// of the program itself, and asks the listening onec for its index over HTTP.
// Here onec (two configurations), rowline and syntax stand-ins run; both
// calls go through the official MCP client over stdio. Run by hand (needs
// root for the mount namespace the end-to-end fixture starts the program in):
//
//   node bench/access_info.mjs --build-dir build [--rounds 11] [--calls 30]
//
// Each round times `calls` calls of each side, the order of the two sides
// alternating between rounds; the ratio is taken per round, then its median.
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import { parseArgs } from 'node:util';

import { hostOfBuild } from './build_host.mjs';
import { median } from './stats.mjs';

const { values: options } = parseArgs({
  options: {
    'build-dir': { type: 'string', default: 'build' },
    rounds: { type: 'string', default: '11' },
    calls: { type: 'string', default: '30' },
  },
});
const { makeHost, startOnHost } = await hostOfBuild(options['build-dir']);
const { buildWheelhouse, emptySyntaxIndex, freeOffset, installStandin } = await import('../tests/e2e/standins.mjs');
const rounds = Number(options.rounds);
const calls = Number(options.calls);
const RUNNING = ['onec', 'rowline', 'syntax'];

const host = makeHost();
const wheelhouse = path.join(host.top, 'wheelhouse');
await buildWheelhouse(wheelhouse);
await Promise.all(RUNNING.map((name) => installStandin(host.stackRoot, name, wheelhouse)));
const offset = await freeOffset();
const etc = path.join(host.stackRoot, 'etc');
mkdirSync(etc, { recursive: true });
writeFileSync(path.join(etc, 'onec.configs.yaml'), 'configs:\n- name: a\n  path: /d/a\n- name: b\n  path: /d/b\n');
writeFileSync(path.join(etc, 'rowline.config.json'), '{"databases": {}}');
writeFileSync(path.join(etc, 'connector.config.json'),
  '{"relay_url": "wss://relay.example/tunnel", "token": "t", "servers": {"onec": "http://127.0.0.1:8766"}}');
mkdirSync(path.join(host.stackRoot, 'servers', 'syntax', 'data'), { recursive: true });
await emptySyntaxIndex(path.join(host.stackRoot, 'servers', 'syntax', 'data', 'index.db'));
const session = await startOnHost(host, { settings: `python_path: /usr/bin/python3\nport_offset: ${offset}\n` });

async function tool(name, args = {}) {
  const answer = await session.client.callTool({ name, arguments: args }, undefined, { timeout: 300_000 });
  const text = answer.content?.[0]?.text ?? '';
  if (answer.isError || !text.startsWith('status: ok')) throw new Error(`${name} failed: ${text.slice(0, 600)}`);
  return text;
}

const SIDES = {
  access: async () => {
    const text = await tool('access_info');
    if (!text.includes('served: true')) throw new Error(`onec was not asked: ${text}`);
  },
  status: async () => {
    const text = await tool('service_status', { name: 'onec' });
    if (!text.includes('port_listening: true')) throw new Error(`not listening: ${text}`);
  },
};

async function timed(side) {
  const started = performance.now();
  for (let call = 0; call < calls; call += 1) await SIDES[side]();
  return (performance.now() - started) / calls;
}

try {
  for (const name of RUNNING) await tool('start_service', { name });
  await timed('access');
  await timed('status');

  const times = { access: [], status: [] };
  for (let round = 0; round < rounds; round += 1) {
    for (const side of round % 2 ? ['status', 'access'] : ['access', 'status']) {
      // The stand-ins hand each connection to a thread of their own: let the
      // previous side's connections drain before timing the next.
      await new Promise((done) => setTimeout(done, 300));
      times[side].push(await timed(side));
    }
  }
  const ratio = median(times.access.map((took, i) => took / times.status[i]));
  console.log(`${rounds} rounds of ${calls} calls per side`);
  console.log(`access_info                median ${median(times.access).toFixed(2)} ms per call`);
  console.log(`service_status of onec     median ${median(times.status).toFixed(2)} ms per call`);
  console.log(`ratio access_info / status ${ratio.toFixed(2)}   (target <= 3)`);
} finally {
  for (const name of RUNNING) await tool('stop_service', { name }).catch(() => {});
  await session.close();
  rmSync(host.top, { recursive: true, force: true });
}
