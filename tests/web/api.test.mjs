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

test('the engine through its C interface: its clock, its surface for the picture, its messages', async () => {
    const { Engine } = await import(pathToFileURL(path.join(dist, 'engine.js')).href);
    const m = await api.loadOrvelWasm({ build: 'scalar' });
    const engine = new Engine(m, { sampleRate: 48000, width: 1920, height: 1080, fftSize: 4096 });
    // The surface for the picture, as every front end's: the flower 80% of 1080 at zoom auto.
    const surface = (seconds) => {
        const { width, height, bytes } = engine.step(seconds);
        return { size: `${width}x${height}`, bytes: bytes.slice() };
    };
    assert.equal(surface(0).size, '322x182');
    engine.setOption('zoom', '4');
    assert.equal(surface(1 / 60).size, '480x270');
    engine.setOption('zoom', 1);
    assert.equal(surface(2 / 60).size, '1920x1080');
    engine.setOption('zoom', 'auto');
    // The module's clock is the engine's: the same moment again takes no step, the next 1/60 s
    // takes one (the colours move on).
    const loud = (db) => {
        for (const c of [0, 1]) {
            engine.decibels(c).fill(db);
            engine.feed(c);
        }
    };
    loud(-20);
    const first = surface(1);
    assert.deepEqual(surface(1).bytes, first.bytes, 'the same moment is the same picture');
    assert.notDeepEqual(surface(1 + 1 / 60).bytes, first.bytes, 'the next step draws anew');
    const { levels, quiet } = engine.levels();
    assert.equal(levels.length, 24);
    assert.ok(levels.every((l) => l <= 13) && Math.max(...levels) > 0 && quiet === false,
              JSON.stringify({ levels: [...levels], quiet }));
    loud(-Infinity);
    surface(5);
    assert.equal(engine.levels().quiet, true, 'silence draws the quiet picture');
    // The engine's own messages, as errors.
    assert.throws(() => engine.resize(1, 10),
                  /orvel: picture size 1x10: each side must be 2 to 16384/);
    assert.throws(() => engine.setOption('zoom', 0.5), (e) => e instanceof RangeError &&
                  /^orvel: zoom 0\.5: must be 1 to 64, or auto$/.test(e.message));
    assert.throws(() => new Engine(m, { sampleRate: 48000, width: 64, height: 48, fftSize: 1000 }),
                  /orvel: analyser fftSize 1000: must be a power of two/);
    engine.destroy();
});

test('createOrvel refuses bad arguments before it draws; the defaults are the engine\'s table\'s', async () => {
    const canvas = { getContext() { return null; } };
    const source = { context: { sampleRate: 48000 }, connect() {} };
    await assert.rejects(api.createOrvel({ source }), TypeError);
    await assert.rejects(api.createOrvel({ canvas, source: 'tones.wav' }), TypeError);
    await assert.rejects(api.createOrvel({ canvas, container: {}, source }), TypeError);
    for (const bad of [{ zoom: 0.5 }, { zoom: 65 }, { fade: 2 }, { gain: 61 }, { fall: -1 },
                       { fall: 1001 }, { scale: 'loud' }, { fade: '1e-1' }, { speed: 2 },
                       { maxFps: 500 }, { resolution: 0 }, { transparent: 'yes' }]) {
        await assert.rejects(api.createOrvel({ canvas, source, ...bad }), RangeError,
                             JSON.stringify(bad));
    }
    // Good options get as far as the canvas, which has no WebGL here.
    await assert.rejects(api.createOrvel({ canvas, source, zoom: '4', gain: 'auto' }),
                         /orvel: this canvas gives no WebGL context/);
    // orvel play's defaults, from the engine's table.
    assert.deepEqual({ ...api.defaultOptions },
                     { zoom: 0, fade: 0.6, scale: 'adaptive', gain: 0, fall: 20,
                       palette: 'module', silence: 'dot', 'silence-delay': 5, low: 41,
                       high: 11000, transparent: false, resolution: 1, fullSize: false,
                       maxFps: 0 });
    for (const entry of api.lookOptions) assert.equal(api.defaultOptions[entry.name], entry.default);
});

