// What the end-to-end tests of the designer tools share: calls whose answers
// are kept (to look for passwords in at the end) and whose audit entries are
// returned, and the exact command line a designer run shows.
import assert from 'node:assert/strict';
import path from 'node:path';

// A time stamp the program puts into a log's name.
export const STAMP = String.raw`\d{8}-\d{6}(-\d+)?`;

export const escapeRegExp = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

// A command line as a pattern: the text exactly, but for the time stamps the
// program puts into file names (written <ts> here).
export const commandLine = (text) => new RegExp(`^${escapeRegExp(text).replaceAll('<ts>', STAMP)}$`);

// Calls through `session()` (a function: a test may start a new session),
// each answer's text added to `answers`.
export function recordingCalls(session, answers) {
  async function call(name, args) {
    const answer = await session().callRaw(name, args);
    answers.push(answer.text);
    assert.ok(!answer.isError, answer.text);
    return answer.result;
  }
  // The result and the audit entries the call wrote, without their time.
  async function audited(name, args) {
    const before = session().audit().length;
    const result = await call(name, args);
    return { result, entries: session().audit().slice(before).map(({ ts, ...entry }) => entry) };
  }
  return { call, audited };
}

// The display form of one DESIGNER run of the host's default build against
// the file base `base` signed in as `user` (password masked), as a pattern:
// the log is named after the operation and whatever second the run started in.
export function designerCommand(host, { base, user }, op, batch) {
  const head = [path.join(host.binDir(), '1cv8'), 'DESIGNER', '/F', base, `/N${user}`, '/P***',
    '/DisableStartupDialogs', '/DisableStartupMessages', ...batch, '/Out'].join(' ');
  return new RegExp(`^${escapeRegExp(head)} ${escapeRegExp(path.join(host.stackRoot, 'logs', op))}-${STAMP}\\.log$`);
}
