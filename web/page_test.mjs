// The page in headless Chromium against the native program: the same
// pixels at the still frame and after N loop frames, keys from the page
// start and end a run, a damaged scene shows the program's own message.
//
// Environment: POLYSPIN_PAGE (build/web/polyspin.html), POLYSPIN_NATIVE
// (the native program), CHROMIUM (default /usr/bin/chromium).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import puppeteer from 'puppeteer-core';
import { decode } from 'fast-png';

// (import.meta.dirname needs node 20.11; Debian 12's node is 18)
const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const pagePath = resolve(process.env.POLYSPIN_PAGE || join(root, 'build/web/polyspin.html'));
const native = resolve(process.env.POLYSPIN_NATIVE || join(root, 'build/release/app/polyspin'));
const pageUrl = pathToFileURL(pagePath).href;
const torus = join(root, 'samples/torus.asc');
const work = mkdtempSync(join(tmpdir(), 'polyspin-page-test-'));
let browser;

before(async () => {
  browser = await puppeteer.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    userDataDir: join(work, 'profile'),
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
});

after(async () => {
  if (browser) await browser.close();
  rmSync(work, { recursive: true, force: true });
});

// Frame n of the native program's run of a scene (headless, unpaced, no
// key: the whole run), each run made once.
const nativeRuns = new Map();
function nativeFrame(shading, n, scene = torus) {
  const key = `${scene}:${shading}`;
  let dir = nativeRuns.get(key);
  if (!dir) {
    dir = join(work, `frames-${nativeRuns.size}`);
    execFileSync(native, [scene, String(shading), '--display=none', '--unpaced', `--frames=${dir}`],
      { stdio: ['ignore', 'ignore', 'inherit'] });
    nativeRuns.set(key, dir);
  }
  return decode(readFileSync(join(dir, `frame-${String(n).padStart(4, '0')}.png`)));
}

// RGB of every pixel of an indexed PNG, through its palette.
function pngRgb(png) {
  const rgb = new Uint8Array(png.width * png.height * 3);
  for (let i = 0; i < png.width * png.height; ++i) rgb.set(png.palette[png.data[i]].slice(0, 3), i * 3);
  return rgb;
}

async function openPage(hash) {
  const page = await browser.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(`${pageUrl}#${hash}`);
  return { page, errors };
}

const waitState = (page, state) =>
  page.waitForFunction((s) => document.body.dataset.state === s, { timeout: 60000 }, state);

async function canvasRgb(page) {
  const rgba = await page.evaluate(() => {
    const c = document.getElementById('screen');
    return Array.from(c.getContext('2d').getImageData(0, 0, c.width, c.height).data);
  });
  const rgb = new Uint8Array(rgba.length / 4 * 3);
  for (let i = 0; i < rgba.length / 4; ++i) rgb.set(rgba.slice(i * 4, i * 4 + 3), i * 3);
  return rgb;
}

function samePixels(actual, expected, what) {
  let differ = 0;
  for (let i = 0; i < expected.length; i += 3) {
    if (actual[i] !== expected[i] || actual[i + 1] !== expected[i + 1] || actual[i + 2] !== expected[i + 2]) ++differ;
  }
  assert.equal(actual.length, expected.length, `${what}: size`);
  assert.equal(differ, 0, `${what}: ${differ} pixels differ from the native program's`);
}

const text = (page, id) => page.$eval(`#${id}`, (e) => e.textContent);

test('the page is one file under 2 MB', () => {
  assert.ok(statSync(pagePath).size < 2 * 1024 * 1024, `${statSync(pagePath).size} bytes`);
});

test('the still frame is the native still frame; a key starts the run, one ends it, the rate line appears', async () => {
  const { page, errors } = await openPage('sample=torus&shading=1&hold');
  await waitState(page, 'still');
  samePixels(await canvasRgb(page), pngRgb(nativeFrame(1, 0)), 'still frame');
  await page.keyboard.press('Space');
  await page.waitForFunction(() => document.body.dataset.state === 'running');
  await new Promise((r) => setTimeout(r, 200));
  await page.keyboard.press('Escape');
  await waitState(page, 'done');
  assert.match(await text(page, 'rate'), /^\d+\.\d{6}$/);
  assert.equal(await text(page, 'status'), 'exit status 0');
  assert.match(await text(page, 'echo'), /Face 575:/);
  assert.deepEqual(errors, []);
  await page.close();
});

for (const [shading, stop] of [[1, 37], [2, 200], [0, 1]]) {
  test(`shading ${shading}: loop frame ${stop} is the native frame, on the canvas and in "save PNG"`, async () => {
    const { page, errors } = await openPage(`sample=torus&shading=${shading}&stop=${stop}`);
    await waitState(page, 'done');
    const expected = nativeFrame(shading, stop);
    samePixels(await canvasRgb(page), pngRgb(expected), `frame ${stop}`);
    const saved = decode(new Uint8Array(await page.evaluate(() => Array.from(window.polyspinPage.png()))));
    assert.equal(saved.palette.length, 256);
    assert.deepEqual(Array.from(saved.data), Array.from(expected.data), 'saved PNG indices');
    samePixels(pngRgb(saved), pngRgb(expected), 'saved PNG');
    assert.deepEqual(errors, []);
    await page.close();
  });
}

