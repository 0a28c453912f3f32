// The Windows executable's size, and its cold start to the `initialize`
// answer under wine next to the Linux build started natively, in one run.
// Informational: wine's own start (its loader, the prefix's wineserver and
// system DLLs) dominates the figure for the Windows build.
//
//   node bench/windows_start.mjs <build dir> [runs]
// with <build dir>/mcp-tavrin and <build dir>/windows/mcp-tavrin.exe built
// (scripts/test.sh builds both). Uses the Windows test tree's wine prefix.
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, statSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { median } from './stats.mjs';

const buildDir = path.resolve(process.argv[2] ?? 'build');
const runs = Number(process.argv[3] ?? 10);
const linuxBin = path.join(buildDir, 'mcp-tavrin');
const exe = path.join(buildDir, 'windows', 'mcp-tavrin.exe');
const wine = '/usr/lib/wine/wine64';
const wineEnv = { ...process.env, WINEPREFIX: path.join(buildDir, 'windows', 'wineprefix'), WINEDEBUG: '-all' };

const initialize = JSON.stringify({
  jsonrpc: '2.0', id: 1, method: 'initialize',
  params: { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'bench', version: '1' } },
}) + '\n';

// Milliseconds from the spawn to the first line of standard output.
function timeToInitialize(command, args, env) {
  return new Promise((resolve, reject) => {
    const started = process.hrtime.bigint();
    const child = spawn(command, args, { env, stdio: ['pipe', 'pipe', 'ignore'] });
    let answered = false;
    child.stdout.on('data', (chunk) => {
      if (answered || !chunk.includes('\n')) return;
      answered = true;
      resolve(Number(process.hrtime.bigint() - started) / 1e6);
      child.stdin.end();
    });
    child.once('error', reject);
    child.once('exit', () => { if (!answered) reject(new Error(`${command} ended without answering`)); });
    child.stdin.write(initialize);
  });
}


async function measure(title, command, args, env) {
  const times = [];
  for (let i = 0; i < runs; i++) times.push(await timeToInitialize(command, args, env));
  console.log(`${title.padEnd(34)} first ${times[0].toFixed(0).padStart(6)} ms   median ${median(times).toFixed(0).padStart(6)} ms   min ${Math.min(...times).toFixed(0).padStart(6)} ms`);
  return median(times);
}

const stackRoot = mkdtempSync(path.join(os.tmpdir(), 'tavrin-bench-'));
const mb = (file) => (statSync(file).size / 1024 / 1024).toFixed(1);
console.log(`mcp-tavrin.exe: ${mb(exe)} MB (statically linked, stripped); Linux mcp-tavrin: ${mb(linuxBin)} MB (with debug information)`);
// A cold wineserver for the first Windows run.
spawnSync(path.join(path.dirname(wine), 'wineserver'), ['-k'], { env: wineEnv });
const windows = await measure('mcp-tavrin.exe under wine', wine,
  [exe, '--stack-root', `Z:${stackRoot.replaceAll('/', '\\')}`, '--transport', 'stdio'], wineEnv);
const linux = await measure('mcp-tavrin natively', linuxBin, ['--stack-root', stackRoot, '--transport', 'stdio'], process.env);
console.log(`ratio (median, wine / native): ${(windows / linux).toFixed(1)}x`);
