// What the SDK tests share: vantrel started by the SDK's stdio transport,
// with the fake Keychain tool keeping its items in a test directory or with
// the platform's credential store.
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import path from 'node:path';

export const CLIENT_NAME = 'sdk-e2e';
export const CLIENT_INFO = { name: CLIENT_NAME, version: '1.0.0' };
export const NOT_RUNNING = 'Vantrel is not running or local Agent access is unavailable';

// The environment the fake Keychain tool reads: its store and the log of
// the argument lists it was run with.
export function keychainEnv(dir) {
  return {
    FAKE_SECURITY_STORE: path.join(dir, 'store.json'),
    FAKE_SECURITY_ARGS: path.join(dir, 'args.log'),
  };
}

// A transport that starts `vantrel mcp --client sdk-e2e [--socket SOCKET]`
// with the SDK's own small environment plus `env`; whatever the program
// writes on standard error goes to `onStderr`.
export function vantrelTransport({ program, env, socket, onStderr }) {
  const t = new StdioClientTransport({
    command: program,
    args: ['mcp', '--client', CLIENT_NAME, ...(socket ? ['--socket', socket] : [])],
    env,
    stderr: 'pipe',
  });
  t.stderr.on('data', (chunk) => onStderr(String(chunk)));
  return t;
}
