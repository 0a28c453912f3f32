// run_shell on a Windows host, under wine: cmd reads the line whole, so a
// quoted full path of git.EXE under Program Files is the program git of an
// allowlist of git and ping and runs as written; cmd itself is refused
// without force and runs with it; a failing cmd line with Cyrillic text
// carries the PowerShell hint; a line that outlives its limit is killed with
// the program it started, both named.
import assert from 'node:assert/strict';
import { copyFileSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, test } from 'node:test';

import { EXE, PROGRAM_FILES, call, connectStdio, stackWithEnvKey } from './wine.mjs';

const cleanups = [];
after(() => { for (const cleanup of cleanups) cleanup(); });

const helper = (name) => path.join(path.dirname(EXE), 'bin', `${name}.exe`);
const windowsHelper = (name) => `Z:${helper(name).replaceAll('/', '\\')}`;

test('run_shell starts an allowlisted program from its words, refuses others, and kills what outlives the limit', { timeout: 300_000 }, async () => {
  // git.EXE is a program that prints the command line it was started with.
  const gitDir = path.join(PROGRAM_FILES, 'Git', 'cmd');
  mkdirSync(gitDir, { recursive: true });
  copyFileSync(helper('helper_cmdline'), path.join(gitDir, 'git.EXE'));
  cleanups.push(() => rmSync(path.join(PROGRAM_FILES, 'Git'), { recursive: true, force: true }));
  const { stackRoot, key } = stackWithEnvKey();
  // A caller may name a program by its path only where the operator listed
  // that same path.
  writeFileSync(path.join(stackRoot, 'etc', 'tavrin.yaml'),
    "secret_backend: env\nshell_allowlist: [ping, git, 'C:\\Program Files\\Git\\cmd\\git.EXE']\n");

  const { client, log } = await connectStdio(stackRoot, { env: { MCP_TAVRIN_KEY: key } });
  try {
    const git = '"C:\\Program Files\\Git\\cmd\\git.EXE" status --short';
    const planned = await call(client, 'run_shell', { command: git });
    assert.equal(planned.status, 'ok', JSON.stringify(planned) + log());
    assert.equal(planned.program, 'C:\\Program Files\\Git\\cmd\\git.EXE');
    assert.equal(planned.allowlisted, true);
    // Started from its words: no shell reads the line.
    assert.equal(planned.shell, 'none');
    const ran = await call(client, 'run_shell', { command: git, execute: true });
    assert.equal(ran.success, true, JSON.stringify(ran));
    assert.equal(ran.forced, false);
    assert.match(ran.output, /git\.EXE"? status --short$/);

    const refused = await call(client, 'run_shell', { command: 'cmd /c echo hello', execute: true });
    assert.deepEqual(refused, {
      status: 'error',
      error: "program 'cmd' is not in shell_allowlist (['C:\\\\Program Files\\\\Git\\\\cmd\\\\git.EXE', 'git', 'ping']); "
        + 'pass force=true to run it anyway',
    });
    const forced = await call(client, 'run_shell', { command: 'cmd /c echo hello', execute: true, force: true });
    assert.equal(forced.success, true, JSON.stringify(forced));
    assert.equal(forced.forced, true);
    assert.equal(forced.output, 'hello');

    const failing = await call(client, 'run_shell', {
      command: 'cmd /c type C:\\нет\\такого.txt', shell: 'cmd', execute: true, force: true,
    });
    assert.equal(failing.status, 'ok');
    assert.equal(failing.success, false, JSON.stringify(failing));
    assert.match(failing.hint, /^the command failed and it contains non-ASCII text: cmd mangles/);

    const stuck = await call(client, 'run_shell', {
      command: `"${windowsHelper('helper_spawn')}" wait "${windowsHelper('helper_sleep')}"`,
      execute: true, force: true, timeout: 3,
    });
    assert.equal(stuck.status, 'error', JSON.stringify(stuck));
    assert.equal(stuck.error, 'command timed out after 3s');
    const images = stuck.killed.map((victim) => victim.image);
    assert.ok(images.includes('helper_spawn.exe') && images.includes('helper_sleep.exe'), JSON.stringify(stuck.killed));
    assert.match(stuck.note, /^the command was killed together with every process it had started: .*helper_sleep\.exe \(pid \d+\)/);
  } finally {
    await client.close();
  }
});
