// Bundles page.js with its npm imports into page.html's <script>, giving the
// shell that emcc fills with the program (argument: the output file).
import { build } from 'esbuild';
import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const result = await build({
  entryPoints: [join(here, 'page.js')],
  bundle: true,
  format: 'iife',
  minify: true,
  target: 'es2020',
  write: false,
  legalComments: 'none',
});
// A "</script" inside the code would end the element early.
const script = result.outputFiles[0].text.replace(/<\/script/gi, '<\\/script');
const html = readFileSync(join(here, 'page.html'), 'utf8')
  .replace('{{{ SCRIPT }}}', () => `<script>${script}</script>\n{{{ SCRIPT }}}`);
writeFileSync(process.argv[2], html);
