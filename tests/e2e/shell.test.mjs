// run_shell through the official client against the shipped program on a
// realistic host: real shell processes, a stored profile whose password the
// output must never show, the audit log, clipping with the full-output file,
// time-outs that kill whole trees, a gigabyte of output read back within a
// bounded memory, and the two gates (shell_enabled, shell_allowlist).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, rmSync, statSync, unlinkSync } from 'node:fs';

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
  ({ host, session } = await startWith());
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
    ['status', 'dry_run', 'command', 'cwd', 'program', 'allowlisted', 'background', 'shell']);
  assert.deepEqual(result, {
    status: 'ok', dry_run: true, command: 'touch made-by-dry-run', cwd: host.work, program: 'touch',
    allowlisted: true, background: false, shell: 'sh',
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
    assert.equal(result.forced, false);
    assert.equal(result.shell, expected.shell === 'auto' ? 'sh' : expected.shell);
    assert.equal(Boolean(result.hint), Boolean(expected.hint), expected.command);
    if (expected.hint) assert.match(result.hint, /Re-run with shell="powershell"/);
    assert.deepEqual(audit.map(({ status, args, detail }) => ({ status, args, detail })),
      [{ status: expected.audit, args: { command: expected.command, cwd: host.work }, detail: `rc=${expected.returncode}` }]);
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
    [{ status: 'error', args: { command: 'echo started; sleep 300 & sleep 301; wait' }, detail: `timeout 1s, killed ${result.killed.length}` }]);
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
  assert.deepEqual(Object.keys(clipped.result).slice(-8),
    ['output', 'truncated', 'output_chars', 'dropped_chars', 'dropped_lines', 'output_file', 'secrets_masked', 'note']);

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
  assert.deepEqual(Object.keys(result), ['status', 'command', 'cwd', 'background', 'shell', 'forced', 'pid', 'alive', 'log', 'note']);
  assert.equal(result.background, true);
  assert.equal(result.alive, true);
  assert.equal(result.log, `${host.stackRoot}/logs/run_shell.log`);
  assert.ok(result.note.startsWith('started detached; nothing is waited for.'));
  assert.ok(result.note.includes(`kill ${result.pid}.`));
  assert.ok(alive(result.pid));
  assert.equal(audit[0].detail, `background pid=${result.pid}`);
  process.kill(-result.pid, 'SIGKILL');
});

test('the gates: shell_enabled, the shell kinds, the allowlist with and without force', { skip: !canIsolate }, async () => {
  const disabled = await startWith('shell_enabled: false\n');
  const off = await shell({ command: 'echo hi', execute: true }, disabled.session);
  assert.deepEqual(off.result, { status: 'error', error: 'run_shell is disabled (shell_enabled: false in tavrin.yaml)' });
  assert.deepEqual(off.audit, []);

  const bash = await shell({ command: 'echo hi', shell: 'bash' });
  assert.equal(bash.result.error, "shell must be one of ['auto', 'cmd', 'powershell', 'sh'], got 'bash'");

  const limited = await startWith('shell_allowlist: [printf, echo, "true"]\n');
  const list = "['echo', 'printf', 'true']";
  const notIn = (name) => `program '${name}' is not in shell_allowlist (${list}); pass force=true to run it anyway`;
  const holds = (what) => `the command line holds ${what}, which could run or write beyond shell_allowlist (${list}); pass force=true to run it anyway`;
  const cases = [
    { command: 'echo hi', output: 'hi' },
    { command: '"/bin/echo" hi | true', output: '' },
    { command: 'echo hi 2>&1 >/dev/null', output: '' },
    { command: 'echo hi; id -u', refusal: notIn('id'), output: 'hi\n0' },
    { command: 'echo hi && id -u', refusal: notIn('id'), output: 'hi\n0' },
    { command: 'echo hi | wc -c', refusal: notIn('wc'), output: '3' },
    { command: 'echo "a|b" \'c;d\'', output: 'a|b c;d' },
    { command: 'echo $(id -u)', refusal: holds("a command substitution ('$(')"), output: '0' },
    { command: 'echo `id -u`', refusal: holds("a command substitution ('`')"), output: '0' },
    { command: 'echo hi > written.txt; printf x', refusal: holds("a redirection into a file ('>')"), output: 'x' },
  ];
  for (const { command, refusal, output } of cases) {
    for (const force of [false, true]) {
      const { result, audit } = await shell({ command, force, execute: true, cwd: limited.host.work }, limited.session);
      const label = `${command} force=${force}`;
      if (refusal && !force) {
        assert.deepEqual(result, { status: 'error', error: refusal }, label);
        assert.deepEqual(audit, [], label);
        continue;
      }
      assert.equal(result.success, true, label);
      assert.equal(result.output, output, label);
      assert.equal(result.forced, Boolean(refusal), label);
    }
    // A refused line reaches the dry run only with force.
    const dry = await shell({ command, force: true }, limited.session);
    assert.equal(dry.result.allowlisted, !refusal, command);
    assert.equal(dry.result.program, 'echo', command);
  }
  assert.equal(readFileSync(`${limited.host.work}/written.txt`, 'utf8'), 'hi\n');

  // A refusal names the program as the masked line shows it.
  await limited.session.call('set_profile', { name: 'p', kind: 'file', file: '/nowhere', ib_password: PASSWORD });
  const secret = await shell({ command: `${PASSWORD} status`, execute: true }, limited.session);
  assert.deepEqual(secret.result, { status: 'error', error: notIn('***masked***') });

  // With an empty allowlist force makes no difference.
  const free = await shell({ command: 'id -u; echo $(id -u) > /dev/null', force: true, execute: true });
  assert.equal(free.result.forced, false);
});
