// What the browser tests share: the cloud service and a core as child
// processes on loopback, and headless Chromium driven by puppeteer-core.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';

import puppeteer from 'puppeteer-core';

export const CHROMIUM = process.env.QB_CHROMIUM ?? '/usr/bin/chromium';

// Starts everything a test needs and stops it again in `stop`.
export class Harness {
  constructor(dir) {
    this.dir = dir;
    this.children = [];
  }

  // The service on a free loopback port, serving `webDir`; resolves with
  // its URL.
  startCloud(program, webDir, extra = []) {
    const cloud = spawn(program, ['--listen', '127.0.0.1:0', '--data-dir', path.join(this.dir, 'cloud'), '--dev',
      '--web-dir', webDir, ...extra], { stdio: ['ignore', 'pipe', 'inherit'] });
    this.children.push(cloud);
    return new Promise((resolve, reject) => {
      readline.createInterface({ input: cloud.stdout }).once('line', (line) => {
        const match = /^listening on (.+)$/.exec(line);
        if (match) resolve(match[1]); else reject(new Error(`cloud said: ${line}`));
      });
      cloud.once('exit', (code) => reject(new Error(`cloud exited with ${code}`)));
    });
  }

  // A core with its request protocol: `ask(object)` writes one request
  // line and resolves with the decoded response line.
  startCore(program, name) {
    const core = spawn(program, ['--vault-dir', path.join(this.dir, name)], { stdio: ['pipe', 'pipe', 'inherit'] });
    this.children.push(core);
    const waiting = [];
    readline.createInterface({ input: core.stdout }).on('line', (line) => waiting.shift()(JSON.parse(line)));
    return {
      ask(object) {
        return new Promise((resolve) => {
          waiting.push(resolve);
          core.stdin.write(`${JSON.stringify(object)}\n`);
        });
      },
      // The data of a successful answer; fails the test otherwise.
      async ok(object) {
        const answer = await this.ask(object);
        assert.equal(answer.ok, true, `${object.action}: ${answer.error}`);
        return answer.data;
      },
    };
  }

  async launchBrowser() {
    this.browser = await puppeteer.launch({
      executablePath: CHROMIUM,
      headless: true,
      // The tests run as root in a container, where Chromium's sandbox
      // cannot start; the page under test never needs it.
      args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-dev-shm-usage'],
    });
    return this.browser;
  }

  async stop() {
    if (this.browser) await this.browser.close().catch(() => {});
    for (const child of this.children) if (child.exitCode === null) child.kill('SIGTERM');
    await Promise.all(this.children.map((c) => (c.exitCode === null ? new Promise((r) => c.once('exit', r)) : null)));
  }
}

// Signs a core up to the account with a development code and connects it,
// creating the cloud vault.
export async function connectCore(core, url, email, passphrase) {
  const sent = await core.ok({ action: 'requestCode', endpoint: url, email });
  return core.ok({ action: 'connect', endpoint: url, email, code: sent.devCode, passphrase, recovery: false });
}

// Signs the page in by e-mail code and waits for the pairing code; the
// code and fingerprint the page shows.
export async function signInAndAskToPair(page, url, email) {
  await page.goto(`${url}/web/`);
  await page.waitForSelector('#email');
  await page.type('#email', email);
  const [started] = await Promise.all([
    page.waitForResponse((r) => r.url().endsWith('/auth/start')),
    page.click('#send-code'),
  ]);
  const { devCode } = await started.json();
  await page.type('#code', devCode);
  await page.click('#verify');
  await page.waitForSelector('#pairing-code');
  const code = await page.$eval('#pairing-code', (e) => e.textContent);
  const fingerprint = await page.$eval('#pairing-fingerprint', (e) => e.textContent);
  return { code, fingerprint };
}

// Waits until a file named `name` is complete in `dir`; its bytes.
export async function downloaded(dir, name, timeoutMillis = 60000) {
  const file = path.join(dir, name);
  for (const end = Date.now() + timeoutMillis; Date.now() < end; ) {
    if (fs.existsSync(file) && !fs.existsSync(`${file}.crdownload`)) return fs.readFileSync(file);
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`no download ${name}`);
}
