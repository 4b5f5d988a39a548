// Headless Chromium for the page's tests and benchmark: Debian's chromium (found on PATH) driven
// by playwright-core from web/node_modules, under the browser's own autoplay rules (sound starts
// only after a gesture, as for a visitor), with software WebGL (SwiftShader) chosen explicitly
// or left to the browser. Every console error and page error is collected.
import { execFileSync } from 'node:child_process';
import { cpSync, existsSync, mkdirSync, mkdtempSync, readFileSync, realpathSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { inflateSync } from 'node:zlib';

export const sourceDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const require = createRequire(path.join(sourceDir, 'web/package.json'));

// Debian's `chromium` is a shell script that starts /usr/lib/chromium/chromium; Playwright needs
// the browser itself.
// A scratch folder with a site in it holding a copy of the built package (orvel/): a copy, since
// the page's server follows no symlink out of its folder.
export function siteWithPackage(prefix) {
    const scratch = mkdtempSync(path.join(tmpdir(), prefix));
    const site = path.join(scratch, 'site');
    mkdirSync(site);
    const dist = process.env.ORVEL_WEB_PAGE ?? path.join(sourceDir, 'dist/web');
    cpSync(path.join(dist, 'orvel'), path.join(site, 'orvel'), { recursive: true });
    return { scratch, site };
}

export function chromiumBinary() {
    let onPath;
    try {
        onPath = execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();
    } catch {
        throw new Error('the page\'s tests need Chromium on PATH: bash scripts/deps test ' +
                        'installs Debian\'s chromium');
    }
    const resolved = realpathSync(onPath);
    if (!readFileSync(resolved).subarray(0, 2).equals(Buffer.from('#!'))) return resolved;
    const beside = '/usr/lib/chromium/chromium';
    if (existsSync(beside)) return beside;
    throw new Error(`${onPath} is a script and ${beside} is missing`);
}

// `extra`: more flags, such as the fake capture devices. `gl`: "swiftshader" asks for software
// WebGL by name (--use-angle=swiftshader --enable-unsafe-swiftshader); "default" passes no GL
// flag at all, and takes away the one Playwright adds, so the browser chooses as for a visitor.
function launchArgs(extra, gl) {
    const args = [
        '--headless', '--no-first-run', '--disable-background-networking',
        '--disable-component-update', '--disable-sync',
    ];
    if (gl === 'swiftshader') {
        args.push('--disable-gpu', '--use-gl=angle', '--use-angle=swiftshader',
                  '--enable-unsafe-swiftshader');
    }
    // Chromium's sandbox cannot start as root.
    if (process.getuid?.() === 0) args.push('--no-sandbox');
    args.push(...extra);
    return {
        executablePath: chromiumBinary(), args, headless: true,
        ignoreDefaultArgs: gl === 'default' ? ['--enable-unsafe-swiftshader'] : [],
    };
}

export async function launch(extra = [], { gl = 'swiftshader' } = {}) {
    const { chromium } = require('playwright-core');
    return chromium.launch(launchArgs(extra, gl));
}

// A browser context with a profile of its own in `profile` (not an incognito one, which a page
// cannot be installed from), for the app's tests.
export async function launchProfile(profile, extra = [], { gl = 'swiftshader' } = {}) {
    const { chromium } = require('playwright-core');
    return chromium.launchPersistentContext(profile, launchArgs(extra, gl));
}

// A page of `browser` whose console errors and uncaught errors land in `errors`.
export async function openPage(browser, url, { width = 1280, height = 720, context } = {}) {
    const page = await (context ?? browser).newPage({ viewport: { width, height } });
    const errors = [];
    // A resource that fails is noted with its address (its console line has none); the icon
    // that browsers ask every page for is not the page's.
    page.on('console', (m) => {
        if (m.type() === 'error' && !/^Failed to load resource/.test(m.text())) {
            errors.push(`console: ${m.text()}`);
        }
    });
    page.on('response', (r) => {
        if (r.status() >= 400 && new URL(r.url()).pathname !== '/favicon.ico') {
            errors.push(`response: ${r.url()} ${r.status()}`);
        }
    });
    page.on('pageerror', (e) => errors.push(`page: ${e.message}`));
    // A media element drops its first request for ranged ones: that abort is the browser's own.
    page.on('requestfailed', (r) => {
        const failure = r.failure()?.errorText;
        if (r.resourceType() === 'media' && failure === 'net::ERR_ABORTED') return;
        errors.push(`request: ${r.url()} ${failure}`);
    });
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

// The pixels of a PNG as Chromium's screenshots write them (8 bits a lane, RGB or RGBA, not
// interlaced): { width, height, rgba }.
export function decodePng(png) {
    const chunks = [];
    let width = 0, height = 0, type = 0;
    for (let at = 8; at < png.length;) {
        const length = png.readUInt32BE(at), name = png.toString('latin1', at + 4, at + 8);
        const data = png.subarray(at + 8, at + 8 + length);
        if (name === 'IHDR') {
            width = data.readUInt32BE(0);
            height = data.readUInt32BE(4);
            type = data[9];
            if (data[8] !== 8 || (type !== 2 && type !== 6) || data[12] !== 0) {
                throw new Error('decodePng: only 8-bit RGB or RGBA, not interlaced');
            }
        } else if (name === 'IDAT') {
            chunks.push(data);
        }
        at += 12 + length;
    }
    const lanes = type === 6 ? 4 : 3, stride = width * lanes;
    const raw = inflateSync(Buffer.concat(chunks));
    const rows = Buffer.alloc(height * stride);
    for (let y = 0; y < height; ++y) {
        const filter = raw[y * (stride + 1)];
        const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
        for (let x = 0; x < stride; ++x) {
            const a = x >= lanes ? rows[y * stride + x - lanes] : 0;
            const b = y > 0 ? rows[(y - 1) * stride + x] : 0;
            const c = x >= lanes && y > 0 ? rows[(y - 1) * stride + x - lanes] : 0;
            const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
            const predicted = [0, a, b, (a + b) >> 1,
                               pa <= pb && pa <= pc ? a : pb <= pc ? b : c][filter];
            rows[y * stride + x] = (line[x] + predicted) & 255;
        }
    }
    const rgba = new Uint8Array(width * height * 4);
    for (let i = 0; i < width * height; ++i) {
        rgba.set(rows.subarray(i * lanes, i * lanes + 3), i * 4);
        rgba[i * 4 + 3] = lanes === 4 ? rows[i * lanes + 3] : 255;
    }
    return { width, height, rgba };
}
