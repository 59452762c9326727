// The primitives of the library's formats, on libsodium (XChaCha20-Poly1305,
// Ed25519) and the browser's WebCrypto (SHA-256). Keys and nonces arrive as
// standard base64 text and are decoded only at the point of use.
import sodium from 'libsodium-wrappers';

import { fromBase64, fromUtf8, own, toHex, utf8, wipe } from './bytes';
import { canonical, type Json } from './json';

export const kInvalidKey = 'invalid key or nonce';
export const kTooLarge = 'ciphertext exceeds size limit';
// Cipher texts above this many base64 characters are refused unread.
const kMaxCipherChars = 67108864;
const kAdditionalPrefix = 'quenbrook:v1:';

export interface Box {
  nonce: string;
  cipher: string;
}

export async function ready(): Promise<void> {
  await sodium.ready;
}

// The decoded key, or an error when the text is not padded base64 of
// exactly `length` bytes.
export function keyBytes(text: string, length: number): Uint8Array {
  const bytes = fromBase64(text);
  if (bytes === null || bytes.length !== length) throw new Error(kInvalidKey);
  return bytes;
}

// Opens raw XChaCha20-Poly1305 cipher bytes (cipher text and tag) sealed
// with `key` under `context`; throws on any failure.
export function openBytes(cipher: Uint8Array, nonce: Uint8Array, key: Uint8Array, context: string): Uint8Array {
  if (nonce.length !== 24 || key.length !== 32) throw new Error(kInvalidKey);
  return sodium.crypto_aead_xchacha20poly1305_ietf_decrypt(null, cipher, utf8(kAdditionalPrefix + context), nonce, key);
}

// Opens a Box as the native Open does: size first, then key and nonce, then
// the cipher text. A key given as bytes stays the caller's to wipe.
export function openBox(box: Box, key: string | Uint8Array, context: string): Uint8Array {
  if (typeof box.cipher !== 'string' || typeof box.nonce !== 'string') throw new Error(kInvalidKey);
  if (box.cipher.length > kMaxCipherChars) throw new Error(kTooLarge);
  const k = typeof key === 'string' ? keyBytes(key, 32) : key;
  try {
    const nonce = keyBytes(box.nonce, 24);
    const cipher = fromBase64(box.cipher);
    if (cipher === null) throw new Error('invalid base64 cipher text');
    return openBytes(cipher, nonce, k, context);
  } finally {
    if (k !== key) wipe(k);
  }
}

// Reads a Box from a JSON value; null when it has not the two texts.
export function asBox(v: unknown): Box | null {
  if (typeof v !== 'object' || v === null) return null;
  const o = v as { nonce?: unknown; cipher?: unknown };
  return typeof o.nonce === 'string' && typeof o.cipher === 'string' ? { nonce: o.nonce, cipher: o.cipher } : null;
}

// Checks an Ed25519 signature over a text's UTF-8 bytes; false for keys or
// signatures of the wrong length, never throws.
export function verifyText(publicKey: string, signature: string, text: string): boolean {
  const key = fromBase64(publicKey);
  const sig = fromBase64(signature);
  if (key === null || key.length !== 32 || sig === null || sig.length !== 64) return false;
  try {
    return sodium.crypto_sign_verify_detached(sig, utf8(text), key);
  } catch {
    return false;
  }
}

// Checks an Ed25519 signature over the canonical text of a statement.
export function verifyStatement(publicKey: string, signature: string, fields: Json[]): boolean {
  return verifyText(publicKey, signature, canonical(fields));
}

export async function sha256Hex(bytes: Uint8Array): Promise<string> {
  return toHex(new Uint8Array(await crypto.subtle.digest('SHA-256', own(bytes))));
}

export function openText(box: Box, key: string, context: string): string {
  const plain = openBox(box, key, context);
  try {
    return fromUtf8(plain);
  } finally {
    wipe(plain);
  }
}
