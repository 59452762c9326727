// The page's heavy cryptography on one worker per core: the checks of the
// operation log's rows (most of the work of reading a large log) and the
// checks and decryption of attachment chunks. The page's thread stays free
// to merge rows and to download. Without workers (node's tests) the same
// work runs here.
import { openSealed, type Part } from './chunks';
import { checkRows, type Checked, type LogContext } from './packets';
import { SignatureChecker } from './signatures';

type CryptoWork =
  | { kind: 'rows'; packets: unknown[]; context: LogContext }
  | { kind: 'chunk'; sealed: Uint8Array; part: Part; fileKey: string };

export type CryptoJob = CryptoWork & { id: number };

export type CryptoAnswer = { id: number; rows: Checked[] } | { id: number; plain: Uint8Array } | { id: number; error: string };

interface Job {
  resolve: (answer: CryptoAnswer) => void;
  reject: (e: unknown) => void;
}

function workerCount(): number {
  if (typeof Worker === 'undefined' || typeof navigator === 'undefined') return 0;
  return Math.min(navigator.hardwareConcurrency || 2, 4);
}

export class CryptoPool {
  private readonly workers: Worker[] = [];
  private readonly jobs = new Map<number, Job>();
  private next = 0;
  private checker: Promise<SignatureChecker> | null = null;

  constructor(workers = workerCount()) {
    for (let i = 0; i < workers; i++) {
      const w = new Worker(new URL('crypto_worker.js', import.meta.url), { type: 'module' });
      w.onmessage = (e: MessageEvent<CryptoAnswer>) => {
        const job = this.jobs.get(e.data.id);
        this.jobs.delete(e.data.id);
        if ('error' in e.data) job?.reject(new Error(e.data.error));
        else job?.resolve(e.data);
      };
      w.onerror = (e) => {
        for (const job of this.jobs.values()) job.reject(new Error(`crypto worker failed: ${e.message}`));
        this.jobs.clear();
      };
      this.workers.push(w);
    }
  }

  // Posts work to a worker, moving `transfer` there.
  private run(worker: Worker, work: CryptoWork, transfer: Transferable[] = []): Promise<CryptoAnswer> {
    const id = this.next++;
    return new Promise((resolve, reject) => {
      this.jobs.set(id, { resolve, reject });
      worker.postMessage({ ...work, id } satisfies CryptoJob, transfer);
    });
  }

  // The outcome of each row's checks, in order; the rows are shared out
  // among the workers.
  async checkRows(packets: unknown[], context: LogContext): Promise<Checked[]> {
    if (this.workers.length === 0) {
      this.checker ??= SignatureChecker.create();
      return checkRows(packets, context, await this.checker);
    }
    const share = Math.ceil(packets.length / this.workers.length);
    const parts = this.workers.map((w, i) =>
      this.run(w, { kind: 'rows', packets: packets.slice(i * share, (i + 1) * share), context }),
    );
    return (await Promise.all(parts)).flatMap((a) => ('rows' in a ? a.rows : []));
  }

  // A downloaded chunk checked and opened (see openSealed); `sealed` moves
  // to the worker and is no longer the caller's.
  async openChunk(sealed: Uint8Array, part: Part, fileKey: string): Promise<Uint8Array> {
    if (this.workers.length === 0) return openSealed(sealed, part, fileKey);
    const worker = this.workers[this.next % this.workers.length]!;
    const answer = await this.run(worker, { kind: 'chunk', sealed, part, fileKey }, [sealed.buffer]);
    if (!('plain' in answer)) throw new Error('crypto worker answered a chunk without its content');
    return answer.plain;
  }
}

let shared: CryptoPool | null = null;

// The page's one pool, made on first use.
export function cryptoPool(): CryptoPool {
  shared ??= new CryptoPool();
  return shared;
}
