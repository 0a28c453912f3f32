// The reference peer of the benchmark: a server written with the official MCP
// TypeScript SDK that offers the same five tools as mcp-tavrin's test-only
// server, over stdio or streamable HTTP, so the two can be measured side by side.
//
//   node server.mjs stdio
//   node server.mjs streamable-http <port>     (http://127.0.0.1:<port>/mcp, GET /health)
//
// It is written the way the SDK's own examples write one: one McpServer and one
// StreamableHTTPServerTransport per session, ids from randomUUID, default
// answers (an SSE stream per POST).
import { randomUUID } from 'node:crypto';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

// The SDK and zod are the end-to-end tests' npm packages. ESM resolution does
// not look beyond this file's own directories, so the entry modules are loaded
// by path; their own imports then resolve inside that node_modules as usual.
const here = path.dirname(fileURLToPath(import.meta.url));
const nodeModules = process.env.TAVRIN_NODE_MODULES ?? path.resolve(here, '../../tests/e2e/node_modules');
const load = (file) => import(pathToFileURL(path.join(nodeModules, file)).href);

const [{ McpServer }, { StdioServerTransport }, { StreamableHTTPServerTransport }, { isInitializeRequest }, { z }] =
  await Promise.all([
    load('@modelcontextprotocol/sdk/dist/esm/server/mcp.js'),
    load('@modelcontextprotocol/sdk/dist/esm/server/stdio.js'),
    load('@modelcontextprotocol/sdk/dist/esm/server/streamableHttp.js'),
    load('@modelcontextprotocol/sdk/dist/esm/types.js'),
    load('zod/index.js'),
  ]);

// mcp-tavrin answers every tool with a small YAML mapping, status first.
function yamlScalar(value) {
  if (typeof value !== 'string') return String(value);
  return /^[A-Za-z0-9_ ./-]*$/.test(value) && value.trim() === value && value !== '' ? value : JSON.stringify(value);
}

function yamlResult(fields) {
  const lines = Object.entries({ status: 'ok', ...fields }).map(([key, value]) => `${key}: ${yamlScalar(value)}`);
  return { content: [{ type: 'text', text: `${lines.join('\n')}\n` }] };
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function buildServer() {
  const server = new McpServer({ name: 'reference', version: '1.0.0' }, { capabilities: { tools: {} } });
  server.registerTool(
    'test_plain',
    {
      description: 'Echo a text back (test only).',
      inputSchema: {
        text: z.string().describe('Text to echo'),
        times: z.number().int().default(1).describe('How often'),
        flag: z.boolean().default(false).describe('A flag'),
      },
    },
    async ({ text, times, flag }) => yamlResult({ echo: text, times, flag }),
  );
  server.registerTool(
    'test_slow',
    {
      description: 'Sleep for a while on a worker thread (test only).',
      inputSchema: { seconds: z.number().describe('How long to sleep') },
    },
    async ({ seconds }) => {
      await sleep(seconds * 1000);
      return yamlResult({ slept: seconds });
    },
  );
  server.registerTool('test_fail_empty', { description: 'A slow tool that fails with an empty message (test only).' },
    async () => { throw new Error(''); });
  server.registerTool('test_plain_throw', { description: 'A plain tool that fails (test only).' },
    async () => { throw new Error('plain tool broke'); });
  server.registerTool('test_cyrillic', { description: 'Answer in Cyrillic (test only).' },
    async () => yamlResult({ message: 'Привет, мир: база «Бухгалтерия»', lines: 'первая строка\nвторая строка\n' }));
  return server;
}

async function serveStdio() {
  await buildServer().connect(new StdioServerTransport());
}

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    req.on('data', (chunk) => chunks.push(chunk));
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
    req.on('error', reject);
  });
}

function refuse(res, status, message) {
  res.writeHead(status, { 'Content-Type': 'application/json' });
  res.end(JSON.stringify({ jsonrpc: '2.0', error: { code: -32000, message }, id: null }));
}

function serveHttp(port) {
  const transports = new Map();

  async function postMcp(req, res) {
    let body;
    try {
      body = JSON.parse(await readBody(req));
    } catch {
      return refuse(res, 400, 'Parse error');
    }
    const sessionId = req.headers['mcp-session-id'];
    const known = sessionId && transports.get(sessionId);
    if (known) return known.handleRequest(req, res, body);
    if (sessionId || !isInitializeRequest(body)) return refuse(res, 400, 'Bad Request: No valid session ID provided');

    const transport = new StreamableHTTPServerTransport({
      sessionIdGenerator: () => randomUUID(),
      onsessioninitialized: (id) => transports.set(id, transport),
    });
    transport.onclose = () => {
      if (transport.sessionId) transports.delete(transport.sessionId);
    };
    await buildServer().connect(transport);
    return transport.handleRequest(req, res, body);
  }

  async function sessionRequest(req, res) {
    const transport = transports.get(req.headers['mcp-session-id']);
    if (!transport) return refuse(res, 400, 'Invalid or missing session ID');
    return transport.handleRequest(req, res);
  }

  const httpServer = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    let handling;
    if (url.pathname === '/health' && req.method === 'GET') {
      res.writeHead(200, { 'Content-Type': 'text/plain' });
      return res.end('ok');
    }
    if (url.pathname !== '/mcp') {
      res.writeHead(404);
      return res.end();
    }
    if (req.method === 'POST') handling = postMcp(req, res);
    else if (req.method === 'GET' || req.method === 'DELETE') handling = sessionRequest(req, res);
    else {
      res.writeHead(405, { Allow: 'GET, POST, DELETE' });
      return res.end();
    }
    handling.catch((error) => {
      console.error('request failed:', error);
      if (!res.headersSent) refuse(res, 500, 'Internal server error');
    });
  });
  httpServer.listen(port, '127.0.0.1', () => console.error(`reference MCP server on http://127.0.0.1:${port}/mcp`));
}

const [transport = 'stdio', port = '8000'] = process.argv.slice(2);
if (transport === 'stdio') await serveStdio();
else if (transport === 'streamable-http') serveHttp(Number(port));
else {
  console.error(`unknown transport '${transport}': use stdio or streamable-http <port>`);
  process.exit(2);
}
