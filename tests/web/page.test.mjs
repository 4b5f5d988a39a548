// The page in headless Chromium under the browser's own autoplay rules, served from dist/web/ as
// any static host would: a click on "Open a file" starts the sound and the petals follow it; the
// canvas shows the module's words lane by lane; the address's options are checked at load; the
// flower fades out at the end of a track; everything works from the keyboard alone; the
// microphone and a shared screen's stream are drawn (Chromium's fake capture devices); the
// picture comes back after the WebGL context is lost; a background colour puts the flower over
// it. Every page's console stays free of errors. Run by `node --test`.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { pathToFileURL } from 'node:url';

import { serve } from '../../web/serve.mjs';
import { launch, launchProfile, openPage, sourceDir, toneTrack } from './browser.mjs';

let server, browser, url, scratch;

const pageDir = () => process.env.ORVEL_WEB_PAGE ?? path.join(sourceDir, 'dist/web');

before(async () => {
    server = await serve(pageDir(), { port: 0 });
    url = `http://127.0.0.1:${server.address().port}/`;
    browser = await launch();
    scratch = mkdtempSync(path.join(tmpdir(), 'orvel-page-'));
    writeFileSync(path.join(scratch, 'tones.wav'), toneTrack(12));
    writeFileSync(path.join(scratch, 'short.wav'), toneTrack(1.5));
});

after(async () => {
    await browser?.close();
    server?.close();
    if (scratch) rmSync(scratch, { recursive: true, force: true });
});

// Opens the page and waits until it has read its address and made the visualiser.
async function openReady(address = url, options) {
    const opened = await openPage(browser, address, options);
    // Playwright takes over the file chooser only while someone listens for it, and starts
    // doing so a moment after the first listener: listen from the start.
    opened.page.on('filechooser', () => {});
    // Playwright's looks into the page count as the visitor's activation, which would let the
    // page's sound start without a click: none before the page has made its AudioContext.
    await opened.page.waitForLoadState('networkidle');
    await opened.page.waitForFunction(() => document.body.dataset.ready === 'true');
    return opened;
}

// Picks `file` in the chooser that a press of "Open a file" opens (`press` clicks it, or uses
// the keyboard), and waits until it plays with the sound running.
async function chooseFile(page, file = 'tones.wav', press = () => page.click('#open')) {
    const [chooser] = await Promise.all([page.waitForEvent('filechooser'), press()]);
    await chooser.setFiles(path.join(scratch, file));
    await page.waitForFunction(() => !document.querySelector('audio').paused &&
                                     window.orvel.context.state === 'running');
}

// The 24 petals' levels and the lit words of the module's surface now.
const look = (page) => page.evaluate(() => {
    const { levels, quiet } = window.orvel.levels();
    const { words } = window.orvel.surface();
    return { levels: [...levels], quiet, lit: words.filter((w) => w & 0xFFFFFF).length };
});

test('a click plays a file, the package resumes the sound, and the petals follow it', async () => {
    const { page, errors } = await openReady();
    assert.equal(await page.title(), 'Orvel');
    // The browser keeps the sound suspended until a gesture.
    assert.equal(await page.evaluate(() => window.orvel.context.state), 'suspended');
    await chooseFile(page);
    // Over two seconds of the track the petals reach out and move with the swells, and the
    // flower is drawn beyond the centre.
    let widest = 0, lit = 0;
    const shapes = new Set();
    for (let i = 0; i < 20; ++i) {
        await page.waitForTimeout(100);
        const seen = await look(page);
        widest = Math.max(widest, ...seen.levels);
        lit = Math.max(lit, seen.lit);
        shapes.add(seen.levels.join(','));
    }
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
    // A new window size reaches the picture; the canvas holds the module's surface, which the
    // browser scales up to the window.
    await page.setViewportSize({ width: 900, height: 500 });
    await page.waitForFunction(() => window.orvel.size.width === 900);
    assert.deepEqual(await page.evaluate(() => {
        const { width, height } = window.orvel.surface();
        const canvas = document.querySelector('canvas');
        return [window.orvel.size.height, canvas.width === width, canvas.height === height,
                canvas.clientWidth, canvas.clientHeight];
    }), [500, true, true, 900, 500]);
    assert.deepEqual(errors, []);
    await page.close();
});

