// The web client in headless Chromium against a real quenbrook-cloud
// (development mode, loopback) and a real quenbrook-core driven by request
// lines: sign-in, pairing approved on the core, the library listed,
// searched, an image shown from its chunks, a file and a folder saved, a
// deletion followed, hostile content kept inert, forged packets refused and
// counted, and the grant withdrawn. Every request the page makes goes to
// the service's own origin. Screenshots are kept in ARTEFACTS.
// Usage: node browser_test.mjs CLOUD CORE WEB_DIR ARTEFACTS
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { unzipSync } from 'fflate';

import { connectCore, downloaded, Harness, signInAndAskToPair } from './support.mjs';

const [cloudProgram, coreProgram, webDir, artefacts] = process.argv.slice(2);
const here = path.dirname(fileURLToPath(import.meta.url));
const EMAIL = 'browser@example.org';
const PASSPHRASE = 'browser end to end passphrase';
// A 3 by 2 PNG of opaque pixels, row by row.
const PNG = 'iVBORw0KGgoAAAANSUhEUgAAAAMAAAACCAYAAACddGYaAAAAGUlEQVR4nGP4z8DwHwwZ/v8HIy4Ruf8gAACiCQ4vzYL5iAAAAABJRU5ErkJggg==';
const PIXELS = [255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 0, 255, 10, 20, 30, 255, 255, 255, 255, 255];
const HOSTILE_TEXT = '<script>alert("text")</script><img src=x onerror=alert("img")> <a href="javascript:alert(1)">go</a>';
const HOSTILE_HTML = '<b onmouseover=alert(2)>bold</b><script>alert(3)</script><a href="javascript:alert(4)">link</a>';
const HOSTILE_FILE = '<img src=x onerror=alert(5)>.txt';

function pattern(n, seed) {
  const out = Buffer.alloc(n);
  let x = seed;
  for (let i = 0; i < n; i++) {
    x = (x * 1103515245 + 12345) >>> 0;
    out[i] = x >>> 24;
  }
  return out;
}

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'web-e2e-'));
const downloads = path.join(dir, 'downloads');
fs.mkdirSync(downloads);
fs.mkdirSync(artefacts, { recursive: true });
const harness = new Harness(dir);

// The titles the page lists, in order.
const titles = (page) => page.$$eval('#clip-list li.clip .title', (items) => items.map((e) => e.textContent));
const rowOf = (page, title) =>
  page.evaluateHandle((t) => [...document.querySelectorAll('#clip-list li.clip')].find((li) => li.querySelector('.title').textContent === t), title);

