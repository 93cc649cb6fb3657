// The page's figures, beside the native build's (make bench-web): how soon the
// page is ready from disk, the WebAssembly's size, and conversions in the page
// against the same conversion through convert() in a native process.
//   node web/bench.mjs <web build> <native build> [work folder]
// Not a test: it prints the figures and the limits they are held to.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { cpus, tmpdir, loadavg } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { gzipSync } from 'node:zlib';
import { chromium } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
const webBuild = resolve(process.argv[2] || join(here, '..', 'build-web'));
const nativeBuild = resolve(process.argv[3] || join(here, '..', 'build'));
const work = mkdtempSync(join(tmpdir(), 'zota-bench-web-'));

function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const dir of (process.env.PATH || '').split(':'))
    for (const name of ['chromium', 'chromium-browser'])
      if (dir && existsSync(join(dir, name))) return join(dir, name);
  throw new Error('no chromium on PATH (Debian: apt-get install chromium)');
}

function findFixtures() {
  if (process.env.ZOTA_FIXTURES) return process.env.ZOTA_FIXTURES;
  for (let dir = resolve(here, '..'); dir !== dirname(dir); dir = dirname(dir)) {
    const candidate = join(dirname(dir), 'shared', 'fixtures');
    if (existsSync(join(candidate, 'MANIFEST.md'))) return candidate;
  }
  return null;
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const best = (values) => Math.min(...values);
const ms = (v) => v.toFixed(v < 10 ? 2 : 1) + ' ms';

// convert() in a native process on one input, `runs` times: best and median ms.
function native(type, threads, runs, file) {
  const out = execFileSync(join(nativeBuild, 'convert_in_memory'), [String(type), String(threads), String(runs), file],
    { encoding: 'utf8' });
  const [bestUs, medianUs, size] = out.trim().split(' ').map(Number);
  return { best: bestUs / 1000, median: medianUs / 1000, size };
}

const browser = await chromium.launch({
  executablePath: findChromium(),
  args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'],
});

async function open() {
  const context = await browser.newContext({ locale: 'en-US' });
  const page = await context.newPage();
  await page.goto(pathToFileURL(join(webBuild, 'zota.html')).href);
  await page.waitForSelector('html[data-ready=true]', { timeout: 60000 });
  // From the start of navigation to the module ready in its worker.
  const ready = await page.evaluate(() => performance.getEntriesByName('zota-ready')[0].startTime);
  return { context, page, ready };
}

// The page's conversions of one file, `runs` times: from the click to the
// report and the download offered (the round trip through the worker, the image
// copied out and made a Blob), and the module's own time in the worker. The
// clicks are made inside the page: a harness polling the page between them
// would hold its main thread up and be timed with it.
async function inPage(page, file, typeName, runs) {
  await page.setInputFiles('#files', [file]);
  const name = file.split('/').pop();
  await page.locator(`article[data-file="${name}"]`).first().waitFor({ timeout: 300000 });
  const type = await page.$eval('#type', (select, wanted) =>
    [...select.options].find((o) => o.textContent.startsWith(wanted + ':')).value, typeName);
  await page.selectOption('#type', type);
  const entries = await page.evaluate(async ({ name, runs }) => {
    performance.clearMeasures('zota-convert');
    const article = document.querySelector(`article[data-file="${name}"]`);
    const button = article.querySelector('button.convert');
    for (let k = 0; k < runs; ++k) {
      await new Promise((resolve) => {
        const watch = new MutationObserver(() => {
          if (button.disabled) return;
          watch.disconnect();
          resolve();
        });
        watch.observe(button, { attributes: true });
        button.click();
      });
    }
    return performance.getEntriesByName('zota-convert').map((e) => ({ total: e.duration, module: e.detail.module }));
  }, { name, runs });
  if (entries.length !== runs) throw new Error(`${name} as ${typeName}: ${entries.length} of ${runs} conversions done`);
  return { best: best(entries.map((e) => e.total)), median: median(entries.map((e) => e.total)),
    module: median(entries.map((e) => e.module)), moduleBest: best(entries.map((e) => e.module)) };
}

const lines = [];
const say = (line) => { console.log(line); lines.push(line); };
say(`bench-web: ${cpus().length} cores, load ${loadavg().map((l) => l.toFixed(1)).join(' ')}`);

// Ready from disk: fresh contexts, file://.
const readies = [];
for (let k = 0; k < 7; ++k) {
  const { context, ready } = await open();
  readies.push(ready);
  await context.close();
}
say(`page ready from file:// (navigation to the module ready in its worker): best ${ms(best(readies))}, ` +
  `median ${ms(median(readies))}; limit 300 ms: ${median(readies) <= 300 ? 'within' : 'OVER'}`);

const wasm = readFileSync(join(webBuild, 'zota.wasm'));
const gz = gzipSync(wasm, { level: 9 }).length;
say(`zota.wasm ${wasm.length} bytes, ${gz} gzipped (-9); zota.html ${readFileSync(join(webBuild, 'zota.html')).length} bytes; ` +
  `limit 1 MiB gzipped: ${gz <= 1 << 20 ? 'within' : 'OVER'}`);

// A 1.44 MB disk (no two sectors alike), raw -> D88.
execFileSync(join(nativeBuild, 'make_sample'), [join(work, 'sample.hdm')]);
execFileSync(join(nativeBuild, 'make_bench_disks'), [join(work, 'sample.hdm'), work]);
const { context, page } = await open();
const disk = join(work, 'hd14.hdm');
// The module's part is what the conversion costs in the page; the round trip
// adds the two hops between threads and the Blob, a few milliseconds whatever
// the disk.
for (const [typeName, typeNumber] of [['d88', 1], ['imd', 9], ['hfe', 8]]) {
  const p = await inPage(page, disk, typeName, 25);
  const n = native(typeNumber, 1, 25, disk);
  say(`1.44 MB raw -> ${typeName}: in the page's module ${ms(p.module)} (best ${ms(p.moduleBest)}), native in-process ` +
    `${ms(n.median)} (best ${ms(n.best)}): ${(p.module / n.median).toFixed(2)}x, limit 3x: ` +
    `${p.module <= 3 * n.median ? 'within' : 'OVER'}; click to download offered ${ms(p.median)} (best ${ms(p.best)})`);
}

const fixtures = findFixtures();
const scpSource = fixtures && join(fixtures, 'flux', 'fat1440_gw.scp.gz');
if (scpSource && existsSync(scpSource)) {
  const scp = join(work, 'fat1440.scp');
  writeFileSync(scp, execFileSync('gunzip', ['-c', scpSource], { maxBuffer: 1 << 30 }));
  const p = await inPage(page, scp, 'd88', 5);
  const one = native(1, 1, 5, scp);
  const all = native(1, cpus().length, 5, scp);
  say(`${(readFileSync(scp).length / 1e6).toFixed(0)} MB SCP -> d88: in the page's module ${ms(p.module)}, click to ` +
    `download offered ${ms(p.median)}; native in-process on one thread ${ms(one.median)}: ` +
    `${(p.median / one.median).toFixed(2)}x, on ${cpus().length} threads ${ms(all.median)}: ` +
    `${(p.median / all.median).toFixed(2)}x; limit 4x (against one thread, as the module has): ` +
    `${p.median <= 4 * one.median ? 'within' : 'OVER'}`);
} else {
  say('SCP: skipped, no ../shared/fixtures/flux/fat1440_gw.scp.gz beside the repository');
}
await context.close();
await browser.close();
rmSync(work, { recursive: true, force: true });
