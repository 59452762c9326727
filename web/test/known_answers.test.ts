// The page's cryptography, log checks and merge against answers the native
// code produced (web/testdata/known_answers.json, checked again on the
// native side by sync_test).
import assert from 'node:assert/strict';
import { createPrivateKey } from 'node:crypto';
import { before, describe, test } from 'node:test';

import { openParts } from '../src/attachments';
import { toBase64 } from '../src/bytes';
import { kInvalidKey, openBox, openBytes, ready, sha256Hex, verifyStatement } from '../src/crypto';
import { trustedDevices } from '../src/devices';
import { canonical } from '../src/json';
import { Library } from '../src/library';
import { deviceLabelID } from '../src/log_reader';
import { checkRows } from '../src/packets';
import { SignatureChecker, type SignatureCheck } from '../src/signatures';
import { checkMaterial, fingerprint, kMaterialMismatch, openPair } from '../src/pairing';
import { b64, chunkApi, knownAnswers } from './support';

const answers = knownAnswers();
before(ready);

test('canonical JSON is the native text byte for byte', () => {
  for (const c of answers.canonical) assert.equal(canonical(JSON.parse(c.input)), c.canonical, c.input);
});

describe('boxes', () => {
  test('open to the native plaintext, and only under their own context and key', () => {
    for (const c of answers.boxes) {
      assert.equal(toBase64(openBox(c.box, c.key, c.context)), c.plain);
      assert.throws(() => openBox(c.box, c.key, `${c.context}x`));
      assert.throws(() => openBox(c.box, toBase64(new Uint8Array(32)), c.context));
    }
  });
  test('refuse keys and nonces of the wrong shape before decrypting', () => {
    const box = answers.boxes[0].box;
    const key: string = answers.boxes[0].key;
    for (const [k, b] of [
      [key.slice(0, 43), box],
      [toBase64(new Uint8Array(31)), box],
      [toBase64(new Uint8Array(33)), box],
      [key, { ...box, nonce: toBase64(new Uint8Array(23)) }],
    ]) {
      assert.throws(() => openBox(b, k, answers.boxes[0].context), { message: kInvalidKey });
    }
  });
});

describe('statements verify exactly where the native side says they do', () => {
  test('with libsodium', () => {
    for (const c of answers.statements) assert.equal(verifyStatement(c.publicKey, c.signature, c.fields), c.valid);
    const c = answers.statements[0];
    assert.equal(verifyStatement(c.publicKey.slice(0, 40), c.signature, c.fields), false);
    assert.equal(verifyStatement(c.publicKey, 'AAAA', c.fields), false);
  });

  for (const webCrypto of [true, false]) {
    test(`with the log's checker on ${webCrypto ? 'WebCrypto' : 'libsodium'}`, async () => {
      const checker = await SignatureChecker.create(webCrypto);
      assert.equal(checker.usesWebCrypto, webCrypto);
      const checks = answers.statements.map((c: any) => ({ publicKey: c.publicKey, signature: c.signature, text: canonical(c.fields) }));
      assert.deepEqual(await checker.checkAll(checks), answers.statements.map((c: any) => c.valid));
      const good = checks[0]!;
      const changed = b64(good.signature);
      changed[63]! ^= 1;
      const cases: [string, SignatureCheck][] = [
        ['a changed signature', { ...good, signature: toBase64(changed) }],
        ['a changed text', { ...good, text: `${good.text} ` }],
        ['a short key', { ...good, publicKey: good.publicKey.slice(0, 40) }],
        ['a key of 31 bytes', { ...good, publicKey: toBase64(b64(good.publicKey).subarray(0, 31)) }],
        ['a short signature', { ...good, signature: 'AAAA' }],
        ['a signature that is not base64', { ...good, signature: '*'.repeat(88) }],
      ];
      for (const [name, c] of cases) assert.equal(await checker.check(c), false, name);
    });
  }
});

