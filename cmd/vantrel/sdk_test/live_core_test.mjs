// Drives vantrel with the official MCP TypeScript SDK against a running
// quenbrook-core whose library is signed in to a real quenbrook-cloud
// (development mode, on loopback): the connection waits for the host's
// approval, then the agent searches, reads (an attachment whose content is
// only in the cloud), writes once despite a retry and deletes only after the
// host confirms; after "--reset" the client must be approved again.
// Usage: node live_core_test.mjs VANTREL CORE CLOUD SYNC_DEVICE [--secret-service]
// (SYNC_DEVICE signs the library in before the core opens it). By default
// vantrel is built against the fake Keychain tool and given the socket;
// with --secret-service it is the program as users get it on Linux, run
// under agent/credential/testing/with_secret_service, and started exactly
// as an agent client starts it: the SDK's small environment, no --socket.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';

import { getDefaultEnvironment } from '@modelcontextprotocol/sdk/client/stdio.js';

import { CLIENT_INFO, CLIENT_NAME, keychainEnv, vantrelTransport } from './support.mjs';

const [vantrel, coreProgram, cloudProgram, syncDevice, mode] = process.argv.slice(2);
const secretService = mode === '--secret-service';
const PASSPHRASE = 'sdk end to end passphrase';
const FILE_BYTES = 600000;
const WINDOW = 262144;

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-live-'));
const vaultDir = path.join(dir, 'vault');
// With the Secret Service, where vantrel looks by default: the user's
// runtime directory, found without XDG_RUNTIME_DIR.
const socket = secretService
  ? `/run/user/${process.getuid()}/vantrel-agent/agent.sock`
  : path.join(dir, 'run', 'agent.sock');
const vantrelEnv = secretService ? {} : keychainEnv(dir);
const children = [];

// Starts the cloud service on a free loopback port; resolves with its URL.
function startCloud() {
  const cloud = spawn(cloudProgram, ['--listen', '127.0.0.1:0', '--data-dir', path.join(dir, 'cloud'), '--dev'],
    { stdio: ['ignore', 'pipe', 'inherit'] });
  children.push(cloud);
  return new Promise((resolve, reject) => {
    readline.createInterface({ input: cloud.stdout }).once('line', (line) => {
      const match = /^listening on (.+)$/.exec(line);
      if (match) resolve(match[1]); else reject(new Error(`cloud said: ${line}`));
    });
    cloud.once('exit', (code) => reject(new Error(`cloud exited with ${code}`)));
  });
}

// The core with its request protocol: `request(object)` writes one line and
// resolves with the one response line, decoded.
function startCore() {
  const core = spawn(coreProgram, ['--vault-dir', vaultDir, '--agent-socket', socket],
    { stdio: ['pipe', 'pipe', 'inherit'] });
  children.push(core);
  const waiting = [];
  readline.createInterface({ input: core.stdout }).on('line', (line) => waiting.shift()(JSON.parse(line)));
  const exited = new Promise((resolve) => core.once('exit', (code) => resolve(code)));
  return {
    request(object) {
      return new Promise((resolve) => {
        waiting.push(resolve);
        core.stdin.write(`${JSON.stringify(object)}\n`);
      });
    },
    async end() {
      core.stdin.end();
      return exited;
    },
  };
}

async function hostOk(core, object) {
  const answer = await core.request(object);
  assert.equal(answer.ok, true, `${object.action}: ${answer.error}`);
  return answer.data;
}

// Every directory called "assets" below `root`.
function assetDirs(root) {
  const found = [];
  for (const entry of fs.readdirSync(root, { withFileTypes: true })) {
    if (!entry.isDirectory()) continue;
    const full = path.join(root, entry.name);
    if (entry.name === 'assets') found.push(full); else found.push(...assetDirs(full));
  }
  return found;
}

// The tool's result: its decoded JSON, or {error: text} for an error result.
async function call(client, name, args) {
  const result = await client.callTool({ name, arguments: args });
  assert.equal(result.content.length, 1, name);
  if (result.isError) return { error: result.content[0].text };
  return JSON.parse(result.content[0].text);
}

// The client's credential as its store keeps it.
function storedCredential() {
  if (!secretService) {
    return Object.values(JSON.parse(fs.readFileSync(vantrelEnv.FAKE_SECURITY_STORE, 'utf8')))[0];
  }
  const found = spawnSync('secret-tool', ['lookup', 'service', 'com.vantrel.agent', 'account', CLIENT_NAME],
    { encoding: 'utf8' });
  assert.equal(found.status, 0, 'no credential in the Secret Service');
  return found.stdout.trim();
}

// Starts vantrel through the SDK and checks, while it runs, that its
// command line holds nothing of the credential.
async function connectClient(onStderr) {
  const client = new Client(CLIENT_INFO);
  const transport = vantrelTransport({ program: vantrel, env: vantrelEnv, socket: secretService ? undefined : socket,
    onStderr });
  await client.connect(transport);
  const credential = storedCredential();
  assert.match(credential, /^[0-9a-f]{64}$/);
  const cmdline = fs.readFileSync(`/proc/${transport.pid}/cmdline`, 'utf8');
  assert.ok(cmdline.includes(CLIENT_NAME) && !cmdline.includes(credential), cmdline);
  return { client, credential };
}

