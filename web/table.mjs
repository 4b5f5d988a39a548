// Writes the look options' table, as a build of the module holds it, as an ES module, so that the
// package can give its defaults and ranges, and the looks built into the engine, without loading
// WebAssembly at import:
//   node web/table.mjs BUILD.mjs OUT.js
// BUILD.mjs is a build's loader with its .wasm beside it; the table is read through the engine's
// C interface (readTable), the same as the page's engine reads it.
import { readFileSync, renameSync, writeFileSync } from 'node:fs';
import { pathToFileURL } from 'node:url';

import { readLooks, readTable } from './lib/engine.js';

const [loader, output] = process.argv.slice(2);
if (!loader || !output) {
    console.error('usage: node web/table.mjs BUILD.mjs OUT.js');
    process.exit(2);
}
try {
    const { default: create } = await import(pathToFileURL(loader).href);
    const wasm = await create({ wasmBinary: readFileSync(loader.replace(/\.mjs$/, '.wasm')) });
    const table = readTable(wasm);
    const looks = readLooks(wasm, table);
    const text = '// The look options\' table of the module\'s build and the looks built into its ' +
                 'engine (made by web/table.mjs).\n' +
                 `export default ${JSON.stringify(table, null, 1)};\n` +
                 `export const looks = ${JSON.stringify(looks, null, 1)};\n`;
    writeFileSync(`${output}.partial`, text);
    renameSync(`${output}.partial`, output);
} catch (e) {
    console.error(`table: ${loader}: ${e.message}`);
    process.exit(1);
}
