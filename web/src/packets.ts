// One row of the account's operation log, checked as a native device checks
// it before merging: a trusted sender, this key epoch, the sender's
// signature over the operation statement, the packet opened with the vault
// key, and the signed chunk list equal to the clip's parts.
import { fromUtf8, wipe } from './bytes';
import { asBox, openBox } from './crypto';
import type { TrustedDevice } from './devices';
import { canonical, isObject, objects, str, type Json } from './json';
import type { SignatureCheck, SignatureChecker } from './signatures';

const kMaxOperationCipher = 131072;

export interface Packet {
  id: string;
  deviceId: string;
  epoch: number;
  sequence: number;
  cipher: string;
  assetIds: string[];
  signature: string;
}

export interface Operation {
  kind: string;
  clip: Json;
}

export interface LogContext {
  account: string;
  vaultId: string;
  epoch: number;
  vaultKey: string;
  devices: Map<string, TrustedDevice>;
}

// Why a row is not shown.
export type Refusal = 'malformed' | 'sender' | 'epoch' | 'signature' | 'cipher' | 'assets';

export type Checked = { ok: true; operation: Operation } | { ok: false; refusal: Refusal };

function isInt(v: unknown): v is number {
  return typeof v === 'number' && Number.isSafeInteger(v);
}

// The packet as sent, or null when a member has the wrong type (a number
// past 2^53 cannot be rebuilt exactly here, so it counts as malformed).
export function readPacket(v: unknown): Packet | null {
  if (!isObject(v)) return null;
  const { id, deviceId, epoch, sequence, cipher, assetIds, signature } = v;
  if (typeof id !== 'string' || typeof deviceId !== 'string' || !isInt(epoch) || !isInt(sequence)) return null;
  if (typeof cipher !== 'string' || typeof signature !== 'string') return null;
  if (!Array.isArray(assetIds) || !assetIds.every((a) => typeof a === 'string')) return null;
  return { id, deviceId, epoch, sequence, cipher, assetIds: assetIds as string[], signature };
}

export function operationStatement(account: string, vaultId: string, p: Packet): Json[] {
  return ['operation', account, vaultId, p.id, p.deviceId, p.epoch, p.sequence, p.cipher, p.assetIds];
}

// Opens the packet's two boxes: the item key under the vault key, then the
// operation under the item key.
export function decodeOperation(p: Packet, vaultId: string, vaultKey: string): Operation {
  if (p.cipher.length > kMaxOperationCipher) throw new Error('operation too large');
  const outer: unknown = JSON.parse(p.cipher);
  const wrapped = isObject(outer) ? asBox(outer.wrapped) : null;
  const payload = isObject(outer) ? asBox(outer.payload) : null;
  if (wrapped === null || payload === null) throw new Error('not an operation packet');
  const itemKey = openBox(wrapped, vaultKey, `item-key:${vaultId}:${p.id}`);
  let plain: Uint8Array | null = null;
  try {
    plain = openBox(payload, itemKey, `item:${vaultId}:${p.id}`);
    const op: unknown = JSON.parse(fromUtf8(plain));
    if (!isObject(op)) throw new Error('not an operation');
    return { kind: str(op.kind), clip: op.clip ?? null };
  } finally {
    wipe(itemKey, plain);
  }
}

// The chunk ids of a clip's parts, in order.
export function partIds(clip: Json): string[] {
  return isObject(clip) ? objects(clip.parts).map((part) => str(part.id)) : [];
}

export type Prechecked = { ok: true; packet: Packet; signature: SignatureCheck } | { ok: false; refusal: Refusal };

// The checks before the signature: the packet's shape, its sender among
// the trusted devices and the vault's key epoch.
function precheck(packet: unknown, c: LogContext): Prechecked {
  const p = readPacket(packet);
  if (p === null) return { ok: false, refusal: 'malformed' };
  const sender = c.devices.get(p.deviceId);
  if (sender === undefined) return { ok: false, refusal: 'sender' };
  if (p.epoch !== c.epoch) return { ok: false, refusal: 'epoch' };
  const text = canonical(operationStatement(c.account, c.vaultId, p));
  return { ok: true, packet: p, signature: { publicKey: sender.publicKey, signature: p.signature, text } };
}

// Every check of each row, in the native order; the signatures of all the
// rows are given to `checker` at once.
export async function checkRows(packets: unknown[], c: LogContext, checker: SignatureChecker): Promise<Checked[]> {
  const pre = packets.map((p) => precheck(p, c));
  const verdicts = await checker.checkAll(pre.flatMap((p) => (p.ok ? [p.signature] : [])));
  let v = 0;
  return pre.map((p) => (!p.ok ? p : verdicts[v++] ? openRow(p.packet, c) : { ok: false, refusal: 'signature' }));
}

// The checks after a valid signature: the packet opens with the vault key
// and its signed chunk list is the clip's.
function openRow(p: Packet, c: LogContext): Checked {
  let operation: Operation;
  try {
    operation = decodeOperation(p, c.vaultId, c.vaultKey);
  } catch {
    return { ok: false, refusal: 'cipher' };
  }
  const ids = partIds(operation.clip);
  if (ids.length !== p.assetIds.length || ids.some((id, i) => id !== p.assetIds[i])) {
    return { ok: false, refusal: 'assets' };
  }
  return { ok: true, operation };
}
