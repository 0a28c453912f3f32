// Exhausting the server from the network: descriptors used up by idle
// connections, a flood of refused requests with huge headers, refused
// requests announcing huge bodies. The log stays small, the memory stays
// put, and /health answers again once the flood is gone.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import net from 'node:net';
import { describe, it, before, after } from 'node:test';

import { sleep, startHttpServer } from './lib.mjs';

function connection(port) {
  return new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1');
    socket.on('error', () => {});
    socket.once('connect', () => resolve(socket));
    socket.once('error', () => resolve(socket));
  });
}

// Sends the bytes and gives what came back when the server closed.
function exchange(port, bytes) {
  return new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1');
    let got = '';
    socket.on('data', (chunk) => { got += chunk; });
    socket.on('error', () => {});
    socket.on('close', () => resolve(got));
    socket.write(bytes);
  });
}

const residentKb = (pid) => Number(/VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);

describe('exhaustion from the network', () => {
  let server;
  before(async () => { server = await startHttpServer(); });
  after(async () => { await server.stop(); });

  it('out of descriptors, it pauses accepting, logs a line a second at most, and recovers', async () => {
    execFileSync('prlimit', ['--pid', String(server.child.pid), '--nofile=64:64']);
    const sockets = [];
    for (let i = 0; i < 100; i++) sockets.push(await connection(server.port));
    await sleep(500);
    const before = server.log().split('\n').length;
    const started = Date.now();
    await sleep(3000);
    const seconds = (Date.now() - started) / 1000;
    const grown = server.log().split('\n').length - before;
    assert.ok(grown <= Math.ceil(seconds) + 1, `${grown} lines in ${seconds} s:\n${server.log().slice(-2000)}`);
    assert.match(server.log(), /accept failed: .*time\(s\) since the last report/);
    for (const socket of sockets) socket.destroy();
    const health = await fetch(`${server.base}/health`, { signal: AbortSignal.timeout(5000) });
    assert.equal(health.status, 200);
  });

  it('logs a flood of refused origins in a few lines, each header cut short', async () => {
    const origin = `http://${'a'.repeat(60 * 1024)}.example`;
    const before = server.log().length;
    for (let i = 0; i < 300; i++) {
      const answer = await exchange(server.port,
        `POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: ${origin}\r\nContent-Length: 2\r\n\r\n{}`);
      assert.match(answer, /^HTTP\/1\.1 403/);
    }
    const grown = server.log().length - before;
    assert.ok(grown < 4096, `the log grew by ${grown} bytes`);
    assert.ok(!server.log().includes('a'.repeat(300)), 'no header value longer than 200 characters');
  });

  it('never reads the bodies of refused requests', async () => {
    await sleep(300);
    const idle = residentKb(server.child.pid);
    const body = Buffer.alloc(15 * 1024 * 1024, 0x20);
    const sockets = [];
    const answers = [];
    for (let i = 0; i < 10; i++) {
      const socket = net.connect(server.port, '127.0.0.1');
      let got = '';
      socket.on('data', (chunk) => { got += chunk; });
      socket.on('error', () => {});
      answers.push(new Promise((resolve) => socket.on('close', () => resolve(got))));
      socket.write(`POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://evil.example\r\nContent-Type: application/json\r\nContent-Length: ${body.length}\r\n\r\n`);
      socket.write(body);
      sockets.push(socket);
    }
    await sleep(1000);
    const loaded = residentKb(server.child.pid);
    // A client still sending after the refusal may see the connection reset
    // before it reads the answer: the body is not waited for.
    for (const answer of await Promise.all(answers)) assert.ok(answer === '' || /^HTTP\/1\.1 403/.test(answer), answer);
    assert.ok(loaded - idle < 10 * 1024, `resident ${idle} kB idle, ${loaded} kB with the refused bodies`);
    assert.equal((await fetch(`${server.base}/health`)).status, 200);
  });
});
