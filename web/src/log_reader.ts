// Reads the account's operation log into the page's library: the trusted
// devices first, then every page of rows after the last cursor. A row that
// fails a check is counted and left out; the others are merged.
import type { Api } from './api';
import { sha256Hex } from './crypto';
import { trustedDevices, type TrustedDevice } from './devices';
import { isObject, str } from './json';
import { Library } from './library';
import { checkRow, type Refusal } from './packets';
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
    for (let pages = 1; ; pages++) {
      if (pages > kMaxPages) throw new Error('the log has more pages than one refresh reads');
      const page = await this.api.json('GET', `/operations?cursor=${this.cursor}`);
      const operations = isObject(page) && Array.isArray(page.operations) ? page.operations : [];
      for (const row of operations) {
        const cursor = isObject(row) && typeof row.cursor === 'number' ? row.cursor : NaN;
        // A log that does not move forward would be read forever.
        if (!(cursor > this.cursor)) throw new Error('the service\u2019s log cursor did not advance');
        this.cursor = cursor;
        rows++;
        const checked = checkRow(isObject(row) ? row.packet : null, context);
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
      if (operations.length < kFullPage) return;
    }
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
