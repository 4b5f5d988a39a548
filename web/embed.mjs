// Writes a WebAssembly binary as an ES module whose default export is its bytes in base64:
//   node web/embed.mjs IN.wasm OUT.js
// The package loads the module's builds this way, so that every bundler and every server takes
// them as plain JavaScript (no .wasm to copy, no MIME type to set, no URL to resolve).
import { readFileSync, renameSync, writeFileSync } from 'node:fs';
import path from 'node:path';

const [input, output] = process.argv.slice(2);
if (!input || !output) {
    console.error('usage: node web/embed.mjs IN.wasm OUT.js');
    process.exit(2);
}
let bytes;
try {
    bytes = readFileSync(input);
} catch (e) {
    console.error(`embed: ${input}: ${e.message}`);
    process.exit(1);
}
if (!bytes.subarray(0, 4).equals(Buffer.from([0, 97, 115, 109]))) {
    console.error(`embed: ${input}: not WebAssembly`);
    process.exit(1);
}
const text = `// ${path.basename(input)}, ${bytes.length} bytes, in base64 (made by web/embed.mjs).\n` +
             `export default '${bytes.toString('base64')}';\n`;
const partial = `${output}.partial`;
writeFileSync(partial, text);
renameSync(partial, output);
