// Serves a static export the way the shell's asset service does (unknown
// names fall back to NAME.html, NAME/index.html, then home.html), so that a
// browser can look at the pages. Loopback only.
//   node scripts/serve-export.mjs EXPORT_DIR [PORT]
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import path from 'node:path';

const root = path.resolve(process.argv[2] ?? 'out');
const port = Number(process.argv[3] ?? 4173);
const types = { html: 'text/html', js: 'text/javascript', css: 'text/css', svg: 'image/svg+xml', txt: 'text/plain' };

async function find(name) {
  for (const candidate of [name, `${name}.html`, `${name}/index.html`, 'home.html']) {
    const file = path.join(root, candidate);
    if (!file.startsWith(root + path.sep)) continue;
    try {
      return { body: await readFile(file), name: candidate };
    } catch {}
  }
  return null;
}

createServer(async (req, res) => {
  const pathname = decodeURIComponent(new URL(req.url ?? '/', 'http://x').pathname).replace(/\/$/, '');
  const name = pathname.slice(1) || 'home.html';
  const found = await find(name);
  if (!found) return res.writeHead(404).end();
  const ext = path.extname(name).slice(1);
  res.writeHead(200, { 'Content-Type': name.endsWith('.svg') ? types.svg : (types[ext] ?? 'text/html') });
  res.end(found.body);
}).listen(port, '127.0.0.1', () => console.log(`serving ${root} on http://127.0.0.1:${port}/`));
