// The JavaScript API in headless Chromium, on a page of its own that imports the package as the
// page and the npm package ship it: a clean destroy (every method after it an error, the WebGL
// context given back, 50 visualisers made and destroyed beside one that keeps drawing), the
// transparent canvas over a coloured page, an element and a stream as the source, a container
// that the canvas follows in device pixels, the frame-rate cap and the events. Run by
// `node --test`.
import assert from 'node:assert/strict';
import { rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { serve } from '../../web/serve.mjs';
import { decodePng, launch, openPage, siteWithPackage, toneTrack } from './browser.mjs';

let server, browser, url, scratch;

before(async () => {
    let site;
    ({ scratch, site } = siteWithPackage('orvel-visualiser-'));
    writeFileSync(path.join(site, 'tones.wav'), toneTrack(30));
    // A coloured page, so that a transparent canvas shows what lies under it.
    writeFileSync(path.join(site, 'index.html'), `<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>visualiser</title><link rel="icon" href="data:,">
<style>body { margin: 0; background: rgb(40, 90, 200); } canvas { display: block; }</style>
<script type="module">
window.api = await import('./orvel/orvel.js');
// A loud tone of many harmonics, for any test that needs sound.
window.tone = () => {
    const context = new AudioContext();
    const tone = new OscillatorNode(context, { type: 'sawtooth', frequency: 220 });
    tone.start();
    return tone;
};
document.body.dataset.ready = 'true';
</script></head><body><button id="go">Play</button><audio id="song" src="tones.wav"></audio></body></html>`);
    server = await serve(site, { port: 0 });
    url = `http://127.0.0.1:${server.address().port}/`;
    browser = await launch();
});

after(async () => {
    await browser?.close();
    server?.close();
    if (scratch) rmSync(scratch, { recursive: true, force: true });
});

async function open(options) {
    const opened = await openPage(browser, url, options);
    opened.warnings = [];
    opened.page.on('console', (m) => { if (m.type() === 'warning') opened.warnings.push(m.text()); });
    await opened.page.waitForFunction(() => document.body.dataset.ready === 'true');
    return opened;
}

test('after destroy every method is a clear error, and the canvas can be drawn on again', async () => {
    const { page, errors } = await open();
    const seen = await page.evaluate(async () => {
        const canvas = document.createElement('canvas');
        canvas.width = 320;
        canvas.height = 180;
        document.body.append(canvas);
        const tone = window.tone();
        const v = await window.api.createOrvel({ canvas, source: tone });
        v.start();
        const gl = canvas.getContext('webgl');
        v.destroy();
        v.destroy();  // a second time does nothing
        const calls = {
            start: () => v.start(), stop: () => v.stop(), resume: () => v.resume(),
            resize: () => v.resize(), setOptions: () => v.setOptions({ fade: 0.5 }),
            setSource: () => v.setSource(null), reset: () => v.reset(),
            renderAt: () => v.renderAt(10), surface: () => v.surface(),
            levels: () => v.levels(), picture: () => v.picture(),
            readCanvas: () => v.readCanvas(),
            renderPath: () => v.renderPath, build: () => v.build,
        };
        const outcomes = {};
        for (const [name, call] of Object.entries(calls)) {
            try {
                call();
                outcomes[name] = 'no error';
            } catch (e) {
                outcomes[name] = `${e.constructor.name}: ${e.message}`;
            }
        }
        const given = gl.isContextLost();
        // A new visualiser on the same canvas gets the context back and draws.
        const again = await window.api.createOrvel({ canvas, source: tone, zoom: 1 });
        again.renderAt(1);
        const { pixels } = again.readCanvas();
        again.destroy();
        return { outcomes, destroyed: v.destroyed, running: v.running, given,
                 lit: pixels.filter((b, i) => i % 4 !== 3 && b > 0).length };
    });
    for (const [name, outcome] of Object.entries(seen.outcomes)) {
        assert.equal(outcome, 'Error: orvel: this visualiser was destroyed', name);
    }
    assert.deepEqual([seen.destroyed, seen.running, seen.given], [true, false, true]);
    assert.ok(seen.lit > 100, `${seen.lit} lanes lit on the canvas drawn again`);
    assert.deepEqual(errors, []);
    await page.close();
});

test('50 visualisers made and destroyed beside a long-lived one, which keeps drawing', async () => {
    const { page, errors, warnings } = await open();
    const seen = await page.evaluate(async () => {
        // Every instance below shares the one compilation of the module for the page, made when
        // the first visualiser is.
        let compiles = 0;
        for (const name of ['compile', 'compileStreaming']) {
            const real = WebAssembly[name];
            WebAssembly[name] = (...args) => {
                ++compiles;
                return real.apply(WebAssembly, args);
            };
        }
        const tone = window.tone();
        const canvas = document.createElement('canvas');
        canvas.width = 320;
        canvas.height = 180;
        document.body.append(canvas);
        const long = await window.api.createOrvel({ canvas, source: tone, zoom: 1 });
        let lost = false;
        long.addEventListener('contextlost', () => { lost = true; });
        long.start();
        for (let i = 0; i < 50; ++i) {
            const c = document.createElement('canvas');
            c.width = 160;
            c.height = 90;
            document.body.append(c);
            const v = await window.api.createOrvel({ canvas: c, source: tone });
            v.renderAt(0.5);
            v.destroy();
            c.remove();
        }
        let frames = 0;
        long.addEventListener('frame', () => ++frames);
        await new Promise((resolve) => setTimeout(resolve, 500));
        const { pixels } = long.readCanvas();
        const result = {
            lost, frames, compiles, contextLost: canvas.getContext('webgl').isContextLost(),
            lit: pixels.filter((b, i) => i % 4 !== 3 && b > 0).length,
        };
        long.destroy();
        return result;
    });
    assert.equal(seen.lost || seen.contextLost, false, 'the long-lived context was lost');
    assert.ok(seen.frames > 5, `the long-lived one drew ${seen.frames} frames after`);
    assert.ok(seen.lit > 100, `${seen.lit} lanes lit on the long-lived canvas`);
    assert.equal(seen.compiles, 1, 'the module is compiled once for the page');
    assert.deepEqual(warnings.filter((w) => /WebGL contexts/.test(w)), []);
    assert.deepEqual(errors, []);
    await page.close();
});

test('a transparent canvas holds the engine\'s transparent picture exactly, and shows it over the page', async () => {
    const { page, errors } = await open();
    const seen = await page.evaluate(async () => {
        const canvas = document.createElement('canvas');
        canvas.style.cssText = 'position: fixed; left: 0; top: 60px; width: 320px; height: 180px';
        document.body.append(canvas);
        const v = await window.api.createOrvel({ canvas, source: window.tone(), zoom: 1,
                                                 transparent: true });
        await v.resume();
        // Two seconds of the loud tone: the colour gains drift apart, so red and blue differ.
        for (let t = 0; t <= 2; t += 1 / 60) {
            v.renderAt(t);
            await new Promise((resolve) => setTimeout(resolve, 1));
        }
        v.stop();
        const { width, height, words } = v.surface();
        const { pixels } = v.readCanvas();
        // The engine's own transparent picture, as orvel's transparent outputs have it.
        const engine = v.picture().pixels;
        if (width !== 320 || height !== 180) return { problem: `surface ${width}x${height}` };
        let lit = 0, partial = 0;
        for (let i = 0; i < words.length; ++i) {
            const w = words[i];
            const a = Math.max((w >>> 16) & 255, (w >>> 8) & 255, w & 255);
            const want = Array.from(engine.subarray(4 * i, 4 * i + 4));
            const got = Array.from(pixels.subarray(4 * i, 4 * i + 4));
            if (want[3] !== a || want.some((lane, k) => lane !== got[k])) {
                return { problem: `at (${i % width}, ${Math.floor(i / width)}): word ` +
                                  `${w.toString(16)}, the engine ${want}, canvas ${got}` };
            }
            if (a) ++lit;
            if (a > 0 && a < 255) ++partial;
        }
        window.shown = { words: Array.from(words) };
        return { lit, partial };
    });
    assert.equal(seen.problem, undefined, seen.problem);
    assert.ok(seen.lit > 300 && seen.partial > 100, JSON.stringify(seen));

    // On the page the flower glows over the blue as it does over black: each pixel is the
    // opaque picture plus the blue times (1 - alpha), less than a level from the exact blend
    // (the compositor rounds).
    const shot = await page.screenshot({ clip: { x: 0, y: 60, width: 320, height: 180 } });
    const worst = await page.evaluate(async (png) => {
        const bytes = Uint8Array.from(atob(png), (c) => c.charCodeAt(0));
        const image = await createImageBitmap(new Blob([bytes], { type: 'image/png' }));
        const c = new OffscreenCanvas(320, 180).getContext('2d');
        c.drawImage(image, 0, 0);
        const seenPixels = c.getImageData(0, 0, 320, 180).data;
        const under = [40, 90, 200];
        let worst = 0, differing = 0;
        window.shown.words.forEach((w, i) => {
            const opaque = [(w >>> 16) & 255, (w >>> 8) & 255, w & 255];
            const a = Math.max(...opaque);
            opaque.forEach((colour, k) => {
                const want = colour + under[k] * (255 - a) / 255;
                const d = Math.abs(seenPixels[4 * i + k] - want);
                worst = Math.max(worst, d);
                if (d > 0.5) ++differing;
            });
        });
        return { worst, differing };
    }, shot.toString('base64'));
    assert.ok(worst.worst < 1, JSON.stringify(worst));
    assert.deepEqual(errors, []);
    await page.close();
});

test('a saved look by name draws as its values given one by one, and unlike the defaults', async () => {
    const { page, errors } = await open();
    const seen = await page.evaluate(async () => {
        const { createOrvel, savedLooks } = window.api;
        const canvas = () => {
            const c = document.createElement('canvas');
            c.style.cssText = 'width: 192px; height: 108px';
            document.body.append(c);
            return c;
        };
        const results = {};
        for (const look of savedLooks) {
            // Each visualiser has an instance of the module of its own; no source: the quiet
            // picture, in the look's zoom, trails and colours, on the module's own clock.
            const [byName, byValues, plain] = await Promise.all([
                createOrvel({ canvas: canvas(), look: look.name }),
                createOrvel({ canvas: canvas(), ...look.values }),
                createOrvel({ canvas: canvas() }),
            ]);
            let same = true, differs = false;
            for (let t = 0; t <= 3; t += 1 / 30) {
                const words = [byName, byValues, plain].map((v) => {
                    v.renderAt(t);
                    return v.surface().words;
                });
                same &&= words[0].length === words[1].length && words[0].every((w, i) => w === words[1][i]);
                differs ||= words[0].length !== words[2].length || words[0].some((w, i) => w !== words[2][i]);
            }
            results[look.name] = { same, differs, look: byName.options.look };
            for (const v of [byName, byValues, plain]) v.destroy();
        }
        return results;
    });
    for (const [name, { same, differs, look }] of Object.entries(seen)) {
        assert.equal(look, name);
        assert.ok(same, `${name}: by name and by its values draw alike`);
        assert.ok(differs, `${name}: unlike the defaults`);
    }
    assert.equal(Object.keys(seen).length, 3);
    assert.deepEqual(errors, []);
    await page.close();
});

test('an element and a stream as the source; an element feeds any number of visualisers', async () => {
    const { page, errors } = await open();
    const canvases = await page.evaluate(() => {
        for (let i = 0; i < 3; ++i) {
            const c = document.createElement('canvas');
            c.width = 160;
            c.height = 90;
            document.body.append(c);
        }
        return document.querySelectorAll('canvas').length;
    });
    assert.equal(canvases, 3);
    // Two visualisers on the element.
    await page.evaluate(async () => {
        const [a, b] = document.querySelectorAll('canvas');
        const song = document.querySelector('#song');
        window.one = await window.api.createOrvel({ canvas: a, source: song });
        window.two = await window.api.createOrvel({ canvas: b, source: song });
        window.one.start();
        window.two.start();
        document.querySelector('#go').addEventListener('click', () => song.play());
    });
    // A click plays the element; the package resumes its context.
    await page.click('#go');
    await page.waitForFunction(() => window.one.context.state === 'running' &&
                                     !document.querySelector('#song').paused);
    await page.waitForTimeout(800);
    const loud = (v) => page.evaluate((name) => window[name].levels().levels.some((l) => l > 0), v);
    assert.ok(await loud('one') && await loud('two'), 'both hear the element');
    assert.equal(await page.evaluate(() => window.one.context === window.two.context), true);
    // One goes; the other hears on, and the element plays on for the listener.
    await page.evaluate(() => window.one.destroy());
    await page.waitForTimeout(300);
    assert.ok(await loud('two'));
    await page.evaluate(() => window.two.destroy());
    assert.equal(await page.evaluate(() => document.querySelector('#song').paused), false);

    const outcomes = await page.evaluate(async () => {
        const [, , c] = document.querySelectorAll('canvas');
        const song = document.querySelector('#song');
        const attempt = async (options) => {
            try {
                const v = await window.api.createOrvel({ canvas: c, ...options });
                await new Promise((resolve) => setTimeout(resolve, 600));
                v.renderAt(1);
                const heard = v.levels().levels.some((l) => l > 0);
                v.destroy();
                return heard ? 'heard' : 'silent';
            } catch (e) {
                return e.message;
            }
        };
        // A stream of the same page's sound.
        const context = new AudioContext();
        const tone = new OscillatorNode(context, { type: 'sawtooth', frequency: 220 });
        const out = new MediaStreamAudioDestinationNode(context);
        tone.connect(out);
        tone.start();
        const mine = document.createElement('audio');
        context.createMediaElementSource(mine);
        return {
            elementAgain: await attempt({ source: song }),
            stream: await attempt({ source: out.stream }),
            silentStream: await attempt({ source: document.createElement('canvas').captureStream() }),
            otherContext: await attempt({ source: song, context }),
            elementTaken: await attempt({ source: mine }),
            foreignNode: await attempt({ source: tone, context: new AudioContext() }),
        };
    });
    assert.match(outcomes.elementTaken,
                 /^orvel: this element already feeds a MediaElementAudioSourceNode made elsewhere/);
    delete outcomes.elementTaken;
    assert.deepEqual(outcomes, {
        elementAgain: 'heard',
        stream: 'heard',
        silentStream: 'orvel: this MediaStream has no audio track',
        otherContext: 'orvel: this element already plays into another AudioContext (an element ' +
                      'can feed only one); give that context, or none',
        foreignNode: 'orvel: the source is a node of another AudioContext than the visualiser\'s',
    });
    assert.deepEqual(errors, []);
    await page.close();
});

test('in a container the canvas follows its size in device pixels, times the resolution', async () => {
    const context = await browser.newContext({ deviceScaleFactor: 2 });
    const { page, errors } = await openPage(browser, url, { context });
    await page.waitForFunction(() => document.body.dataset.ready === 'true');
    const size = () => page.evaluate(() => [window.v.size.width, window.v.size.height]);
    await page.evaluate(async () => {
        const box = document.createElement('div');
        box.id = 'box';
        box.style.cssText = 'width: 300px; height: 200px';
        document.body.append(box);
        window.v = await window.api.createOrvel({ container: box, source: window.tone() });
        window.v.start();
    });
    await page.waitForFunction(() => window.v.size.width === 600);
    assert.deepEqual(await size(), [600, 400]);
    assert.equal(await page.evaluate(() => window.v.canvas.parentElement.id), 'box');
    await page.evaluate(() => { document.querySelector('#box').style.width = '400px'; });
    await page.waitForFunction(() => window.v.size.width === 800);
    assert.deepEqual(await size(), [800, 400]);
    await page.evaluate(() => window.v.setOptions({ resolution: 0.5 }));
    await page.waitForFunction(() => window.v.size.width === 400);
    assert.deepEqual(await size(), [400, 200]);
    // The canvas it made goes with it.
    assert.equal(await page.evaluate(() => {
        window.v.destroy();
        return document.querySelector('#box').children.length;
    }), 0);
    assert.deepEqual(errors, []);
    await context.close();
});

test('the canvas holds the surface, which the browser scales as WebGL would; full size where asked or needed', async () => {
    const { page, errors } = await open();
    const shoot = async () => decodePng(await page.screenshot({
        clip: { x: 0, y: 60, width: 640, height: 360 } })).rgba;
    const buffer = () => page.evaluate(() => [window.v.canvas.width, window.v.canvas.height,
                                              window.v.canvas.clientWidth]);
    await page.evaluate(async () => {
        const canvas = document.createElement('canvas');
        canvas.style.cssText = 'position: fixed; left: 0; top: 60px; width: 640px; height: 360px';
        document.body.append(canvas);
        window.v = await window.api.createOrvel({ canvas, source: window.tone() });
        await window.v.resume();
        for (let t = 0; t <= 1; t += 1 / 60) window.v.renderAt(t);
    });
    const surface = await page.evaluate(() => {
        const { width, height } = window.v.surface();
        return [width, height];
    });
    assert.deepEqual(await buffer(), [...surface, 640]);
    assert.ok(surface[0] < 640, `the surface is ${surface}`);
    const scaledByPage = await shoot();
    await page.evaluate(() => window.v.setOptions({ fullSize: true }));
    assert.deepEqual(await buffer(), [640, 360, 640]);
    const scaledByWebGL = await shoot();
    let worst = 0, lit = 0;
    for (let i = 0; i < scaledByPage.length; i += 4) {
        for (let k = 0; k < 3; ++k) worst = Math.max(worst, Math.abs(scaledByPage[i + k] - scaledByWebGL[i + k]));
        lit += scaledByWebGL[i] > 40;
    }
    assert.ok(lit > 1000, `${lit} pixels lit`);
    assert.ok(worst <= 1, `the two scalings differ by ${worst} in a lane`);
    // A canvas whose box follows its buffer (no size in its style) keeps the picture's size.
    const own = await page.evaluate(async () => {
        window.v.destroy();
        const canvas = document.createElement('canvas');
        canvas.width = 320;
        canvas.height = 180;
        document.body.append(canvas);
        const v = await window.api.createOrvel({ canvas, source: window.tone() });
        v.renderAt(1);
        const seen = [canvas.width, canvas.height, canvas.clientWidth, canvas.clientHeight];
        v.destroy();
        return seen;
    });
    assert.deepEqual(own, [320, 180, 320, 180]);
    assert.deepEqual(errors, []);
    await page.close();
});

test('the frame-rate cap, and the events a frame and the sound give', async () => {
    const { page, errors } = await open();
    const seen = await page.evaluate(async () => {
        // The display's frames, 60 a second, handed out by the test.
        const queue = [];
        window.requestAnimationFrame = (callback) => queue.push(callback);
        window.cancelAnimationFrame = () => {};
        let now = 0;
        const display = (frames) => {
            for (let i = 0; i < frames; ++i, now += 1000 / 60) {
                for (const callback of queue.splice(0)) callback(now);
            }
        };
        const canvas = document.createElement('canvas');
        canvas.width = 160;
        canvas.height = 90;
        document.body.append(canvas);
        const source = window.tone();
        await source.context.resume();
        const v = await window.api.createOrvel({ canvas, source, maxFps: 20 });
        const events = { ready: 0, frames: [] };
        v.addEventListener('ready', () => ++events.ready);
        v.addEventListener('frame', (e) => events.frames.push(e.detail));
        v.start();
        display(1);  // the first picture was drawn when it was made
        events.frames.length = 0;
        display(60);
        const capped = events.frames.length;
        v.setOptions({ maxFps: 0 });
        display(60);
        const details = events.frames.map((d) => ({
            time: d.time, quiet: d.quiet, count: d.levels.length, top: Math.max(...d.levels),
            isBytes: d.levels instanceof Uint8Array,
        }));
        v.destroy();
        return { capped, all: events.frames.length - capped, ready: events.ready, details };
    });
    assert.equal(seen.capped, 20, '20 pictures a second at maxFps 20');
    assert.equal(seen.all, 60, 'every frame of the display without a cap');
    assert.equal(seen.ready, 1);
    const last = seen.details.at(-1);
    assert.deepEqual([last.count, last.isBytes, last.quiet], [24, true, false]);
    assert.ok(seen.details.every((d) => d.top <= 13), 'levels stop at 13');
    assert.ok(last.top > 0, 'the tone lifts the petals');
    assert.ok(seen.details.every((d, i) => i === 0 || d.time > seen.details[i - 1].time));
    assert.deepEqual(errors, []);
    await page.close();
});

test('a canvas of the page is left blank by destroy, with no lost-context icon when it is painted again', async () => {
    const { page, errors } = await open({ width: 400, height: 300 });
    await page.evaluate(async () => {
        document.body.innerHTML = '<canvas id="mine" style="width: 300px; height: 200px"></canvas>';
        const canvas = document.getElementById('mine');
        const v = await window.api.createOrvel({ canvas, source: window.tone(), zoom: 4 });
        v.renderAt(1);
        await new Promise((resolve) => setTimeout(resolve, 200));
        v.destroy();
        await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 300)));
        // A new size and layout: the browser paints the canvas again.
        canvas.width = 640;
        canvas.height = 360;
        canvas.style.width = '320px';
        await new Promise((resolve) => setTimeout(resolve, 500));
    });
    const box = await page.locator('#mine').boundingBox();
    const shot = decodePng(await page.screenshot({ clip: box }));
    // One colour over the whole canvas: the page under it, or the black of an empty opaque
    // context (Chromium's icon is a white box with a picture in its corner).
    const first = [...shot.rgba.subarray(0, 3)];
    let other = 0;
    for (let i = 0; i < shot.rgba.length; i += 4) {
        other += shot.rgba.subarray(i, i + 3).some((v, k) => Math.abs(v - first[k]) > 3);
    }
    assert.equal(other, 0, 'pixels of the canvas unlike its first');
    assert.ok([[0, 0, 0], [40, 90, 200]].some((c) => c.every((v, k) => Math.abs(v - first[k]) <= 3)),
              `the canvas shows ${first}`);
    assert.deepEqual(errors, []);
    await page.close();
});

