// The checks of the operation log's rows, spread over one worker per core:
// checking is most of the work of reading a large log, and it leaves the
// page's thread free to merge the rows already checked. Without workers
// (node's tests) the rows are checked here.
import type { Checked, LogContext } from './packets';
import { checkRows } from './packets';
import { SignatureChecker } from './signatures';

interface Job {
  resolve: (results: Checked[]) => void;
  reject: (e: unknown) => void;
}

export interface RowJob {
  id: number;
  packets: unknown[];
  context: LogContext;
}

export type RowAnswer = { id: number; results: Checked[] } | { id: number; error: string };

function workerCount(): number {
  if (typeof Worker === 'undefined' || typeof navigator === 'undefined') return 0;
  return Math.min(navigator.hardwareConcurrency || 2, 4);
}

export class RowCheckPool {
  private readonly workers: Worker[] = [];
  private readonly jobs = new Map<number, Job>();
  private next = 0;
  private checker: Promise<SignatureChecker> | null = null;

  constructor(workers = workerCount()) {
    for (let i = 0; i < workers; i++) {
      const w = new Worker(new URL('row_worker.js', import.meta.url), { type: 'module' });
      w.onmessage = (e: MessageEvent<RowAnswer>) => {
        const job = this.jobs.get(e.data.id);
        this.jobs.delete(e.data.id);
        if ('error' in e.data) job?.reject(new Error(`row check failed: ${e.data.error}`));
        else job?.resolve(e.data.results);
      };
      w.onerror = (e) => {
        for (const job of this.jobs.values()) job.reject(new Error(`row check worker failed: ${e.message}`));
        this.jobs.clear();
      };
      this.workers.push(w);
    }
  }

  private run(worker: Worker, packets: unknown[], context: LogContext): Promise<Checked[]> {
    const id = this.next++;
    return new Promise((resolve, reject) => {
      this.jobs.set(id, { resolve, reject });
      worker.postMessage({ id, packets, context } satisfies RowJob);
    });
  }

  // The outcome of each row's checks, in order.
  async check(packets: unknown[], context: LogContext): Promise<Checked[]> {
    if (this.workers.length === 0) {
      this.checker ??= SignatureChecker.create();
      return checkRows(packets, context, await this.checker);
    }
    const share = Math.ceil(packets.length / this.workers.length);
    const parts = this.workers.map((w, i) => this.run(w, packets.slice(i * share, (i + 1) * share), context));
    return (await Promise.all(parts)).flat();
  }
}