// The page's half of the look options' agreement: over the engine's own table, the values
// `orvel` and the GStreamer element take and refuse (each default, both ends, just outside,
// the special value and its name, the choices by name and index, text as typed), as the
// JavaScript API gives them to the engine.
function tableCases(table) {
    const cases = [];
    for (const o of table) {
        if (o.kind === 'text') {  // the palette: its names, colours as typed, and what is neither
            o.choices.forEach((name) => cases.push([o.name, name, name]));
            cases.push([o.name, '#FF0000', '#FF0000'], [o.name, '#00f, #ffff00', '#00f, #ffff00'],
                       [o.name, 'red', null], [o.name, '#12345', null], [o.name, '', null],
                       [o.name, 1, null]);
            continue;
        }
        if (o.kind === 'choice') {
            o.choices.forEach((name, i) => cases.push([o.name, name, name], [o.name, i, name]));
            cases.push([o.name, 'nope', null], [o.name, o.choices.length, null], [o.name, 0.5, null]);
            continue;
        }
        cases.push([o.name, o.default, o.default], [o.name, o.min, o.min], [o.name, o.max, o.max],
                   [o.name, String(o.max), o.max], [o.name, `+${o.max}`, o.max],
                   [o.name, o.max + o.step, null], [o.name, String(o.max + o.step), null],
                   [o.name, `${o.max}e0`, null], [o.name, '', null], [o.name, ' 1', null],
                   [o.name, NaN, null], [o.name, Infinity, null], [o.name, 'inf', null]);
        if (!o.special || o.min - o.step !== o.special.value) {
            cases.push([o.name, o.min - o.step, null]);
        }
        // Half a step outside either end, and between the special value and the range: the
        // values tests/gst/options_table_test.cpp gives orvel and the element.
        cases.push([o.name, o.max + o.step / 2, null], [o.name, o.min - o.step / 2, null]);
        if (o.special) {
            cases.push([o.name, o.special.value, o.special.value],
                       [o.name, o.special.name, o.special.value],
                       [o.name, (o.special.value + o.min) / 2, null]);
        }
    }
    return cases;
}

test('the look options are taken and refused as the engine\'s table says, as orvel takes them', async () => {
    const cases = tableCases(api.lookOptions);
    assert.ok(cases.length > 50, 'the table gives the cases');
    for (const [name, value, taken] of cases) {
        const what = `${name} ${typeof value === 'string' ? JSON.stringify(value) : value}`;
        if (taken === null) {
            await assert.rejects(api.checkOptions({ [name]: value }),
                          (e) => e instanceof RangeError && e.option === name, what);
        } else {
            assert.equal((await api.checkOptions({ [name]: value }))[name], taken, what);
        }
    }
    // gain's "auto" is the adaptive scale's own level, as on orvel's command line.
    assert.equal((await api.checkOptions({ gain: 'auto' })).gain, 0);
    await assert.rejects(api.checkOptions({ scale: 'log', gain: 'auto' }),
                  /orvel: gain auto: only with scale adaptive/);
});

test('the display options take numbers and text as typed, and refuse the rest', async () => {
    const taken = [
        // change, the value then in force
        [{ maxFps: 'display' }, 0], [{ maxFps: '30' }, 30], [{ maxFps: 240 }, 240],
        [{ resolution: 0.5 }, 0.5], [{ resolution: '.25' }, 0.25], [{ transparent: 'true' }, true],
        [{ fullSize: true }, true],
    ];
    for (const [change, value] of taken) {
        const [name] = Object.keys(change);
        assert.equal((await api.checkOptions(change))[name], value, JSON.stringify(change));
    }
    const refused = [
        // change, what the message says
        [{ maxFps: 0.5 }, /maxFps must be 0 \(display\) or 1 to 240, not 0\.5/],
        [{ resolution: '1e-1' }, /resolution must be 0\.1 to 1, not "1e-1"/],
        [{ transparent: 1 }, /transparent must be true or false, not 1/],
        [{ speed: 2 }, /unknown option speed; the options are zoom, fade, scale, gain, fall, palette, silence, silence-delay, low, high, transparent, resolution, fullSize, maxFps/],
        [{ zoom: [4] }, /zoom must be a number or text, not \[4\]/],
    ];
    for (const [change, message] of refused) {
        await assert.rejects(api.checkOptions(change),
                      (e) => e instanceof RangeError && message.test(e.message) &&
                             e.option === Object.keys(change)[0],
                      JSON.stringify(change));
    }
});
