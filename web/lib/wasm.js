// The module's two WebAssembly builds, each compiled once for the page and instantiated for each
// visualiser (so each animates on its own, as a native host's private copy of the module does).
// The SIMD build is taken where the engine validates WebAssembly SIMD, the scalar one elsewhere.

// A module of one function that returns a v128: valid only where WebAssembly has SIMD.
const simdProbe = new Uint8Array([
    0, 97, 115, 109, 1, 0, 0, 0, 1, 5, 1, 96, 0, 1, 123, 3, 2, 1, 0, 10, 8, 1, 6, 0, 65, 0, 253,
    15, 11,
]);

/** Whether this engine runs WebAssembly SIMD, and so the faster build. */
export function simdSupported() {
    return typeof WebAssembly === 'object' && WebAssembly.validate(simdProbe);
}

// Each build is its loader and its binary, both JavaScript modules beside this file (the binary
// as base64), named literally so that bundlers find them; so no bundler or server needs telling
// about WebAssembly files.
const loaders = {
    simd: () => import('./orvel-simd.mjs'),
    scalar: () => import('./orvel-scalar.mjs'),
};
const binaries = {
    simd: () => import('./orvel-simd-wasm.js'),
    scalar: () => import('./orvel-scalar-wasm.js'),
};
const compiled = new Map();  // build -> Promise of its WebAssembly.Module

async function compileBuild(build) {
    const { default: base64 } = await binaries[build]();
    const text = atob(base64);
    const bytes = new Uint8Array(text.length);
    for (let i = 0; i < text.length; ++i) bytes[i] = text.charCodeAt(i);
    return WebAssembly.compile(bytes);
}

function compiledModule(build, wasmBinary) {
    if (wasmBinary) return WebAssembly.compile(wasmBinary);
    if (!compiled.has(build)) {
        const promise = compileBuild(build);
        // A failure is not kept: the next visualiser tries again.
        promise.catch(() => compiled.delete(build));
        compiled.set(build, promise);
    }
    return compiled.get(build);
}

/**
 * Loads a fresh instance of the module's WebAssembly build: "simd" (the wasm-simd render path),
 * "scalar", or "auto" (SIMD where the engine has it). `env` sets the module's environment, such
 * as ORVEL_PATH to force a render path; `wasmBinary` hands over another binary of the build (a
 * harness's own). The instance exposes QueryModule, HEAPU8, HEAP32, _malloc,
 * _free and getWasmTableEntry, so a harness can drive the module through its descriptor.
 */
export async function loadOrvelWasm({ build = 'auto', env = {}, wasmBinary } = {}) {
    if (!['auto', 'simd', 'scalar'].includes(build)) {
        throw new RangeError(`orvel: build must be "auto", "simd" or "scalar", not ${build}`);
    }
    if (env === null || typeof env !== 'object') {
        throw new TypeError('orvel: env must be an object of names and values');
    }
    const chosen = build === 'simd' || (build === 'auto' && simdSupported()) ? 'simd' : 'scalar';
    const [{ default: create }, module] =
        await Promise.all([loaders[chosen](), compiledModule(chosen, wasmBinary)]);
    // The loader waits for the instance it is handed; a failure to make one must end the wait.
    let failed;
    const failure = new Promise((_, reject) => { failed = reject; });
    const instance = await Promise.race([failure, create({
        instantiateWasm(imports, receive) {
            WebAssembly.instantiate(module, imports).then((i) => receive(i, module), failed);
            return {};
        },
        preRun: [(m) => Object.assign(m.ENV, env)],
    })]);
    instance.build = chosen;
    return instance;
}

let rules = null;

/**
 * The look options' table and an engine that only checks values against it, from one instance
 * of the build this engine takes, made once for the page.
 */
export function lookRules() {
    rules ??= (async () => {
        const { readTable, Engine } = await import('./engine.js');
        const wasm = await loadOrvelWasm();
        const table = readTable(wasm);
        const checker = new Engine(wasm, { sampleRate: 48000, width: 2, height: 2, fftSize: 32 });
        return { table, checker };
    })();
    // A failure is not kept: the next call tries again.
    rules.catch(() => { rules = null; });
    return rules;
}