test('the canvas shows the module\'s surface word for word at zoom 1', async () => {
    for (const build of ['simd', 'scalar']) {
        const { page, errors } = await openReady(`${url}?zoom=1&build=${build}`);
        await chooseFile(page);
        // The colour gains drift through phases, and some (all three at their floor) draw grey;
        // a swap of red and blue shows only in colour. So the comparison is taken when the
        // surface holds enough words whose red and blue differ, playing on a little between tries
        // (the music's pace sets how long a phase lasts).
        let diff = '';
        for (let attempt = 0; attempt < 40; ++attempt) {
            await page.waitForTimeout(500);
            diff = await page.evaluate(() => {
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
                if (coloured > 100) return '';
                v.start();
                return `only ${coloured} words with red unlike blue`;
            });
            if (!diff.startsWith('only ')) break;
        }
        assert.equal(diff, '', build);
        assert.equal(await page.evaluate(() => window.orvel.build), build);
        assert.deepEqual(errors, [], build);
        await page.close();
    }
});

test('the address\'s options are checked at load: each refused one is said, the rest taken', async () => {
    const cases = [
        // address, what the status says (empty: nothing), options then in force
        ['?zoom=4&fade=0.8&scale=log&gain=6&fall=0', '',
         { zoom: 4, fade: 0.8, scale: 'log', gain: 6, fall: 0 }],
        ['?gain=auto', '', { gain: 0 }],
        ['?fade=2&zoom=3', /fade 2: must be 0 to 1/, { fade: 0.6, zoom: 3 }],
        ['?zoom=', /zoom '': not a number; give 1 to 64, or auto/, { zoom: 0 }],
        ['?zoom=1e1', /zoom '1e1': not a number/, { zoom: 0 }],
        ['?bogus=1', /unknown option bogus/, {}],
        ['?fall=5000', /fall 5000: must be 0 to 1000/, { fall: 20 }],
        ['?path=bogus', /path "bogus" is not a render path of the simd build/, {}],
        ['?build=sse2', /build must be "auto", "simd" or "scalar"/, {}],
        ['?scale=log&gain=auto', /gain auto: only with scale adaptive/,
         { scale: 'log', gain: 0 }],
        ['?background=bogus', /background must be a colour/, {}],
        ['?look=punchy&fade=0.1', '', { look: 'punchy', fade: 0.1, fall: 80 }],
        ['?palette=%230000ff,%23ffff00&silence=hide&low=100', '',
         { palette: '#0000ff,#ffff00', silence: 'hide', low: 100 }],
        ['?look=bogus', /look "bogus": no such look/, { look: null }],
    ];
    for (const [address, said, options] of cases) {
        const { page, errors } = await openReady(url + address);
        const status = await page.textContent('#status');
        if (said) assert.match(status, said, address);
        else assert.equal(status, '', address);
        const taken = await page.evaluate(() => ({ ...window.orvel.options }));
        for (const [name, value] of Object.entries(options)) {
            assert.equal(taken[name], value, `${address}: ${name}`);
        }
        assert.deepEqual(errors, [], address);
        await page.close();
    }
    // A look's background colour is the page's unless the address gives one.
    for (const [address, colour] of [['?look=night', '#0b1026'],
                                     ['?look=night&background=203040', '#203040'],
                                     ['?look=punchy', '#000000']]) {
        const { page } = await openReady(url + address);
        assert.equal(await page.inputValue('#colour'), colour, address);
        await page.close();
    }
});

