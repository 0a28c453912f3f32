// The four discovery tools answering from a realistic host: the shipped
// program runs in a private mount namespace where a temporary tree is bound
// over /opt (two platform builds, one of them server-only) and over the home
// directory (an infobase list in UTF-8 with a mark and one in code page
// 1251), so it reads the very places it reads on a real host.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';

import { HOME, canIsolate, makeHost, startOnHost } from './host.mjs';
import { resultText } from './lib.mjs';
import YAML from 'yaml';

let client;
let stackRoot;

before(async () => {
  if (!canIsolate) return;
  const host = makeHost({
    builds: [
      { version: '8.3.27.1688', programs: ['1cv8', 'ibcmd', 'rac'], extra: ['1cv8_ru.hbk', 'shcntx_ru.hbk'] },
      { version: '8.3.28.100', programs: ['ibcmd', 'rac'] },  // a newer server-only build
    ],
  });
  stackRoot = host.stackRoot;
  mkdirSync(path.join(host.optRoot, '1cv8', 'x86_64', '8.3.29'), { recursive: true });  // not a build

  const userList = path.join(host.homeRoot, '.1C', '1cestart', 'ibases.v8i');
  mkdirSync(path.dirname(userList), { recursive: true });
  writeFileSync(userList, '\uFEFF[Бухгалтерия]\r\nConnect=File="/srv/bases/buh";\r\n'
    + '[Торговля]\r\nConnect=Srvr="app01";Ref="trade";\r\n');
  const otherList = path.join(host.homeRoot, '.1cv8', '1C', '1cestart', 'ibases.v8i');
  mkdirSync(path.dirname(otherList), { recursive: true });
  // "[Торговля]" again (reported once, from the first list) and "[Склад]", in code page 1251.
  writeFileSync(otherList, Buffer.concat([
    Buffer.from([0x5B, 0xD2, 0xEE, 0xF0, 0xE3, 0xEE, 0xE2, 0xEB, 0xFF, 0x5D]),
    Buffer.from('\r\nConnect=File="/other";\r\n['),
    Buffer.from([0xD1, 0xEA, 0xEB, 0xE0, 0xE4]),
    Buffer.from(']\r\nConnect=ws="http://web/sklad";\r\n'),
  ]));

  mkdirSync(path.join(stackRoot, 'etc'), { recursive: true });
  mkdirSync(path.join(stackRoot, 'servers', 'onec'), { recursive: true });
  writeFileSync(path.join(stackRoot, 'etc', 'connector.config.json'), JSON.stringify({
    relay_url: 'wss://relay.example/tunnel',
    token: 'relay-secret-token',
    servers: { 'tundrik-rowline': 'http://127.0.0.1:8778' },
  }, null, 2));

  ({ client } = await startOnHost(host, { settings: 'project: tundrik\nport_offset: 10\n' }));
});

after(async () => { await client?.close(); });

async function call(name) {
  const answer = await client.callTool({ name, arguments: {} });
  assert.ok(!answer.isError, resultText(answer));
  return YAML.parse(resultText(answer));
}

test('the discovery tools come first in the tool list', { skip: !canIsolate }, async () => {
  const { tools } = await client.listTools();
  assert.deepEqual(tools.slice(0, 4).map((tool) => tool.name),
    ['host_info', 'list_platforms', 'list_infobases', 'list_mcp_servers']);
  for (const tool of tools.slice(0, 4)) assert.deepEqual(tool.inputSchema.properties ?? {}, {});
});

