// Builds the page into OUT (default: dist/): the bundled script app.js,
// index.html and style.css. With --tests DIR, also bundles each
// test/*.test.ts into DIR for node's test runner (kept apart from the
// page, which the service serves as it is).
import { build } from 'esbuild';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);
const testsAt = args.indexOf('--tests');
const tests = testsAt >= 0 ? path.resolve(args.splice(testsAt, 2)[1] ?? 'tests') : null;
const out = path.resolve(args[0] ?? path.join(here, 'dist'));

fs.mkdirSync(out, { recursive: true });
// The page, and the worker that does its heavy cryptography beside it.
await build({
  entryPoints: { app: path.join(here, 'src/main.ts'), crypto_worker: path.join(here, 'src/crypto_worker.ts') },
  bundle: true,
  format: 'esm',
  target: 'es2022',
  minify: true,
  sourcemap: false,
  legalComments: 'none',
  outdir: out,
  logLevel: 'warning',
});
for (const name of fs.readdirSync(path.join(here, 'static'))) {
  fs.copyFileSync(path.join(here, 'static', name), path.join(out, name));
}
if (tests !== null) {
  const dir = path.join(here, 'test');
  await build({
    entryPoints: fs.readdirSync(dir).filter((f) => f.endsWith('.test.ts')).map((f) => path.join(dir, f)),
    bundle: true,
    platform: 'node',
    format: 'esm',
    target: 'node20',
    outdir: tests,
    outExtension: { '.js': '.mjs' },
    banner: { js: "import { createRequire as qbCreateRequire } from 'node:module'; const require = qbCreateRequire(import.meta.url);" },
    logLevel: 'warning',
  });
}
