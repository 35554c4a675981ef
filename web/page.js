// The page around the program: picks the scene, starts runs, carries DOM
// keys to the program's keyboard, shows its frames, echo, messages and
// rate line, and saves PNG and GIF files of what it shows. The program
// itself (the wasm module) does all the drawing.
import { encode as encodePng } from 'fast-png';
import { GIFEncoder } from 'gifenc';

const WIDTH = 320;
const HEIGHT = 200;
const MODE_GRAPHICS = 0x13;
const ECHO_KEEP = 2000;  // lines kept from each end of the echo

const $ = (id) => document.getElementById(id);

// --- keys ----------------------------------------------------------------
// Event kinds as the program's keyboard reads them.
const KIND_CHARACTER = 0, KIND_EXTENDED = 1, KIND_CONTROL = 2;
const NAMED = ['ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight', 'Home', 'End', 'PageUp',
  'PageDown', 'Insert', 'Delete', 'F1', 'F2', 'F3', 'F4', 'F5', 'F6', 'F7', 'F8', 'F9', 'F10',
  'F11', 'F12'];
const CONTROL = ['Enter', 'Escape', 'Backspace', 'Tab'];
const MOD_SHIFT = 1, MOD_CTRL = 2, MOD_ALT = 4;
const ESC = [KIND_CONTROL, 1, 0];

function keyEvent(e) {
  const mods = (e.shiftKey ? MOD_SHIFT : 0) | (e.ctrlKey ? MOD_CTRL : 0) | (e.altKey ? MOD_ALT : 0);
  let i = NAMED.indexOf(e.key);
  if (i >= 0) return [KIND_EXTENDED, i, mods];
  i = CONTROL.indexOf(e.key);
  if (i >= 0) return [KIND_CONTROL, i, mods];
  const cp = e.key.codePointAt(0);
  if (cp !== undefined && e.key.length === String.fromCodePoint(cp).length) {
    return [KIND_CHARACTER, cp, mods];
  }
  return null;  // a modifier alone, dead keys, ...
}

// --- echo panel: the first and the last ECHO_KEEP lines ------------------
class Echo {
  constructor(el) { this.el = el; this.clear(); }
  clear() {
    this.head = []; this.tail = []; this.dropped = 0; this.partial = ''; this.el.textContent = '';
  }
  add(text) {
    const lines = (this.partial + text).split('\n');
    this.partial = lines.pop();
    for (const line of lines) this.line(line);
  }
  line(line) {
    if (this.head.length < ECHO_KEEP) { this.head.push(line); return; }
    this.tail.push(line);
    if (this.tail.length > 2 * ECHO_KEEP) {  // trim in batches
      const n = this.tail.length - ECHO_KEEP;
      this.tail.splice(0, n);
      this.dropped += n;
    }
  }
  // All lines ended so far, the partial one appended.
  lines() {
    let tail = this.tail;
    let dropped = this.dropped;
    if (tail.length > ECHO_KEEP) { dropped += tail.length - ECHO_KEEP; tail = tail.slice(-ECHO_KEEP); }
    return { head: this.head, dropped, tail: this.partial ? [...tail, this.partial] : tail };
  }
  render() {
    const { head, dropped, tail } = this.lines();
    let text = head.join('\n');
    if (dropped > 0) text += `\n[… ${dropped} lines left out …]`;
    if (tail.length) text += '\n' + tail.join('\n');
    this.el.textContent = text;
    this.el.scrollTop = this.el.scrollHeight;
  }
}

// --- the page --------------------------------------------------------------
const page = {
  state: 'loading',  // loading, ready, still, running, done
  keys: [],
  stop: -1,
  unpaced: false,    // frames as fast as they come, not at the retrace
  run: null,         // promise of the run in progress
  scene: null,       // { name, path } of the last scene run
  stderr: '',
  indices: null,     // the last frame shown: palette indices and RGBA palette
  colours: null,
  gif: null,         // recording: { encoder, last, frames }
};

function setState(s) { page.state = s; document.body.dataset.state = s; }
function message(text) { $('message').textContent = text; }

const echo = new Echo($('echo'));
const canvas = $('screen');
const ctx = canvas.getContext('2d');

