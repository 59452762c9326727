// The new-device side of pairing for a browser: an RSA-OAEP key pair made
// by WebCrypto, the fingerprint and QR text shown to the person, and the
// opening of the pair box the approving device sealed to our key.
import { fromBase64, fromUtf8, toBase64, toHex, utf8, wipe } from './bytes';
import { isObject, str } from './json';

export const kPairPrefix = 'dosvik-pair-v1:';
const kMaxPairBox = 65536;

export const kBadPairBox = 'pairing answer is not a pair box';
export const kBadPairNonce = 'pairing nonce is not 12 bytes';
export const kMaterialMismatch = 'the approved keys do not belong to the account\u2019s library';

export interface PairingKeys {
  privateKey: CryptoKey;
  publicKey: string; // base64 of the DER SubjectPublicKeyInfo
}

// What a "web" approval hands over: enough to read and verify, never the
// root secret.
export interface WebMaterial {
  vaultId: string;
  rootPublic: string;
  key: string;
  epoch: number;
}

export interface CloudVault {
  id: string;
  root_key: string;
  epoch: number;
}

export async function makePairingKeys(): Promise<PairingKeys> {
  const pair = await crypto.subtle.generateKey(
    { name: 'RSA-OAEP', modulusLength: 2048, publicExponent: new Uint8Array([1, 0, 1]), hash: 'SHA-256' },
    false,
    ['decrypt'],
  );
  const spki = new Uint8Array(await crypto.subtle.exportKey('spki', pair.publicKey));
  return { privateKey: pair.privateKey, publicKey: toBase64(spki) };
}

// The first 8 bytes of the SHA-256 of the decoded public key, as upper-case
// hex: what the person compares on both screens.
export async function fingerprint(publicKey: string): Promise<string> {
  const der = fromBase64(publicKey) ?? new Uint8Array();
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', der));
  return toHex(digest.subarray(0, 8)).toUpperCase();
}

export function pairingQR(code: string, print: string): string {
  return `${kPairPrefix}${code}:${print}`;
}

function field(o: Record<string, unknown>, name: string): Uint8Array<ArrayBuffer> {
  const v = o[name];
  const bytes = typeof v === 'string' ? fromBase64(v) : null;
  if (bytes === null) throw new Error(kBadPairBox);
  return bytes;
}

// Opens the pair box text for the request `id` with our private key and
// reads the web access material from it.
export async function openPair(privateKey: CryptoKey, id: string, payload: string): Promise<WebMaterial> {
  if (payload.length > kMaxPairBox) throw new Error(kBadPairBox);
  let box: unknown;
  try {
    box = JSON.parse(payload);
  } catch {
    throw new Error(kBadPairBox);
  }
  if (!isObject(box)) throw new Error(kBadPairBox);
  const wrapped = field(box, 'key');
  const nonce = field(box, 'nonce');
  const cipher = field(box, 'cipher');
  const contentKey = new Uint8Array(await crypto.subtle.decrypt({ name: 'RSA-OAEP' }, privateKey, wrapped));
  let plain: Uint8Array | null = null;
  try {
    const aes = await crypto.subtle.importKey('raw', contentKey, { name: 'AES-GCM' }, false, ['decrypt']);
    if (nonce.length !== 12) throw new Error(kBadPairNonce);
    plain = new Uint8Array(
      await crypto.subtle.decrypt({ name: 'AES-GCM', iv: nonce, additionalData: utf8(kPairPrefix + id) }, aes, cipher),
    );
    return readMaterial(JSON.parse(fromUtf8(plain)));
  } finally {
    wipe(contentKey, plain);
  }
}

function readMaterial(v: unknown): WebMaterial {
  if (!isObject(v) || !isObject(v.envelope)) throw new Error(kBadPairBox);
  return {
    vaultId: str(v.envelope.vaultId),
    rootPublic: str(v.envelope.rootPublic),
    key: str(v.key),
    epoch: typeof v.epoch === 'number' ? v.epoch : 0,
  };
}

// The same test a native device makes before installing approved keys: the
// material names the account's cloud vault, its root key and its epoch.
export function checkMaterial(material: WebMaterial, vault: CloudVault): void {
  if (material.vaultId !== vault.id || material.rootPublic !== vault.root_key || material.epoch !== vault.epoch) {
    throw new Error(kMaterialMismatch);
  }
  const key = fromBase64(material.key);
  if (key === null || key.length !== 32) throw new Error(kMaterialMismatch);
  wipe(key);
}
