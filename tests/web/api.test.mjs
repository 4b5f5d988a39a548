// The JavaScript API's WebAssembly side in Node: which build the loader picks, the descriptor as a
// host reads it through the heap, and the analysis glue's units. Run by `node --test`.
import assert from 'node:assert/strict';
import path from 'node:path';
import { test } from 'node:test';
import { pathToFileURL } from 'node:url';

import { readDescriptor, operations } from './harness.mjs';

// The API as the page and the package ship it: dist/web/orvel/ (ORVEL_WEB_DIST).
const dist = process.env.ORVEL_WEB_DIST ??
    path.resolve(path.dirname(new URL(import.meta.url).pathname), '../../dist/web/orvel');
const api = await import(pathToFileURL(path.join(dist, 'orvel.js')).href);
// A build's binary as the package holds it (base64 in a module), for the wasmBinary option.
const binary = async (build) => {
    const { default: base64 } = await import(pathToFileURL(path.join(dist, `orvel-${build}-wasm.js`)).href);
    return Buffer.from(base64, 'base64');
};

test('the loader picks the SIMD build where the engine has SIMD, else the scalar one', async () => {
    assert.equal(api.simdSupported(), true);  // Node 20 has it
    const simd = await api.loadOrvelWasm();
    assert.equal(simd.build, 'simd');
    assert.equal(simd.UTF8ToString(simd._OrvelRenderPath()), 'wasm-simd');

    const validate = WebAssembly.validate;
    WebAssembly.validate = () => false;  // an engine that refuses SIMD
    try {
        assert.equal(api.simdSupported(), false);
        const scalar = await api.loadOrvelWasm();
        assert.equal(scalar.build, 'scalar');
        assert.equal(scalar.UTF8ToString(scalar._OrvelRenderPath()), 'c');
    } finally {
        WebAssembly.validate = validate;
    }
    await assert.rejects(api.loadOrvelWasm({ build: 'sse2' }), RangeError);
});

test('ORVEL_PATH in the environment forces a render path', async () => {
    for (const [build, renderPath] of [['simd', 'reference'], ['simd', 'c'], ['scalar', 'reference']]) {
        const m = await api.loadOrvelWasm({ build, env: { ORVEL_PATH: renderPath } });
        assert.equal(m.UTF8ToString(m._OrvelRenderPath()), renderPath, build);
    }
});

test('the descriptor reads as a 32-bit host reads it, and its operations answer', async () => {
    for (const build of ['simd', 'scalar']) {
        // The scalar build from bytes handed over, as a harness may.
        const m = await api.loadOrvelWasm(
            build === 'scalar' ? { build, wasmBinary: await binary(build) } : { build });
        const d = readDescriptor(m);
        assert.equal(m._QueryModule(), d.address);
        assert.deepEqual([d.version, d.name, d.requirements],
                         [0, 'Zintara :: Orvel (v1.2b)', 6]);
        assert.ok(d.operations.every((p) => p !== 0), 'four operations');
        assert.ok(d.tail.every((b) => b === 0), '292 zero bytes after the record');
        const ops = operations(m);
        assert.equal(ops.reservedA(7, 8, 9), 1);
        assert.equal(ops.reservedB(), 1);
        ops.initialize();
        // A null buffer draws nothing and returns 1; a 64 x 48 surface gets the flower.
        const snapshot = m._malloc(1540);
        m.HEAPU8.fill(0, snapshot, snapshot + 1540);
        m.HEAPU8.fill(4, snapshot + 1028, snapshot + 1540);  // radius 20
        assert.equal(ops.render(0, 64, 48, 64, snapshot), 1);
        const surface = m._malloc(64 * 48 * 4);
        m.HEAPU8.fill(0, surface, surface + 64 * 48 * 4);
        assert.equal(ops.render(surface, 64, 48, 64, snapshot), 1);
        assert.ok(m.HEAPU8.subarray(surface, surface + 64 * 48 * 4).some((b) => b !== 0));
    }
});

