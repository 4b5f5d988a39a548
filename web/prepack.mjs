// npm pack: puts the JavaScript API and both WebAssembly builds (each a loader and its binary as
// a JavaScript module) into dist/, from the web build tree (bash scripts/build web, or
// ORVEL_WASM_DIR) with the look options' table, and the project's LICENSE beside package.json.
import { cpSync, existsSync, mkdirSync, readdirSync, rmSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const wasmDir = process.env.ORVEL_WASM_DIR ?? path.join(here, '../build/web/wasm');
const files = ['orvel-simd.mjs', 'orvel-simd-wasm.js', 'orvel-scalar.mjs', 'orvel-scalar-wasm.js',
               'look-table.js'];
const missing = files.filter((f) => !existsSync(path.join(wasmDir, f)));
if (missing.length) {
    console.error(`prepack: ${missing.join(', ')} not in ${wasmDir}; build first: bash scripts/build web`);
    process.exit(1);
}
const dist = path.join(here, 'dist');
rmSync(dist, { recursive: true, force: true });
mkdirSync(dist);
for (const f of readdirSync(path.join(here, 'lib'))) cpSync(path.join(here, 'lib', f), path.join(dist, f));
cpSync(path.join(here, '../LICENSE'), path.join(here, 'LICENSE'));
for (const f of files) cpSync(path.join(wasmDir, f), path.join(dist, f));
// The muxer for exportVideo, mediabunny's own ES-module bundle (MPL-2.0, its notice inside).
cpSync(path.join(here, 'node_modules/mediabunny/dist/bundles/mediabunny.min.mjs'),
       path.join(dist, 'mediabunny.mjs'));
