// Headless Chromium for the page's tests and benchmark: Debian's chromium (found on PATH) driven
// by playwright-core from web/node_modules, with software WebGL (SwiftShader) and audio that
// plays without a gesture. Every console error and page error is collected.
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync, realpathSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const sourceDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const require = createRequire(path.join(sourceDir, 'web/package.json'));

// Debian's `chromium` is a shell script that starts /usr/lib/chromium/chromium; Playwright needs
// the browser itself.
export function chromiumBinary() {
    const onPath = execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();
    const resolved = realpathSync(onPath);
    if (!readFileSync(resolved).subarray(0, 2).equals(Buffer.from('#!'))) return resolved;
    const beside = '/usr/lib/chromium/chromium';
    if (existsSync(beside)) return beside;
    throw new Error(`${onPath} is a script and ${beside} is missing`);
}

// `extra`: more flags, such as the fake capture devices.
export async function launch(extra = []) {
    const { chromium } = require('playwright-core');
    const args = [
        '--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking',
        '--disable-component-update', '--disable-sync',
        '--autoplay-policy=no-user-gesture-required',
        '--use-gl=angle', '--use-angle=swiftshader', '--enable-unsafe-swiftshader',
    ];
    // Chromium's sandbox cannot start as root.
    if (process.getuid?.() === 0) args.push('--no-sandbox');
    args.push(...extra);
    return chromium.launch({ executablePath: chromiumBinary(), args, headless: true });
}

// A page of `browser` whose console errors and uncaught errors land in `errors`.
export async function openPage(browser, url, { width = 1280, height = 720, context } = {}) {
    const page = await (context ?? browser).newPage({ viewport: { width, height } });
    const errors = [];
    page.on('console', (m) => { if (m.type() === 'error') errors.push(`console: ${m.text()}`); });
    page.on('pageerror', (e) => errors.push(`page: ${e.message}`));
    page.on('requestfailed', (r) => errors.push(`request: ${r.url()} ${r.failure()?.errorText}`));
    await page.goto(url);
    return { page, errors };
}

// A 16-bit stereo WAV at 48 kHz: `sample(t, channel)` in -1..1 for `seconds`.
export function wav(seconds, sample) {
    const rate = 48000, frames = Math.round(seconds * rate);
    const data = Buffer.alloc(44 + frames * 4);
    data.write('RIFF', 0);
    data.writeUInt32LE(36 + frames * 4, 4);
    data.write('WAVEfmt ', 8);
    data.writeUInt32LE(16, 16);
    data.writeUInt16LE(1, 20);
    data.writeUInt16LE(2, 22);
    data.writeUInt32LE(rate, 24);
    data.writeUInt32LE(rate * 4, 28);
    data.writeUInt16LE(4, 32);
    data.writeUInt16LE(16, 34);
    data.write('data', 36);
    data.writeUInt32LE(frames * 4, 40);
    for (let i = 0; i < frames; ++i) {
        for (const c of [0, 1]) {
            const v = Math.max(-1, Math.min(1, sample(i / rate, c)));
            data.writeInt16LE(Math.round(v * 32767), 44 + i * 4 + c * 2);
        }
    }
    return data;
}

// Tones on the way up the petals (110 Hz to 7 kHz), each swelling twice a second: something for
// every part of the flower to follow.
export function toneTrack(seconds) {
    const tones = [110, 220, 440, 880, 1760, 3520, 7040];
    return wav(seconds, (t, c) => {
        let v = 0;
        for (const [k, f] of tones.entries()) {
            const swell = 0.5 + 0.5 * Math.sin(2 * Math.PI * 2 * t + k + c);
            v += swell * Math.sin(2 * Math.PI * f * t) / tones.length;
        }
        return 0.9 * v;
    });
}
