// Figures of the web client in headless Chromium against a real
// quenbrook-cloud and quenbrook-core (Release builds):
//  1. from the core's approval to the listed library of CLIPS text clips,
//     and the page's JavaScript heap afterwards;
//  2. one search over those clips (typing to the redrawn list);
//  3. saving a 100 MiB file (25 chunks downloaded, checked, decrypted and
//     joined in the page) against curl fetching the same chunks.
// Usage: node web_bench.mjs CLOUD CORE WEB_DIR [CLIPS]
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { connectCore, downloaded, Harness, signInAndAskToPair } from '../../web/e2e/support.mjs';

const [cloudProgram, coreProgram, webDir, clipsArg] = process.argv.slice(2);
const CLIPS = Number(clipsArg ?? 10000);
const FILE_BYTES = 100 * 1024 * 1024;
const EMAIL = 'bench@example.org';
const PASSPHRASE = 'web bench passphrase';

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'web-bench-'));
const downloads = path.join(dir, 'downloads');
fs.mkdirSync(downloads);
const harness = new Harness(dir);
const ms = (t) => `${t.toFixed(0)} ms`;

try {
  const url = await harness.startCloud(cloudProgram, webDir);
  const core = harness.startCore(coreProgram, 'vault');
  await connectCore(core, url, EMAIL, PASSPHRASE);
  for (let i = 0; i < CLIPS; i++) {
    await core.ok({ action: 'addText', text: `clip number ${i} of the bench, with some words to search ${i % 97}` });
  }
  await core.ok({ action: 'sync' });

  const browser = await harness.launchBrowser();
  const page = await browser.newPage();
  let token = '';
  page.on('response', async (r) => {
    if (r.url().endsWith('/auth/verify') && r.ok()) token = (await r.json()).token;
  });
  const { code, fingerprint } = await signInAndAskToPair(page, url, EMAIL);
  await core.ok({ action: 'approvePairing', code, passphrase: PASSPHRASE, text: fingerprint });
  const approved = performance.now();
  await page.waitForSelector('body[data-state=library]', { timeout: 600000 });
  const listed = performance.now() - approved;
  const summary = await page.$eval('#summary', (e) => e.textContent);
  await page.evaluate(() => globalThis.gc?.());
  const { JSHeapUsedSize } = await page.metrics();
  console.log(`approval to listed library (${summary}): ${ms(listed)}; JS heap after: ${(JSHeapUsedSize / 1048576).toFixed(1)} MiB`);

  const search = await page.evaluate(() => {
    const input = document.querySelector('#search');
    const runs = [];
    for (const q of ['of the bench', 'number 4242', 'search 13', 'nothing like this']) {
      input.value = q;
      const start = performance.now();
      input.dispatchEvent(new Event('input'));
      runs.push(performance.now() - start);
    }
    input.value = '';
    input.dispatchEvent(new Event('input'));
    return runs;
  });
  console.log(`search over ${CLIPS} clips, list redrawn: ${search.map(ms).join(', ')}`);

  // 100 MiB in 25 chunks.
  const big = Buffer.alloc(FILE_BYTES);
  for (let i = 0; i < FILE_BYTES; i += 4096) big.writeUInt32LE(i, i);
  fs.writeFileSync(path.join(dir, 'big.bin'), big);
  const file = await core.ok({ action: 'importFile', path: path.join(dir, 'big.bin') });
  // One sync request has a deadline of its own; an upload cut by it goes on
  // from where it stopped in the next.
  for (let tries = 1; !(await core.ask({ action: 'sync' })).ok; tries++) {
    if (tries === 10) throw new Error('the file did not reach the service');
  }
  await page.click('#refresh');
  await page.waitForFunction((n) => document.querySelector('#summary')?.textContent === `${n} clips`, {}, CLIPS + 1);
  const cdp = await page.createCDPSession();
  await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
  await page.evaluate(() => document.querySelector('#clip-list li.clip').click());
  await page.waitForSelector('#save');
  const saveStart = performance.now();
  await page.click('#save');
  const saved = await downloaded(downloads, 'big.bin', 600000);
  const pageMillis = performance.now() - saveStart;
  if (!saved.equals(big)) throw new Error('saved file differs');

  const ids = file.parts.map((p) => p.id);
  const curlStart = performance.now();
  const curl = spawnSync('curl', ['-sf', '-H', `Authorization: Bearer ${token}`,
    ...ids.flatMap((id) => ['-o', '/dev/null', `${url}/assets/${id}`])]);
  const curlMillis = performance.now() - curlStart;
  if (curl.status !== 0) throw new Error(`curl failed: ${curl.stderr}`);
  console.log(`100 MiB file saved from the page: ${ms(pageMillis)}; curl fetching its ${ids.length} chunks: ${ms(curlMillis)}; ratio ${(pageMillis / curlMillis).toFixed(1)}`);
} finally {
  await harness.stop();
  fs.rmSync(dir, { recursive: true, force: true });
}
