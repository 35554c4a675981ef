// The page's frame rate for a scene in headless Chromium: loads the page
// unpaced, gives it the scene, starts it, and prints the rate line after
// the run's 1000 frames.
// Usage: node web/rate.mjs build/web/polyspin.html scene.asc [shading]
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';
import puppeteer from 'puppeteer-core';

const [pagePath, scene, shading = '2'] = process.argv.slice(2);
const profile = mkdtempSync(join(tmpdir(), 'polyspin-rate-'));
const browser = await puppeteer.launch({
  protocolTimeout: 0,
  executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
  userDataDir: profile,
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});
try {
  const page = await browser.newPage();
  await page.goto(`${pathToFileURL(resolve(pagePath)).href}#unpaced&shading=${shading}`);
  await page.waitForFunction(() => document.body.dataset.state === 'idle');
  await (await page.$('#file')).uploadFile(resolve(scene));
  await page.waitForFunction(() => document.body.dataset.state === 'still', { timeout: 120000 });
  await page.keyboard.press('Space');
  await page.waitForFunction(() => document.body.dataset.state === 'done', { timeout: 600000 });
  console.log(await page.$eval('#rate', (e) => e.textContent));
} finally {
  await browser.close();
  rmSync(profile, { recursive: true, force: true });
}
