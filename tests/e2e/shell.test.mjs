// run_shell through the official client against the shipped program on a
// realistic host: real shell processes, a stored profile whose password the
// output must never show, the audit log, clipping with the full-output file,
// time-outs that kill whole trees, a gigabyte of output read back within a
// bounded memory, and the two gates (shell_enabled, shell_allowlist).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, rmSync, statSync, unlinkSync, writeFileSync } from 'node:fs';

import { canIsolate, makeHost, startOnHost } from './host.mjs';
import { alive } from './ports.mjs';

const PASSWORD = 'shell-secret-pw';
const hosts = [];
const leftovers = [];  // pids of detached children the tests started
let host;
let session;

// Whether the process ends: a SIGKILL is delivered without waiting for it, so
// a killed process may still show for a moment.
async function ends(pid) {
  for (let attempt = 0; attempt < 200 && alive(pid); attempt++) await new Promise((done) => setTimeout(done, 50));
  return !alive(pid);
}

async function startWith(settings = '') {
  const started = makeHost();
  hosts.push({ host: started });
  const opened = await startOnHost(started, { settings });
  hosts.at(-1).session = opened;
  return { host: started, session: opened };
}

// A call and the audit entries it wrote.
async function shell(args, on = session) {
  const before = on.audit().length;
  const answer = await on.callRaw('run_shell', args);
  assert.ok(!answer.isError, answer.text);
  return { result: answer.result, text: answer.text, audit: on.audit().slice(before) };
}

before(async () => {
  if (!canIsolate) return;
  ({ host, session } = await startWith('shell_output_limit_mb: 2048\n'));
  await session.call('set_profile', { name: 'buh', kind: 'file', file: '/nowhere', ib_user: 'admin', ib_password: PASSWORD });
});

after(async () => {
  for (const pid of leftovers) if (alive(Math.abs(pid))) try { process.kill(pid, 'SIGKILL'); } catch { /* gone */ }
  for (const { host: made, session: opened } of hosts) {
    await opened?.close();
    rmSync(made.top, { recursive: true, force: true });
  }
});

test('a dry run answers the resolved command and runs nothing', { skip: !canIsolate }, async () => {
  const { result, audit } = await shell({ command: 'touch made-by-dry-run', cwd: host.work });
  assert.deepEqual(Object.keys(result),
    ['status', 'dry_run', 'command', 'cwd', 'program', 'allowlisted', 'background', 'shell', 'executed']);
  assert.deepEqual(result, {
    status: 'ok', dry_run: true, command: 'touch made-by-dry-run', cwd: host.work, program: 'touch',
    allowlisted: true, background: false, shell: 'sh', executed: false,
  });
  assert.equal(existsSync(`${host.work}/made-by-dry-run`), false);
  assert.deepEqual(audit.map(({ tool, status, args, detail }) => ({ tool, status, args, detail })),
    [{ tool: 'run_shell', status: 'ok', args: { command: 'touch made-by-dry-run', cwd: host.work }, detail: 'dry-run' }]);

  // Without cwd it runs in the stack root.
  assert.equal((await shell({ command: 'pwd' })).result.cwd, host.stackRoot);
});

