// The account's devices as the page trusts them: only a device whose
// certificate verifies under the vault's root key may author operations.
import { asBox, openText, verifyStatement } from './crypto';
import { isObject, str } from './json';

export interface TrustedDevice {
  id: string;
  publicKey: string;
  name: string; // the decrypted descriptor's name, or ""
  platform: string;
  revoked: boolean;
}

export interface DeviceCheck {
  account: string;
  vaultId: string;
  rootPublic: string;
  vaultKey: string;
}

// A descriptor's name: the JSON descriptor's "name", or the plaintext as a
// bare name as older devices published it.
function descriptor(plain: string): { name: string; platform: string } {
  try {
    const v: unknown = JSON.parse(plain);
    if (isObject(v) && str(v.name) !== '') return { name: str(v.name), platform: str(v.platform) };
  } catch {
    // Not JSON: a bare name.
  }
  return { name: plain, platform: '' };
}

function readName(nameCipher: string, id: string, vaultKey: string): { name: string; platform: string } {
  try {
    const box = asBox(JSON.parse(nameCipher));
    return box === null ? { name: '', platform: '' } : descriptor(openText(box, vaultKey, `device:${id}`));
  } catch {
    return { name: '', platform: '' };
  }
}

// The devices of the "/devices" answer whose enroll statement ("enroll",
// account, vault, device id, device key, challenge) verifies with the root
// key; the others are left out and counted.
export function trustedDevices(list: unknown, check: DeviceCheck): { trusted: Map<string, TrustedDevice>; refused: number } {
  const trusted = new Map<string, TrustedDevice>();
  let refused = 0;
  const devices = isObject(list) && Array.isArray(list.devices) ? list.devices : [];
  for (const d of devices) {
    if (!isObject(d)) {
      refused++;
      continue;
    }
    const id = str(d.id);
    const publicKey = str(d.public_key);
    let certificate: unknown = null;
    try {
      certificate = JSON.parse(str(d.certificate));
    } catch {
      certificate = null;
    }
    const ok =
      isObject(certificate) &&
      typeof certificate.challenge === 'string' &&
      typeof certificate.proof === 'string' &&
      verifyStatement(check.rootPublic, certificate.proof, [
        'enroll',
        check.account,
        check.vaultId,
        id,
        publicKey,
        certificate.challenge,
      ]);
    if (!ok) {
      refused++;
      continue;
    }
    const { name, platform } = readName(str(d.name_cipher), id, check.vaultKey);
    trusted.set(id, { id, publicKey, name, platform, revoked: typeof d.revoked === 'number' && d.revoked !== 0 });
  }
  return { trusted, refused };
}
