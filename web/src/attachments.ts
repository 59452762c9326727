// Attachment content, fetched chunk by chunk on demand: each chunk checked
// by its recorded length and SHA-256 before it is opened with the clip's
// file key under the context recorded with it.
import type { Api, Progress } from './api';
import { fromBase64, wipe } from './bytes';
import { openBytes, sha256Hex } from './crypto';
import { integer, isObject, objects, str, validID, type Json } from './json';

const kMinChunk = 40;
const kMaxChunk = 5242880;
const kNonceSize = 24;

export interface Part {
  id: string;
  size: number;
  digest: string;
  context: string;
}

export interface FolderFile {
  path: string;
  size: number;
  start: number;
  count: number;
}

export class AttachmentError extends Error {}

export function partsOf(clip: Json): Part[] {
  return isObject(clip)
    ? objects(clip.parts).map((p) => ({ id: str(p.id), size: integer(p.size), digest: str(p.digest), context: str(p.context) }))
    : [];
}

export function totalSize(parts: Part[]): number {
  return parts.reduce((sum, p) => sum + p.size, 0);
}

// Downloads, checks and opens one chunk; its plaintext.
export async function openChunk(api: Api, fileKey: string, part: Part, progress?: Progress): Promise<Uint8Array> {
  if (!validID(part.id)) throw new AttachmentError('invalid asset id');
  if (part.size < kMinChunk || part.size > kMaxChunk) throw new AttachmentError('invalid attachment size');
  const sealed = await api.bytes(`/assets/${part.id}`, part.size, progress);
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

// The plaintext of `parts` in order, with progress over their sealed sizes.
export async function openParts(api: Api, fileKey: string, parts: Part[], progress?: Progress): Promise<Uint8Array[]> {
  const total = totalSize(parts);
  const out: Uint8Array[] = [];
  let done = 0;
  for (const part of parts) {
    out.push(await openChunk(api, fileKey, part, (n) => progress?.(done + n, total)));
    done += part.size;
  }
  progress?.(total, total);
  return out;
}

export function folderFiles(clip: Json): FolderFile[] {
  return isObject(clip)
    ? objects(clip.files).map((f) => ({
        path: str(f.path),
        size: integer(f.size),
        start: integer(f.start),
        count: integer(f.count),
      }))
    : [];
}

// eslint-disable-next-line no-control-regex
const kForbidden = /[\\:*?"<>|\u0000-\u001f]/;
const kReserved = /^(con|prn|aux|nul|com[1-9]|lpt[1-9])(?:\.|$)/i;

// The same test a native device makes of a folder entry's path before
// writing it: relative, no empty, "." or ".." segment, no character a file
// system would read specially, no reserved device name.
export function safeRelativePath(path: string): boolean {
  if (path === '' || path.startsWith('/')) return false;
  return path.split('/').every(
    (s) => s !== '' && s !== '.' && s !== '..' && !kForbidden.test(s) && !s.endsWith('.') && !s.endsWith(' ') && !kReserved.test(s),
  );
}

// A folder entry's parts, refused when its range leaves the parts list.
export function filePartsOf(parts: Part[], file: FolderFile): Part[] {
  if (file.start < 0 || file.count < 0 || file.start + file.count > parts.length) {
    throw new AttachmentError('folder manifest names chunks it does not have');
  }
  return parts.slice(file.start, file.start + file.count);
}