// What a browser's AnalyserNode reports for `samples`: Blackman window (alpha 0.16), DFT,
// |X[k]| / N, in dB, for bins 0 .. N/2 - 1.
function analyserDecibels(samples) {
    const n = samples.length;
    const out = new Float32Array(n / 2);
    for (let k = 0; k < n / 2; ++k) {
        let re = 0, im = 0;
        for (let i = 0; i < n; ++i) {
            const x = 2 * Math.PI * i / n;
            const w = 0.42 - 0.5 * Math.cos(x) + 0.08 * Math.cos(2 * x);
            re += samples[i] * w * Math.cos(x * k);
            im -= samples[i] * w * Math.sin(x * k);
        }
        out[k] = 20 * Math.log10(Math.hypot(re, im) / n);
    }
    return out;
}

test('the analysers\' decibels become the analysis library\'s units: a full-scale sine reads 1',
     async () => {
    const m = await api.loadOrvelWasm({ build: 'simd' });
    const size = 1024, rate = 48000;
    const analysis = m._OrvelAnalysisCreate(size, rate, 1, 0, 0);  // loudness scale
    assert.notEqual(analysis, 0);
    const bin = 64;  // 3 kHz, on a bin
    const sine = Float32Array.from({ length: size }, (_, i) => Math.sin(2 * Math.PI * bin * i / size));
    const half = Float32Array.from(sine, (v) => v / 2);
    const put = (channel, db) =>
        m.HEAPF32.set(db, m._OrvelAnalysisDecibels(analysis, channel) >> 2);
    put(0, analyserDecibels(sine));
    put(1, analyserDecibels(half));
    m._OrvelAnalysisMap(analysis, 0);
    const band = (channel) => {
        const bands = new Float32Array(m.HEAPU8.buffer, m._OrvelAnalysisBands(analysis, channel), 256);
        return Math.max(...bands);
    };
    assert.ok(Math.abs(band(0) - 1) < 1e-4, `full scale reads ${band(0)}`);
    assert.ok(Math.abs(band(1) - 0.5) < 1e-4, `half scale reads ${band(1)}`);

    // Silence: the analyser's -Infinity everywhere gives an all-zero snapshot.
    put(0, new Float32Array(size / 2).fill(-Infinity));
    put(1, new Float32Array(size / 2).fill(-Infinity));
    const at = m._OrvelAnalysisMap(analysis, 1 / 60);
    assert.ok(m.HEAPU8.subarray(at, at + 1540).every((b) => b === 0));
    m._OrvelAnalysisDestroy(analysis);

    assert.equal(m._OrvelAnalysisCreate(1000, rate, 0, 0, 40), 0, 'not a power of two');
    assert.equal(m._OrvelAnalysisCreate(4096, rate, 4, 0, 40), 0, 'no such scale');
    assert.equal(m._OrvelPictureCreate(0, 10, 0.6), 0, 'no width');
    assert.equal(m._OrvelPictureCreate(10, 10, 1.5), 0, 'fade above 1');
});

test('the surface for a canvas is the engine\'s, and a picture steps by the module clock', async () => {
    const m = await api.loadOrvelWasm({ build: 'scalar' });
    const size = (w, h, zoom) => {
        const packed = m._OrvelSurfaceSize(w, h, zoom);
        return [Math.floor(packed / 65536), packed % 65536];
    };
    assert.deepEqual(size(1920, 1080, 1), [1920, 1080]);
    assert.deepEqual(size(1920, 1080, 4), [480, 270]);
    assert.deepEqual(size(1920, 1080, 0), [322, 182]);  // zoom 5.96: the flower 80% of 1080
    assert.deepEqual(size(1, 1, 0), [2, 2]);

    const picture = m._OrvelPictureCreate(64, 48, 0.6);
    const snapshot = m._malloc(1540);
    m.HEAPU8.fill(30, snapshot, snapshot + 1540);
    assert.equal(m._OrvelPictureStepTo(picture, 100, snapshot), 1, 'a new picture starts there');
    assert.equal(m._OrvelPictureStepTo(picture, 100, snapshot), 0, 'nothing due');
    assert.equal(m._OrvelPictureStepTo(picture, 103, snapshot), 3);
    assert.equal(m._OrvelPictureStepTo(picture, 1e6, snapshot), 60, 'a long gap takes 60');
    assert.equal(m._OrvelPictureStepTo(picture, 1e6 + 1, snapshot), 1, 'and counts on from there');
    m._OrvelPictureDestroy(picture);
});

