// What keeping the environment saves an update: `update_mcp_server` of the
// installed onec stand-in with keep_venv (stop, set-aside, copy, carry-over,
// venv over the kept one, pip install with everything already there,
// configure) against a fresh `install_mcp_server` of the same server from
// the same bundle and wheelhouse (copy, new venv, pip install of its
// dependencies), both through the official MCP client over stdio. The
// stand-in's one dependency is a small local wheel; a real server's are
// hundreds of megabytes from a release host, so the saving here is a floor.
// Run by hand (needs root for the mount namespace the end-to-end fixture
// starts the program in):
//
//   node bench/update_keep_venv.mjs --build-dir build [--rounds 7]
//
// Each round times one update and one fresh install (the server directory
// removed before it, not timed), the order alternating between rounds.
import { cpSync, rmSync } from 'node:fs';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import { parseArgs } from 'node:util';

import { hostOfBuild } from './build_host.mjs';
import { median } from './stats.mjs';

const { values: options } = parseArgs({
  options: {
    'build-dir': { type: 'string', default: 'build' },
    rounds: { type: 'string', default: '7' },
  },
});
const { makeHost, startOnHost } = await hostOfBuild(options['build-dir']);
const { STANDINS, buildWheelhouse, freeOffset } = await import('../tests/e2e/standins.mjs');
const rounds = Number(options.rounds);

const host = makeHost();
const bundle = path.join(host.top, 'bundle');
cpSync(path.join(STANDINS, 'onec'), path.join(bundle, 'vendor', 'servers', 'onec'), { recursive: true });
await buildWheelhouse(path.join(bundle, 'wheels', 'linux-x64'));
const wheelhouse = path.join(bundle, 'wheels', 'linux-x64');
const source = path.join(bundle, 'vendor', 'servers', 'onec');
const offset = await freeOffset();
const session = await startOnHost(host, { settings: `python_path: /usr/bin/python3\nport_offset: ${offset}\n` });
const serverDir = path.join(host.stackRoot, 'servers', 'onec');

async function timed(name, args) {
  const start = performance.now();
  const answer = await session.callRaw(name, args);
  const took = performance.now() - start;
  if (answer.result?.status !== 'ok' || answer.result.success === false || answer.result.error)
    throw new Error(`${name}: ${answer.text}`);
  return took;
}

const install = async () => {
  rmSync(serverDir, { recursive: true, force: true });
  return timed('install_mcp_server', { name: 'onec', source_path: source, find_links: wheelhouse, execute: true });
};
const update = () => timed('update_mcp_server', { name: 'onec', bundle_dir: bundle, keep_venv: true, execute: true });

await install();
const updates = [];
const installs = [];
const ratios = [];
for (let round = 0; round < rounds; round++) {
  let u;
  let i;
  if (round % 2 === 0) {
    u = await update();
    i = await install();
  } else {
    i = await install();
    u = await update();
  }
  updates.push(u);
  installs.push(i);
  ratios.push(u / i);
}
await session.close();
rmSync(host.top, { recursive: true, force: true });
console.log(`update with keep_venv ${median(updates).toFixed(0)} ms   fresh install ${median(installs).toFixed(0)} ms   `
  + `ratio ${median(ratios).toFixed(2)} (${rounds} rounds)`);
