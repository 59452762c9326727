// Reads the account's operation log into the page's library: the trusted
// devices first, then every page of rows after the last cursor. A row that
// fails a check is counted and left out; the others are merged.
import type { Api } from './api';
import { sha256Hex } from './crypto';
import { trustedDevices, type TrustedDevice } from './devices';
import { isObject, str } from './json';
import { Library } from './library';
import type { Checked, Refusal } from './packets';
import { cryptoPool } from './crypto_pool';
import type { WebMaterial } from './pairing';
import { utf8 } from './bytes';

const kFullPage = 100;
const kMaxPages = 10000;

// A page of the log and the outcome of its rows' checks, still to come.
interface CheckedPage {
  operations: unknown[];
  results: Promise<Checked[]>;
}

export class LogReader {
  readonly library = new Library();
  devices = new Map<string, TrustedDevice>();
  untrustedDevices = 0;
  cursor = 0;
  // Rows left out, by reason.
  readonly refused = new Map<Refusal | 'record', number>();

  constructor(
    private readonly api: Api,
    private readonly account: string,
    private readonly material: WebMaterial,
  ) {}

  refusedCount(): number {
    let n = 0;
    for (const v of this.refused.values()) n += v;
    return n;
  }

  private refuse(reason: Refusal | 'record'): void {
    this.refused.set(reason, (this.refused.get(reason) ?? 0) + 1);
  }

  // Brings the library up to the end of the log; `progress` hears the
  // number of rows read so far.
  async refresh(progress?: (rows: number) => void): Promise<void> {
    const list = await this.api.json('GET', '/devices');
    const { trusted, refused } = trustedDevices(list, {
      account: this.account,
      vaultId: this.material.vaultId,
      rootPublic: this.material.rootPublic,
      vaultKey: this.material.key,
    });
    this.devices = trusted;
    this.untrustedDevices = refused;
    const context = {
      account: this.account,
      vaultId: this.material.vaultId,
      epoch: this.material.epoch,
      vaultKey: this.material.key,
      devices: trusted,
    };
    let rows = 0;
    // Three pages at once: the next one downloads while this one is
    // checked (in the pool) and the one before is merged (here).
    let next = this.page(this.cursor);
    let checked: CheckedPage | null = null;
    for (let pages = 1; ; pages++) {
      if (pages > kMaxPages) throw new Error('the log has more pages than one refresh reads');
      const operations = await next;
      // A full page goes on after its last cursor; when that is missing,
      // the merge refuses the page at that row.
      const last = operations.length >= kFullPage ? operations[operations.length - 1] : null;
      const after = isObject(last) && typeof last.cursor === 'number' ? last.cursor : null;
      if (after !== null) next = this.page(after);
      const packets = operations.map((row) => (isObject(row) ? row.packet : null));
      const checking: CheckedPage = { operations, results: cryptoPool().checkRows(packets, context) };
      // A failed check of a page ahead is reported when its turn comes.
      checking.results.catch(() => undefined);
      if (checked !== null) rows += await this.merge(checked, progress, rows);
      checked = checking;
      if (after === null) break;
    }
    await this.merge(checked, progress, rows);
  }

  // Merges a checked page in log order; the number of rows it had.
  private async merge(page: CheckedPage, progress: ((rows: number) => void) | undefined, before: number): Promise<number> {
    const results = await page.results;
    for (const [i, row] of page.operations.entries()) {
      const cursor = isObject(row) && typeof row.cursor === 'number' ? row.cursor : NaN;
      // A log that does not move forward would be read forever.
      if (!(cursor > this.cursor)) throw new Error('the service\u2019s log cursor did not advance');
      this.cursor = cursor;
      const checked = results[i]!;
      if (!checked.ok) {
        this.refuse(checked.refusal);
        continue;
      }
      const clip = checked.operation.clip;
      const labelId = isObject(clip) && str(clip.type) === 'deviceLabel' ? await deviceLabelID(str(clip.targetDevice)) : '';
      if (this.library.apply(checked.operation, labelId) !== null) this.refuse('record');
    }
    progress?.(before + page.operations.length);
    return page.operations.length;
  }

  private async page(cursor: number): Promise<unknown[]> {
    const page = await this.api.json('GET', `/operations?cursor=${cursor}`);
    return isObject(page) && Array.isArray(page.operations) ? page.operations : [];
  }

  // Each trusted device's shown name: its label's alias, else the name in
  // its own descriptor.
  async deviceNames(): Promise<Map<string, string>> {
    const names = new Map<string, string>();
    for (const [id, device] of this.devices) {
      const alias = this.library.deviceAlias(await deviceLabelID(id));
      names.set(id, alias !== '' ? alias : device.name);
    }
    return names;
  }
}

export async function deviceLabelID(device: string): Promise<string> {
  return `device_label_${await sha256Hex(utf8(device))}`;
}
