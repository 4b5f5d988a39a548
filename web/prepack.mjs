// npm pack: puts the JavaScript API and both WebAssembly builds into dist/, from the web build
// tree (bash scripts/build web, or ORVEL_WASM_DIR).
import { cpSync, existsSync, mkdirSync, rmSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const wasmDir = process.env.ORVEL_WASM_DIR ?? path.join(here, '../build/web/wasm');
const files = ['orvel-simd.mjs', 'orvel-simd.wasm', 'orvel-scalar.mjs', 'orvel-scalar.wasm'];
const missing = files.filter((f) => !existsSync(path.join(wasmDir, f)));
if (missing.length) {
    console.error(`prepack: ${missing.join(', ')} not in ${wasmDir}; build first: bash scripts/build web`);
    process.exit(1);
}
const dist = path.join(here, 'dist');
rmSync(dist, { recursive: true, force: true });
mkdirSync(dist);
for (const f of ['orvel.js', 'orvel.d.ts']) cpSync(path.join(here, 'lib', f), path.join(dist, f));
for (const f of files) cpSync(path.join(wasmDir, f), path.join(dist, f));
