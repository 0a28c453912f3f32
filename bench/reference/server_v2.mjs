// The second reference peer of the benchmark: a stateless server written with
// the official MCP TypeScript SDK 2.x (`@modelcontextprotocol/server`), offering
// the same five tools as mcp-tavrin's test-only server and as server.mjs.
//
//   node server_v2.mjs stdio
//   node server_v2.mjs streamable-http <port>  (http://127.0.0.1:<port>/mcp, GET /health)
//
// It is written the way the SDK 2.x documents a server: one factory builds a
// fresh McpServer, `createMcpHandler(factory)` serves the 2026-07-28 revision
// per request (and 2025-era traffic through its stateless fallback), the
// default `auto` response mode answers a plain call with one JSON body, and the
// documented Host and Origin checks stand in front of it. On stdio it is
// `serveStdio(factory)`.
//
// The SDK documents `toNodeHandler` from `@modelcontextprotocol/node` for
// mounting the handler on node:http; that package is not among the end-to-end
// tests' npm packages, so `toNodeHandler` below does the same job in a few
// lines: the node request becomes a web `Request`, the `Response` is written
// back, its body streamed as it comes (an SSE answer included).
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import fs from 'node:fs';

// The SDK is the end-to-end tests' npm package. It brings its own zod 4 (the
// top-level zod there is 3.x for the 1.x SDK); the tools' schemas use that one.
const here = path.dirname(fileURLToPath(import.meta.url));
const nodeModules = process.env.TAVRIN_NODE_MODULES ?? path.resolve(here, '../../tests/e2e/node_modules');
const load = (file) => import(pathToFileURL(path.join(nodeModules, file)).href);
const nestedZod = '@modelcontextprotocol/server/node_modules/zod/index.js';
const zodEntry = fs.existsSync(path.join(nodeModules, nestedZod)) ? nestedZod : 'zod/index.js';

const [sdk, { serveStdio }, { z }] = await Promise.all([
  load('@modelcontextprotocol/server/dist/index.mjs'),
  load('@modelcontextprotocol/server/dist/stdio.mjs'),
  load(zodEntry),
]);
const {
  McpServer, createMcpHandler, hostHeaderValidationResponse, originValidationResponse,
  localhostAllowedHostnames, localhostAllowedOrigins,
} = sdk;

// mcp-tavrin answers every tool with a small YAML mapping, status first, and
// the same mapping as structured content; so does this peer.
function yamlScalar(value) {
  if (typeof value !== 'string') return String(value);
  return /^[A-Za-z0-9_ ./-]*$/.test(value) && value.trim() === value && value !== '' ? value : JSON.stringify(value);
}

function yamlResult(fields) {
  const mapping = { status: 'ok', ...fields };
  const lines = Object.entries(mapping).map(([key, value]) => `${key}: ${yamlScalar(value)}`);
  return { content: [{ type: 'text', text: `${lines.join('\n')}\n` }], structuredContent: mapping };
}

// Every tool publishes its answer's top-level keys: status and error always.
const outputSchema = (fields = {}) =>
  z.object({ status: z.string(), error: z.string().optional(), ...fields }).passthrough();

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The schemas are built once: the factory runs for every request, and a zod
// schema made afresh there is compiled afresh on its first use each time.
const schemas = {
  plainInput: z.object({
    text: z.string().describe('Text to echo'),
    times: z.number().int().default(1).describe('How often'),
    flag: z.boolean().default(false).describe('A flag'),
  }),
  plainOutput: outputSchema({ echo: z.string(), times: z.number().int(), flag: z.boolean() }),
  slowInput: z.object({ seconds: z.number().describe('How long to sleep') }),
  slowOutput: outputSchema({ slept: z.number() }),
  bare: outputSchema(),
  cyrillicOutput: outputSchema({ message: z.string(), lines: z.string() }),
};

