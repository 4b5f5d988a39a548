// exportVideo in headless Chromium, as the page and the package ship it: a short clip of the tone
// track made into MP4 and WebM, checked with FFmpeg's own tools: both streams there, the video as
// long as the sound within a frame, and its pictures against `orvel render --at` for the same
// moments at the same size (SSIM after encoding); its refusals, its cancelling and the message
// of a browser without the encoder. Run by `node --test`; needs build/linux-x64/orvel (ORVEL_RENDER)
// for the comparison, and ffmpeg and ffprobe.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { serve } from '../../web/serve.mjs';
import { launch, openPage, siteWithPackage, sourceDir, toneTrack } from './browser.mjs';

const render = process.env.ORVEL_RENDER ?? path.join(sourceDir, 'build/linux-x64/orvel');
const clipSeconds = 6;
let server, browser, url, scratch;

before(async () => {
    let site;
    ({ scratch, site } = siteWithPackage('orvel-export-'));
    writeFileSync(path.join(site, 'tones.wav'), toneTrack(clipSeconds));
    writeFileSync(path.join(scratch, 'tones.wav'), toneTrack(clipSeconds));
    writeFileSync(path.join(site, 'index.html'), `<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>export</title><link rel="icon" href="data:,">
<script type="module">
window.api = await import('./orvel/orvel.js');
window.tones = async () => (await fetch('tones.wav')).blob();
document.body.dataset.ready = 'true';
</script></head><body></body></html>`);
    server = await serve(site, { port: 0 });
    url = `http://127.0.0.1:${server.address().port}/`;
    browser = await launch();
});

after(async () => {
    await browser?.close();
    server?.close();
    if (scratch) rmSync(scratch, { recursive: true, force: true });
});

async function open() {
    const opened = await openPage(browser, url);
    await opened.page.waitForFunction(() => document.body.dataset.ready === 'true');
    return opened;
}

// Exports the tone track in the page with `options`; the video lands in `file`.
async function exportTones(page, options, file) {
    const seen = await page.evaluate(async (options) => {
        const progress = [];
        const video = await window.api.exportVideo(await window.tones(), {
            ...options, onProgress: (p) => progress.push(p),
        });
        const bytes = new Uint8Array(await video.arrayBuffer());
        let text = '';
        for (let i = 0; i < bytes.length; i += 0x8000) {
            text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
        }
        return { type: video.type, base64: btoa(text), progress };
    }, options);
    writeFileSync(file, Buffer.from(seen.base64, 'base64'));
    return seen;
}

function streams(file) {
    const probe = JSON.parse(execFileSync('ffprobe', [
        '-v', 'error', '-show_entries', 'stream=codec_type,codec_name,width,height,avg_frame_rate,duration,nb_frames',
        '-show_entries', 'format=duration', '-of', 'json', file,
    ], { encoding: 'utf8' }));
    return probe.streams;
}

// SSIM (all planes, as FFmpeg's ssim filter gives it) of two pictures.
function compare(a, b) {
    // ffmpeg writes its figures on standard error.
    const out = execFileSync('sh', ['-c', 'ffmpeg -i "$0" -i "$1" -lavfi ssim -f null - 2>&1', a, b],
                             { encoding: 'utf8' });
    const found = / All:([0-9.]+)/.exec(out);
    assert.ok(found, out);
    return Number(found[1]);
}

// `orvel render --at` of the tone track at `at`, as a PNG.
function rendered(at, { size, fps }) {
    const file = path.join(scratch, `render-${size}-${at}.png`);
    execFileSync(render, ['render', path.join(scratch, 'tones.wav'), '--size', size, '--fps',
                          String(fps), '--at', String(at), '-o', file], { stdio: 'pipe' });
    return file;
}

// The video's picture at `at`, as a PNG.
function pictureOf(video, at) {
    const file = path.join(scratch, `${path.basename(video)}-${at}.png`);
    execFileSync('ffmpeg', ['-v', 'error', '-y', '-ss', String(at), '-i', video, '-frames:v', '1', file]);
    return file;
}

const ssim = (video, at, settings) => compare(pictureOf(video, at), rendered(at, settings));

const haveRender = existsSync(render);