describe('the operation log', () => {
  const log = answers.log;
  const check = { account: log.account, vaultId: log.vaultId, rootPublic: log.rootPublic, vaultKey: log.vaultKey };

  test('only devices certified by the root key are trusted; names are opened as text', () => {
    const { trusted, refused } = trustedDevices(log.devices, check);
    assert.deepEqual([...trusted.keys()], ['device-a']);
    assert.equal(refused, 1);
    assert.equal(trusted.get('device-a')!.name, 'Desk <img src=x onerror=alert(1)>');
    assert.equal(trustedDevices(log.devices, { ...check, account: 'another' }).trusted.size, 0);
  });

  for (const webCrypto of [true, false]) {
    test(`each row earns the refusal a native device gives it (signatures on ${webCrypto ? 'WebCrypto' : 'libsodium'})`, async () => {
      const checker = await SignatureChecker.create(webCrypto);
      const { trusted } = trustedDevices(log.devices, check);
      const context = { account: log.account, vaultId: log.vaultId, epoch: log.epoch, vaultKey: log.vaultKey, devices: trusted };
      const malformed = { ...log.rows[0].packet, sequence: '7' };
      const checked = await checkRows([...log.rows.map((r: any) => r.packet), malformed], context, checker);
      const refusals = checked.map((c) => (c.ok ? '' : c.refusal));
      assert.deepEqual(refusals, [...log.rows.map((r: any) => r.refusal), 'malformed']);
    });
  }

  test('a chunk is checked by length and digest before it is opened', async () => {
    const c = log.chunk;
    const sealed = b64(c.sealed);
    assert.equal(await sha256Hex(sealed), c.digest);
    assert.equal(toBase64(openBytes(sealed.subarray(24), sealed.subarray(0, 24), b64(c.fileKey), c.context)), c.plain);
    const part = { id: 'chunk-1', size: sealed.length, digest: c.digest, context: c.context };
    const tampered = new Uint8Array(sealed);
    tampered[30]! ^= 1;
    const cases: [string, Uint8Array, typeof part, RegExp | null][] = [
      ['as recorded', sealed, part, null],
      ['a changed byte', tampered, part, /integrity/],
      ['a shorter chunk', sealed.subarray(0, sealed.length - 1), part, /integrity/],
      ['a size below the smallest chunk', sealed, { ...part, size: 39 }, /size/],
      ['another context', sealed, { ...part, context: `${c.context}1` }, /./],
    ];
    for (const [name, bytes, p, failure] of cases) {
      const opened = openParts(chunkApi(new Map([['chunk-1', bytes]])), c.fileKey, [p]);
      if (failure === null) assert.equal(toBase64((await opened)[0]!), c.plain, name);
      else await assert.rejects(opened, failure, name);
    }
  });
});

test('the merge leaves the records, errors, groups and clock the native merge leaves', async () => {
  const merge = answers.merge;
  const library = new Library();
  const errors: string[] = [];
  for (const op of merge.operations) {
    const clip = op.clip;
    const labelId = clip?.type === 'deviceLabel' ? await deviceLabelID(String(clip.targetDevice)) : '';
    errors.push(library.apply(op, labelId) ?? '');
  }
  assert.deepEqual(errors, merge.errors);
  const records: Record<string, unknown> = {};
  for (const id of Object.keys(merge.records)) records[id] = library.get(id)?.record;
  assert.equal(canonical(records as never), canonical(merge.records));
  for (const id of ['a/b', 'no-author', 'negative', 'too-high', 'kind', 'no-flag']) assert.equal(library.get(id), undefined);
  assert.equal(library.clock, merge.clock);
  assert.deepEqual(library.groups, merge.groups);
});

describe('pairing', () => {
  const pair = answers.pair;
  const privateKey = async () => {
    const pkcs8 = createPrivateKey({ key: Buffer.from(pair.privateKeyPkcs1, 'base64'), format: 'der', type: 'pkcs1' }).export({
      format: 'der',
      type: 'pkcs8',
    });
    return crypto.subtle.importKey('pkcs8', pkcs8, { name: 'RSA-OAEP', hash: 'SHA-256' }, false, ['decrypt']);
  };

  test('a pair box sealed natively opens to the web material', async () => {
    assert.equal(await fingerprint(pair.publicKey), pair.fingerprint);
    const material = await openPair(await privateKey(), pair.id, pair.box);
    assert.deepEqual(material, {
      vaultId: pair.material.envelope.vaultId,
      rootPublic: pair.material.envelope.rootPublic,
      key: pair.material.key,
      epoch: pair.material.epoch,
    });
    await assert.rejects(openPair(await privateKey(), 'pair_other', pair.box));
    await assert.rejects(openPair(await privateKey(), pair.id, 'x'.repeat(65537)), /pair box/);
  });

  test('the material must name the account vault, its root key and its epoch', async () => {
    const material = await openPair(await privateKey(), pair.id, pair.box);
    const vault = { id: material.vaultId, root_key: material.rootPublic, epoch: material.epoch };
    checkMaterial(material, vault);
    for (const other of [{ ...vault, id: 'x' }, { ...vault, root_key: 'x' }, { ...vault, epoch: vault.epoch + 1 }]) {
      assert.throws(() => checkMaterial(material, other), { message: kMaterialMismatch });
    }
  });
});

