// The page in headless Chromium, served from dist/web/ as any static host would: it plays a
// generated file and the petals respond; the canvas shows the module's words lane by lane; the
// microphone and a shared tab are drawn too (Chromium's fake capture devices); the console stays
// free of errors. Run by `node --test`.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { serve } from '../../web/serve.mjs';
import { launch, openPage, sourceDir, toneTrack } from './browser.mjs';

let server, browser, url, scratch;

before(async () => {
    server = await serve(process.env.ORVEL_WEB_PAGE ?? path.join(sourceDir, 'dist/web'),
                         { port: 0 });
    url = `http://127.0.0.1:${server.address().port}/`;
    browser = await launch();
    scratch = mkdtempSync(path.join(tmpdir(), 'orvel-page-'));
    writeFileSync(path.join(scratch, 'tones.wav'), toneTrack(12));
});

after(async () => {
    await browser?.close();
    server?.close();
    if (scratch) rmSync(scratch, { recursive: true, force: true });
});

// Plays the tone track through the page's file chooser; resolves once the visualiser runs.
async function playTones(page) {
    await page.setInputFiles('#file', path.join(scratch, 'tones.wav'));
    await page.waitForFunction(() => window.orvel && !document.querySelector('audio').paused);
}

test('the page plays a file and the petals follow it, with no errors', async () => {
    const { page, errors } = await openPage(browser, url);
    assert.equal(await page.title(), 'Orvel');
    await playTones(page);
    // Over two seconds of the track the petals reach out and move with the swells, and the
    // flower is drawn beyond the centre.
    let widest = 0, lit = 0;
    const shapes = new Set();
    for (let i = 0; i < 20; ++i) {
        await page.waitForTimeout(100);
        const seen = await page.evaluate(() => {
            const s = window.orvel.snapshot();
            const levels = [];
            for (let p = 1; p <= 24; ++p) levels.push((s[1028 + 10 * p] + s[1284 + 10 * p]) >> 1);
            const { words } = window.orvel.surface();
            return { levels, lit: words.filter((w) => w & 0xFFFFFF).length };
        });
        widest = Math.max(widest, ...seen.levels);
        lit = Math.max(lit, seen.lit);
        shapes.add(seen.levels.join(','));
    }
    console.log(`widest petal level ${widest}, ${shapes.size} shapes, ${lit} words lit`);
    assert.ok(widest >= 4, `the widest petal level was ${widest}`);
    assert.ok(shapes.size >= 10, `only ${shapes.size} different shapes in 20 looks`);
    assert.ok(lit > 2000, `${lit} words lit`);
    assert.equal(await page.evaluate(() => window.orvel.build), 'simd');
    assert.equal(await page.evaluate(() => window.orvel.renderPath), 'wasm-simd');

    // Space pauses the audio and the clock; again, it plays on.
    await page.keyboard.press(' ');
    assert.equal(await page.evaluate(() => document.querySelector('audio').paused), true);
    await page.keyboard.press(' ');
    await page.waitForFunction(() => !document.querySelector('audio').paused);
    // → seeks 5 s on, ← back.
    const before = await page.evaluate(() => document.querySelector('audio').currentTime);
    await page.keyboard.press('ArrowRight');
    const later = await page.evaluate(() => document.querySelector('audio').currentTime);
    assert.ok(later - before > 4, `${before} -> ${later}`);
    await page.keyboard.press('ArrowLeft');
    assert.ok(await page.evaluate(() => document.querySelector('audio').currentTime) < later - 4);
    // f toggles fullscreen.
    await page.keyboard.press('f');
    await page.waitForFunction(() => document.fullscreenElement !== null);
    await page.keyboard.press('f');
    await page.waitForFunction(() => document.fullscreenElement === null);
    // A new window size reaches the canvas.
    await page.setViewportSize({ width: 900, height: 500 });
    await page.waitForFunction(() => document.querySelector('canvas').width === 900);
    assert.deepEqual(errors, []);
    await page.close();
});

test('the canvas shows the module\'s surface word for word at zoom 1', async () => {
    for (const build of ['simd', 'scalar']) {
        const { page, errors } = await openPage(browser, `${url}?zoom=1&build=${build}`);
        await playTones(page);
        // By then the colour gains have drifted apart, so red and blue differ (a swap shows).
        await page.waitForTimeout(2500);
        const diff = await page.evaluate(() => {
            const v = window.orvel;
            v.stop();
            v.resize(640, 360);  // even sides: the surface is the canvas
            const { width, height, words } = v.surface();
            const canvas = v.readCanvas();
            if (width !== canvas.width || height !== canvas.height) {
                return `surface ${width}x${height}, canvas ${canvas.width}x${canvas.height}`;
            }
            let lit = 0, coloured = 0;
            for (let i = 0; i < words.length; ++i) {
                const w = words[i];
                const want = [(w >>> 16) & 255, (w >>> 8) & 255, w & 255, 255];
                const got = Array.from(canvas.pixels.subarray(4 * i, 4 * i + 4));
                if (want.some((lane, k) => lane !== got[k])) {
                    return `at (${i % width}, ${Math.floor(i / width)}): word ` +
                           `${w.toString(16).padStart(8, '0')}, canvas ${got.join(',')}`;
                }
                if (w & 0xFFFFFF) ++lit;
                if (want[0] !== want[2]) ++coloured;
            }
            if (lit < 300) return `only ${lit} words lit`;
            return coloured > 100 ? '' : `only ${coloured} words with red unlike blue`;
        });
        assert.equal(diff, '', build);
        assert.equal(await page.evaluate(() => window.orvel.build), build);
        assert.deepEqual(errors, [], build);
        await page.close();
    }
});