test('an MP4 of a clip: H.264 and its sound, as long as the sound within a frame, its pictures those of orvel render', { skip: !haveRender && `no ${render}: build linux-x64 first` }, async () => {
    const { page, errors } = await open();
    const file = path.join(scratch, 'tones.mp4');
    const seen = await exportTones(page, { size: '720p', fps: 60, format: 'mp4' }, file);
    assert.equal(seen.type, 'video/mp4');
    const [video, audio] = ['video', 'audio'].map((kind) => streams(file).find((s) => s.codec_type === kind));
    assert.equal(video.codec_name, 'h264');
    assert.deepEqual([video.width, video.height, video.avg_frame_rate], [1280, 720, '60/1']);
    assert.ok(['aac', 'opus'].includes(audio?.codec_name), `the sound: ${audio?.codec_name}`);
    assert.ok(Math.abs(Number(video.duration) - clipSeconds) <= 1 / 60 + 1e-6, `video ${video.duration} s`);
    assert.ok(Math.abs(Number(audio.duration) - clipSeconds) <= 1 / 60 + 0.02, `sound ${audio.duration} s`);
    // Progress from the first picture to the last, with the time left falling to 0.
    const last = seen.progress.at(-1);
    assert.deepEqual([last.frame, last.frames, last.fraction, last.remaining], [360, 360, 1, 0]);
    assert.ok(seen.progress.every((p, i) => i === 0 || p.frame > seen.progress[i - 1].frame));
    for (const at of [0.5, 2.5, 5.5]) {
        const score = ssim(file, at, { size: '1280x720', fps: 60 });
        assert.ok(score >= 0.95, `SSIM ${score} at ${at} s`);
    }
    // A moment a little later is another picture: the comparison tells them apart.
    const away = compare(pictureOf(file, 2.5), rendered(2.6, { size: '1280x720', fps: 60 }));
    assert.ok(away < 0.95, `a picture 0.1 s away scores ${away}`);
    assert.deepEqual(errors, []);
    await page.close();
});

test('a WebM of a clip: VP9 and Opus at another size and rate, the pictures those of orvel render', { skip: !haveRender && `no ${render}: build linux-x64 first` }, async () => {
    const { page, errors } = await open();
    const file = path.join(scratch, 'tones.webm');
    const seen = await exportTones(page, { size: '640x360', fps: 30, format: 'webm', quality: 'high' }, file);
    assert.equal(seen.type, 'video/webm');
    const probe = streams(file);
    const video = probe.find((s) => s.codec_type === 'video');
    assert.equal(video.codec_name, 'vp9');
    assert.deepEqual([video.width, video.height], [640, 360]);
    assert.equal(probe.find((s) => s.codec_type === 'audio')?.codec_name, 'opus');
    const frames = Number(execFileSync('ffprobe', ['-v', 'error', '-count_frames', '-select_streams', 'v',
                                                   '-show_entries', 'stream=nb_read_frames', '-of', 'csv=p=0', file],
                                       { encoding: 'utf8' }));
    assert.equal(frames, clipSeconds * 30);
    const score = ssim(file, 3, { size: '640x360', fps: 30 });
    assert.ok(score >= 0.95, `SSIM ${score}`);
    assert.deepEqual(errors, []);
    await page.close();
});