// Called by the program (platform/web/web_backend.cpp).
const hooks = {
  nextKey(ptr) {
    const e = page.keys.shift();
    if (!e) return 0;
    Module.HEAP32.set(e, ptr >> 2);
    return 1;
  },
  stopAfter() { return page.stop; },
  present(rgba, indices, colours, mode) {
    if (mode !== MODE_GRAPHICS) return;  // the last picture stays up in text mode
    const heap = Module.HEAPU8;
    ctx.putImageData(new ImageData(new Uint8ClampedArray(heap.buffer, rgba, WIDTH * HEIGHT * 4), WIDTH, HEIGHT), 0, 0);
    const idx = heap.slice(indices, indices + WIDTH * HEIGHT);
    page.colours = heap.slice(colours, colours + 256 * 4);
    if (page.gif) recordFrame(idx, page.colours);
    page.indices = idx;
    if (page.state === 'ready') { setState('still'); echo.render(); $('png').disabled = false; }
  },
  status(text) { $('hint').textContent = text; },
  text(stream, text) {
    if (stream === 1) echo.add(text);
    else page.stderr += text;
  },
};

// --- running ----------------------------------------------------------------
// Runs one at a time: a new start ends the run in progress (as keys
// would), and of several starts queued meanwhile only the last runs.
// keys: queued for the program before it starts (a link's start key).
let runs = Promise.resolve();
let latest = 0;
function start(scene, keys = []) {
  const ticket = ++latest;
  if (page.run) page.keys.push(ESC, ESC);  // one for the still frame, one for the loop
  runs = runs.then(() => (ticket === latest ? runNow(scene, keys) : undefined)).catch(showCrash);
  return runs;
}

async function runNow(scene, keys) {
  page.scene = scene;
  page.keys = keys.slice();
  page.stderr = '';
  page.indices = null;
  echo.clear();
  $('rate').textContent = ''; $('status').textContent = '';
  message($('interactive').checked
    ? `${scene.name}: interactive; the line above the message lists the keys, q ends the run.`
    : `${scene.name}: press a key on the page to start the spin, another to end it.`);
  $('again').disabled = true;
  $('png').disabled = true;
  $('gif').disabled = false;
  setState('ready');
  canvas.focus({ preventScroll: true });
  $('hint').textContent = '';
  const args = [scene.path, $('shading').value, ...(page.unpaced ? ['--unpaced'] : []),
    ...($('interactive').checked ? ['-i'] : [])].join('\n');
  page.run = Module.ccall('polyspin_run', 'number', ['string'], [args], { async: true });
  const status = await page.run;
  page.run = null;
  finished(status);
}

function finished(status) {
  echo.render();
  const { head, tail } = echo.lines();
  const lines = (tail.length ? tail : head).filter((l) => l !== '');
  const err = page.stderr.trim();
  if (status === 0) {
    $('rate').textContent = lines.length ? lines[lines.length - 1] : '';
    message(err || 'Done. "run again" replays it.');
  } else {
    // The program's own words: standard error, or its last line of output.
    const words = err || lines.slice(-2).join('\n') || '(no message)';
    message(words);
    if (!page.indices) drawNotice([...words.split('\n'), `exit status ${status}`]);
  }
  $('status').textContent = `exit status ${status}`;
  $('again').disabled = false;
  $('png').disabled = !page.indices;
  if (page.gif) finishGif();
  setState('done');
}

// Lines of text on the canvas, cut to fit its 320 pixels.
function drawNotice(lines) {
  ctx.fillStyle = '#000'; ctx.fillRect(0, 0, WIDTH, HEIGHT);
  ctx.fillStyle = '#ffb080'; ctx.font = '10px monospace';
  let y = 16;
  for (const line of lines) {
    for (let i = 0; i < Math.max(line.length, 1) && y < HEIGHT; i += 50, y += 13) ctx.fillText(line.slice(i, i + 50), 6, y);
  }
}

async function runFile(file) {
  const bytes = new Uint8Array(await file.arrayBuffer());
  const name = file.name.replace(/[^A-Za-z0-9._-]/g, '_') || 'scene';
  Module.FS.mkdirTree('/in');
  const path = '/in/' + name;
  Module.FS.writeFile(path, bytes);
  await start({ name: file.name, path });
}

async function runSample(name, keys = []) {
  await start({ name: name + '.asc', path: `/samples/${name}.asc` }, keys);
}

// --- saving --------------------------------------------------------------------
function paletteTriples(colours) {
  const p = [];
  for (let i = 0; i < 256; ++i) p.push([colours[i * 4], colours[i * 4 + 1], colours[i * 4 + 2]]);
  return p;
}

function download(bytes, name, type) {
  const a = document.createElement('a');
  a.href = URL.createObjectURL(new Blob([bytes], { type }));
  a.download = name;
  a.click();
  setTimeout(() => URL.revokeObjectURL(a.href), 1000);
}

function baseName() { return (page.scene ? page.scene.name : 'polyspin').replace(/\.[^.]*$/, ''); }

