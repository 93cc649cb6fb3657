// Puts the page together: node bundle.mjs <web folder> <build folder>.
// index.html: the page with its style and script, beside zota.js and zota.wasm.
// zota.html: the same with the module and its WebAssembly inside, for file://.
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

const [web, build] = process.argv.slice(2);
const read = (folder, name) => readFileSync(join(folder, name), 'utf8');
const page = read(web, 'page.html');
const style = read(web, 'page.css');
const script = read(web, 'page.js');
const module = read(build, 'zota.js');
const wasm = readFileSync(join(build, 'zota.wasm'));

// Text inside a script element ends at "</script" and changes state at "<!--";
// in the module's code both can only stand in strings or comments, where the
// escaped forms mean the same.
function scriptText(text) {
  return text.replace(/<\/(script)/gi, '<\\/$1').replace(/<!--/g, '<\\!--');
}

// Nothing but the page's own files: no request leaves it once it is loaded.
function policy(split) {
  return [
    "default-src 'none'",
    "script-src 'unsafe-inline' 'wasm-unsafe-eval'",
    'worker-src blob:',
    "style-src 'unsafe-inline'",
    split ? "connect-src 'self'" : "connect-src 'none'",
    "base-uri 'none'",
    "form-action 'none'",
  ].join('; ');
}

function fill(split, runtime) {
  const parts = {
    '<!-- policy -->': `<meta http-equiv="Content-Security-Policy" content="${policy(split)}">`,
    '/* style */': style,
    '<!-- runtime -->': runtime,
    '/* script */': scriptText(script),
  };
  let out = page;
  for (const [mark, text] of Object.entries(parts)) {
    if (!out.includes(mark)) throw new Error(`page.html has no ${mark}`);
    out = out.replace(mark, () => text);
  }
  return out;
}

writeFileSync(join(build, 'index.html'),
  fill(true, '<script type="application/json" id="zota-runtime">{"module":"zota.js","wasm":"zota.wasm"}</script>'));
writeFileSync(join(build, 'zota.html'),
  fill(false,
    `<script type="text/plain" id="zota-module">${scriptText(module)}</script>\n` +
    `<script type="text/plain" id="zota-wasm">${wasm.toString('base64')}</script>`));
