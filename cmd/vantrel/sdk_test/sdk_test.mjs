// Drives vantrel with the official MCP TypeScript SDK's stdio client while no
// core listens on the agent socket: every protocol version initializes, the
// catalogue passes the SDK's schema checks, and every tool call comes back
// as an error result with the not-running text.
// Usage: node sdk_test.mjs PATH_TO_VANTREL (built against the fake Keychain tool)
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { Protocol } from '@modelcontextprotocol/sdk/shared/protocol.js';
import { ErrorCode, InitializeResultSchema, McpError } from '@modelcontextprotocol/sdk/types.js';

import { CLIENT_INFO, NOT_RUNNING, keychainEnv, vantrelTransport } from './support.mjs';

const program = process.argv[2];
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-sdk-'));
const env = keychainEnv(dir);
let stderr = '';

function transport() {
  return vantrelTransport({
    program, env, socket: path.join(dir, 'agent.sock'), onStderr: (text) => { stderr += text; },
  });
}

// Initializes with an explicit version through the SDK's transport and its
// result schema (Client.connect always asks for the latest one).
async function initializeWith(version) {
  const client = new Client(CLIENT_INFO);
  await Protocol.prototype.connect.call(client, transport());
  try {
    const result = await client.request(
      { method: 'initialize', params: { protocolVersion: version, capabilities: {}, clientInfo: CLIENT_INFO } },
      InitializeResultSchema);
    return result;
  } finally {
    await client.close();
  }
}

const VALID_CALLS = {
  search_clips: { query: 'x', limit: 5 },
  get_clip: { id: 'a' },
  list_groups: {},
  read_attachment: { id: 'a', offset: 0 },
  create_clip: { text: 'hello', requestId: 'r1' },
  set_favourite: { id: 'a', value: true, requestId: 'r2' },
  create_group: { name: 'g', requestId: 'r3' },
  move_clip: { id: 'a', group: '', requestId: 'r4' },
  request_delete: { ids: ['a'], requestId: 'r5' },
  deletion_status: { id: 'd' },
};

try {
  for (const [asked, answered] of [
    ['2024-11-05', '2024-11-05'], ['2025-03-26', '2025-03-26'], ['2025-06-18', '2025-06-18'],
    ['2025-11-25', '2025-11-25'], ['2031-01-01', '2025-11-25'],
  ]) {
    const result = await initializeWith(asked);
    assert.equal(result.protocolVersion, answered, `asked for ${asked}`);
    assert.deepEqual(result.serverInfo, { name: 'vantrel', version: '1.0.0' });
    assert.match(result.instructions, /^Authorize in Vantrel Settings > Agent\./);
  }

  const client = new Client(CLIENT_INFO);
  await client.connect(transport());
  const { tools } = await client.listTools();
  assert.deepEqual(tools.map((t) => t.name), Object.keys(VALID_CALLS));
  for (const tool of tools) {
    assert.equal(tool.inputSchema.type, 'object');
    assert.equal(tool.inputSchema.additionalProperties, false);
    assert.equal(tool.annotations.openWorldHint, false);
  }

  for (const [name, args] of Object.entries(VALID_CALLS)) {
    const result = await client.callTool({ name, arguments: args });
    assert.equal(result.isError, true, name);
    assert.deepEqual(result.content, [{ type: 'text', text: NOT_RUNNING }], name);
  }

  await assert.rejects(client.callTool({ name: 'search_clips', arguments: { limit: 51 } }),
    (e) => e instanceof McpError && e.code === ErrorCode.InvalidParams && /argument_out_of_range/.test(e.message));
  await assert.rejects(client.callTool({ name: 'get_clip', arguments: { id: 'x', extra: 1 } }),
    (e) => e instanceof McpError && /unknown_argument/.test(e.message));
  await client.ping();
  await client.close();

  assert.equal(stderr, '', 'vantrel wrote diagnostics');
  // The credential was created once and never passed as an argument.
  const store = JSON.parse(fs.readFileSync(env.FAKE_SECURITY_STORE, 'utf8'));
  const credential = Object.values(store)[0];
  assert.match(credential, /^[0-9a-f]{64}$/);
  assert.ok(!fs.readFileSync(env.FAKE_SECURITY_ARGS, 'utf8').includes(credential));
  console.log('vantrel passed the MCP SDK checks');
} finally {
  fs.rmSync(dir, { recursive: true, force: true });
}
