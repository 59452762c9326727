// A worker of the RowCheckPool: checks the log rows it is sent.
import { checkRows } from './packets';
import type { RowAnswer, RowJob } from './row_pool';
import { SignatureChecker } from './signatures';

const checker = SignatureChecker.create();

self.onmessage = async (e: MessageEvent<RowJob>) => {
  const { id, packets, context } = e.data;
  let answer: RowAnswer;
  try {
    answer = { id, results: await checkRows(packets, context, await checker) };
  } catch (error) {
    answer = { id, error: String(error) };
  }
  self.postMessage(answer);
};
