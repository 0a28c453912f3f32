// The official MCP conformance suite against the streamable HTTP endpoint,
// scenario by scenario. Scenarios about features this server does not offer
// (resources, prompts, sampling, elicitation, logging, completion, the suite's
// own test tools) do not apply and are not run.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, it, before, after } from 'node:test';

import { startHttpServer } from './lib.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const suite = path.join(here, 'node_modules', '@modelcontextprotocol', 'conformance', 'dist', 'index.js');

const SCENARIOS = [
  'server-initialize',
  'ping',
  'tools-list',
  'dns-rebinding-protection',
  'server-sse-multiple-streams',
];

describe('conformance suite', () => {
  let server;
  before(async () => { server = await startHttpServer(); });
  after(async () => { await server.stop(); });

  for (const scenario of SCENARIOS) {
    it(scenario, () => {
      const workdir = mkdtempSync(path.join(os.tmpdir(), 'tavrin-conformance-'));
      const run = spawnSync(process.execPath, [suite, 'server', '--url', server.url, '--scenario', scenario],
        { cwd: workdir, encoding: 'utf8', timeout: 120_000 });
      const output = `${run.stdout}\n${run.stderr}`;
      assert.equal(run.status, 0, output);
      assert.doesNotMatch(output, /FAILURE|Failed: [1-9]/, output);
    });
  }
});
