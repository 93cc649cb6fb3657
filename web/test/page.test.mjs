// The page in Debian's chromium: zota.html from file:// and the split build from
// a server on 127.0.0.1. Every input is converted to every output type, and each
// download must equal what the native program writes from the same input.
//   ZOTA_WEB_BUILD     the page's build folder (build-web)
//   ZOTA_NATIVE_BUILD  the native build folder (build): zota, make_sample, make_damaged_scp
//   ZOTA_FIXTURES      the peer fixtures (default: ../shared/fixtures beside the repository)
//   CHROMIUM           the browser (default: chromium on PATH)
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { createServer } from 'node:http';
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync, mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { chromium } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
const repo = resolve(here, '..', '..');
const webBuild = resolve(process.env.ZOTA_WEB_BUILD || join(repo, 'build-web'));
const nativeBuild = resolve(process.env.ZOTA_NATIVE_BUILD || join(repo, 'build'));
const zota = join(nativeBuild, 'zota');

function findFixtures() {
  if (process.env.ZOTA_FIXTURES) return process.env.ZOTA_FIXTURES;
  // The repository may be a worktree: ../shared beside it, or beside the main checkout.
  for (let dir = repo; dir !== dirname(dir); dir = dirname(dir)) {
    const candidate = join(dirname(dir), 'shared', 'fixtures');
    if (existsSync(join(candidate, 'MANIFEST.md'))) return candidate;
  }
  return null;
}

function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const dir of (process.env.PATH || '').split(':'))
    for (const name of ['chromium', 'chromium-browser'])
      if (dir && existsSync(join(dir, name))) return join(dir, name);
  return null;
}

const work = mkdtempSync(join(tmpdir(), 'zota-page-'));
const inputs = join(work, 'in');
mkdirSync(inputs);
const fixtures = findFixtures();

// An input: the files dropped together and the one the native program is given.
const groups = [];
const skipped = [];
function add(name, files, main, extra = {}) {
  groups.push({ name, files: files.map((f) => join(inputs, f)), main: join(inputs, main), ...extra });
}

function unpack(relative, name) {
  const source = fixtures && join(fixtures, relative);
  if (!source || !existsSync(source)) {
    skipped.push(`${relative}: ${fixtures ? 'not among the fixtures' : 'no ../shared/fixtures beside the repository'}`);
    return false;
  }
  if (relative.endsWith('.tar.gz')) execFileSync('tar', ['-xzf', source, '-C', inputs]);
  else writeFileSync(join(inputs, name), execFileSync('gunzip', ['-c', source], { maxBuffer: 1 << 30 }));
  return true;
}

function prepare() {
  execFileSync(join(nativeBuild, 'make_sample'), [join(inputs, 'sample.hdm')]);
  add('sample disk', ['sample.hdm'], 'sample.hdm', { drop: true });
  execFileSync(join(nativeBuild, 'make_damaged_scp'), [join(inputs, 'damaged.scp')]);
  add('damaged capture', ['damaged.scp'], 'damaged.scp', { damaged: true, tracks: 4 });
  if (unpack('flux/fat1440_gw.scp.gz', 'fat1440.scp')) add('SCP', ['fat1440.scp'], 'fat1440.scp', { tracks: 160 });
  if (unpack('flux/kf_fat1440_gw.tar.gz')) {
    const set = readdirSync(join(inputs, 'kf_fat1440_gw')).sort().map((f) => join('kf_fat1440_gw', f));
    add('KryoFlux set', set, set[0], { companions: set.slice(1).map((f) => basename(f)), tracks: 160 });
  }
  if (unpack('imd/fat1440_gw.imd.gz', 'fat1440.imd')) add('IMD', ['fat1440.imd'], 'fat1440.imd');
  if (unpack('td0/fat1440.td0.gz', 'fat1440.td0')) add('TD0', ['fat1440.td0'], 'fat1440.td0');
  if (unpack('hfe/fat1440_gw.hfe.gz', 'fat1440.hfe')) add('HFE', ['fat1440.hfe'], 'fat1440.hfe');
  // Refused: a text that is no image, and a D88 cut short.
  writeFileSync(join(inputs, 'notes.txt'), 'These are notes, not a disk.\n'.repeat(40));
  execFileSync(zota, ['-S', 'd88', join(inputs, 'sample.hdm'), join(work, 'whole.d88')]);
  const whole = readFileSync(join(work, 'whole.d88'));
  writeFileSync(join(inputs, 'cut.d88'), whole.subarray(0, whole.length - 5000));
  for (const bad of ['notes.txt', 'cut.d88']) add('refused ' + bad, [bad], bad, { refused: true });
  // An index file with its data file, dropped together: one image.
  execFileSync(join(nativeBuild, 'make_bench_disks'), [join(inputs, 'sample.hdm'), work]);
  for (const f of ['sample.2hd', 'sample.DAT']) writeFileSync(join(inputs, f), readFileSync(join(work, f)));
  add('index and data file', ['sample.2hd', 'sample.DAT'], 'sample.2hd', { companions: ['sample.DAT'], drop: true });
  // Two disks in one D88 file (the sample and the damaged capture): each its own image.
  execFileSync(zota, ['-S', 'd88', join(inputs, 'damaged.scp'), join(work, 'damaged.d88')]);
  writeFileSync(join(inputs, 'two.d88'), Buffer.concat([whole, readFileSync(join(work, 'damaged.d88'))]));
  add('D88 of two disks, the first', ['two.d88'], 'two.d88', { entry: 0, args: ['-ENTRYNO', '0'] });
  add('D88 of two disks, the second', [], 'two.d88', { entry: 1, args: ['-ENTRYNO', '1'] });
  // Headerless data of no layout of its own, read as the page's -GEOMETRY and
  // -DENSITY say (last: the settings apply to every image listed after them).
  writeFileSync(join(inputs, 'odd.img'), Buffer.alloc(10 * 5 * 1024, 0xE5).map((b, k) => (k * 7) & 0xFF));
  add('headerless with -GEOMETRY and -DENSITY', ['odd.img'], 'odd.img',
    { geometry: '10,1,5,3', density: '2DD', args: ['-GEOMETRY', '10,1,5,3', '-DENSITY', '2DD'] });
}

