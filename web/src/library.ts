// The library as the operation log builds it, merged as the native
// ApplyRemote merges: every operation carries the whole record; a deleted
// record (tombstone, group record, device label) beats a live one, and
// between two of the same kind the higher version wins, then the author id
// that sorts higher. Searching and listing follow the core's rules.
import { compareCodePoints, integer, isObject, nestingDepth, str, validID, type Json } from './json';
import type { Operation } from './packets';

type JsonObject = { [key: string]: Json };

// The largest version a clock may reach, and the deepest record kept.
const kMaxVersion = 2 ** 53 - 1;
const kMaxRecordDepth = 510;
const kMaxAliasCodePoints = 80;

export const kInvalidRemote = 'invalid remote operation';
export const kInvalidTombstone = 'invalid tombstone';
export const kInvalidDeviceLabel = 'invalid device label';

// The search fields, joined by single spaces in this order when present.
const kSearchFields = ['text', 'title', 'name', 'group', 'ocrText'] as const;

export interface Entry {
  id: string;
  record: JsonObject;
  deleted: boolean;
  search: string; // lowercased search text; "" for deleted records
  created: number;
}

// Newest first: by "created", then by id.
function newestFirst(a: Entry, b: Entry): number {
  return a.created !== b.created ? b.created - a.created : compareCodePoints(b.id, a.id);
}

// Lowercases code point by code point with the simple mapping (one code
// point to one), as the core does, so that both find the same clips.
export function lowerCase(text: string): string {
  // eslint-disable-next-line no-control-regex
  if (/^[\x00-\x7f]*$/.test(text)) return text.toLowerCase();
  let out = '';
  for (const ch of text) {
    const lower = ch.toLowerCase();
    out += lower.length === ch.length ? lower : String.fromCodePoint(lower.codePointAt(0)!);
  }
  return out;
}

function searchText(record: JsonObject): string {
  const present: string[] = [];
  for (const field of kSearchFields) {
    if (field in record) present.push(lowerCase(str(record[field])));
  }
  return present.join(' ');
}

function isDeleted(record: JsonObject): boolean {
  return record.deleted === true;
}

function hasControlCharacter(text: string): boolean {
  // eslint-disable-next-line no-control-regex
  return /[\u0000-\u001f\u007f-\u009f]/.test(text);
}

// `labelId` is "device_label_" + the hex SHA-256 of the record's
// "targetDevice", worked out by the caller (WebCrypto digests are async).
export function validDeviceLabel(record: JsonObject, labelId: string): boolean {
  if (str(record.type) !== 'deviceLabel' || !isDeleted(record)) return false;
  const target = record.targetDevice;
  if (typeof target !== 'string' || !validID(target)) return false;
  if (str(record.id) !== labelId) return false;
  const alias = str(record.deviceAlias);
  return [...alias].length <= kMaxAliasCodePoints && !hasControlCharacter(alias);
}

// The checks of a remote operation before it touches the library; an error
// text or null.
export function checkRemote(op: Operation, labelId: string): string | null {
  const clip = op.clip;
  if (!isObject(clip)) return kInvalidRemote;
  const version = integer(clip.version);
  if (
    !validID(str(clip.id)) ||
    version < 0 ||
    version >= kMaxVersion ||
    str(clip.author) === '' ||
    (op.kind !== 'upsert' && op.kind !== 'delete') ||
    nestingDepth(clip) > kMaxRecordDepth
  ) {
    return kInvalidRemote;
  }
  if (op.kind === 'delete' && !isDeleted(clip)) return kInvalidTombstone;
  if (str(clip.type) === 'deviceLabel' && (!validDeviceLabel(clip, labelId) || op.kind !== 'delete')) {
    return kInvalidDeviceLabel;
  }
  return null;
}

function supersedes(incoming: JsonObject, held: Entry): boolean {
  const incomingDeleted = isDeleted(incoming);
  if (incomingDeleted !== held.deleted) return incomingDeleted;
  const a = integer(incoming.version);
  const b = integer(held.record.version);
  if (a !== b) return a > b;
  return compareCodePoints(str(incoming.author), str(held.record.author)) > 0;
}

export class Library {
  private readonly entries = new Map<string, Entry>();
  // Every entry newest first, sorted again only after a merge changed one.
  private ordered: Entry[] | null = null;
  clock = 0;
  // Group names every operation mentions, in first-seen order.
  readonly groups: string[] = [];

  // Merges one checked operation; returns an error text when the operation
  // is malformed (nothing changes then). The library keeps the record as
  // it is: the caller hands it over (each row is decoded afresh) and does
  // not change it afterwards.
  apply(op: Operation, labelId = ''): string | null {
    const refused = checkRemote(op, labelId);
    if (refused !== null) return refused;
    const clip = op.clip as JsonObject;
    const id = str(clip.id);
    this.clock = Math.max(this.clock, integer(clip.version));
    const held = this.entries.get(id);
    const label = str(clip.type) === 'deviceLabel';
    if (held !== undefined && !supersedes(clip, held)) {
      if (!label) this.addGroup(str(clip.group));
      return null;
    }
    if (!label) this.addGroup(str(clip.group));
    const deleted = isDeleted(clip);
    this.entries.set(id, { id, record: clip, deleted, search: deleted ? '' : searchText(clip), created: integer(clip.created) });
    this.ordered = null;
    return null;
  }

  private addGroup(name: string): void {
    if (name !== '' && !this.groups.includes(name)) this.groups.push(name);
  }

  get(id: string): Entry | undefined {
    return this.entries.get(id);
  }

  // The custom name a device label gives a device, or "".
  deviceAlias(labelId: string): string {
    const label = this.entries.get(labelId);
    return label === undefined ? '' : str(label.record.deviceAlias);
  }

  // Live clips newest first (by "created", then id), kept by the filters:
  // the lowercased query inside the search text, the type, the group, and
  // favourites only.
  list(query = '', kind = '', group = '', favourites = false): JsonObject[] {
    const needle = lowerCase(query);
    this.ordered ??= [...this.entries.values()].sort(newestFirst);
    const kept: Entry[] = [];
    for (const e of this.ordered) {
      if (e.deleted) continue;
      if (needle !== '' && !e.search.includes(needle)) continue;
      const r = e.record;
      if (favourites && r.favourite !== true) continue;
      if (kind !== '' && str(r.type) !== kind) continue;
      if (group !== '' && str(r.group) !== group) continue;
      kept.push(e);
    }
    return kept.map((e) => e.record);
  }
}
