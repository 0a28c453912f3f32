// list_install_profiles, provision_runtime and stage_model through the
// official client: archives made here with Python's tarfile, served from a
// real HTTP server on loopback or named by path, staged under a real stack root.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';

import { canIsolate, makeHost, startOnHost } from './host.mjs';
import { sha256, tarball } from './release_host.mjs';

let host;
let session;
let server;
let base;
const served = new Map();  // path -> bytes

async function call(name, args = {}) {
  const before = session.audit().length;
  const { result } = await session.callRaw(name, args);
  return { result, audit: session.audit().slice(before) };
}

before(async () => {
  if (!canIsolate) return;
  host = makeHost();
  session = await startOnHost(host);
  server = http.createServer((request, response) => {
    const bytes = served.get(request.url);
    response.writeHead(bytes ? 200 : 404, { 'Content-Length': bytes ? bytes.length : 0 });
    response.end(bytes);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  base = `http://127.0.0.1:${server.address().port}`;
});

after(async () => {
  await session?.close();
  server?.close();
});

test('list_install_profiles names the four profiles with the connector last', { skip: !canIsolate }, async () => {
  const { result } = await call('list_install_profiles');
  assert.equal(result.count, 4);
  assert.deepEqual(Object.keys(result.profiles), ['full', 'metadata', 'lite', 'live-db']);
  assert.deepEqual(result.profiles['live-db'].components, ['rowline', 'connector']);
  assert.equal(result.profiles.lite.rag, false);
});

test('stage_model stages a model once, from a path or a web address with its digest', { skip: !canIsolate }, async () => {
  const archive = tarball(path.join(host.work, 'e5-small.tar.gz'), { 'e5-small/config.json': '{}', 'e5-small/w.bin': 'v1' });
  const models = path.join(host.stackRoot, 'models');

  let { result, audit } = await call('stage_model', { name: 'e5-small', source: archive });
  assert.deepEqual(result, { status: 'ok', model: 'e5-small', path: path.join(models, 'e5-small') });
  assert.deepEqual(audit.map(({ tool, args, status }) => ({ tool, args, status })),
    [{ tool: 'stage_model', args: { name: 'e5-small', source: archive, force: false }, status: 'ok' }]);
  ({ result } = await call('stage_model', { name: 'e5-small', source: archive }));
  assert.equal(result.detail, 'already staged');

  served.set('/models/e5-large.tar.gz', readFileSync(tarball(path.join(host.work, 'e5-large.tar.gz'),
    { 'e5-large/config.json': '{}' })));
  const url = `${base}/models/e5-large.tar.gz`;
  ({ result } = await call('stage_model', { name: 'e5-large', source: url }));
  assert.deepEqual(result, { status: 'error', error: `refusing to install ${url} unverified: no sha256 to check it against` });
  ({ result } = await call('stage_model', { name: 'e5-large', source: url, sha256: 'ab'.repeat(32) }));
  assert.match(result.error, /^sha256 mismatch for /);
  ({ result } = await call('stage_model', { name: 'e5-large', source: url, sha256: sha256(path.join(host.work, 'e5-large.tar.gz')) }));
  assert.equal(result.status, 'ok', JSON.stringify(result));
  assert.deepEqual(readdirSync(models).sort(), ['e5-large', 'e5-small']);

  const misnamed = tarball(path.join(host.work, 'misnamed.tar.gz'), { 'multilingual-e5-small/config.json': '{}' });
  ({ result } = await call('stage_model', { name: 'e5-small', source: misnamed, force: true }));
  assert.match(result.error, /is the archive laid out as e5-small\/\.\.\.\?$/);
  assert.equal(readFileSync(path.join(models, 'e5-small', 'w.bin'), 'utf8'), 'v1');
  assert.deepEqual(readdirSync(models).sort(), ['e5-large', 'e5-small']);
});

test('provision_runtime swaps in a runtime only when it holds a Python', { skip: !canIsolate }, async () => {
  const tree = path.join(host.work, 'cpython');
  mkdirSync(path.join(tree, 'python', 'bin'), { recursive: true });
  writeFileSync(path.join(tree, 'python', 'bin', 'python3'), '#!/bin/sh\n');
  const runtime = path.join(host.stackRoot, 'runtime');

  let { result, audit } = await call('provision_runtime', { source: tree });
  assert.deepEqual(result, {
    status: 'ok', runtime_dir: runtime, python: path.join(runtime, 'python', 'bin', 'python3'),
    note: 'installed MCP servers will build their venvs with this Python',
  });
  assert.deepEqual(audit.map(({ tool, args }) => ({ tool, args })), [{ tool: 'provision_runtime', args: { source: tree, force: false } }]);
  ({ result, audit } = await call('provision_runtime', { source: tree }));
  assert.equal(result.already_present, true);
  assert.deepEqual(audit, []);

  const empty = tarball(path.join(host.work, 'not-python.tar.gz'), { 'README.txt': 'no interpreter here' });
  ({ result } = await call('provision_runtime', { source: empty, force: true }));
  assert.equal(result.error, `staged the source, but found no python executable under ${runtime} — check that the archive/directory is a Python build`);
  ({ result } = await call('provision_runtime', { source: path.join(host.work, 'absent'), force: true }));
  assert.equal(result.error, `source not found: ${path.join(host.work, 'absent')}`);
  ({ result } = await call('provision_runtime', { source: `${base}/python/cpython.tar.gz`, force: true }));
  assert.match(result.error, /^failed to stage runtime: refusing to install .* unverified/);
  // Every failure above left the runtime as it was.
  assert.ok(existsSync(path.join(runtime, 'python', 'bin', 'python3')));
  assert.deepEqual(readdirSync(host.stackRoot).filter((name) => name.includes('runtime')), ['runtime']);

  const archive = tarball(path.join(host.work, 'cpython.tar.gz'), { 'python/bin/python3': '#!/bin/sh\n# new\n' }, { mode: 0o755 });
  served.set('/python/cpython.tar.gz', readFileSync(archive));
  ({ result } = await call('provision_runtime', { source: `${base}/python/cpython.tar.gz`, sha256: sha256(archive), force: true }));
  assert.equal(result.status, 'ok', JSON.stringify(result));
  assert.match(readFileSync(path.join(runtime, 'python', 'bin', 'python3'), 'utf8'), /# new/);
});
