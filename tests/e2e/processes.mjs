// Running a program to its end without blocking the test's own process,
// which may be serving what the program talks to (a release host on
// loopback). Free of the other helpers' set-up, so the Windows tests can use
// it too.
import { spawn } from 'node:child_process';

// A program run to its end without blocking this process: its exit status,
// standard output and standard error.
export function runAsync(command, args, { input = '', env = process.env, timeout = 600_000 } = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(command, args, { env, timeout });
    let stdout = '';
    let stderr = '';
    child.stdout.setEncoding('utf8').on('data', (chunk) => { stdout += chunk; });
    child.stderr.setEncoding('utf8').on('data', (chunk) => { stderr += chunk; });
    child.on('error', reject);
    child.on('close', (status) => resolve({ status, stdout, stderr }));
    child.stdin.end(input);
  });
}
