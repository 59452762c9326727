// Reads the account's operation log into the page's library: the trusted
// devices first, then every page of rows after the last cursor. A row that
// fails a check is counted and left out; the others are merged.
import type { Api } from './api';
import { sha256Hex } from './crypto';
import { trustedDevices, type TrustedDevice } from './devices';
import { isObject, str } from './json';
import { Library } from './library';
import { openRow, precheck, type Refusal } from './packets';
import { VerifyPool } from './verify_pool';
import type { WebMaterial } from './pairing';
import { utf8 } from './bytes';

const kFullPage = 100;
const kMaxPages = 10000;

export class LogReader {
  readonly library = new Library();
  devices = new Map<string, TrustedDevice>();
  untrustedDevices = 0;
  cursor = 0;
  // Rows left out, by reason.
  readonly refused = new Map<Refusal | 'record', number>();
  private readonly pool = new VerifyPool();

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
    // The next page is asked for while this one is checked.
    let next = this.page(this.cursor);
    for (let pages = 1; ; pages++) {
      if (pages > kMaxPages) throw new Error('the log has more pages than one refresh reads');
      const operations = await next;
      const last = operations.length > 0 ? operations[operations.length - 1] : null;
      const full = operations.length >= kFullPage;
      if (full && isObject(last) && typeof last.cursor === 'number') next = this.page(last.cursor);
      const pre = operations.map((row) => precheck(isObject(row) ? row.packet : null, context));
      const verdicts = await this.pool.verify(pre.flatMap((p) => (p.ok ? [p.signature] : [])));
      let v = 0;
      for (const [i, row] of operations.entries()) {
        const cursor = isObject(row) && typeof row.cursor === 'number' ? row.cursor : NaN;
        // A log that does not move forward would be read forever.
        if (!(cursor > this.cursor)) throw new Error('the service\u2019s log cursor did not advance');
        this.cursor = cursor;
        rows++;
        const p = pre[i]!;
        const checked = !p.ok ? p : verdicts[v++] ? openRow(p.packet, context) : ({ ok: false, refusal: 'signature' } as const);
        if (!checked.ok) {
          this.refuse(checked.refusal);
          continue;
        }
        const clip = checked.operation.clip;
        const labelId =
          isObject(clip) && str(clip.type) === 'deviceLabel' ? await deviceLabelID(str(clip.targetDevice)) : '';
        if (this.library.apply(checked.operation, labelId) !== null) this.refuse('record');
      }
      progress?.(rows);
      if (!full) return;
      if (!(isObject(last) && typeof last.cursor === 'number')) throw new Error('the service\u2019s log cursor did not advance');
    }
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
