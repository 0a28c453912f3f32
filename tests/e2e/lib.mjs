// Shared pieces of the end-to-end tests: start the real test-only server on a
// free loopback port (or on stdio), and connect the official MCP client to it.
import { spawn } from 'node:child_process';
import { mkdtempSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { SSEClientTransport } from '@modelcontextprotocol/sdk/client/sse.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';

import { freePort, sleep } from './ports.mjs';

export const SERVER_BIN = process.env.TAVRIN_TEST_BIN;
export const SHIPPED_BIN = process.env.TAVRIN_BIN;
if (!SERVER_BIN) throw new Error('TAVRIN_TEST_BIN is not set: run the tests through ctest');

export const TRANSPORTS = ['streamable-http', 'sse', 'stdio'];

export function tempStackRoot() {
  return mkdtempSync(path.join(os.tmpdir(), 'tavrin-e2e-'));
}

export { freePort, sleep } from './ports.mjs';

// Starts the server over HTTP and waits until /health answers.
export async function startHttpServer({ transport = 'streamable-http', env = {}, bin = SERVER_BIN } = {}) {
  const stackRoot = tempStackRoot();
  const port = await freePort();
  const child = spawn(bin, ['--stack-root', stackRoot, '--transport', transport, '--port', String(port)], {
    env: { ...process.env, ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let log = '';
  child.stderr.on('data', (chunk) => { log += chunk; });
  child.stdout.on('data', (chunk) => { log += chunk; });
  const base = `http://127.0.0.1:${port}`;
  for (let attempt = 0; attempt < 200; attempt++) {
    if (child.exitCode !== null) throw new Error(`server exited early:\n${log}`);
    try {
      const answer = await fetch(`${base}/health`);
      if (answer.ok) break;
    } catch { /* not listening yet */ }
    await sleep(50);
  }
  return {
    base,
    port,
    stackRoot,
    child,
    url: `${base}${transport === 'sse' ? '/sse' : '/mcp'}`,
    log: () => log,
    async stop() {
      if (child.exitCode !== null) return child.exitCode;
      child.kill('SIGINT');
      return new Promise((resolve) => child.once('exit', (code) => resolve(code)));
    },
  };
}

// Connects the official client over the given transport. For stdio the
// server is started by the client transport itself.
export async function connect(transport, { env = {} } = {}) {
  const client = new Client({ name: 'tavrin-e2e', version: '1.0.0' });
  if (transport === 'stdio') {
    const stackRoot = tempStackRoot();
    const clientTransport = new StdioClientTransport({
      command: SERVER_BIN,
      args: ['--stack-root', stackRoot, '--transport', 'stdio'],
      env: { ...process.env, ...env },
      stderr: 'pipe',
    });
    let log = '';
    clientTransport.stderr?.on('data', (chunk) => { log += chunk; });
    await client.connect(clientTransport);
    // Listed tools make the client check each answer against its output schema.
    await client.listTools();
    return { client, stackRoot, log: () => log, close: () => client.close() };
  }
  const server = await startHttpServer({ transport, env });
  const clientTransport = transport === 'sse'
    ? new SSEClientTransport(new URL(server.url))
    : new StreamableHTTPClientTransport(new URL(server.url));
  await client.connect(clientTransport);
  await client.listTools();
  return {
    client,
    server,
    stackRoot: server.stackRoot,
    log: server.log,
    async close() {
      await client.close();
      await server.stop();
    },
  };
}

// The YAML text of a tools/call answer.
export function resultText(answer) {
  return answer.content.map((part) => part.text).join('');
}
