// A release host on loopback for the installer's tests and benchmarks: a
// plain static web server over a directory, laid out as a real one is
// (bin/manifest.json, python/, wheels/<platform>-cp311/, models/), with an
// HTML listing for directories so pip can read a wheelhouse through
// --find-links. It records every request's path and User-Agent.
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { chmodSync, createReadStream, mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';

// A tar.gz of the tree given as { relative path: content }, made by Python.
export function tarball(file, tree, { mode = 0o644 } = {}) {
  const dir = `${file}.tree`;
  for (const [name, content] of Object.entries(tree)) {
    mkdirSync(path.dirname(path.join(dir, name)), { recursive: true });
    writeFileSync(path.join(dir, name), content);
    chmodSync(path.join(dir, name), mode);
  }
  execFileSync('/usr/bin/python3', ['-c',
    'import sys, tarfile, os\nwith tarfile.open(sys.argv[1], "w:gz") as t:\n'
    + '    for n in sorted(os.listdir(sys.argv[2])): t.add(os.path.join(sys.argv[2], n), arcname=n)', file, dir]);
  return file;
}

export const sha256 = (file) => createHash('sha256').update(readFileSync(file)).digest('hex');

// Serves `root` on a free loopback port. Gives { url (with a final "/"),
// requests (path and user agent of each), close() }.
export async function serveDirectory(root) {
  const requests = [];
  const server = http.createServer((request, response) => {
    const relative = decodeURIComponent(new URL(request.url, 'http://x').pathname);
    requests.push({ path: relative, userAgent: request.headers['user-agent'] });
    const file = path.join(root, relative);
    let stat;
    try {
      if (!file.startsWith(root)) throw new Error('outside');
      stat = statSync(file);
    } catch {
      response.writeHead(404).end();
      return;
    }
    if (stat.isDirectory()) {
      const links = readdirSync(file).map((name) => `<a href="${name}">${name}</a><br>`).join('\n');
      response.writeHead(200, { 'Content-Type': 'text/html' }).end(`<html><body>\n${links}\n</body></html>\n`);
      return;
    }
    response.writeHead(200, { 'Content-Length': stat.size, 'Content-Type': 'application/octet-stream' });
    createReadStream(file).pipe(response);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}/`,
    requests,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}