test('list_platforms finds both builds newest first, with help files', { skip: !canIsolate }, async () => {
  const result = await call('list_platforms');
  assert.equal(result.status, 'ok');
  assert.equal(result.count, 2);
  const [server, full] = result.platforms;
  const bin = '/opt/1cv8/x86_64/8.3.27.1688/bin';
  assert.deepEqual(server, {
    version: '8.3.28.100', bin_dir: '/opt/1cv8/x86_64/8.3.28.100/bin', thick: null,
    ibcmd: '/opt/1cv8/x86_64/8.3.28.100/bin/ibcmd', rac: '/opt/1cv8/x86_64/8.3.28.100/bin/rac',
    capabilities: ['ibcmd', 'rac'],
  });
  assert.deepEqual(full.capabilities, ['designer', 'ibcmd', 'rac']);
  assert.equal(full.thick, `${bin}/1cv8`);
  assert.deepEqual(result.hbk, [
    { name: '1cv8_ru.hbk', path: `${bin}/1cv8_ru.hbk`, size: 4 },
    { name: 'shcntx_ru.hbk', path: `${bin}/shcntx_ru.hbk`, size: 4 },
  ]);
});

test('list_infobases merges both lists, the first list winning a repeated name', { skip: !canIsolate }, async () => {
  const result = await call('list_infobases');
  const userList = path.join(HOME, '.1C', '1cestart', 'ibases.v8i');
  const otherList = path.join(HOME, '.1cv8', '1C', '1cestart', 'ibases.v8i');
  assert.equal(result.count, 3);
  assert.deepEqual(result.infobases, [
    { name: 'Бухгалтерия', kind: 'file', target: '/srv/bases/buh', srvr: '', ref: '', file: '/srv/bases/buh', source: userList },
    { name: 'Торговля', kind: 'server', target: 'app01/trade', srvr: 'app01', ref: 'trade', file: '', source: userList },
    { name: 'Склад', kind: 'unknown', target: 'ws="http://web/sklad";', srvr: '', ref: '', file: '', source: otherList },
  ]);
});

test('host_info describes the host, the stack root and the project', { skip: !canIsolate }, async () => {
  const result = await call('host_info');
  assert.deepEqual(Object.keys(result), ['status', 'tavrin_version', 'os', 'platform', 'arch', 'hostname', 'python',
    'stack_root', 'stack_root_exists', 'disk', 'project', 'relay_name', 'tavrin_endpoint']);
  assert.equal(result.os, 'linux');
  assert.equal(result.stack_root, stackRoot);
  assert.equal(result.stack_root_exists, true);
  assert.ok(result.disk.total_gb > 0 && result.disk.free_gb >= 0, JSON.stringify(result.disk));
  assert.equal(result.project, 'tundrik');
  assert.equal(result.relay_name, 'tundrik-tavrin');
  assert.match(result.tavrin_endpoint, /^127\.0\.0\.1:\d+$/);
  assert.match(result.python, /^(\d+\.\d+\.\d+)?$/);
});

test('list_mcp_servers joins installed and registered servers, never the token', { skip: !canIsolate }, async () => {
  const answer = await client.callTool({ name: 'list_mcp_servers', arguments: {} });
  const text = resultText(answer);
  assert.ok(!text.includes('relay-secret-token'));
  const result = YAML.parse(text);
  assert.deepEqual(result, {
    status: 'ok',
    count: 2,
    project: 'tundrik',
    transport: 'stdio',  // the setting as this run overrides it
    endpoint_path: '/mcp',
    relay_url: 'wss://relay.example/tunnel',
    relay_token_set: true,
    servers: [
      { name: 'onec', relay_name: 'tundrik-onec', installed: true, registered: false, local_address: '' },
      { name: 'rowline', relay_name: 'tundrik-rowline', installed: false, registered: true, local_address: 'http://127.0.0.1:8778' },
    ],
  });
});

test('list_mcp_servers still reports the relay when servers is null', { skip: !canIsolate }, async () => {
  const file = path.join(stackRoot, 'etc', 'connector.config.json');
  writeFileSync(file, JSON.stringify({ relay_url: 'wss://relay.example/tunnel', token: 'relay-secret-token', servers: null }));
  const result = await call('list_mcp_servers');
  assert.equal(result.relay_url, 'wss://relay.example/tunnel');
  assert.equal(result.relay_token_set, true);
  assert.deepEqual(result.servers.map((server) => [server.name, server.registered]), [['onec', false]]);
});
