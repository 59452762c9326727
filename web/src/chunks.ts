// One chunk of an attachment: its record in the clip, and the checks of its
// sealed bytes (recorded length and SHA-256) before it is opened with the
// clip's file key under the context recorded with it.
import { fromBase64, wipe } from './bytes';
import { openBytes, sha256Hex } from './crypto';
import { validID } from './json';

const kMinChunk = 40;
const kMaxChunk = 5242880;
const kNonceSize = 24;

export interface Part {
  id: string;
  size: number;
  digest: string;
  context: string;
}

export class AttachmentError extends Error {}

// Refuses a part whose id or size no device records, before it is fetched.
export function checkPart(part: Part): void {
  if (!validID(part.id)) throw new AttachmentError('invalid asset id');
  if (part.size < kMinChunk || part.size > kMaxChunk) throw new AttachmentError('invalid attachment size');
}

// The plaintext of a downloaded chunk, once its bytes are the ones recorded.
export async function openSealed(sealed: Uint8Array, part: Part, fileKey: string): Promise<Uint8Array> {
  if (sealed.length !== part.size || (await sha256Hex(sealed)) !== part.digest) {
    throw new AttachmentError('downloaded attachment failed its integrity check');
  }
  const key = fromBase64(fileKey);
  if (key === null || key.length !== 32) throw new AttachmentError('invalid file key');
  try {
    return openBytes(sealed.subarray(kNonceSize), sealed.subarray(0, kNonceSize), key, part.context);
  } finally {
    wipe(key);
  }
}