try {
  const url = await harness.startCloud(cloudProgram, webDir);
  const origin = new URL(url).origin;
  const core = harness.startCore(coreProgram, 'vault');
  await connectCore(core, url, EMAIL, PASSPHRASE);

  // Five clips: a text, a link, a PNG, a 6 MiB file (two chunks), a folder.
  const big = pattern(6 * 1024 * 1024, 7);
  fs.writeFileSync(path.join(dir, 'big.bin'), big);
  const folder = path.join(dir, 'Project');
  fs.mkdirSync(path.join(folder, 'docs', 'empty'), { recursive: true });
  fs.writeFileSync(path.join(folder, 'readme.txt'), 'read me first');
  fs.writeFileSync(path.join(folder, 'docs', 'plan.txt'), 'the plan');
  // Apart in time, so that the newest-first order is the order of adding.
  const add = async (request) => {
    await new Promise((r) => setTimeout(r, 5));
    return core.ok(request);
  };
  const text = await add({ action: 'addText', text: 'Meeting notes for Friday\nsecond line' });
  await add({ action: 'addText', text: 'https://example.org/docs' });
  await add({ action: 'importBytes', base64: PNG, name: 'pixels.png' });
  await add({ action: 'importFile', path: path.join(dir, 'big.bin') });
  await add({ action: 'importFolder', path: folder });
  await core.ok({ action: 'sync' });

  const browser = await harness.launchBrowser();
  const page = await browser.newPage();
  await page.setViewport({ width: 1200, height: 900 });
  const requests = [];
  const dialogs = [];
  const consoleErrors = [];
  page.on('request', (r) => requests.push(r.url()));
  page.on('dialog', async (d) => {
    dialogs.push(d.message());
    await d.dismiss();
  });
  page.on('console', (m) => {
    if (m.type() === 'error') consoleErrors.push(m.text());
  });
  page.on('pageerror', (e) => consoleErrors.push(String(e)));
  const cdp = await page.createCDPSession();
  await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });

  // Sign-in and pairing: the core approves the code and fingerprint the
  // page shows.
  const { code, fingerprint } = await signInAndAskToPair(page, url, EMAIL);
  assert.match(code, /^[A-HJ-NP-Z2-9]{12}$/);
  assert.match(fingerprint, /^[0-9A-F]{16}$/);
  await page.screenshot({ path: path.join(artefacts, 'pairing.png') });
  const seen = await core.ok({ action: 'inspectPairing', code });
  assert.equal(seen.fingerprint, fingerprint);
  assert.equal(seen.kind, 'web');
  const approved = await core.ok({ action: 'approvePairing', code, passphrase: PASSPHRASE, text: fingerprint });
  assert.equal(approved.approved, true);

  await page.waitForSelector('body[data-state=library]', { timeout: 60000 });
  assert.deepEqual(await titles(page), ['Project', 'big.bin', 'pixels.png', 'https://example.org/docs', 'Meeting notes for Friday']);
  const kinds = await page.$$eval('#clip-list li.clip .kind', (items) => items.map((e) => e.textContent));
  assert.deepEqual(kinds, ['folder', 'file', 'image', 'link', 'text']);
  const devices = await page.$$eval('#clip-list li.clip .device', (items) => items.map((e) => e.textContent));
  assert.ok(devices.every((d) => d !== '' && d !== 'unknown device'), devices.join());
  await page.screenshot({ path: path.join(artefacts, 'library.png') });

  // Search narrows the list, as the core's search does.
  await page.type('#search', 'MEETING');
  assert.deepEqual(await titles(page), ['Meeting notes for Friday']);
  await page.$eval('#search', (e) => {
    e.value = '';
    e.dispatchEvent(new Event('input'));
  });
  await page.select('#kind', 'image');
  assert.deepEqual(await titles(page), ['pixels.png']);

  // The image is drawn from its chunks: the same pixels in a canvas.
  await (await rowOf(page, 'pixels.png')).click();
  await page.waitForSelector('#detail-image');
  const pixels = await page.$eval('#detail-image', async (img) => {
    await img.decode();
    const canvas = document.createElement('canvas');
    canvas.width = img.naturalWidth;
    canvas.height = img.naturalHeight;
    const ctx = canvas.getContext('2d');
    ctx.drawImage(img, 0, 0);
    return [...ctx.getImageData(0, 0, canvas.width, canvas.height).data];
  });
  assert.deepEqual(pixels, PIXELS);
  await page.select('#kind', '');

  // The 6 MiB file is saved byte for byte; the folder as a ZIP.
  await (await rowOf(page, 'big.bin')).click();
  await page.waitForSelector('#save');
  await page.click('#save');
  assert.ok((await downloaded(downloads, 'big.bin')).equals(big), 'saved file differs');
  await (await rowOf(page, 'Project')).click();
  await page.waitForSelector('#save-zip');
  await page.click('#save-zip');
  const zip = unzipSync(new Uint8Array(await downloaded(downloads, 'Project.zip')));
  assert.deepEqual(Object.keys(zip).sort(), ['docs/', 'docs/empty/', 'docs/plan.txt', 'readme.txt']);
  assert.equal(Buffer.from(zip['docs/plan.txt']).toString(), 'the plan');
  assert.equal(Buffer.from(zip['readme.txt']).toString(), 'read me first');

  // A clip deleted on the core is gone once the page reads the log again;
  // hostile content arrives the same way.
  await core.ok({ action: 'delete', clipId: text.id });
  await add({ action: 'addText', text: HOSTILE_TEXT, html: HOSTILE_HTML });
  await add({ action: 'importBytes', base64: Buffer.from('inert').toString('base64'), name: HOSTILE_FILE });
  await core.ok({ action: 'sync' });
  // Two packets no device could post: one with a changed cipher byte, one
  // from a device without a certificate of the vault's root key.
  const injected = spawnSync('/usr/bin/python3', [path.join(here, 'inject_packets.py'), path.join(dir, 'cloud', 'cloud.db')], {
    encoding: 'utf8',
  });
  assert.equal(injected.status, 0, injected.stderr);
  await page.click('#refresh');
  await page.waitForFunction(() => document.querySelector('#refused')?.dataset.count === '2', { timeout: 30000 });
  const after = await titles(page);
  assert.ok(!after.includes('Meeting notes for Friday'), 'deleted clip still listed');
  assert.deepEqual(after, [HOSTILE_FILE, HOSTILE_TEXT, 'Project', 'big.bin', 'pixels.png', 'https://example.org/docs']);
  await (await rowOf(page, HOSTILE_TEXT)).click();
  await page.waitForSelector('#detail-text');
  assert.equal(await page.$eval('#detail-text', (e) => e.textContent), HOSTILE_TEXT);
  await page.hover('#detail-text');
  await (await rowOf(page, HOSTILE_FILE)).click();
  await page.waitForSelector('#save');
  const planted = await page.$$eval('#view script, #view img:not(#detail-image), #view a[href], #view [onerror], #view [onmouseover]', (e) => e.length);
  assert.equal(planted, 0, 'hostile markup became elements');
  assert.match(await page.$eval('#refused', (e) => e.textContent), /^2 /);
  await page.screenshot({ path: path.join(artefacts, 'hostile.png'), fullPage: true });
  assert.deepEqual(dialogs, [], 'a dialog opened');
  assert.deepEqual(consoleErrors, [], 'the page reported errors');

  // Withdrawing the grant on the core ends the page's access.
  const grants = await core.ok({ action: 'pairingGrants' });
  const grant = grants.requests.find((r) => r.kind === 'web' && r.status === 'approved');
  assert.ok(grant, JSON.stringify(grants));
  await core.ok({ action: 'cancelGrant', deviceId: grant.id });
  const [refused] = await Promise.all([
    page.waitForResponse((r) => r.url().includes('/devices')),
    page.click('#refresh'),
  ]);
  assert.equal(refused.status(), 403);
  await page.waitForSelector('#access-ended:not([hidden])');
  assert.match(await page.$eval('#access-ended', (e) => e.textContent), /withdrawn.*403/);
  await page.screenshot({ path: path.join(artefacts, 'withdrawn.png') });

  const foreign = requests.filter((r) => !r.startsWith(`${origin}/`) && !r.startsWith(`blob:${origin}/`));
  assert.deepEqual(foreign, [], 'requests to another origin');
  console.log('web client passed the browser checks');
} finally {
  await harness.stop();
  fs.rmSync(dir, { recursive: true, force: true });
}