test('finished commands: exit code, success, output, audit status', { skip: !canIsolate }, async () => {
  const cases = [
    { command: 'echo hello; pwd', shell: 'sh', returncode: 0, output: `hello\n${host.work}`, audit: 'ok' },
    { command: 'echo failing >&2; exit 3', shell: 'auto', returncode: 3, output: 'failing', audit: 'error' },
    // On Linux the system's shell runs it whatever the kind; the hint is cmd's.
    { command: 'echo Привет; exit 1', shell: 'cmd', returncode: 1, output: 'Привет', audit: 'error', hint: true },
    { command: 'echo Привет; exit 1', shell: 'sh', returncode: 1, output: 'Привет', audit: 'error' },
  ];
  for (const expected of cases) {
    const { result, audit } = await shell({ command: expected.command, shell: expected.shell, cwd: host.work, execute: true });
    assert.equal(result.status, 'ok', expected.command);
    assert.deepEqual(
      { returncode: result.returncode, success: result.success, output: result.output, encoding: result.encoding },
      { returncode: expected.returncode, success: expected.returncode === 0, output: expected.output, encoding: 'utf-8' },
      expected.command);
    assert.equal(result.forced, true);
    assert.equal(result.shell, expected.shell === 'auto' ? 'sh' : expected.shell);
    assert.equal(Boolean(result.hint), Boolean(expected.hint), expected.command);
    if (expected.hint) assert.match(result.hint, /Re-run with shell="powershell"/);
    assert.deepEqual(audit.map(({ status, args, detail }) => ({ status, args, detail })),
      [{ status: expected.audit, args: { command: expected.command, cwd: host.work, forced: true }, detail: `rc=${expected.returncode}` }]);
  }
});

test('a stored password is masked in the output, the echoed command and the audit line', { skip: !canIsolate }, async () => {
  const command = `printf '%s\\n' ${PASSWORD}`;
  const { result, text, audit } = await shell({ command, execute: true });
  assert.equal(result.output, '***masked***');
  assert.equal(result.command, "printf '%s\\n' ***masked***");
  assert.equal(result.secrets_masked, 1);
  assert.equal(result.note, '1 known secret value(s) replaced with ***masked*** (connector token / stored credentials)');
  assert.equal(text.includes(PASSWORD), false);
  assert.equal(audit.length, 1);
  assert.equal(audit[0].args.command, "printf '%s\\n' ***masked***");
  assert.equal(readFileSync(`${host.stackRoot}/logs/audit.log`, 'utf8').includes(PASSWORD), false);

  // The dry run masks its echo too, and the program named after the first word.
  const dry = await shell({ command: `${PASSWORD} status` });
  assert.equal(dry.result.command, '***masked*** status');
  assert.equal(dry.result.program, '***masked***');
  assert.equal(dry.result.secrets_masked, 1);
});

test('a command that leaves a detached child behind returns when the shell exits', { skip: !canIsolate }, async () => {
  // The child keeps the output file open; through a pipe the read would wait for it.
  const { result } = await shell({ command: 'sleep 30 & echo $!', execute: true, timeout: 600 });
  assert.equal(result.success, true);
  const child = Number(result.output);
  leftovers.push(child);
  assert.ok(alive(child), 'the detached child still runs after the answer');
  process.kill(child, 'SIGKILL');
});

test('a command past its timeout is killed with every process it started', { skip: !canIsolate }, async () => {
  const { result, audit } = await shell({ command: 'echo started; sleep 300 & sleep 301; wait', execute: true, timeout: 1 });
  assert.equal(result.status, 'error');
  assert.equal(result.error, 'command timed out after 1s');
  assert.equal(result.command, 'echo started; sleep 300 & sleep 301; wait');
  assert.equal(result.output, 'started');
  const images = result.killed.map((victim) => victim.image).sort();
  assert.deepEqual(images.filter((image) => image === 'sleep'), ['sleep', 'sleep']);
  assert.ok(images.some((image) => image === 'dash' || image === 'sh' || image === 'bash'), images.join());
  for (const { pid } of result.killed) assert.ok(await ends(pid), `pid ${pid} still runs`);
  assert.match(result.note, /^the command was killed together with every process it had started: .*sleep \(pid \d+\)/);
  assert.deepEqual(audit.map(({ status, args, detail }) => ({ status, args, detail })),
    [{ status: 'error', args: { command: 'echo started; sleep 300 & sleep 301; wait', forced: true }, detail: `timeout 1s, killed ${result.killed.length}` }]);
});

