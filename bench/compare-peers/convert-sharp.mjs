// Converts every file of a folder to WebP at quality 100, fitted into 568 x 792,
// the way bench/compare times sharp:
//   node convert-sharp.mjs exact|defaults THREADS INPUT_DIR OUTPUT_DIR
// "exact" does Glimbra's work: a Lanczos3 resize from the full-resolution
// picture to the size Glimbra computes. The full-frame extract is what stops
// sharp from shrinking the JPEG on load (fastShrinkOnLoad: false alone still
// does). "defaults" is what a sharp user writes: resize with fit inside.
// THREADS is sharp's libvips concurrency; files run at once up to the libuv
// pool size (UV_THREADPOOL_SIZE), as sharp users run them.
import fs from 'node:fs/promises';
import path from 'node:path';
import sharp from 'sharp';

const [mode, threads, inputDir, outputDir] = process.argv.slice(2);
if (!['exact', 'defaults'].includes(mode) || !(Number(threads) >= 1) || !inputDir || !outputDir) {
  console.error('usage: node convert-sharp.mjs exact|defaults THREADS INPUT_DIR OUTPUT_DIR');
  process.exit(2);
}
sharp.concurrency(Number(threads));
sharp.cache(false);

const BOX_W = 568;
const BOX_H = 792;

// Glimbra's fit: the box in 32-bit float, then one ratio in 64-bit float,
// each side rounded half away from zero.
function glimbraSize(W, H) {
  const f = Math.fround;
  const s = Math.min(f(f(BOX_W) / f(W)), f(f(BOX_H) / f(H)));
  const bw = Math.trunc(f(f(W) * s));
  const bh = Math.trunc(f(f(H) * s));
  if (bw === W && bh === H) return [W, H];
  const r = Math.min(bw / W, bh / H);
  return [Math.max(1, Math.round(W * r)), Math.max(1, Math.round(H * r))];
}

async function convert(name) {
  const input = path.join(inputDir, name);
  const output = path.join(outputDir, name.replace(/\.[^.]*$/, '') + '.webp');
  if (mode === 'exact') {
    const { width, height } = await sharp(input).metadata();
    const [w, h] = glimbraSize(width, height);
    await sharp(input)
      .extract({ left: 0, top: 0, width, height })
      .resize(w, h, { fit: 'fill', kernel: 'lanczos3' })
      .webp({ quality: 100 })
      .toFile(output);
  } else {
    await sharp(input).resize(BOX_W, BOX_H, { fit: 'inside' }).webp({ quality: 100 }).toFile(output);
  }
}

const names = (await fs.readdir(inputDir, { withFileTypes: true })).filter((e) => e.isFile()).map((e) => e.name);
const results = await Promise.allSettled(names.map(convert));
const failed = results.filter((r) => r.status === 'rejected');
for (const r of failed) console.error(String(r.reason));
process.exit(failed.length === 0 ? 0 : 1);