test('"Look" opens a control for each look option, which shows the value in force and changes it', async () => {
    const { default: table } = await import(pathToFileURL(path.join(pageDir(), 'orvel/look-table.js')).href);
    const { page, errors } = await openReady(`${url}?fade=0.8&scale=log`);
    assert.equal(await page.isVisible('#look'), false);
    await page.click('#look-toggle');
    assert.equal(await page.getAttribute('#look-toggle', 'aria-expanded'), 'true');
    assert.equal(await page.isVisible('#look'), true);
    // What a control shows: its value, or beside a slider whose positions are not values (the
    // frequencies') the value as said.
    const shown = (entry) => entry.slider?.log
        ? page.textContent(`#look-${entry.name}-shown`).then((t) => t.replace(/ \S+$/, ''))
        : page.inputValue(`#look-${entry.name}`);
    // One control per row of the table, showing the address's values and the defaults.
    for (const entry of table) {
        const value = await shown(entry);
        const expected = { fade: '0.8', scale: 'log' }[entry.name] ??
            (entry.special?.value === entry.default ? null : String(entry.default));
        if (expected !== null) assert.equal(value, expected, entry.name);
    }
    const options = () => page.evaluate(() => ({ ...window.orvel.options }));
    // The keyboard moves a slider by its step; a menu and the named value's box change the rest.
    await page.focus('#look-fade');
    await page.keyboard.press('ArrowRight');
    assert.equal((await options()).fade, 0.81);
    assert.equal(await page.textContent('#look-fade-shown'), '0.81');
    await page.selectOption('#look-scale', 'linear');
    assert.equal((await options()).scale, 'linear');
    assert.equal(await page.isChecked('#look-zoom-auto'), true);
    assert.equal(await page.isDisabled('#look-zoom'), true);
    await page.uncheck('#look-zoom-auto');
    assert.equal((await options()).zoom, 1);
    await page.check('#look-zoom-auto');
    assert.equal((await options()).zoom, 0);
    assert.equal(await page.textContent('#look-zoom-shown'), 'auto');
    assert.equal(await page.textContent('#status'), '');
    // Fall's slider ends where faster falls look alike; the frequencies' widen toward the top,
    // so a step from 41 Hz is a hertz or so, and from 11000 Hz some hundreds.
    assert.equal(await page.getAttribute('#look-fall', 'max'), '200');
    for (const [name, from, most] of [['low', 41, 3], ['high', 11000, 300]]) {
        await page.focus(`#look-${name}`);
        await page.keyboard.press('ArrowRight');
        const now = (await options())[name];
        assert.ok(now > from && now <= from + most, `${name}: ${now}`);
        await page.keyboard.press('ArrowLeft');
        assert.ok(Math.abs((await options())[name] - from) <= most / 2, `${name} back`);
    }

    // A saved look sets every control to its values, and the visualiser to the engine's look.
    const { looks } = await import(pathToFileURL(path.join(pageDir(), 'orvel/look-table.js')).href);
    assert.deepEqual(await page.$$eval('#look-name option', (list) => list.map((o) => o.value)),
                     ['', ...looks.map((l) => l.name)]);
    for (const look of looks) {
        await page.selectOption('#look-name', look.name);
        const taken = await options();
        assert.equal(taken.look, look.name);
        const expected = await page.evaluate(async (name) => {
            const { checkOptions } = await import('./orvel/orvel.js');
            return { ...await checkOptions({ look: name }) };
        }, look.name);
        for (const entry of table) {
            assert.equal(taken[entry.name], expected[entry.name], `${look.name}: ${entry.name}`);
            if (entry.kind === 'number' && entry.special?.value === expected[entry.name]) continue;
            assert.equal(await shown(entry), String(expected[entry.name]),
                         `${look.name}: the ${entry.name} control`);
        }
        // A look's background colour goes behind the flower, as orvel draws it (night's blue).
        if (look.extras.background)
            assert.equal(await page.inputValue('#colour'), look.extras.background);
    }
    assert.equal(looks.find((l) => l.name === 'night').extras.background, '#0b1026');
    // The palette is typed (Enter gives it); one the engine refuses is said, and the field goes
    // back to the palette in force.
    await page.fill('#look-palette', '#0000FF, #ffff00');
    await page.press('#look-palette', 'Enter');
    assert.equal((await options()).palette, '#0000ff,#ffff00');
    assert.equal(await page.inputValue('#look-palette'), '#0000ff,#ffff00');
    await page.fill('#look-palette', '#12345');
    await page.press('#look-palette', 'Enter');
    assert.match(await page.textContent('#status'), /palette/);
    assert.equal(await page.inputValue('#look-palette'), '#0000ff,#ffff00');
    assert.equal((await options()).palette, '#0000ff,#ffff00');
    assert.equal(new URL(page.url()).search, '?fade=0.8&scale=log', 'the page stayed');
    assert.deepEqual(errors, []);
    await page.close();
});