test('long output is clipped, the whole masked text kept in the full-output file', { skip: !canIsolate }, async () => {
  // About 10,000 characters in lines of 18, a password in the last one.
  const command = `yes 0123456789abcdefg | head -n 555; echo ${PASSWORD}ab`;
  const whole = `${'0123456789abcdefg\n'.repeat(555)}***masked***ab`;
  const clipped = await shell({ command, execute: true, max_output: 6000 });
  assert.equal(clipped.result.truncated, true);
  assert.equal(clipped.result.output_chars, whole.length);
  assert.ok(clipped.result.output.length < 6200);
  const file = clipped.result.output_file;
  assert.match(file, /\/logs\/run_shell-\d{8}-\d{6}(-\d+)?\.log$/);
  assert.equal(readFileSync(file, 'utf8'), `\uFEFF${whole}`);
  assert.ok(clipped.result.output.includes(`full text: ${file}`));
  assert.equal(clipped.result.secrets_masked, 1);
  assert.deepEqual(Object.keys(clipped.result).slice(-9),
    ['output', 'truncated', 'output_chars', 'dropped_chars', 'dropped_lines', 'output_file', 'secrets_masked', 'note',
      'executed']);

  const all = await shell({ command, execute: true, max_output: 0 });
  assert.equal(all.result.output, whole);
  assert.equal(all.result.truncated, undefined);
});

test('a gigabyte of output keeps the server within bounded memory', { skip: !canIsolate }, async (t) => {
  const line = 'a'.repeat(999);
  const { result } = await shell({ command: `yes ${line} | head -c 1000000000`, execute: true, timeout: 600 });
  assert.equal(result.success, true);
  assert.equal(result.truncated, true);
  // A million lines of 1000 bytes, the last line break trimmed.
  assert.equal(result.output_chars, 999_999_999);
  assert.ok(result.dropped_lines > 999_000);
  assert.equal(statSync(result.output_file).size, 3 + 999_999_999);
  unlinkSync(result.output_file);
  const status = readFileSync(`/proc/${session.pid}/status`, 'utf8');
  const peakKb = Number(/VmHWM:\s+(\d+) kB/.exec(status)[1]);
  t.diagnostic(`peak RSS of the server: ${peakKb} kB`);
  assert.ok(peakKb < 200 * 1024, `peak RSS ${peakKb} kB`);
});

test('the background form starts detached and answers its pid and log', { skip: !canIsolate }, async () => {
  const { result, audit } = await shell({ command: 'echo from-background; sleep 30', execute: true, background: true });
  leftovers.push(-result.pid);  // its whole group
  assert.deepEqual(Object.keys(result), ['status', 'command', 'cwd', 'background', 'shell', 'forced', 'pid', 'alive', 'log', 'note', 'executed']);
  assert.equal(result.background, true);
  assert.equal(result.alive, true);
  assert.equal(result.log, `${host.stackRoot}/logs/run_shell.log`);
  assert.ok(result.note.startsWith('started detached; nothing is waited for.'));
  assert.ok(result.note.includes(`kill ${result.pid}.`));
  assert.ok(alive(result.pid));
  assert.equal(audit[0].detail, `background pid=${result.pid}`);
  process.kill(-result.pid, 'SIGKILL');
});

test('the gates: shell_enabled, the shell kinds, timeout and cwd', { skip: !canIsolate }, async () => {
  const disabled = await startWith('shell_enabled: false\n');
  const off = await shell({ command: 'echo hi', execute: true }, disabled.session);
  assert.deepEqual(off.result, { status: 'error', error: 'run_shell is disabled (shell_enabled: false in tavrin.yaml)' });
  assert.deepEqual(off.audit, []);

  const bash = await shell({ command: 'echo hi', shell: 'bash' });
  assert.equal(bash.result.error, "shell must be one of ['auto', 'cmd', 'powershell', 'sh'], got 'bash'");

  for (const timeout of [-5, 0, 86401]) {
    const { result, audit } = await shell({ command: 'ls', execute: true, timeout });
    assert.deepEqual(result, { status: 'error', error: `timeout must be a positive number of seconds up to 86400, got ${timeout}` });
    assert.deepEqual(audit, []);
  }
  const missing = `${host.work}/no-such-dir`;
  for (const background of [false, true]) {
    const { result } = await shell({ command: 'ls', execute: true, background, cwd: missing });
    assert.deepEqual(result, { status: 'error', error: `cwd does not exist: ${missing}` });
  }
});