test('exportVideo refuses bad options, stops when aborted, and names the codecs a browser has instead', async () => {
    const { page, errors } = await open();
    const seen = await page.evaluate(async () => {
        const tones = await window.tones();
        const outcome = async (source, options) => {
            try {
                await window.api.exportVideo(source, options);
                return 'made';
            } catch (e) {
                return `${e.name}: ${e.message}`;
            }
        };
        const result = {};
        for (const [name, options] of Object.entries({
            size: { size: 'huge' }, odd: { size: '641x360' }, fps: { fps: 0 }, format: { format: 'avi' },
            quality: { quality: 'best' }, unknown: { speed: 2 }, zoom: { zoom: 0.5 },
        })) {
            result[name] = await outcome(tones, options);
        }
        result.source = await outcome('tones.wav', {});
        result.notSound = await outcome(new Blob(['not a sound']), {});
        const before = new AbortController();
        before.abort();
        result.abortedBefore = await outcome(tones, { signal: before.signal });
        const during = new AbortController();
        let frames = 0;
        result.abortedDuring = await outcome(tones, {
            signal: during.signal, onProgress: (p) => { frames = p.frame; if (p.frame === 10) during.abort(); },
        });
        result.framesAfterAbort = frames;
        return result;
    });
    await page.close();
    // A browser without an H.264 encoder (a page of its own: what a browser can do is asked once).
    const other = await open();
    Object.assign(seen, await other.page.evaluate(async () => {
        const tones = await window.tones();
        const outcome = (options) => window.api.exportVideo(tones, options)
            .then(() => 'made', (e) => `${e.name}: ${e.message}`);
        VideoEncoder.isConfigSupported = ((real) => async (config) =>
            (config.codec.startsWith('avc') ? { supported: false, config } : real.call(VideoEncoder, config))
        )(VideoEncoder.isConfigSupported);
        // An AudioBuffer of another rate than the analysis's is resampled offline.
        const rate = 44100, sound = new AudioBuffer({ length: 2 * rate, numberOfChannels: 1, sampleRate: rate });
        sound.getChannelData(0).forEach((_, i, plane) => { plane[i] = 0.5 * Math.sin(2 * Math.PI * 440 * i / rate); });
        const made = await window.api.exportVideo(sound, { format: 'webm', size: '360p', fps: 10 });
        return { noH264: await outcome({ format: 'mp4' }),
                 webmStill: await outcome({ format: 'webm', size: '360p', fps: 10 }),
                 fromBuffer: `${made.type} ${made.size > 1000}` };
    }));
    errors.push(...other.errors);
    await other.page.close();
    assert.match(seen.size, /^RangeError: orvel: size "huge": give width x height in pixels, as 1280x720, or a name: 360p, 480p, 720p, 1080p, 1440p, 2160p, 4k, vertical, square$/);
    assert.equal(seen.odd, 'RangeError: orvel: size 641x360: video needs even width and height');
    assert.equal(seen.fps, 'RangeError: orvel: fps must be 1 to 240, not 0');
    assert.equal(seen.format, 'RangeError: orvel: format must be mp4 or webm, not "avi"');
    assert.equal(seen.quality, 'RangeError: orvel: quality must be low, medium, high, very-high, not "best"');
    assert.match(seen.unknown, /^RangeError: orvel: unknown option speed; exportVideo takes size, fps/);
    assert.equal(seen.zoom, 'RangeError: orvel: zoom 0.5: must be 1 to 64, or auto');
    assert.equal(seen.source, 'TypeError: orvel: exportVideo takes a File, a Blob or an AudioBuffer');
    assert.match(seen.notSound, /^Error: orvel: the browser cannot decode this sound/);
    assert.match(seen.abortedBefore, /^AbortError: /);
    assert.match(seen.abortedDuring, /^AbortError: /);
    assert.equal(seen.framesAfterAbort, 10);
    assert.match(seen.noH264, /^Error: orvel: this browser cannot encode MP4 \(H\.264\) at 1280x720; it offers video (vp9|vp8|av1)[^]* and sound [^]*opus$/);
    assert.equal(seen.webmStill, 'made');
    assert.equal(seen.fromBuffer, 'video/webm true');
    assert.doesNotMatch(seen.noH264, /video [^]*avc/);
    assert.deepEqual(errors, []);
    await page.close();
});

test('a background picture lies under the flower and the title over it', async () => {
    const { page, errors } = await open();
    const file = path.join(scratch, 'pictured.webm');
    const seen = await page.evaluate(async () => {
        // A picture of another shape than the video's: it covers the frame, centred.
        const canvas = new OffscreenCanvas(200, 400);
        const context = canvas.getContext('2d');
        context.fillStyle = 'rgb(200, 40, 40)';
        context.fillRect(0, 0, 200, 400);
        const picture = await canvas.convertToBlob({ type: 'image/png' });
        const video = await window.api.exportVideo(await window.tones(), {
            size: '360p', fps: 10, format: 'webm', background: picture, title: 'Orvel',
        });
        const bytes = new Uint8Array(await video.arrayBuffer());
        let text = '';
        for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
        return btoa(text);
    });
    writeFileSync(file, Buffer.from(seen, 'base64'));
    const rgb = execFileSync('ffmpeg', ['-v', 'error', '-ss', '3', '-i', file, '-frames:v', '1',
                                        '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-'], { maxBuffer: 1 << 24 });
    const at = (x, y) => [...rgb.subarray((y * 640 + x) * 3, (y * 640 + x) * 3 + 3)];
    for (const [x, y] of [[4, 4], [635, 4], [635, 355]]) {
        const [r, g, b] = at(x, y);
        assert.ok(Math.abs(r - 200) <= 8 && Math.abs(g - 40) <= 8 && Math.abs(b - 40) <= 8, `${x},${y}: ${r},${g},${b}`);
    }
    let white = 0;
    for (let y = 300; y < 345; ++y) for (let x = 10; x < 150; ++x) white += Math.min(...at(x, y)) > 200;
    assert.ok(white > 30, `${white} white pixels of the title`);
    // The flower glows over the picture in the middle.
    assert.ok(Math.min(...at(320, 180)) > 200, `the middle: ${at(320, 180)}`);
    assert.deepEqual(errors, []);
    await page.close();
});