test('at the end of a track the flower fades to the quiet picture instead of freezing', async () => {
    const { page, errors } = await openReady(`${url}?zoom=1`);
    await chooseFile(page, 'short.wav');
    let litLoud = 0;
    while (!await page.evaluate(() => document.querySelector('audio').ended)) {
        litLoud = Math.max(litLoud, (await look(page)).lit);
        await page.waitForTimeout(100);
    }
    await page.waitForTimeout(1500);
    const end = await look(page);
    assert.equal(await page.evaluate(() => window.orvel.running), true, 'still drawing after the end');
    assert.deepEqual([end.quiet, Math.max(...end.levels)], [true, 0], 'silence is drawn');
    const litEnd = end.lit;
    assert.ok(litEnd < litLoud / 2, `${litLoud} words lit playing, ${litEnd} after the end`);
    assert.deepEqual(errors, []);
    await page.close();
});

test('the page works from the keyboard alone', async () => {
    const { page, errors } = await openReady();
    // Tab goes through every control of the bar in order, each showing its focus.
    const order = [];
    for (let i = 0; i < 7; ++i) {
        await page.keyboard.press('Tab');
        order.push(await page.evaluate(() => {
            const e = document.activeElement;
            const ring = getComputedStyle(e.matches('input') ? e.parentElement : e).outlineStyle;
            return `${e.id}:${ring}`;
        }));
    }
    assert.deepEqual(order, ['open:solid', 'microphone:solid', 'share:solid', 'colour:solid',
                             'choose-picture:solid', 'look-toggle:solid', 'fullscreen:solid']);
    // Back to "Open a file"; Enter opens the chooser and the file plays.
    for (let i = 0; i < 6; ++i) await page.keyboard.press('Shift+Tab');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'open');
    await chooseFile(page, 'tones.wav', () => page.keyboard.press('Enter'));
    // Space pauses and plays on, with the focus still on the button, which it does not press.
    let chooserOpened = false;
    page.on('filechooser', () => { chooserOpened = true; });
    await page.keyboard.press(' ');
    assert.equal(await page.evaluate(() => document.querySelector('audio').paused), true);
    await page.keyboard.press(' ');
    await page.waitForFunction(() => !document.querySelector('audio').paused);
    await page.waitForTimeout(300);
    assert.equal(chooserOpened, false, 'space pressed the focused button');
    assert.ok((await look(page)).lit > 300, 'the file is drawn');
    assert.deepEqual(errors, []);
    await page.close();
});

// The widest petal level of the last picture.
const widestPetal = async (page) => Math.max(...(await look(page)).levels);

test('the microphone and a shared screen\'s stream are drawn (Chromium\'s fake devices)', async () => {
    // The fake microphone plays the tone track; the fake screen has a beep as its sound. A
    // real tab's sound cannot be had here: headless Chromium's tab audio track is silent, so
    // sharing a tab's music is not tested.
    const capture = await launch([
        '--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream',
        `--use-file-for-fake-audio-capture=${path.join(scratch, 'tones.wav')}`,
    ]);
    try {
        const context = await capture.newContext();
        await context.grantPermissions(['microphone']);
        const { page, errors } = await openPage(capture, url, { context });
        await page.waitForFunction(() => document.body.dataset.ready === 'true');
        // From a playing file to the microphone: the file stops, the picture goes on.
        await chooseFile(page);
        await page.click('#microphone');
        await page.waitForFunction(() => document.querySelector('#status').textContent === 'Microphone');
        await page.waitForTimeout(1000);
        assert.ok(await widestPetal(page) > 0, 'the microphone is drawn');
        assert.equal(await page.evaluate(() => document.querySelector('audio').paused), true);
        assert.equal(await page.evaluate(() => window.orvel.running), true);

        await page.click('#share');
        await page.waitForFunction(() => document.querySelector('#status').textContent === 'Shared tab');
        await page.waitForTimeout(1000);
        assert.ok(await widestPetal(page) > 0, 'the shared stream is drawn');
        assert.equal(await page.getAttribute('#share', 'aria-pressed'), 'true');
        assert.equal(await page.getAttribute('#microphone', 'aria-pressed'), 'false');
        // When the sharing ends, the page listens to nothing again.
        await page.evaluate(() => {
            for (const t of window.orvel.source.getTracks()) {
                t.stop();
                t.dispatchEvent(new Event('ended'));
            }
        });
        await page.waitForFunction(() => window.orvel.source === null);
        assert.equal(await page.getAttribute('#share', 'aria-pressed'), 'false');
        assert.deepEqual(errors, []);
    } finally {
        await capture.close();
    }
});