function buildServer() {
  const server = new McpServer({ name: 'reference-v2', version: '1.0.0' }, { capabilities: { tools: {} } });
  server.registerTool(
    'test_plain',
    {
      description: 'Echo a text back (test only).',
      inputSchema: schemas.plainInput,
      outputSchema: schemas.plainOutput,
    },
    async ({ text, times, flag }) => yamlResult({ echo: text, times, flag }),
  );
  server.registerTool(
    'test_slow',
    {
      description: 'Sleep for a while on a worker thread (test only).',
      inputSchema: schemas.slowInput,
      outputSchema: schemas.slowOutput,
    },
    async ({ seconds }) => {
      await sleep(seconds * 1000);
      return yamlResult({ slept: seconds });
    },
  );
  server.registerTool('test_fail_empty',
    { description: 'A slow tool that fails with an empty message (test only).', outputSchema: schemas.bare },
    async () => { throw new Error(''); });
  server.registerTool('test_plain_throw',
    { description: 'A plain tool that fails (test only).', outputSchema: schemas.bare },
    async () => { throw new Error('plain tool broke'); });
  server.registerTool('test_cyrillic',
    {
      description: 'Answer in Cyrillic (test only).',
      outputSchema: schemas.cyrillicOutput,
    },
    async () => yamlResult({ message: 'Привет, мир: база «Бухгалтерия»', lines: 'первая строка\nвторая строка\n' }));
  return server;
}

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    req.on('data', (chunk) => chunks.push(chunk));
    req.on('end', () => resolve(Buffer.concat(chunks)));
    req.on('error', reject);
  });
}

// node:http <-> the handler's web-standard face.
function toNodeHandler(handler) {
  return async (req, res) => {
    const headers = new Headers();
    for (const [name, value] of Object.entries(req.headers)) {
      if (Array.isArray(value)) for (const one of value) headers.append(name, one);
      else if (value !== undefined) headers.set(name, value);
    }
    const hasBody = req.method !== 'GET' && req.method !== 'HEAD';
    const request = new Request(`http://${req.headers.host ?? '127.0.0.1'}${req.url}`, {
      method: req.method,
      headers,
      body: hasBody ? await readBody(req) : undefined,
    });
    const response = await handler(request);
    const outgoing = {};
    response.headers.forEach((value, name) => { outgoing[name] = value; });
    res.writeHead(response.status, outgoing);
    if (!response.body) return res.end();
    const closed = new Promise((resolve) => res.once('close', resolve));
    const reader = response.body.getReader();
    closed.then(() => reader.cancel().catch(() => {}));
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      res.write(value);
    }
    res.end();
  };
}

function serveHttp(port) {
  const mcp = createMcpHandler(buildServer, { onerror: (error) => console.error('mcp:', error.message) });
  // Documented in front of the handler: a loopback server only answers
  // loopback hosts and origins.
  const guarded = async (request) =>
    hostHeaderValidationResponse(request, localhostAllowedHostnames()) ??
    originValidationResponse(request, localhostAllowedOrigins()) ??
    mcp.fetch(request);
  const serveMcp = toNodeHandler(guarded);

  const httpServer = http.createServer((req, res) => {
    const pathname = new URL(req.url, 'http://127.0.0.1').pathname;
    if (pathname === '/health' && req.method === 'GET') {
      res.writeHead(200, { 'Content-Type': 'text/plain' });
      return res.end('ok');
    }
    if (pathname !== '/mcp') {
      res.writeHead(404);
      return res.end();
    }
    serveMcp(req, res).catch((error) => {
      console.error('request failed:', error);
      if (!res.headersSent) res.writeHead(500);
      res.end();
    });
  });
  httpServer.listen(port, '127.0.0.1', () => console.error(`reference SDK 2.x server on http://127.0.0.1:${port}/mcp`));
  process.on('SIGINT', () => {
    mcp.close().finally(() => httpServer.close(() => process.exit(0)));
    setTimeout(() => process.exit(0), 2000).unref();
  });
}

const [transport = 'stdio', port = '8000'] = process.argv.slice(2);
if (transport === 'stdio') serveStdio(buildServer);
else if (transport === 'streamable-http') serveHttp(Number(port));
else {
  console.error(`unknown transport '${transport}': use stdio or streamable-http <port>`);
  process.exit(2);
}