test('createOrvel refuses bad arguments before loading anything; the defaults are orvel play\'s', async () => {
    const canvas = { getContext() { return null; } };
    const source = { context: {}, connect() {} };
    await assert.rejects(api.createOrvel({ source }), TypeError);
    await assert.rejects(api.createOrvel({ canvas, source: 'tones.wav' }), TypeError);
    await assert.rejects(api.createOrvel({ canvas, container: {}, source }), TypeError);
    for (const bad of [{ zoom: 0.5 }, { zoom: 65 }, { fade: 2 }, { gain: 61 }, { fall: -1 },
                       { fall: 10001 }, { scale: 'loud' }, { fade: '1e-1' }, { speed: 2 },
                       { maxFps: 500 }, { resolution: 0 }, { transparent: 'yes' }]) {
        await assert.rejects(api.createOrvel({ canvas, source, ...bad }), RangeError,
                             JSON.stringify(bad));
    }
    // As orvel play's: the fall is the mapping's own default.
    const m = await api.loadOrvelWasm({ build: 'scalar' });
    assert.deepEqual({ ...api.defaultOptions },
                     { zoom: 0, fade: 0.6, scale: 'adaptive', gain: 0,
                       fall: m._OrvelDefaultFallPerSecond(), transparent: false, resolution: 1,
                       maxFps: 0 });
});

test('options take numbers and text as typed, refuse the rest with the option\'s range', async () => {
    const { applyOptions, defaultOptions } = await import(pathToFileURL(path.join(dist, 'options.js')).href);
    const taken = [
        // change, the value then in force
        [{ zoom: 4 }, 4], [{ zoom: '4' }, 4], [{ zoom: 'auto' }, 0], [{ zoom: 0 }, 0],
        [{ zoom: '+8' }, 8], [{ fade: '.5' }, 0.5], [{ fade: '1.' }, 1], [{ gain: '-60' }, -60],
        [{ gain: 'auto' }, 0], [{ fall: '0' }, 0], [{ scale: 'log' }, 'log'],
        [{ maxFps: 'display' }, 0], [{ maxFps: '30' }, 30], [{ resolution: 0.5 }, 0.5],
    ];
    for (const [change, value] of taken) {
        const [name] = Object.keys(change);
        assert.equal(applyOptions(defaultOptions, change)[name], value, JSON.stringify(change));
    }
    const refused = [
        // change, what the message says
        [{ zoom: '' }, /zoom must be 0 \(auto\) or 1 to 64, not ""/],
        [{ zoom: ' 4' }, /not " 4"/], [{ zoom: '0x10' }, /not "0x10"/],
        [{ zoom: '1e1' }, /not "1e1"/], [{ fade: 'NaN' }, /fade must be 0 to 1, not "NaN"/],
        [{ fade: NaN }, /not NaN/], [{ gain: Infinity }, /gain must be .*-60 to 60, not Infinity/],
        [{ gain: 'Infinity' }, /not "Infinity"/], [{ fall: [20] }, /fall must be 0 to 10000, not \[20\]/],
        [{ scale: 0 }, /scale must be one of adaptive, loudness, log, linear, not 0/],
        [{ speed: 2 }, /unknown option speed; the options are zoom, fade, scale, gain, fall/],
        [{ transparent: true }, /transparent is chosen when the visualiser is made/],
    ];
    for (const [change, message] of refused) {
        assert.throws(() => applyOptions(defaultOptions, change),
                      (e) => e instanceof RangeError && message.test(e.message) &&
                             e.option === Object.keys(change)[0],
                      JSON.stringify(change));
    }
    // A refused change leaves everything as it was, and a later good one is taken whole.
    const before = applyOptions(defaultOptions, { fade: 0.8 });
    assert.throws(() => applyOptions(before, { zoom: 4, fade: 7 }), RangeError);
    assert.equal(before.fade, 0.8);
    assert.throws(() => applyOptions(defaultOptions, { scale: 'log', gain: 'auto' }),
                  /gain "auto" is only for scale "adaptive"/);
    assert.equal(Object.isFrozen(before), true);
});