test('the echo panel keeps the first and last 2,000 lines and says how many it left out', async () => {
  // A flat grid of 50 x 40 vertices, two faces a cell.
  const cols = 50, rows = 40;
  const lines = ['Named object: "Grid"', `Tri-mesh, Vertices: ${cols * rows}     Faces: ${2 * (cols - 1) * (rows - 1)}`, 'Vertex list:'];
  for (let i = 0; i < cols * rows; ++i) lines.push(`Vertex ${i}:  X: ${(i % cols) * 10 - 250}     Y: ${Math.floor(i / cols) * 10 - 200}     Z: 0`);
  lines.push('Face list:');
  let f = 0;
  for (let r = 0; r + 1 < rows; ++r) {
    for (let c = 0; c + 1 < cols; ++c) {
      const v = r * cols + c;
      lines.push(`Face ${f++}:    A:${v} B:${v + 1} C:${v + cols} AB:1 BC:1 CA:1`, `Face ${f++}:    A:${v + 1} B:${v + cols + 1} C:${v + cols} AB:1 BC:1 CA:1`);
    }
  }
  const grid = join(work, 'grid.asc');
  writeFileSync(grid, lines.join('\n') + '\n');
  const run = spawnSync(native, [grid, '--display=none', '--unpaced'], { input: '', encoding: 'latin1' });
  const echoed = run.stdout.split('\n').slice(0, -2);  // less the rate line
  assert.ok(echoed.length > 4000, 'the grid echoes more than the panel keeps');
  const { page, errors } = await openPage('hold');
  await page.waitForFunction(() => document.body.dataset.state === 'idle');
  await (await page.$('#file')).uploadFile(grid);
  await waitState(page, 'still');
  const shown = (await text(page, 'echo')).split('\n');
  assert.deepEqual(shown.slice(0, 2000), echoed.slice(0, 2000));
  assert.equal(shown[2000], `[… ${echoed.length - 4000} lines left out …]`);
  assert.deepEqual(shown.slice(2001), echoed.slice(-2000));
  assert.deepEqual(errors, []);
  await page.close();
});

test('a dropped mesh file runs as in the native program', async () => {
  const mesh = join(work, 'torus.msh');
  execFileSync(native, [torus, '--display=none', '--unpaced', '--quiet', `--save-mesh=${mesh}`],
    { stdio: ['ignore', 'ignore', 'inherit'] });
  const { page, errors } = await openPage('stop=3&shading=2');
  await page.waitForFunction(() => document.body.dataset.state === 'idle');
  await (await page.$('#file')).uploadFile(mesh);
  await waitState(page, 'still');
  await page.keyboard.press('Enter');
  await waitState(page, 'done');
  samePixels(await canvasRgb(page), pngRgb(nativeFrame(2, 3, mesh)), 'mesh file, frame 3');
  assert.deepEqual(errors, []);
  await page.close();
});

test('a file picked during a run ends that run and runs the new one', async () => {
  const { page, errors } = await openPage('sample=torus&hold');
  await waitState(page, 'still');
  await (await page.$('#file')).uploadFile(join(root, 'samples/cube.asc'));
  await page.waitForFunction(() => document.getElementById('message').textContent.startsWith('cube.asc'));
  await waitState(page, 'still');
  await page.keyboard.press('x');
  await page.keyboard.press('y');
  await waitState(page, 'done');
  assert.equal(await text(page, 'status'), 'exit status 0');
  const echoed = await text(page, 'echo');
  assert.match(echoed, /^Object has 8 vertices$/m, 'the cube\'s echo');
  assert.equal(echoed.match(/^Object has \d+ vertices$/gm).length, 1, 'the torus\'s echo is gone');
  assert.deepEqual(errors, []);
  await page.close();
});

test('the interactive choice runs the program with -i: its status line shows, q ends it', async () => {
  const { page, errors } = await openPage('sample=torus&interactive');
  await page.waitForFunction(() => document.getElementById('hint').textContent.includes('q'));
  await page.keyboard.press('ArrowLeft');
  await page.keyboard.press('q');
  await waitState(page, 'done');
  assert.equal(await text(page, 'status'), 'exit status 0');
  assert.deepEqual(errors, []);
  await page.close();
});

// Scenes the reader rejects: the page shows the status and the program's
// own last words, as the native program gives them for the same bytes.
const damaged = [
  ['cut.asc', readFileSync(torus).subarray(0, 20000)],
  ['words.asc', Buffer.from('this is not a scene\n')],
  ['empty.asc', Buffer.alloc(0)],
];
for (const [name, bytes] of damaged) {
  test(`a damaged scene (${name}) shows its status and message`, async () => {
    const file = join(work, name);
    writeFileSync(file, bytes);
    const run = spawnSync(native, [file, '--display=none', '--unpaced'], { input: '', encoding: 'latin1' });
    assert.notEqual(run.status, 0, 'the native program rejects it');
    const { page, errors } = await openPage('');
    await page.waitForFunction(() => document.body.dataset.state === 'idle');
    const input = await page.$('#file');
    await input.uploadFile(file);
    await waitState(page, 'done');
    assert.equal(await text(page, 'status'), `exit status ${run.status}`);
    const words = (run.stderr.trim() || run.stdout.trim().split('\n').pop()).trim();
    assert.ok((await text(page, 'message')).includes(words), `message shows "${words}"`);
    const lit = await page.evaluate(() => {
      const c = document.getElementById('screen');
      return c.getContext('2d').getImageData(0, 0, c.width, c.height).data.some((v, i) => i % 4 !== 3 && v !== 0);
    });
    assert.ok(lit, 'the canvas is not left blank');
    assert.deepEqual(errors, []);
    await page.close();
  });
}