test('the picture comes back after the WebGL context is lost', async () => {
    const { page, errors } = await openReady(`${url}?zoom=1`);
    await chooseFile(page);
    await page.waitForTimeout(500);
    const events = await page.evaluate(() => new Promise((resolve) => {
        const v = window.orvel;
        const seen = [];
        v.addEventListener('contextlost', () => seen.push('lost'));
        v.addEventListener('contextrestored', () => {
            seen.push('restored');
            setTimeout(() => resolve(seen), 50);
        });
        const lose = v.canvas.getContext('webgl').getExtension('WEBGL_lose_context');
        v.canvas.addEventListener('webglcontextlost', () => setTimeout(() => lose.restoreContext(), 50),
                                  { once: true });
        lose.loseContext();
    }));
    assert.deepEqual(events, ['lost', 'restored']);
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

test('a background colour lies under a transparent flower, and black brings the opaque one back', async () => {
    const { page, errors } = await openReady(`${url}?background=203040`);
    const seen = () => page.evaluate(() => ({
        transparent: window.orvel.options.transparent,
        alpha: window.orvel.canvas.getContext('webgl').getContextAttributes().alpha,
        body: getComputedStyle(document.body).backgroundColor,
        canvases: document.querySelectorAll('canvas').length,
    }));
    assert.deepEqual(await seen(), { transparent: true, alpha: true, body: 'rgb(32, 48, 64)',
                                     canvases: 1 });
    await chooseFile(page);
    await page.evaluate(() => {
        const colour = document.querySelector('#colour');
        colour.value = '#000000';
        colour.dispatchEvent(new Event('input'));
    });
    await page.waitForFunction(() => window.orvel.options.transparent === false);
    assert.deepEqual(await seen(), { transparent: false, alpha: false, body: 'rgb(0, 0, 0)',
                                     canvases: 1 });
    // The new visualiser goes on with the same sound.
    assert.equal(await page.evaluate(() => window.orvel.running), true);
    await page.waitForTimeout(500);
    assert.ok(await widestPetal(page) > 0);
    assert.deepEqual(errors, []);
    await page.close();
});

// The video of the file playing, made through the page's "Export video" dialog: downloaded under
// the track's name, with both streams, the size and rate chosen, the page's background colour
// under the flower and the title over it; Cancel stops an export under way.
test('"Export video" makes the video of the track with the page\'s background and title; Cancel stops it', async () => {
    const { page, errors } = await openReady(`${url}?background=203040&zoom=2`);
    assert.equal(await page.isHidden('#export'), true, 'no export before a file is open');
    await chooseFile(page);
    await page.click('#export');
    await page.fill('#export-title', 'A title');
    await page.selectOption('#export-size', '360p');
    await page.selectOption('#export-fps', '30');
    await page.selectOption('#export-format', 'webm');
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#export-start')]);
    assert.equal(download.suggestedFilename(), 'tones.webm');
    const file = path.join(scratch, 'tones.webm');
    await download.saveAs(file);
    assert.match(await page.textContent('#export-status'), /^Saved tones\.webm$/);
    assert.equal(await page.getAttribute('#export-progress', 'value'), '1');
    const probe = JSON.parse(execFileSync('ffprobe', ['-v', 'error', '-show_entries',
        'stream=codec_type,codec_name,width,height,avg_frame_rate:format=duration', '-of', 'json', file],
        { encoding: 'utf8' }));
    const video = probe.streams.find((s) => s.codec_type === 'video');
    assert.deepEqual([video.codec_name, video.width, video.height, video.avg_frame_rate],
                     ['vp9', 640, 360, '30/1']);
    assert.equal(probe.streams.find((s) => s.codec_type === 'audio')?.codec_name, 'opus');
    assert.ok(Math.abs(Number(probe.format.duration) - 12) < 0.1, `${probe.format.duration} s`);
    // A picture of it: the page's colour in the corner, the title's light in the lower left.
    const rgb = execFileSync('ffmpeg', ['-v', 'error', '-ss', '6', '-i', file, '-frames:v', '1',
                                        '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-'], { maxBuffer: 1 << 24 });
    const at = (x, y) => [...rgb.subarray((y * 640 + x) * 3, (y * 640 + x) * 3 + 3)];
    const corner = at(4, 4);
    for (const [k, want] of [0x20, 0x30, 0x40].entries()) {
        assert.ok(Math.abs(corner[k] - want) <= 6, `the corner is ${corner}`);
    }
    let bright = 0;
    for (let y = 300; y < 345; ++y) for (let x = 10; x < 200; ++x) bright += Math.min(...at(x, y)) > 200;
    assert.ok(bright > 50, `${bright} white pixels of the title`);

    // A larger one, cancelled.
    await page.selectOption('#export-size', '1080p');
    await page.selectOption('#export-fps', '60');
    await page.click('#export-start');
    await page.waitForFunction(() => Number(document.querySelector('#export-progress').value) > 0.05);
    await page.click('#export-cancel');
    await page.waitForFunction(() => document.querySelector('#export-status').textContent === 'Cancelled');
    assert.equal(await page.isEnabled('#export-start'), true);
    assert.deepEqual(errors, []);
    await page.close();
});

// As an app: the manifest and the service worker make the page installable, and once seen it
// loads, plays a file and has the muxer for a video with no network at all. The service worker
// keeps every file the page is made of.
test('the page installs as an app and works offline', async () => {
    const dist = process.env.ORVEL_WEB_PAGE ?? path.join(sourceDir, 'dist/web');
    const kept = [...readFileSync(path.join(dist, 'sw.js'), 'utf8')
        .match(/const files = \[([^]*?)\];/)[1].matchAll(/'([^']+)'/g)].map((m) => m[1]);
    const shipped = readdirSync(dist, { recursive: true, withFileTypes: true })
        .filter((e) => e.isFile()).map((e) => path.relative(dist, path.join(e.parentPath, e.name)))
        .filter((f) => f !== 'sw.js');
    assert.deepEqual(shipped.filter((f) => !kept.includes(f)), [], 'files the service worker does not keep');

    const context = await launchProfile(path.join(scratch, 'profile'));
    try {
        const { page, errors } = await openReady(url, { context });
        const manifest = await page.evaluate(async () =>
            (await fetch(document.querySelector('link[rel=manifest]').href)).json());
        assert.equal(manifest.name, 'Orvel');
        assert.equal(manifest.display, 'standalone');
        const cdp = await context.newCDPSession(page);
        const { installabilityErrors } = await cdp.send('Page.getInstallabilityErrors');
        assert.deepEqual(installabilityErrors.map((e) => e.errorId), []);
        await page.evaluate(() => navigator.serviceWorker.ready);
        // Offline: no server answers, the service worker's copies do.
        await context.setOffline(true);
        await page.reload();
        await page.waitForFunction(() => document.body.dataset.ready === 'true');
        assert.equal(await page.evaluate(() => navigator.serviceWorker.controller !== null), true);
        await chooseFile(page);
        const muxer = await page.evaluate(async () =>
            typeof (await import('./orvel/mediabunny.mjs')).Output);
        assert.equal(muxer, 'function');
        assert.deepEqual(errors, []);
    } finally {
        await context.close();
    }
});
