// Ed25519 checks spread over workers: verifying is most of the work of
// reading a large log, and each worker has a core of its own. Without
// workers (node's tests) the checks run here.
import { verifyText } from './crypto';
import type { SignatureCheck } from './packets';

interface Job {
  resolve: (results: boolean[]) => void;
  reject: (e: unknown) => void;
}

export class VerifyPool {
  private readonly workers: Worker[] = [];
  private readonly jobs = new Map<number, Job>();
  private next = 0;

  constructor(size = Math.min(typeof navigator === 'undefined' ? 0 : navigator.hardwareConcurrency || 2, 4)) {
    if (typeof Worker === 'undefined') return;
    for (let i = 0; i < size; i++) {
      const w = new Worker(new URL('verify_worker.js', import.meta.url), { type: 'module' });
      w.onmessage = (e: MessageEvent<{ id: number; results: boolean[] }>) => {
        const job = this.jobs.get(e.data.id);
        this.jobs.delete(e.data.id);
        job?.resolve(e.data.results);
      };
      w.onerror = (e) => {
        for (const job of this.jobs.values()) job.reject(new Error(`signature worker failed: ${e.message}`));
        this.jobs.clear();
      };
      this.workers.push(w);
    }
  }

  private run(worker: Worker, checks: SignatureCheck[]): Promise<boolean[]> {
    const id = this.next++;
    return new Promise((resolve, reject) => {
      this.jobs.set(id, { resolve, reject });
      worker.postMessage({ id, checks });
    });
  }

  // The verdict of each check, in order.
  async verify(checks: SignatureCheck[]): Promise<boolean[]> {
    if (this.workers.length === 0 || checks.length < 2) {
      return checks.map((c) => verifyText(c.publicKey, c.signature, c.text));
    }
    const share = Math.ceil(checks.length / this.workers.length);
    const parts = this.workers.map((w, i) => this.run(w, checks.slice(i * share, (i + 1) * share)));
    return (await Promise.all(parts)).flat();
  }
}
