// A worker of the VerifyPool: checks the signatures it is sent.
import { ready, verifyText } from './crypto';
import type { SignatureCheck } from './packets';

const loaded = ready();

self.onmessage = async (e: MessageEvent<{ id: number; checks: SignatureCheck[] }>) => {
  await loaded;
  const results = e.data.checks.map((c) => verifyText(c.publicKey, c.signature, c.text));
  self.postMessage({ id: e.data.id, results });
};
