// A folder clip as one ZIP archive made in the page (stored, not
// compressed: the content is already as small as it gets for most files,
// and the archive is written as the chunks arrive).
import { Zip, ZipPassThrough } from 'fflate';

import type { Api, Progress } from './api';
import { filePartsOf, folderFiles, openParts, partsOf, safeRelativePath, totalSize } from './attachments';
import { AttachmentError } from './chunks';
import { isObject, str, stringsList, type Json } from './json';

export async function folderZip(api: Api, clip: Json, progress?: Progress): Promise<Blob> {
  if (!isObject(clip)) throw new AttachmentError('not a folder');
  const fileKey = str(clip.fileKey);
  const parts = partsOf(clip);
  const files = folderFiles(clip);
  const directories = stringsList(clip.directories);
  for (const path of [...directories, ...files.map((f) => f.path)]) {
    if (!safeRelativePath(path)) throw new AttachmentError(`unsafe path in folder: ${path}`);
  }
  const pieces: Uint8Array[] = [];
  let failure: Error | null = null;
  const zip = new Zip((err, data) => {
    if (err) failure = err;
    else pieces.push(data);
  });
  for (const dir of directories) {
    const entry = new ZipPassThrough(`${dir}/`);
    zip.add(entry);
    entry.push(new Uint8Array(0), true);
  }
  const total = totalSize(parts);
  let done = 0;
  for (const file of files) {
    const own = filePartsOf(parts, file);
    const entry = new ZipPassThrough(file.path);
    zip.add(entry);
    const chunks = await openParts(api, fileKey, own, (n) => progress?.(done + n, total));
    done += totalSize(own);
    if (chunks.length === 0) entry.push(new Uint8Array(0), true);
    chunks.forEach((c, i) => entry.push(c, i === chunks.length - 1));
  }
  zip.end();
  if (failure !== null) throw failure;
  progress?.(total, total);
  return new Blob(pieces as BlobPart[], { type: 'application/zip' });
}