// What the native program does with an input: its exit code, its one line and
// the image it wrote.
const nativeRuns = new Map();
function native(group, type) {
  const key = group.name + '\0' + type;
  if (!nativeRuns.has(key)) nativeRuns.set(key, runNative(group, type));
  return nativeRuns.get(key);
}

function runNative(group, type) {
  const out = join(work, 'native', group.name.replace(/\W+/g, '_') + '.' + type);
  mkdirSync(dirname(out), { recursive: true });
  const run = spawnSync(zota, [...(group.args || []), String(type), group.main, out], { encoding: 'utf8' });
  return { code: run.status, line: run.stdout.trim(), bytes: run.status === 0 ? readFileSync(out) : null };
}

let browser;
let server;
let serverUrl;

before(async () => {
  prepare();
  const executablePath = findChromium();
  assert.ok(executablePath, 'no chromium on PATH (Debian: apt-get install chromium)');
  browser = await chromium.launch({
    executablePath,
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
  // The split build, served as any static host would.
  server = createServer((request, response) => {
    const name = new URL(request.url, 'http://127.0.0.1').pathname.slice(1) || 'index.html';
    const types = { html: 'text/html', js: 'text/javascript', wasm: 'application/wasm' };
    if (!['index.html', 'zota.js', 'zota.wasm'].includes(name)) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { 'content-type': types[name.split('.').pop()] });
    response.end(readFileSync(join(webBuild, name)));
  });
  await new Promise((done) => server.listen(0, '127.0.0.1', done));
  serverUrl = `http://127.0.0.1:${server.address().port}/`;
  if (skipped.length) console.log('# skipped inputs: ' + skipped.join('; '));
});

after(async () => {
  await browser?.close();
  server?.close();
  rmSync(work, { recursive: true, force: true });
});

// Opens the page and records every request it makes.
async function open(url) {
  const context = await browser.newContext({ acceptDownloads: true, locale: 'en-US' });
  const page = await context.newPage();
  const requests = [];
  page.on('request', (r) => requests.push(r.url()));
  page.on('pageerror', (e) => console.log('# page error: ' + e.message));
  const started = Date.now();
  await page.goto(url);
  await page.waitForSelector('html[data-ready=true]', { timeout: 30000 });
  return { context, page, requests, readyMs: Date.now() - started };
}

// The files of a group given to the page: dropped on the zone, or chosen.
async function give(page, group) {
  if (group.geometry !== undefined) {
    await page.fill('#geometry', group.geometry);
    await page.dispatchEvent('#geometry', 'change');
    await page.selectOption('#density', group.density);
  }
  if (!group.files.length) {
    // Its files are the page's already.
  } else if (!group.drop) {
    await page.setInputFiles('#files', group.files);
  } else {
    const files = group.files.map((f) => ({ name: basename(f), data: readFileSync(f).toString('base64') }));
    await page.evaluate((files) => {
      const transfer = new DataTransfer();
      for (const f of files) {
        const bytes = Uint8Array.from(atob(f.data), (c) => c.charCodeAt(0));
        transfer.items.add(new File([bytes], f.name));
      }
      document.getElementById('drop').dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true }));
    }, files);
  }
  await article(page, group).waitFor({ timeout: 120000 });
}

function article(page, group) {
  const entry = group.entry === undefined ? '' : `[data-entry="${group.entry}"]`;
  return page.locator(`article[data-file="${basename(group.main)}"]${entry}`).first();
}

// Containers that record when they were written: the two runs may differ there
// alone, and the bytes are compared around them. DIM: the date and time at
// 0xBA (8 bytes); IMD: "DD/MM/YYYY HH:MM:SS" of its first line.
const STAMPED = { dim: [0xBA, 0xC2], imd: [10, 29] };

