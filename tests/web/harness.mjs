// Loads a WebAssembly build of the module in Node and drives it as a native host does: through
// QueryModule's descriptor, read from the heap, its operations taken from the function table.
// Each call of loadModule is a fresh load, so the module starts from its load state.
import { readFile } from 'node:fs/promises';
import { pathToFileURL } from 'node:url';
import path from 'node:path';

// The build tree's wasm/ folder (ORVEL_WASM_DIR, else build/web/wasm beside the sources).
export const wasmDir =
    process.env.ORVEL_WASM_DIR ?? path.resolve(path.dirname(new URL(import.meta.url).pathname),
                                               '../../build/web/wasm');

// `variant` is "simd" or "scalar"; `renderPath` goes into the module's ORVEL_PATH.
export async function loadModule(variant, renderPath) {
    const base = path.join(wasmDir, `orvel-${variant}`);
    const { default: create } = await import(pathToFileURL(`${base}.mjs`).href);
    // The loader's own fetch cannot read file paths, so it is handed the binary.
    const wasmBinary = await readFile(`${base}.wasm`);
    return create({
        wasmBinary,
        preRun: [(m) => { if (renderPath) m.ENV.ORVEL_PATH = renderPath; }],
    });
}

// The descriptor as a 32-bit host reads it: seven 4-byte fields from QueryModule's address.
export function readDescriptor(m) {
    const at = m._QueryModule();
    const word = (i) => m.HEAP32[(at >> 2) + i];
    return {
        address: at,
        version: word(0),
        name: m.UTF8ToString(word(1)),
        requirements: word(2) >>> 0,
        operations: [3, 4, 5, 6].map(word),
        tail: m.HEAPU8.slice(at + 28, at + 28 + 292),
    };
}

// The module's operations, looked up in the function table as a host calls through pointers.
export function operations(m) {
    const d = readDescriptor(m);
    const [initialize, render, reservedA, reservedB] =
        d.operations.map((p) => (p ? m.getWasmTableEntry(p) : null));
    return { initialize, render, reservedA, reservedB };
}