test('neither the store key nor the HTTP token reaches a command, and its log is owner-only', { skip: !canIsolate }, async () => {
  const command = `printf 'key=%s token=%s' "\${MCP_TAVRIN_KEY:-unset}" "\${MCP_TAVRIN_HTTP_TOKEN:-unset}"`;
  const { result } = await shell({ command, execute: true });
  assert.equal(result.output, 'key=unset token=unset');
  const background = await shell({ command: `${command}; echo`, execute: true, background: true });
  for (let attempt = 0; attempt < 100 && alive(background.result.pid); attempt++) await new Promise((done) => setTimeout(done, 50));
  const log = `${host.stackRoot}/logs/run_shell.log`;
  assert.match(readFileSync(log, 'utf8'), /key=unset token=unset/);
  for (const file of [log, `${host.stackRoot}/logs/audit.log`]) assert.equal(statSync(file).mode & 0o777, 0o600, file);
});

test('a time-out kills what left the session and what a double fork orphaned', { skip: !canIsolate }, async () => {
  const command = "setsid sleep 300 & echo a$!; sh -c 'sleep 301 & echo b$!'; (sh -c 'sleep 302 & echo c$!' &); sleep 1; sleep 303";
  const { result } = await shell({ command, execute: true, timeout: 3 });
  assert.equal(result.error, 'command timed out after 3s');
  const pids = [...result.output.matchAll(/[abc](\d+)/g)].map((match) => Number(match[1]));
  assert.equal(pids.length, 3, result.output);
  leftovers.push(...pids);
  const killed = result.killed.map((victim) => victim.pid);
  for (const pid of pids) {
    assert.ok(killed.includes(pid), `pid ${pid} not among the victims ${killed}`);
    assert.ok(await ends(pid), `pid ${pid} survived the time-out`);
  }
});

test('output past shell_output_limit_mb kills the command and keeps no more', { skip: !canIsolate }, async () => {
  const capped = await startWith('shell_output_limit_mb: 1\n');
  const { result, audit } = await shell({ command: 'yes', execute: true, timeout: 120 }, capped.session);
  assert.equal(result.error, 'command output exceeded shell_output_limit_mb (1 MiB); the command was killed and its output cut there');
  assert.equal(result.output_limit_exceeded, true);
  assert.ok(result.killed.some((victim) => victim.image === 'yes'), JSON.stringify(result.killed));
  assert.ok(statSync(result.output_file).size <= 3 + 1024 * 1024, `${statSync(result.output_file).size}`);
  assert.match(audit[0].detail, /^output over 1 MiB, killed \d+$/);
});

