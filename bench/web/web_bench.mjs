// Figures of the web client in headless Chromium against a real
// quenbrook-cloud and quenbrook-core (Release builds):
//  1. from the core's approval to the listed library of CLIPS text clips,
//     and the page's JavaScript heap afterwards;
//  2. one search over those clips (typing to the redrawn list);
//  3. saving a 100 MiB file (25 chunks downloaded, checked, decrypted and
//     joined in the page) against curl fetching the same chunks.
// The library is made once; each of ROUNDS rounds signs a fresh page in,
// pairs it and measures all three. Every figure is printed per round and
// as the median, with the load average of the machine (the figures are
// taken on shared machines).
// Usage: node web_bench.mjs CLOUD CORE WEB_DIR [CLIPS] [ROUNDS]
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { connectCore, downloaded, Harness, signInAndAskToPair } from '../../web/e2e/support.mjs';

const [cloudProgram, coreProgram, webDir, clipsArg, roundsArg] = process.argv.slice(2);
const CLIPS = Number(clipsArg ?? 10000);
const ROUNDS = Number(roundsArg ?? 3);
const FILE_BYTES = 100 * 1024 * 1024;
const EMAIL = 'bench@example.org';
const PASSPHRASE = 'web bench passphrase';
const QUERIES = ['of the bench', 'number 4242', 'search 13', 'nothing like this'];

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'web-bench-'));
const harness = new Harness(dir);
const ms = (t) => `${t.toFixed(0)} ms`;
const load = () => os.loadavg().map((l) => l.toFixed(1)).join(' ');
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// The processor seconds a process and all its descendants used so far
// (from /proc: user and system time, in clock ticks of 1/100 s). On a
// loaded machine the wall time stretches; the browser's work does not.
function cpuSeconds(rootPid) {
  const stats = [];
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const text = fs.readFileSync(`/proc/${name}/stat`, 'utf8');
      const fields = text.slice(text.lastIndexOf(')') + 2).split(' ');
      stats.push({ pid: Number(name), ppid: Number(fields[1]), ticks: Number(fields[11]) + Number(fields[12]) });
    } catch {
      // The process ended while the table was read.
    }
  }
  const tree = new Set([rootPid]);
  for (let grown = true; grown; ) {
    grown = false;
    for (const s of stats) {
      if (!tree.has(s.pid) && tree.has(s.ppid)) {
        tree.add(s.pid);
        grown = true;
      }
    }
  }
  return stats.filter((s) => tree.has(s.pid)).reduce((sum, s) => sum + s.ticks, 0) / 100;
}

