// Attachment content, fetched chunk by chunk on demand; each chunk is
// checked and opened in the crypto pool while the next ones download.
import type { Api, Progress } from './api';
import { AttachmentError, checkPart, type Part } from './chunks';
import { cryptoPool } from './crypto_pool';
import { integer, isObject, objects, str, type Json } from './json';

export interface FolderFile {
  path: string;
  size: number;
  start: number;
  count: number;
}

export function partsOf(clip: Json): Part[] {
  return isObject(clip)
    ? objects(clip.parts).map((p) => ({ id: str(p.id), size: integer(p.size), digest: str(p.digest), context: str(p.context) }))
    : [];
}

export function totalSize(parts: Part[]): number {
  return parts.reduce((sum, p) => sum + p.size, 0);
}

// Downloads of a large attachment run this many chunks ahead of their
// checks and decryption, so that the network and the workers overlap.
const kAhead = 2;

// Downloads one chunk; its sealed bytes, not yet checked.
async function fetchChunk(api: Api, part: Part, progress?: Progress): Promise<Uint8Array> {
  checkPart(part);
  return api.bytes(`/assets/${part.id}`, part.size, progress);
}

// The plaintext of `parts` in order, with progress over their sealed sizes.
export async function openParts(api: Api, fileKey: string, parts: Part[], progress?: Progress): Promise<Uint8Array[]> {
  const total = totalSize(parts);
  const received = parts.map(() => 0);
  let done = 0;
  const start = (i: number): Promise<Uint8Array> => {
    const fetched = fetchChunk(api, parts[i]!, (n) => {
      done += n - received[i]!;
      received[i] = n;
      progress?.(done, total);
    });
    // A download ahead that fails is reported when its turn comes, or not
    // at all when an earlier chunk failed first.
    fetched.catch(() => undefined);
    return fetched;
  };
  const pending = parts.slice(0, kAhead).map((_, i) => start(i));
  const opened: Promise<Uint8Array>[] = [];
  for (const [i, part] of parts.entries()) {
    const sealed = await pending[i]!;
    if (i + kAhead < parts.length) pending.push(start(i + kAhead));
    const plain = cryptoPool().openChunk(sealed, part, fileKey);
    plain.catch(() => undefined);
    opened.push(plain);
    // As few chunks wait to be opened as download ahead.
    if (i >= kAhead) await opened[i - kAhead];
  }
  const out = await Promise.all(opened);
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