// The current frame as an 8-bit indexed PNG with the palette in force.
function currentPng() {
  return encodePng({ width: WIDTH, height: HEIGHT, data: page.indices, depth: 8, channels: 1,
    palette: paletteTriples(page.colours) });
}

function recordFrame(indices, colours) {
  const g = page.gif;
  const now = performance.now();
  if (g.last && g.last.indices.every((v, i) => v === indices[i])) return;
  if (g.last) writeGifFrame(g, now);
  g.last = { indices, colours, at: now };
}

function writeGifFrame(g, now) {
  const delay = Math.max(20, Math.round((now - g.last.at) / 10) * 10);
  g.encoder.writeFrame(g.last.indices, WIDTH, HEIGHT, { palette: paletteTriples(g.last.colours), delay });
}

function finishGif() {
  const g = page.gif;
  page.gif = null;
  $('gif').textContent = 'record GIF';
  if (g.last) writeGifFrame(g, performance.now());
  g.encoder.finish();
  download(g.encoder.bytes(), baseName() + '.gif', 'image/gif');
}

// --- wiring ---------------------------------------------------------------------
function wire() {
  document.addEventListener('keydown', (e) => {
    const tag = e.target && e.target.tagName;
    if (tag === 'INPUT' || tag === 'SELECT') return;
    if (page.state !== 'still' && page.state !== 'running' && page.state !== 'ready') return;
    const k = keyEvent(e);
    if (!k) return;
    e.preventDefault();
    page.keys.push(k);
    if (page.state === 'still') setState('running');
  });
  $('file').addEventListener('change', (e) => { if (e.target.files[0]) runFile(e.target.files[0]).catch(showCrash); });
  $('sample').addEventListener('change', (e) => { if (e.target.value) runSample(e.target.value).catch(showCrash); e.target.value = ''; });
  const drop = document.body;
  drop.addEventListener('dragover', (e) => { e.preventDefault(); $('drop').classList.add('over'); });
  drop.addEventListener('dragleave', () => $('drop').classList.remove('over'));
  drop.addEventListener('drop', (e) => {
    e.preventDefault();
    $('drop').classList.remove('over');
    if (e.dataTransfer.files[0]) runFile(e.dataTransfer.files[0]).catch(showCrash);
  });
  $('aspect').addEventListener('change', (e) => canvas.classList.toggle('monitor', e.target.value === 'monitor'));
  $('again').addEventListener('click', () => { if (page.scene) start(page.scene); });
  $('png').addEventListener('click', () => { if (page.indices) download(currentPng(), baseName() + '.png', 'image/png'); });
  $('gif').addEventListener('click', () => {
    if (page.gif) { finishGif(); return; }
    page.gif = { encoder: GIFEncoder(), last: null };
    $('gif').textContent = 'stop recording';
  });
  for (const b of document.querySelectorAll('button')) b.addEventListener('click', () => canvas.focus({ preventScroll: true }));
}

// A link can start a sample: #sample=torus&shading=1[&hold][&stop=N][&aspect=monitor][&unpaced][&interactive]
function fromLink() {
  const params = new URLSearchParams(location.hash.slice(1));
  const shading = params.get('shading');
  if (shading !== null && [...$('shading').options].some((o) => o.value === shading)) $('shading').value = shading;
  if (params.get('aspect') === 'monitor') { $('aspect').value = 'monitor'; canvas.classList.add('monitor'); }
  page.unpaced = params.has('unpaced');
  if (params.has('interactive')) $('interactive').checked = true;
  const stop = params.get('stop');
  page.stop = stop !== null && /^\d+$/.test(stop) ? Number(stop) : -1;
  const sample = params.get('sample');
  if (!sample || !/^(cube|sphere|torus|pawn)$/.test(sample)) return false;
  runSample(sample, params.has('hold') ? [] : [[KIND_CHARACTER, 32, 0]]).catch(showCrash);
  return true;
}

function showCrash(e) {
  console.error(e && e.stack ? e.stack : e);
  message('polyspin: ' + (e && e.message ? e.message : String(e)));
  setState('done');
}

window.Module = {
  polyspinPage: hooks,
  print: (t) => hooks.text(1, t + '\n'),
  printErr: (t) => console.warn(t),
  onAbort: (what) => showCrash(what),
  onRuntimeInitialized() {
    wire();
    setState('idle');
    message('Pick or drop a scene, or try a sample.');
    if (!fromLink()) drawNotice(['no scene yet']);
  },
};
// For tests and the console: the state, and the current frame's PNG bytes.
window.polyspinPage = { get state() { return page.state; }, png: () => (page.indices ? currentPng() : null) };
