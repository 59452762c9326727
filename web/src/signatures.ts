// Ed25519 checks of the operation log's many signatures. The browser's own
// Ed25519 (WebCrypto) checks one several times faster than libsodium built
// as WebAssembly, and away from the page's thread; a browser without it
// gets libsodium's checks.
import sodium from 'libsodium-wrappers';

import { fromBase64, own, utf8 } from './bytes';
import { verifyText } from './crypto';

// A signature still to be checked: the signer's key, the signature and the
// signed text (all as the log carries them).
export interface SignatureCheck {
  publicKey: string;
  signature: string;
  text: string;
}

export class SignatureChecker {
  // The browser's key objects, made once per signer.
  private readonly keys = new Map<string, Promise<CryptoKey | null>>();

  private constructor(readonly usesWebCrypto: boolean) {}

  // A checker on WebCrypto when the browser has Ed25519 and it agrees
  // with libsodium on a signature libsodium made (and on that signature
  // changed), else on libsodium. `preferWebCrypto` false forces libsodium.
  static async create(preferWebCrypto = true): Promise<SignatureChecker> {
    await sodium.ready;
    return new SignatureChecker(preferWebCrypto && (await webCryptoAgrees()));
  }

  async check(c: SignatureCheck): Promise<boolean> {
    if (!this.usesWebCrypto) return verifyText(c.publicKey, c.signature, c.text);
    const signature = fromBase64(c.signature);
    if (signature === null || signature.length !== 64) return false;
    const key = await this.key(c.publicKey);
    if (key === null) return false;
    try {
      return await crypto.subtle.verify('Ed25519', key, signature, utf8(c.text));
    } catch {
      return false;
    }
  }

  // The verdict of each check, in order.
  checkAll(checks: SignatureCheck[]): Promise<boolean[]> {
    return Promise.all(checks.map((c) => this.check(c)));
  }

  private key(publicKey: string): Promise<CryptoKey | null> {
    let key = this.keys.get(publicKey);
    if (key === undefined) {
      key = importKey(publicKey);
      this.keys.set(publicKey, key);
    }
    return key;
  }
}

// The key as WebCrypto's Ed25519 key, or null when it is not 32 bytes of
// padded base64 or not a point the browser accepts.
async function importKey(publicKey: string): Promise<CryptoKey | null> {
  const raw = fromBase64(publicKey);
  if (raw === null || raw.length !== 32) return null;
  try {
    return await crypto.subtle.importKey('raw', raw, { name: 'Ed25519' }, false, ['verify']);
  } catch {
    return null;
  }
}

async function webCryptoAgrees(): Promise<boolean> {
  if (typeof crypto === 'undefined' || crypto.subtle === undefined) return false;
  try {
    const pair = sodium.crypto_sign_keypair();
    const message = utf8('quenbrook:ed25519-probe');
    const signature = sodium.crypto_sign_detached(message, pair.privateKey);
    const changed = new Uint8Array(signature);
    changed[0]! ^= 1;
    const key = await crypto.subtle.importKey('raw', own(pair.publicKey), { name: 'Ed25519' }, false, ['verify']);
    const good = await crypto.subtle.verify('Ed25519', key, own(signature), message);
    const bad = await crypto.subtle.verify('Ed25519', key, changed, message);
    return good && !bad;
  } catch {
    return false;
  }
}
