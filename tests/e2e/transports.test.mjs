// The official MCP client against the real server over all three transports:
// handshake, instructions, the tool list and its schemas, plain and slow calls,
// failures the model can read.
import assert from 'node:assert/strict';
import { describe, it, before, after } from 'node:test';

import { parse as parseYaml } from 'yaml';

import { TRANSPORTS, connect, resultText } from './lib.mjs';

// The program's own tools in their fixed order, then the test-only ones.
const TOOLS = ['host_info', 'list_platforms', 'list_infobases', 'list_mcp_servers', 'list_profiles', 'describe_profile', 'set_profile', 'delete_profile',
  'check_config', 'list_extensions', 'backup_infobase', 'dump_extension', 'load_extension', 'update_db_config',
  'delete_extension', 'restore_infobase',
  'clone_infobase', 'prepare_test_copy',
  'dump_external_processor', 'build_external_processor',
  'prepare_config_source', 'update_config_source', 'list_config_sources', 'provision_syntax_docs',
  'list_source_objects', 'load_config_source', 'check_modules',
  'ext_sync', 'ext_pull', 'list_tasks', 'ext_verify', 'ext_publish',
  'list_install_profiles', 'provision_bundle', 'provision_runtime', 'stage_model',
  'install_mcp_server', 'configure_mcp_server',
  'register_in_connector', 'unregister_from_connector', 'configure_connector', 'access_info', 'configure_autostart',
  'start_service', 'stop_service', 'service_status', 'generate_autostart',
  'update_mcp_server', 'self_update',
  'server_backup_infobase', 'server_restore_infobase', 'server_clone_infobase', 'server_load_extension',
  'server_update_db_config', 'server_config_export',
  'run_tests', 'run_shell',
  'test_plain', 'test_slow', 'test_fail_empty', 'test_plain_throw', 'test_plain_sleep', 'test_slow_write', 'test_cyrillic',
  'test_simple_text', 'test_logging_tool', 'test_streaming_elicitation', 'test_error_handling', 'test_tool_with_progress',
  'greet', 'slow_compute', 'failing_job', 'protocol_error_job', 'confirm_delete', 'multi_input', 'test_tool_with_task'];

for (const transport of TRANSPORTS) {
  describe(`over ${transport}`, () => {
    let session;
    before(async () => { session = await connect(transport); });
    after(async () => { await session.close(); });

    it('introduces itself with its name, version and the instructions', () => {
      const info = session.client.getServerVersion();
      assert.equal(info.name, 'mcp-tavrin');
      assert.match(info.version, /^\d+\.\d+\.\d+$/);
      const instructions = session.client.getInstructions();
      const paragraphs = instructions.split('\n\n');
      assert.equal(paragraphs.length, 12);
      assert.ok(paragraphs[0].startsWith(
        `Provisioning and operations agent for a 1C:Enterprise server. Manages the MCP stack under ${session.stackRoot} and drives`));
      assert.equal(paragraphs[4].split('\n').length, 4);
      assert.ok(paragraphs[8].includes('<stack_root>/previous'));
    });

    it('lists the tools in registration order with schemas from their declarations', async () => {
      const { tools } = await session.client.listTools();
      assert.deepEqual(tools.map((t) => t.name), TOOLS);
      const byName = Object.fromEntries(tools.map((t) => [t.name, t]));
      const plain = byName.test_plain;
      assert.deepEqual(plain.inputSchema.required, ['text']);
      assert.equal(plain.inputSchema.properties.text.type, 'string');
      assert.equal(plain.inputSchema.properties.times.type, 'integer');
      assert.equal(plain.inputSchema.properties.times.default, 1);
      assert.equal(plain.inputSchema.properties.flag.default, false);
      const slow = byName.test_slow;
      assert.deepEqual(Object.keys(slow.inputSchema.properties), ['seconds'], 'the slow wrapper adds nothing to the schema');
    });

    it('answers a plain call with a YAML result, status first', async () => {
      const answer = await session.client.callTool({ name: 'test_plain', arguments: { text: 'yes', times: 3 } });
      const text = resultText(answer);
      assert.equal(text, 'status: ok\necho: "yes"\ntimes: 3\nflag: false\n');
      assert.deepEqual(parseYaml(text), { status: 'ok', echo: 'yes', times: 3, flag: false });
    });

    it('runs a slow call on a worker and answers it', async () => {
      const answer = await session.client.callTool({ name: 'test_slow', arguments: { seconds: 0.5 } });
      assert.deepEqual(parseYaml(resultText(answer)), { status: 'ok', slept: 0.5 });
    });

    it('keeps Cyrillic readable', async () => {
      const text = resultText(await session.client.callTool({ name: 'test_cyrillic', arguments: {} }));
      assert.ok(text.includes('Привет, мир'), text);
      assert.equal(parseYaml(text).lines, 'первая строка\nвторая строка\n');
    });

    it('turns a slow tool failure with an empty message into the guard result', async () => {
      const text = resultText(await session.client.callTool({ name: 'test_fail_empty', arguments: {} }));
      const result = parseYaml(text);
      assert.deepEqual(Object.keys(result), ['status', 'error', 'where']);
      assert.equal(result.status, 'error');
      assert.equal(result.error, 'test_fail_empty failed: ValueError');
      assert.match(result.where, /^test_server_main\.cpp:\d+$/);
    });

    it('reports a plain tool failure as a slow one\'s, and bad arguments as readable tool errors', async () => {
      // A plain tool's failure is the same error result a slow tool's is,
      // in a failed call.
      const broke = await session.client.callTool({ name: 'test_plain_throw', arguments: {} });
      assert.equal(broke.isError, true);
      const result = parseYaml(resultText(broke));
      assert.equal(result.status, 'error');
      assert.match(result.error, /^test_plain_throw failed: \w+: plain tool broke$/);
      assert.ok('where' in result);

      const cases = [
        [{ text: 5 }, "argument 'text' must be a string, got integer"],
        [{}, "missing required argument 'text'"],
        [{ text: 'a', times: 'x' }, "argument 'times' must be an integer, got string"],
        [{ text: 'a', nope: 1 }, "unexpected argument 'nope'"],
      ];
      for (const [args, expected] of cases) {
        const answer = await session.client.callTool({ name: 'test_plain', arguments: args });
        assert.equal(answer.isError, true, JSON.stringify(args));
        assert.ok(resultText(answer).includes(expected), resultText(answer));
      }
    });

    it('refuses an unknown tool at the protocol level', async () => {
      await assert.rejects(session.client.callTool({ name: 'no_such_tool', arguments: {} }),
        (error) => error.code === -32602 && /no_such_tool/.test(error.message));
    });

    it('answers ping', async () => {
      assert.deepEqual(await session.client.ping(), {});
    });
  });
}
