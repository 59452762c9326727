// A worker of the CryptoPool: checks the log rows and opens the chunks it
// is sent.
import { openSealed } from './chunks';
import type { CryptoAnswer, CryptoJob } from './crypto_pool';
import { checkRows } from './packets';
import { SignatureChecker } from './signatures';

const checker = SignatureChecker.create();

self.onmessage = async (e: MessageEvent<CryptoJob>) => {
  const job = e.data;
  try {
    if (job.kind === 'rows') {
      const answer: CryptoAnswer = { id: job.id, rows: await checkRows(job.packets, job.context, await checker) };
      self.postMessage(answer);
    } else {
      const plain = await openSealed(job.sealed, job.part, job.fileKey);
      const answer: CryptoAnswer = { id: job.id, plain };
      self.postMessage(answer, { transfer: [plain.buffer] });
    }
  } catch (error) {
    const answer: CryptoAnswer = { id: job.id, error: error instanceof Error ? error.message : String(error) };
    self.postMessage(answer);
  }
};