async function convertAll(page, group, types) {
  const image = article(page, group);
  for (const type of types) {
    const want = native(group, type.type);
    await page.selectOption('#type', String(type.type));
    await image.locator('button.convert').click();
    await image.locator('.report p').first().waitFor({ timeout: 120000 });
    await page.waitForFunction((el) => !el.querySelector('button.convert').disabled, await image.elementHandle());
    const link = image.locator('a.download');
    const offered = await link.isVisible();
    if (group.tracks && want.code === 0) {
      // A flux capture's conversion drove the progress bar track by track to its end.
      const bar = await image.locator('progress').evaluate((p) => ({ max: p.max, value: p.value }));
      assert.deepEqual(bar, { max: group.tracks, value: group.tracks }, `${group.name} as ${type.name}: progress by track`);
    }
    const shown = await image.locator('.report p').first().textContent();
    assert.equal(shown, want.line, `${group.name} as ${type.name}: the page says what the program says`);
    if (want.code !== 0) {
      assert.equal(offered, false, `${group.name} as ${type.name}: refused, nothing offered`);
      continue;
    }
    assert.ok(offered, `${group.name} as ${type.name}: a download is offered`);
    const [download] = await Promise.all([page.waitForEvent('download'), link.click()]);
    const got = readFileSync(await download.path());
    const stamp = STAMPED[type.name];
    if (stamp && got.length >= stamp[1] && want.bytes.length >= stamp[1]) {
      got.fill(0, ...stamp);
      want.bytes.fill(0, ...stamp);
    }
    assert.ok(got.equals(want.bytes), `${group.name} as ${type.name}: the download equals the program's output`);
  }
}

function checkRequests(requests, allowed) {
  const outside = requests.filter((url) => !allowed(url));
  assert.deepEqual(outside, [], 'no request leaves the page');
}

for (const mode of ['file', 'http']) {
  test(`the page from ${mode === 'file' ? 'file:// (zota.html)' : 'a local server (index.html, zota.js, zota.wasm)'}`,
    { timeout: 30 * 60 * 1000 }, async (t) => {
      const url = mode === 'file' ? pathToFileURL(join(webBuild, 'zota.html')).href : serverUrl;
      const { context, page, requests, readyMs } = await open(url);
      console.log(`# ${mode}: ready in ${readyMs} ms`);
      const types = await page.$$eval('#type option', (options) => options.map((o) => ({
        type: Number(o.value), name: o.textContent.split(':')[0] })));
      assert.ok(types.length >= 8, 'the page offers every output type of the writer table');
      for (const group of groups) {
        await t.test(group.name, async () => {
          await give(page, group);
          const image = article(page, group);
          if (group.refused) {
            const want = native(group, 1);
            assert.equal(await image.getAttribute('data-refused'), 'true');
            assert.equal(await image.locator('.refusal').textContent(), want.line, 'the refusal is the program\'s');
            assert.ok((await image.locator('.reason').textContent()).length > 0, 'the refusal says why');
            assert.equal(await image.locator('button, a.download').count(), 0, 'nothing is offered');
            return;
          }
          for (const companion of group.companions || [])
            assert.equal(await page.locator(`article[data-file="${companion}"]`).count(), 0,
              `${companion} is read with ${basename(group.main)}, not shown as an image of its own`);
          if (group.entry !== undefined)
            assert.equal(await page.locator(`article[data-file="${basename(group.main)}"]`).count(), 2,
              'each disk of the file is an image');
          if (group.damaged) {
            const bad = await image.locator('.cell[data-state=data-crc]').count();
            assert.equal(bad, 1, 'exactly one sector in the data-CRC-error colour');
            assert.equal(await image.locator('.damaged li[data-state=data-crc]').count(), 1);
          }
          assert.equal(await image.locator('button.convert').count(), 1, `${group.name}: read, and offered to convert`);
          await convertAll(page, group, types);
        });
      }
      if (mode === 'file') {
        // The damaged capture as a user sees it first, converted to D88 with its report.
        const damaged = page.locator('article[data-file="damaged.scp"]');
        await page.selectOption('#type', String(types.find((type) => type.name === 'd88').type));
        await damaged.locator('button.convert').click();
        await damaged.locator('a.download:not([hidden])').waitFor({ timeout: 120000 });
        await damaged.scrollIntoViewIfNeeded();
        await page.locator('article[data-file="damaged.scp"] .cell[data-state=data-crc]').hover();
        await page.screenshot({ path: join(webBuild, 'page-test.png') });
      }
      const own = mode === 'file'
        ? (u) => u === url || u.startsWith('blob:') || u.startsWith('data:')
        : (u) => u.startsWith(serverUrl) || u.startsWith('blob:') || u.startsWith('data:');
      checkRequests(requests, own);
      await context.close();
    });
}
