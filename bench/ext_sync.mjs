// What carrying an extension's sources through MCP costs: one `ext_sync`
// call with 300 `.bsl` files of about 2 MiB in all (each checked, normalised
// to UTF-8 with BOM and CRLF, hashed and written through a temporary file and
// an atomic rename, plus the audit line), through the official MCP client
// over stdio, against writing the same 300 files with one shell (a script
// file run by `sh`: one `mkdir -p`, then the builtin `printf` per file). Run by hand (needs root for the
// mount namespace the end-to-end fixture starts the program in):
//
//   node bench/ext_sync.mjs --build-dir build [--rounds 11] [--files 300]
//
// Every round sends to a fresh task and writes into a fresh directory, so
// both sides write every file; the order of the two sides alternates between
// rounds. Prints the median time of each side and the median of the
// per-round ratios ext_sync / shell.
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import { parseArgs } from 'node:util';

import { hostOfBuild } from './build_host.mjs';
import { median } from './stats.mjs';

const { values: options } = parseArgs({
  options: {
    'build-dir': { type: 'string', default: 'build' },
    rounds: { type: 'string', default: '11' },
    files: { type: 'string', default: '300' },
  },
});
const { makeHost, startOnHost } = await hostOfBuild(options['build-dir']);

const LIMIT = 2097152;
const count = Number(options.files);
// A module as an agent writes it: LF line ends, no byte-order mark, mostly
// Cyrillic identifiers and comments. Each file differs from the others.
function moduleText(index, bytes) {
  const lines = [`// Модуль ${index}: обработчики документа`];
  let size = Buffer.byteLength(lines[0]) + 1;
  for (let n = 0; size < bytes; n += 1) {
    const line = n % 4 === 0
      ? `Процедура Обработка${index}_${n}(Параметр) Экспорт`
      : n % 4 === 3 ? 'КонецПроцедуры' : `\tСумма = Сумма + Параметр * ${n}; // строка ${n}`;
    lines.push(line);
    size += Buffer.byteLength(line) + 1;
  }
  return `${lines.join('\n')}\n`;
}

// About 2 MiB of text in all, under the per-call limit.
const perFile = Math.floor((LIMIT - 8 * 1024) / count) - 120;
const files = Array.from({ length: count }, (_, index) => ({
  path: `CommonModules/Модуль${String(index).padStart(3, '0')}/Ext/Module.bsl`,
  text: moduleText(index, perFile),
}));
const payload = files.reduce((sum, file) => sum + Buffer.byteLength(file.text), 0);
if (payload > LIMIT) throw new Error(`payload ${payload} is over the limit`);

// The same files as one shell script: one mkdir for every directory, then
// the shell's own printf (a builtin: no process per file) into each file.
const quote = (text) => `'${text.replaceAll("'", `'\\''`)}'`;
const script = `mkdir -p ${[...new Set(files.map((file) => quote(path.dirname(file.path))))].join(' ')}\n`
  + files.map((file) => `printf '%s' ${quote(file.text)} > ${quote(file.path)}\n`).join('');

function shellWrite(dir) {
  return new Promise((resolve, reject) => {
    const started = performance.now();
    // The script (2 MiB) is over what one argument may hold, and a shell
    // reads a script from a pipe byte by byte, so it goes to a file first
    // (timed too: that is where the sources arrive).
    const file = path.join(dir, '..', `${path.basename(dir)}.sh`);
    writeFileSync(file, script);
    const child = spawn('sh', [file], { cwd: dir, stdio: ['ignore', 'ignore', 'inherit'] });
    child.on('error', reject);
    child.on('exit', (code) => (code === 0 ? resolve(performance.now() - started) : reject(new Error(`sh exited ${code}`))));
  });
}

async function syncCall(session, task) {
  const started = performance.now();
  const answer = await session.client.callTool({ name: 'ext_sync', arguments: { task_id: task, files } },
    undefined, { timeout: 120_000 });
  const took = performance.now() - started;
  const text = answer.content?.[0]?.text ?? '';
  if (answer.isError || !text.startsWith('status: ok') || !text.includes(`accepted: ${count}`)) {
    throw new Error(`ext_sync failed: ${text.slice(0, 400)}`);
  }
  return took;
}

const host = makeHost();
const session = await startOnHost(host);
const scratch = mkdtempSync(path.join(os.tmpdir(), 'tavrin-ext-sync-bench-'));
let task = 0;
let dirs = 0;
const freshDir = () => {
  const dir = path.join(scratch, `round-${dirs += 1}`);
  mkdirSync(dir);
  return dir;
};

// Warm both sides once: the program's first call opens the audit log, the
// shell's first start loads it from disk.
await syncCall(session, `warm-${task += 1}`);
await shellWrite(freshDir());

const times = { ext_sync: [], shell: [], ratio: [] };
const rounds = Number(options.rounds);
for (let round = 0; round < rounds; round += 1) {
  const sides = round % 2 ? ['shell', 'ext_sync'] : ['ext_sync', 'shell'];
  const took = {};
  for (const side of sides) {
    took[side] = side === 'shell' ? await shellWrite(freshDir()) : await syncCall(session, `round-${task += 1}`);
  }
  times.ext_sync.push(took.ext_sync);
  times.shell.push(took.shell);
  times.ratio.push(took.ext_sync / took.shell);
}
await session.close();
rmSync(scratch, { recursive: true, force: true });
rmSync(host.top, { recursive: true, force: true });

console.log(`${count} files, ${payload} bytes of text (${(payload / 1048576).toFixed(2)} MiB), ${rounds} rounds`);
console.log(`${''.padEnd(34)} ${'ext_sync'.padStart(10)} ${'shell'.padStart(10)}   ratio`);
console.log(`${'median time per batch'.padEnd(34)} ${median(times.ext_sync).toFixed(1).padStart(7)} ms `
  + `${median(times.shell).toFixed(1).padStart(7)} ms   ${median(times.ratio).toFixed(2)}`);