// Signs a fresh page in, has the core approve it and measures the page.
async function round(browser, url, core, file, big, n) {
  const page = await browser.newPage();
  let token = '';
  page.on('response', async (r) => {
    if (r.url().endsWith('/auth/verify') && r.ok()) token = (await r.json()).token;
  });
  const { code, fingerprint } = await signInAndAskToPair(page, url, EMAIL);
  const loadBefore = load();
  const browserPid = browser.process().pid;
  const cpuBefore = cpuSeconds(browserPid);
  await core.ok({ action: 'approvePairing', code, passphrase: PASSPHRASE, text: fingerprint });
  const approved = performance.now();
  await page.waitForSelector('body[data-state=library]', { timeout: 600000 });
  const listed = performance.now() - approved;
  const listedCpu = cpuSeconds(browserPid) - cpuBefore;
  const summary = await page.$eval('#summary', (e) => e.textContent);
  if (summary !== `${CLIPS + 1} clips`) throw new Error(`the page lists ${summary}`);
  const cdp = await page.createCDPSession();
  await cdp.send('HeapProfiler.collectGarbage');
  const heap = (await page.metrics()).JSHeapUsedSize / 1048576;

  const search = await page.evaluate((queries) => {
    const input = document.querySelector('#search');
    const runs = [];
    for (const q of queries) {
      input.value = q;
      const start = performance.now();
      input.dispatchEvent(new Event('input'));
      runs.push(performance.now() - start);
    }
    input.value = '';
    input.dispatchEvent(new Event('input'));
    return runs;
  }, QUERIES);

  const downloads = path.join(dir, `downloads-${n}`);
  fs.mkdirSync(downloads);
  await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
  await page.evaluate(() => document.querySelector('#clip-list li.clip').click());
  await page.waitForSelector('#save');
  const saveStart = performance.now();
  await page.click('#save');
  const saved = await downloaded(downloads, 'big.bin', 600000);
  const pageMillis = performance.now() - saveStart;
  if (!saved.equals(big)) throw new Error('saved file differs');
  fs.rmSync(downloads, { recursive: true, force: true });

  const ids = file.parts.map((p) => p.id);
  const curlStart = performance.now();
  const curl = spawnSync('curl', ['-sf', '-H', `Authorization: Bearer ${token}`,
    ...ids.flatMap((id) => ['-o', '/dev/null', `${url}/assets/${id}`])]);
  const curlMillis = performance.now() - curlStart;
  if (curl.status !== 0) throw new Error(`curl failed (${curl.status}): ${curl.stderr}`);
  await page.close();
  const r = { listed, listedCpu, heap, search, pageMillis, curlMillis, ratio: pageMillis / curlMillis };
  console.log(`round ${n} (load ${loadBefore}): approval to listed library (${summary}) ${ms(listed)} ` +
    `(browser processor time ${listedCpu.toFixed(1)} s), ` +
    `JS heap ${heap.toFixed(1)} MiB; search ${search.map(ms).join(', ')}; ` +
    `100 MiB saved ${ms(pageMillis)}, curl ${ms(curlMillis)} (${ids.length} chunks), ratio ${r.ratio.toFixed(1)}`);
  return r;
}

try {
  const url = await harness.startCloud(cloudProgram, webDir);
  const core = harness.startCore(coreProgram, 'vault');
  await connectCore(core, url, EMAIL, PASSPHRASE);
  for (let i = 0; i < CLIPS; i++) {
    await core.ok({ action: 'addText', text: `clip number ${i} of the bench, with some words to search ${i % 97}` });
  }
  // The file last: the newest clip, first in the list, is the one saved.
  const big = Buffer.alloc(FILE_BYTES);
  for (let i = 0; i < FILE_BYTES; i += 4096) big.writeUInt32LE(i, i);
  fs.writeFileSync(path.join(dir, 'big.bin'), big);
  const file = await core.ok({ action: 'importFile', path: path.join(dir, 'big.bin') });
  // One sync request has a deadline of its own; an upload cut by it goes on
  // from where it stopped in the next.
  for (let tries = 1; !(await core.ask({ action: 'sync' })).ok; tries++) {
    if (tries === 10) throw new Error('the library did not reach the service');
  }
  console.log(`library of ${CLIPS} text clips and a 100 MiB file synced; load ${load()}`);

  const browser = await harness.launchBrowser();
  const rounds = [];
  for (let n = 1; n <= ROUNDS; n++) rounds.push(await round(browser, url, core, file, big, n));
  const pick = (f) => median(rounds.map(f));
  console.log(`median of ${ROUNDS} (load now ${load()}): approval to listed library ${ms(pick((r) => r.listed))} ` +
    `(browser processor time ${pick((r) => r.listedCpu).toFixed(1)} s), ` +
    `JS heap ${pick((r) => r.heap).toFixed(1)} MiB; search ` +
    `${QUERIES.map((_, i) => ms(pick((r) => r.search[i]))).join(', ')}; ` +
    `100 MiB saved ${ms(pick((r) => r.pageMillis))}, curl ${ms(pick((r) => r.curlMillis))}, ratio ${pick((r) => r.ratio).toFixed(1)}`);
} finally {
  await harness.stop();
  fs.rmSync(dir, { recursive: true, force: true });
}
