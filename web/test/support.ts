// What the unit tests share: the known answers the native side produced,
// and a stand-in for the service's chunk downloads.
import fs from 'node:fs';
import path from 'node:path';

import type { Api, Progress } from '../src/api';
import { fromBase64 } from '../src/bytes';

// The tests run from a bundle in the build tree; the source tree is named
// by QB_SOURCE_DIR (as for the native tests) or found from the working
// directory.
export function knownAnswers(): any {
  const root = process.env.QB_SOURCE_DIR ?? path.resolve('..');
  return JSON.parse(fs.readFileSync(path.join(root, 'web/testdata/known_answers.json'), 'utf8'));
}

export function b64(text: string): Uint8Array {
  const bytes = fromBase64(text);
  if (bytes === null) throw new Error(`not base64: ${text}`);
  return bytes;
}

// An Api whose chunk downloads answer from `chunks` (id to sealed bytes).
export function chunkApi(chunks: Map<string, Uint8Array>): Api {
  return {
    async bytes(p: string, max: number, progress?: Progress) {
      const data = chunks.get(p.replace('/assets/', ''));
      if (data === undefined) throw new Error(`no chunk ${p.replace('/assets/', '')}`);
      if (data.length > max) throw new Error('chunk longer than announced');
      progress?.(data.length, max);
      return new Uint8Array(data);
    },
  } as unknown as Api;
}
