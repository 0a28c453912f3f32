// What service_status costs against what it has to find out: status of the
// four stack stand-ins (onec, rowline, syntax listening, the connector binding
// nothing) through the official MCP client over stdio, against bare TCP
// connects from the same node process to the listening servers' ports. A
// status reads the pid file and the start record, checks the process and its
// start time, probes the port once (no slow probe when it answers) and
// answers YAML. Run by hand (needs root for the mount namespace the
// end-to-end fixture starts the program in):
//
//   node bench/service_status.mjs --build-dir build [--rounds 11] [--sets 50]
//
// Each round times `sets` sets of each side (a set: every status call, or
// every connect), the order of the two sides alternating between rounds.
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import { parseArgs } from 'node:util';

import { hostOfBuild } from './build_host.mjs';
import { median } from './stats.mjs';

const { values: options } = parseArgs({
  options: {
    'build-dir': { type: 'string', default: 'build' },
    rounds: { type: 'string', default: '11' },
    sets: { type: 'string', default: '50' },
  },
});
const { makeHost, startOnHost } = await hostOfBuild(options['build-dir']);
const {
  DEFAULT_PORTS, SERVERS, buildWheelhouse, emptySyntaxIndex, freeOffset, installStandin,
} = await import('../tests/e2e/standins.mjs');
const rounds = Number(options.rounds);
const sets = Number(options.sets);

const host = makeHost();
const wheelhouse = path.join(host.top, 'wheelhouse');
await buildWheelhouse(wheelhouse);
await Promise.all(SERVERS.map((name) => installStandin(host.stackRoot, name, wheelhouse)));
const offset = await freeOffset();
const etc = path.join(host.stackRoot, 'etc');
mkdirSync(etc, { recursive: true });
writeFileSync(path.join(etc, 'onec.configs.yaml'), 'configs:\n- name: bench\n  path: /d/bench\n');
writeFileSync(path.join(etc, 'rowline.config.json'), '{"databases": {}}');
writeFileSync(path.join(etc, 'connector.config.json'), '{"relay_url": "wss://relay.example/ws", "token": "t", "servers": {}}');
mkdirSync(path.join(host.stackRoot, 'servers', 'syntax', 'data'), { recursive: true });
await emptySyntaxIndex(path.join(host.stackRoot, 'servers', 'syntax', 'data', 'index.db'));
const session = await startOnHost(host, { settings: `python_path: /usr/bin/python3\nport_offset: ${offset}\n` });

async function tool(name, args) {
  const answer = await session.client.callTool({ name, arguments: args }, undefined, { timeout: 300_000 });
  const text = answer.content?.[0]?.text ?? '';
  if (answer.isError || !text.startsWith('status: ok')) throw new Error(`${name} failed: ${text.slice(0, 600)}`);
  return text;
}

const ports = Object.values(DEFAULT_PORTS).map((port) => port + offset);
const connect = (port) => new Promise((resolve, reject) => {
  const socket = net.connect(port, '127.0.0.1', () => { socket.destroy(); resolve(); });
  socket.once('error', reject);
});

async function statusSets(names) {
  const started = performance.now();
  for (let set = 0; set < sets; set += 1) {
    for (const name of names) {
      const text = await tool('service_status', { name });
      if (name !== 'connector' && !text.includes('port_listening: true')) throw new Error(`not listening: ${text}`);
    }
  }
  return (performance.now() - started) / sets;
}

async function connectSets() {
  const started = performance.now();
  for (let set = 0; set < sets; set += 1) for (const port of ports) await connect(port);
  return (performance.now() - started) / sets;
}

try {
  for (const name of SERVERS) await tool('start_service', { name });
  await statusSets(SERVERS);
  await connectSets();

  const times = { all: [], listening: [], bare: [] };
  for (let round = 0; round < rounds; round += 1) {
    const sides = round % 2 ? ['bare', 'all', 'listening'] : ['all', 'listening', 'bare'];
    for (const side of sides) {
      // The stand-ins hand each connection to a thread of their own: let the
      // previous side's connections drain before timing the next.
      await new Promise((done) => setTimeout(done, 300));
      if (side === 'bare') times.bare.push(await connectSets());
      else times[side].push(await statusSets(side === 'all' ? SERVERS : ['onec', 'rowline', 'syntax']));
    }
  }
  const ratio = (side) => median(times[side].map((took, i) => took / times.bare[i]));
  console.log(`${rounds} rounds of ${sets} sets per side`);
  console.log(`status of the four servers        median ${median(times.all).toFixed(2)} ms per set`);
  console.log(`status of the three that listen   median ${median(times.listening).toFixed(2)} ms per set`);
  console.log(`bare connects to their three ports median ${median(times.bare).toFixed(2)} ms per set`);
  console.log(`ratio four statuses / connects     ${ratio('all').toFixed(2)}   (target <= 3)`);
  console.log(`ratio three statuses / connects    ${ratio('listening').toFixed(2)}`);
} finally {
  for (const name of SERVERS) await tool('stop_service', { name }).catch(() => {});
  await session.close();
  rmSync(host.top, { recursive: true, force: true });
}