// Every line that once ran a program outside `shell_allowlist: [git, ls]`
// through an allowlist in front of a shell, and more of the same family: none
// may leave the marker behind without force, each does with it.
test('the bypass table: refused or harmless without force, run with it', { skip: !canIsolate }, async () => {
  const limited = await startWith('shell_allowlist: [git, ls]\n');
  const top = limited.host.work;
  const marker = `${top}/marker`;
  const dropped = `${top}/d`;  // a one-letter directory, so /.../?/ls finds it
  mkdirSync(dropped, { recursive: true });
  writeFileSync(`${dropped}/ls`, `#!/bin/sh\ntouch ${marker}\n`, { mode: 0o755 });
  const nul = `${top}/NUL`;
  const lines = [
    { command: `X=/ls touch ${marker}` },
    { command: `IFS=/ls touch ${marker}` },
    { command: `X=/git sh -c 'touch ${marker}'` },
    { command: `</bin/ls touch ${marker}` },
    { command: `ls #\rls '\ntouch ${marker}\n#'` },
    { command: `X="touch ${marker} /ls"; $X/ls` },
    { command: `${dropped}/ls` },
    { command: './ls', cwd: dropped },
    { command: `${top}/?/ls` },
    { command: `git -c alias.x='!touch ${marker}' x` },
    { command: `null=${marker}; ls >$null` },
    { command: 'ls >NUL' },
    { command: `ls; touch ${marker}` },
    { command: `ls && touch ${marker}` },
    { command: `ls | touch ${marker}` },
    { command: `ls & touch ${marker}` },
    { command: `ls\ntouch ${marker}` },
    { command: `ls $(touch ${marker})` },
    { command: `ls "$(touch ${marker})"` },
    { command: `ls \`touch ${marker}\`` },
    { command: `ls >${marker}` },
    { command: `ls 2>${marker}` },
    { command: `ls ${top}/*` , harmless: true },
    { command: `git ls-remote --upload-pack='touch ${marker};' .` },
    { command: `git ls-remote --upload-p='touch ${marker};' .` },
  ];
  const planted = () => existsSync(marker) || existsSync(nul);
  const clear = () => { rmSync(marker, { force: true }); rmSync(nul, { force: true }); };
  for (const { command, cwd = top, harmless } of lines) {
    clear();
    const { result } = await shell({ command, execute: true, cwd, timeout: 30 }, limited.session);
    assert.equal(planted(), false, `${JSON.stringify(command)} left the marker: ${JSON.stringify(result)}`);
    if (!harmless) assert.equal(result.status, 'error', `${JSON.stringify(command)}: ${JSON.stringify(result)}`);
    if (result.status === 'error') assert.match(result.error, /pass force=true/, command);

    clear();
    const forced = await shell({ command, execute: true, cwd, force: true, timeout: 30 }, limited.session);
    assert.equal(forced.result.forced, true, command);
    assert.equal(forced.result.shell, 'sh', command);
    if (!harmless) assert.equal(planted(), true, `forced ${JSON.stringify(command)} did not run: ${JSON.stringify(forced.result)}`);
    assert.deepEqual(forced.audit.map(({ args }) => args.forced), [true], command);
  }
  clear();

  // What the list allows runs without a shell, by its absolute path.
  const ls = await shell({ command: "ls -a 'd'", execute: true, cwd: top }, limited.session);
  assert.equal(ls.result.success, true, JSON.stringify(ls.result));
  assert.equal(ls.result.shell, 'none');
  assert.equal(ls.result.forced, false);
  assert.deepEqual(ls.result.output.split('\n'), ['.', '..', 'ls']);
  assert.equal(ls.audit[0].args.forced, undefined);
  const dry = await shell({ command: 'git --version', cwd: top }, limited.session);
  assert.equal(dry.result.program, '/usr/bin/git');
  assert.equal(dry.result.allowlisted, true);
  assert.equal(dry.result.shell, 'none');
  const git = await shell({ command: 'git --version', execute: true }, limited.session);
  assert.match(git.result.output, /^git version /);

  // A refusal names the program as the masked line shows it.
  await limited.session.call('set_profile', { name: 'p', kind: 'file', file: '/nowhere', ib_password: PASSWORD });
  const secret = await shell({ command: `${PASSWORD} status`, execute: true }, limited.session);
  assert.deepEqual(secret.result, {
    status: 'error', error: "program '***masked***' is not in shell_allowlist (['git', 'ls']); pass force=true to run it anyway",
  });
});

test('a launcher the operator accepted runs without a shell', { skip: !canIsolate }, async () => {
  const accepted = await startWith('shell_allowlist: [git, "launcher:python3"]\n');
  const run = await shell({ command: "python3 -c 'print(6*7)'", execute: true }, accepted.session);
  assert.equal(run.result.output, '42');
  assert.equal(run.result.forced, false);
});
