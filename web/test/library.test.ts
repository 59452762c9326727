// Listing and searching the merged library by the core's rules, and folder
// archives made in the page.
import assert from 'node:assert/strict';
import { before, test } from 'node:test';
import { unzipSync } from 'fflate';

import { openParts, partsOf, safeRelativePath } from '../src/attachments';
import { fromBase64, toBase64 } from '../src/bytes';
import { ready, sha256Hex } from '../src/crypto';
import { folderZip } from '../src/folder_zip';
import type { Json } from '../src/json';
import { Library, lowerCase } from '../src/library';
import { chunkApi } from './support';
import sodium from 'libsodium-wrappers';

before(ready);

function clip(id: string, created: number, more: Record<string, Json>): { kind: string; clip: Json } {
  return { kind: 'upsert', clip: { id, version: 1, author: 'device-a', type: 'text', created, ...more } };
}

test('search and filters find what the core finds, newest first', () => {
  const library = new Library();
  const ops = [
    clip('a', 1, { text: 'Grüße aus Köln', title: 'Grüße' }),
    clip('b', 3, { text: 'only text', title: 'Only' }),
    clip('c', 2, { type: 'file', name: 'Report.PDF', title: 'Report.PDF', group: 'Work', favourite: true }),
    clip('d', 3, { type: 'image', name: 'x.png', ocrText: 'Invoice 42', group: 'Work' }),
    clip('e', 4, { text: 'İstanbul' }),
    { kind: 'delete', clip: { id: 'b', version: 2, author: 'device-a', deleted: true } },
  ];
  for (const op of ops) assert.equal(library.apply(op), null);
  const ids = (...args: Parameters<Library['list']>) => library.list(...args).map((r) => (r as { id: string }).id);
  const cases: [string, Parameters<Library['list']>, string[]][] = [
    ['everything live, newest first (equal times by id)', [], ['e', 'd', 'c', 'a']],
    ['case-insensitive beyond ASCII', ['GRÜSSE'.replace('SS', 'ß')], ['a']],
    ['the file name', ['report.pdf'], ['c']],
    ['recognised text', ['invoice'], ['d']],
    ['the group name', ['work'], ['d', 'c']],
    ['across the single space between text and title', ['köln grüße'], ['a']],
    ['no separator for absent fields', ['only text only'], []],
    ['the simple mapping of İ', ['istanbul'], ['e']],
    ['a tombstone is never found', ['only'], []],
    ['by kind', ['', 'file'], ['c']],
    ['by group', ['', '', 'Work'], ['d', 'c']],
    ['favourites only', ['', '', '', true], ['c']],
  ];
  for (const [name, args, expected] of cases) assert.deepEqual(ids(...args), expected, name);
  assert.equal(lowerCase('ÀÉÎ Σ'), 'àéî σ');
  // Later merges reorder a list already asked for.
  library.apply(clip('f', 5, { text: 'newest' }));
  library.apply({ kind: 'delete', clip: { id: 'e', version: 2, author: 'device-a', deleted: true } });
  library.apply({ kind: 'upsert', clip: { id: 'a', version: 2, author: 'device-a', type: 'text', created: 6 } });
  assert.deepEqual(ids(), ['a', 'f', 'd', 'c']);
});

test('folder entry paths a file system would read specially are refused', () => {
  const cases: [string, boolean][] = [
    ['a/b.txt', true],
    ['notes', true],
    ['', false],
    ['/etc/passwd', false],
    ['a/../b', false],
    ['a//b', false],
    ['./a', false],
    ['a\\b', false],
    ['c:x', false],
    ['<img src=x onerror=alert(1)>', false],
    ['trailing.', false],
    ['trailing ', false],
    ['CON.txt', false],
    ['lpt1', false],
  ];
  for (const [path, ok] of cases) assert.equal(safeRelativePath(path), ok, path);
});

// Chunks sealed under one file key as a device seals them, for a
// stand-in of the service's chunk downloads.
function sealedChunks() {
  const fileKey = toBase64(sodium.randombytes_buf(32));
  const chunks = new Map<string, Uint8Array>();
  const parts: Json[] = [];
  const seal = async (id: string, plain: Uint8Array, context: string) => {
    const nonce = sodium.randombytes_buf(24);
    const cipher = sodium.crypto_aead_xchacha20poly1305_ietf_encrypt(plain, `quenbrook:v1:${context}`, null, nonce, fromBase64(fileKey)!);
    const sealed = new Uint8Array([...nonce, ...cipher]);
    chunks.set(id, sealed);
    parts.push({ id, size: sealed.length, digest: await sha256Hex(sealed), context, plainLength: plain.length });
  };
  return { fileKey, chunks, parts, seal };
}

test('a file is its chunks opened in order while the next ones download; one bad chunk fails it', async () => {
  const { fileKey, chunks, parts, seal } = sealedChunks();
  const enc = new TextEncoder();
  for (let i = 0; i < 5; i++) await seal(`c${i}`, enc.encode(`piece ${i};`), `file:v:f:1:${i}`);
  const text = async (api = chunkApi(chunks)) =>
    (await openParts(api, fileKey, partsOf({ parts }))).map((c) => new TextDecoder().decode(c)).join('');
  const progress: number[] = [];
  await openParts(chunkApi(chunks), fileKey, partsOf({ parts }), (n, total) => progress.push(n / total));
  assert.deepEqual(progress, [...progress].sort((a, b) => a - b));
  assert.equal(progress.at(-1), 1);
  assert.equal(await text(), 'piece 0;piece 1;piece 2;piece 3;piece 4;');

  const tampered = new Map(chunks);
  const changed = new Uint8Array(chunks.get('c3')!);
  changed[30]! ^= 1;
  tampered.set('c3', changed);
  await assert.rejects(text(chunkApi(tampered)), /integrity/);
  const missing = new Map(chunks);
  missing.delete('c1');
  await assert.rejects(text(chunkApi(missing)), /no chunk c1/);
});

test('a folder becomes a ZIP of its files and directories', async () => {
  const { fileKey, chunks, parts, seal } = sealedChunks();
  const enc = new TextEncoder();
  await seal('c0', enc.encode('first half, '), 'file:v:f1:1:0');
  await seal('c1', enc.encode('second half'), 'file:v:f1:1:1');
  await seal('c2', enc.encode('other'), 'file:v:f2:1:0');
  const folder = {
    id: 'folder',
    type: 'folder',
    name: 'Docs',
    fileKey,
    parts,
    files: [
      { path: 'a.txt', size: 23, start: 0, count: 2 },
      { path: 'sub/b.txt', size: 5, start: 2, count: 1 },
      { path: 'sub/empty.txt', size: 0, start: 3, count: 0 },
    ],
    directories: ['sub', 'sub/none'],
  };
  const zip = unzipSync(new Uint8Array(await (await folderZip(chunkApi(chunks), folder)).arrayBuffer()));
  const dec = new TextDecoder();
  assert.deepEqual(Object.keys(zip).sort(), ['a.txt', 'sub/', 'sub/b.txt', 'sub/empty.txt', 'sub/none/']);
  assert.equal(dec.decode(zip['a.txt']), 'first half, second half');
  assert.equal(dec.decode(zip['sub/b.txt']), 'other');

  const hostile = { ...folder, files: [{ path: '../evil', size: 5, start: 2, count: 1 }] };
  await assert.rejects(folderZip(chunkApi(chunks), hostile), /unsafe path/);
  const outOfRange = { ...folder, files: [{ path: 'x', size: 5, start: 2, count: 2 }] };
  await assert.rejects(folderZip(chunkApi(chunks), outOfRange), /chunks it does not have/);
});