test('a hidden page draws nothing, and drawing goes on when it shows again', async () => {
    const { page, errors } = await open();
    const seen = await page.evaluate(async () => {
        const canvas = document.createElement('canvas');
        canvas.width = 160;
        canvas.height = 90;
        document.body.append(canvas);
        const v = await window.api.createOrvel({ canvas, source: window.tone() });
        let frames = 0;
        v.addEventListener('frame', () => ++frames);
        const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
        const show = (state) => {
            Object.defineProperty(document, 'visibilityState', { value: state, configurable: true });
            Object.defineProperty(document, 'hidden', { value: state === 'hidden', configurable: true });
            document.dispatchEvent(new Event('visibilitychange'));
        };
        v.start();
        await wait(300);
        const before = frames;
        show('hidden');
        await wait(50);
        const hiddenFrom = frames, clockFrom = v.time;
        await wait(500);
        const hidden = frames - hiddenFrom;
        show('visible');
        await wait(300);
        const result = { before, hidden, after: frames - hiddenFrom - hidden, running: v.running,
                         clock: v.time - clockFrom };
        v.destroy();
        return result;
    });
    assert.ok(seen.before > 3, `${seen.before} frames before`);
    assert.equal(seen.hidden, 0, 'frames drawn while hidden');
    assert.ok(seen.after > 3, `${seen.after} frames after`);
    assert.equal(seen.running, true);
    // The clock ran on through the hidden half second, as the sound did.
    assert.ok(seen.clock > 0.5, `the clock moved ${seen.clock} s`);
    assert.deepEqual(errors, []);
    await page.close();
});
