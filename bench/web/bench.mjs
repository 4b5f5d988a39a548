// The page's whole per-frame cost at 1920 x 1080 in headless Chromium (software WebGL):
//   node bench/web/bench.mjs [--frames N] [--build simd|scalar]
// The page plays the tone track; the visualiser is stopped and driven frame by frame with
// renderAt at 60 frames a second, each frame timed alone on the page's main thread: both
// analysers' decibels into the engine, the engine's step (mapping, module, trails), the texture
// upload and the draw call. Then the same waiting for the software rasteriser to finish, the
// parts alone, the engine's own scaling (the picture without a GPU) and, for scale, what a
// per-pixel JavaScript swizzle into a 2D canvas costs.
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

import { serve } from '../../web/serve.mjs';
import { launch, openPage, sourceDir, toneTrack } from '../../tests/web/browser.mjs';

const args = process.argv.slice(2);
const option = (name, fallback) => {
    const i = args.indexOf(name);
    return i < 0 ? fallback : args[i + 1];
};
const frames = Number(option('--frames', '600'));
const build = option('--build', 'simd');

const scratch = mkdtempSync(path.join(tmpdir(), 'orvel-bench-'));
writeFileSync(path.join(scratch, 'tones.wav'), toneTrack(60));
const server = await serve(path.join(sourceDir, 'dist/web'), { port: 0 });
const browser = await launch();
try {
    const { page, errors } = await openPage(
        browser, `http://127.0.0.1:${server.address().port}/?build=${build}`,
        { width: 1920, height: 1080 });
    await page.waitForFunction(() => document.body.dataset.ready === 'true');
    // A click on "Open a file" is the gesture that lets the sound start.
    const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click('#open')]);
    await chooser.setFiles(path.join(scratch, 'tones.wav'));
    await page.waitForFunction(() => !document.querySelector('audio').paused &&
                                     window.orvel.context.state === 'running');
    await page.waitForTimeout(1000);
    const result = await page.evaluate(async ({ frames, build }) => {
        const v = window.orvel;
        v.stop();
        const gl = v.canvas.getContext('webgl');
        // Frames at 60 a second, each taking one module step, as on a 60 Hz display, timed in
        // batches of ten between which the audio thread fills the analysers (the page's timer
        // is coarse, to 0.1 ms): the mean over all frames, and the slowest batch's mean.
        const run = async (work) => {
            const batches = [];
            for (let i = 0; i < frames; i += 10) {
                const t0 = performance.now();
                for (let k = 0; k < 10; ++k) work();
                batches.push((performance.now() - t0) / 10);
                await new Promise((r) => setTimeout(r, 0));
            }
            return { mean: batches.reduce((a, b) => a + b, 0) / batches.length,
                     slowest: Math.max(...batches) };
        };
        let clock = v.time;
        const next = () => (clock += 1 / 60);
        const whole = await run(() => v.renderAt(next()));
        const pixel = new Uint8Array(4);
        const finished = await run(() => {
            v.renderAt(next());
            gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, pixel);  // waits for the draw
        });
        // The parts alone, on an instance of the same build with analysers of their own, fed
        // a loud tone of many harmonics in the page's context.
        const { loadOrvelWasm } = await import('./orvel/orvel.js');
        const { Engine } = await import('./orvel/engine.js');
        const { Painter } = await import('./orvel/painter.js');
        const w = await loadOrvelWasm({ build });
        const tone = new OscillatorNode(v.context, { type: 'sawtooth', frequency: 220 });
        const analysers = [0, 1].map(() => new AnalyserNode(v.context, {
            fftSize: 4096, smoothingTimeConstant: 0 }));
        for (const a of analysers) tone.connect(a);
        tone.start();
        await new Promise((r) => setTimeout(r, 200));
        const engine = new Engine(w, { sampleRate: v.context.sampleRate, ...v.size, fftSize: 4096 });
        let seconds = 0;
        const feed = () => {
            for (const c of [0, 1]) {
                analysers[c].getFloatFrequencyData(engine.decibels(c));
                engine.feed(c);
            }
        };
        const analysis = await run(feed);
        let surface = null;
        const module = await run(() => {
            feed();
            surface = engine.step(seconds += 1 / 60);
        });
        const { width, height } = surface;
        // Render alone, through the descriptor, onto a clear surface of the same size, with a
        // loud snapshot.
        const info = w._QueryModule();
        const renderOp = w.getWasmTableEntry(w.HEAP32[(info >> 2) + 4]);
        const words = width * height;
        const pixels = w._malloc(4 * words), snapshot = w._malloc(1540);
        w.HEAPU8.fill(0, snapshot, snapshot + 1540);
        w.HEAPU8.fill(30, snapshot + 1028, snapshot + 1540);
        const render = await run(() => {
            w.HEAPU8.fill(0, pixels, pixels + 4 * words);
            renderOp(pixels, width, height, width, snapshot);
        });
        w._free(pixels);
        w._free(snapshot);
        // Into a canvas of the surface's size, as the page's (the browser scales it).
        const offscreen = new OffscreenCanvas(width, height);
        const painter = await Painter.open(offscreen, false);
        const drawing = await run(() => {
            painter.upload(engine.step(seconds).bytes, width, height);
            painter.draw();
        });
        // Without a GPU to scale it: the engine's own picture at the canvas's size.
        const cpu = await run(() => engine.draw(seconds += 1 / 60, false));
        engine.destroy();
        tone.stop();
        // For scale: the swizzle of a 1920 x 1080 picture of words into a 2D canvas's RGBA.
        const canvas = new OffscreenCanvas(1920, 1080);
        const context2d = canvas.getContext('2d');
        const image = context2d.createImageData(1920, 1080);
        const source = new Uint32Array(1920 * 1080).map((_, i) => i * 2654435761);
        const swizzle = await run(() => {
            const out = image.data;
            for (let i = 0; i < source.length; ++i) {
                const word = source[i];
                out[4 * i] = (word >>> 16) & 255;
                out[4 * i + 1] = (word >>> 8) & 255;
                out[4 * i + 2] = word & 255;
                out[4 * i + 3] = 255;
            }
            context2d.putImageData(image, 0, 0);
        });
        return {
            surface: `${width}x${height}`, canvas: `${v.size.width}x${v.size.height}`,
            build: v.build, renderPath: v.renderPath,
            whole, finished, analysis, module, render, drawing, cpu, swizzle,
        };
    }, { frames, build });
    const ms = (x) => x.toFixed(3);
    console.log(`canvas ${result.canvas}, surface ${result.surface}, build ${result.build}, ` +
                `path ${result.renderPath}, ${frames} frames each`);
    console.log('| per frame (ms) | mean | slowest 10 frames |');
    console.log('|---|---|---|');
    const rows = [
        ['whole frame: analysis, module, drawing (main thread)', result.whole],
        ['whole frame, waiting for the software rasteriser (readPixels)', result.finished],
        ['the analysers\' decibels into the engine', result.analysis],
        ['the engine: the decibels, one step (mapping, module, trails)', result.module],
        ['  of which Render alone (with clearing the surface)', result.render],
        ['drawing: upload + draw call', result.drawing],
        ['without a GPU: the engine\'s picture scaled to the canvas', result.cpu],
        ['for scale: JavaScript swizzle of 1920x1080 words + putImageData', result.swizzle],
    ];
    for (const [name, s] of rows) console.log(`| ${name} | ${ms(s.mean)} | ${ms(s.slowest)} |`);
    if (errors.length) {
        console.error(errors.join('\n'));
        process.exitCode = 1;
    }
} finally {
    await browser.close();
    server.close();
    rmSync(scratch, { recursive: true, force: true });
}