// The one pending connection, which the host approves.
async function approvePending(core, withWrites) {
  const view = await hostOk(core, { action: 'agentConnections' });
  assert.equal(view.pending.length, 1);
  assert.equal(view.pending[0].name, CLIENT_NAME);
  await hostOk(core, { action: 'agentApprove', deviceId: view.pending[0].id, confirm: withWrites });
}

function pattern(n) {
  const out = Buffer.alloc(n);
  let x = 12345;
  for (let i = 0; i < n; i++) {
    x = (x * 1103515245 + 12345) >>> 0;
    out[i] = x >>> 24;
  }
  return out;
}

try {
  const url = await startCloud();

  // The library is signed in, holds a file and has synced once; then its
  // chunk files are removed, so the file's content is only in the cloud.
  const content = pattern(FILE_BYTES);
  fs.writeFileSync(path.join(dir, 'data.bin'), content);
  const prepared = spawnSync(syncDevice, [vaultDir, PASSPHRASE, url, 'sdk@example.org', path.join(dir, 'data.bin')],
    { encoding: 'utf8' });
  assert.equal(prepared.status, 0, prepared.stderr);
  const removed = assetDirs(vaultDir);
  assert.ok(removed.length > 0, 'no asset folder');
  for (const assets of removed) fs.rmSync(assets, { recursive: true });

  const core = startCore();
  await hostOk(core, { action: 'unlock', passphrase: PASSPHRASE, id: 1 });

  // Starting the client files the connection; the host approves it with
  // write consent.
  let stderr = '';
  const onStderr = (text) => { stderr += text; };
  const { client, credential } = await connectClient(onStderr);
  assert.match((await call(client, 'search_clips', {})).error, /^authorization_required/);
  await approvePending(core, true);

  // Reads: the file is found, described and read in windows from the cloud.
  const found = await call(client, 'search_clips', { limit: 10 });
  assert.equal(found.records.length, 1);
  assert.equal(found.hasMore, false);
  const file = await call(client, 'get_clip', { id: found.records[0].id });
  assert.equal(file.name, 'data.bin');
  assert.equal(file.fileKey, undefined);
  const chunks = [];
  for (let offset = 0, more = true; more; offset += WINDOW) {
    const window = await call(client, 'read_attachment', { id: file.id, offset });
    assert.equal(window.error, undefined, window.error);
    chunks.push(Buffer.from(window.base64, 'base64'));
    more = window.hasMore;
  }
  assert.deepEqual(chunks.map((c) => c.length), [WINDOW, WINDOW, FILE_BYTES - 2 * WINDOW]);
  assert.ok(Buffer.concat(chunks).equals(content), 'attachment bytes differ');

  // A write retried under the same request id happens once.
  const create = { text: 'written by the SDK client', requestId: 'sdk-1' };
  const created = await call(client, 'create_clip', create);
  assert.equal(created.sync, 'pending');
  assert.deepEqual(await call(client, 'create_clip', create), created);
  assert.equal((await call(client, 'search_clips', { query: 'written by the SDK' })).records.length, 1);
  assert.equal((await call(client, 'create_clip', { text: '   ', requestId: 'sdk-2' })).error,
    'text_must_be_1_to_24000_bytes');

  // Deletion waits for the host's confirmation.
  const asked = await call(client, 'request_delete', { ids: [created.id], requestId: 'sdk-3' });
  assert.equal(asked.status, 'pending_user_confirmation');
  assert.equal((await call(client, 'deletion_status', { id: asked.id })).status, 'pending');
  assert.equal((await call(client, 'get_clip', { id: created.id })).id, created.id);
  const shown = await hostOk(core, { action: 'agentConnections' });
  assert.deepEqual(shown.deletions.map((d) => d.id), [asked.id]);
  await hostOk(core, { action: 'agentDecideDelete', deviceId: asked.id, confirm: true });
  assert.equal((await call(client, 'deletion_status', { id: asked.id })).status, 'completed');
  assert.equal((await call(client, 'get_clip', { id: created.id })).error, 'record_not_found');

  await client.close();

  // "--reset" removes the credential; the next start makes a new one, which
  // the host must approve again.
  const reset = spawnSync(vantrel, ['mcp', '--client', CLIENT_NAME, '--reset'],
    { env: { ...getDefaultEnvironment(), ...vantrelEnv }, encoding: 'utf8' });
  assert.equal(reset.status, 0, reset.stderr);
  assert.equal(reset.stderr, '');
  const renewed = await connectClient(onStderr);
  assert.notEqual(renewed.credential, credential);
  assert.match((await call(renewed.client, 'search_clips', {})).error, /^authorization_required/);
  await approvePending(core, false);
  assert.equal((await call(renewed.client, 'search_clips', { limit: 10 })).records.length, 1);
  assert.equal((await call(renewed.client, 'create_clip', { text: 'x', requestId: 'sdk-4' })).error,
    'write_permission_denied');
  await renewed.client.close();

  assert.equal(stderr, '', 'vantrel wrote diagnostics');
  assert.equal(await core.end(), 0);
  console.log('vantrel passed the MCP SDK checks against a live core');
} finally {
  for (const child of children) if (child.exitCode === null) child.kill('SIGKILL');
  fs.rmSync(dir, { recursive: true, force: true });
}