test('a bad option in the address is reported on the page, not thrown', async () => {
    const { page, errors } = await openPage(browser, `${url}?fade=2`);
    await page.setInputFiles('#file', path.join(scratch, 'tones.wav'));
    await page.waitForFunction(() => document.querySelector('#status').textContent.includes('fade'));
    assert.match(await page.textContent('#status'), /fade must be a number from 0 to 1/);
    assert.deepEqual(errors, []);
    await page.close();
});

// The widest petal level of the snapshot the module was given last.
const widestPetal = (page) => page.evaluate(() => {
    const s = window.orvel.snapshot();
    let widest = 0;
    for (let p = 1; p <= 24; ++p) widest = Math.max(widest, (s[1028 + 10 * p] + s[1284 + 10 * p]) >> 1);
    return widest;
});

test('the microphone and a shared tab are drawn', async () => {
    // The fake microphone plays the tone track; a tab titled "Tone" is picked for sharing.
    const capture = await launch([
        '--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream',
        `--use-file-for-fake-audio-capture=${path.join(scratch, 'tones.wav')}`,
        '--auto-select-tab-capture-source-by-title=Tone',
    ]);
    try {
        const context = await capture.newContext();
        await context.grantPermissions(['microphone']);
        const { page, errors } = await openPage(capture, url, { context });
        // From a playing file to the microphone: the file stops, the picture goes on.
        await playTones(page);
        await page.click('#microphone');
        await page.waitForFunction(() => document.querySelector('#status').textContent === 'Microphone');
        await page.waitForTimeout(1000);
        assert.ok(await widestPetal(page) > 0, 'the microphone is drawn');
        assert.equal(await page.evaluate(() => document.querySelector('audio').paused), true);
        assert.equal(await page.evaluate(() => window.orvel.running), true);

        const tone = await context.newPage();
        await tone.setContent('<title>Tone</title>');
        await tone.evaluate(() => {
            const c = new AudioContext();
            window.tone = new OscillatorNode(c, { frequency: 440 });
            window.tone.connect(new GainNode(c, { gain: 0.5 })).connect(c.destination);
            window.tone.start();
        });
        await page.bringToFront();
        await page.click('#share');
        await page.waitForFunction(() => document.querySelector('#status').textContent === 'Shared tab');
        await page.waitForTimeout(1000);
        assert.ok(await widestPetal(page) > 0, 'the shared tab is drawn');
        assert.equal(await page.getAttribute('#share', 'aria-pressed'), 'true');
        assert.equal(await page.getAttribute('#microphone', 'aria-pressed'), 'false');
        assert.deepEqual(errors, []);
    } finally {
        await capture.close();
    }
});

test('the picture comes back after the WebGL context is lost', async () => {
    const { page, errors } = await openPage(browser, `${url}?zoom=1`);
    await playTones(page);
    await page.waitForTimeout(500);
    await page.evaluate(() => new Promise((resolve) => {
        const v = window.orvel;
        const canvas = v.canvas;
        const lose = v.painter.gl.getExtension('WEBGL_lose_context');
        canvas.addEventListener('webglcontextlost', () => setTimeout(() => lose.restoreContext(), 50),
                                { once: true });
        canvas.addEventListener('webglcontextrestored', () => setTimeout(resolve, 50),
                                { once: true });
        lose.loseContext();
    }));
    const lit = await page.evaluate(() => {
        const v = window.orvel;
        v.stop();
        v.resize(640, 360);
        const { words } = v.surface();
        const { pixels } = v.readCanvas();
        let same = 0, lit = 0;
        for (let i = 0; i < words.length; ++i) {
            const w = words[i];
            if ((w & 0xFFFFFF) === 0) continue;
            ++lit;
            same += pixels[4 * i] === ((w >>> 16) & 255) && pixels[4 * i + 2] === (w & 255);
        }
        return { lit, same };
    });
    assert.ok(lit.lit > 300, `${lit.lit} words lit`);
    assert.equal(lit.same, lit.lit);
    assert.deepEqual(errors, []);
    await page.close();
});
