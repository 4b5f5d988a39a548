// The npm package as a web developer gets it: `npm pack` of web/, installed into an empty project;
// the package holds the API, its declarations, both builds and the licence; TypeScript accepts a
// consumer written against it; and the README's first example, pasted into an empty Vite project
// (Vite from web/'s own locked dependencies), plays and draws after one click in Chromium with
// its default flags, built for production and on Vite's development server. Run by `node --test`.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { serve } from '../../web/serve.mjs';
import { decodePng, launch, openPage, sourceDir, toneTrack } from './browser.mjs';

const webDir = path.join(sourceDir, 'web');
const vite = path.join(webDir, 'node_modules/vite/bin/vite.js');
let scratch, project;

before(() => {
    scratch = mkdtempSync(path.join(tmpdir(), 'orvel-package-'));
    execFileSync('npm', ['pack', '--pack-destination', scratch], { cwd: webDir, stdio: 'pipe' });
    const [tarball] = readdirSync(scratch).filter((f) => f.endsWith('.tgz'));
    project = path.join(scratch, 'project');
    mkdirSync(project);
    writeFileSync(path.join(project, 'package.json'),
                  JSON.stringify({ name: 'empty', private: true, type: 'module' }));
    execFileSync('npm', ['install', '--no-audit', '--no-fund', path.join(scratch, tarball)],
                 { cwd: project, stdio: 'pipe' });
});

after(() => {
    if (scratch) rmSync(scratch, { recursive: true, force: true });
});

test('the package holds the API, its declarations, both builds and the licence', () => {
    const installed = path.join(project, 'node_modules/orvel');
    assert.deepEqual(readdirSync(installed).sort(), ['LICENSE', 'README.md', 'dist', 'package.json']);
    assert.deepEqual(readdirSync(path.join(installed, 'dist')).sort(), [
        'engine.js', 'export.js', 'inputs.js', 'look-table.js', 'mediabunny.mjs', 'options.js',
        'orvel-scalar-wasm.js',
        'orvel-scalar.mjs', 'orvel-simd-wasm.js', 'orvel-simd.mjs', 'orvel.d.ts', 'orvel.js',
        'painter.js', 'react.d.ts', 'react.js', 'vue.d.ts', 'vue.js', 'wasm.js',
    ]);
    const manifest = JSON.parse(readFileSync(path.join(installed, 'package.json'), 'utf8'));
    assert.equal(manifest.license, 'MIT');
    assert.match(readFileSync(path.join(installed, 'LICENSE'), 'utf8'), /^MIT License/);
    assert.equal(manifest.repository.type, 'git');
    assert.equal(manifest.repository.directory, 'web');
    // By name, in Node too: the module loads without a browser.
    const seen = execFileSync('node', ['--input-type=module', '-e', `
        const o = await import('orvel');
        const m = await o.loadOrvelWasm();
        console.log(Object.keys(o).sort().join(' '), m.build, m.UTF8ToString(m._OrvelRenderPath()));
    `], { cwd: project, encoding: 'utf8' }).trim();
    assert.equal(seen, 'checkOptions createOrvel defaultOptions exportVideo loadOrvelWasm ' +
                       'lookOptions simdSupported videoFormats videoSizes simd wasm-simd');
});

test('importing the package loads no WebAssembly: require() in Node takes it, and its package.json', () => {
    // Node 20 refuses require() of a module that awaits at its top level
    // (ERR_REQUIRE_ASYNC_MODULE); the module must also be ready at once for the code after the
    // import, with the table's defaults, before any WebAssembly is compiled.
    const seen = execFileSync('node', ['-e', `
        let compiled = 0;
        for (const name of ['compile', 'instantiate']) {
            const real = WebAssembly[name];
            WebAssembly[name] = (...args) => (++compiled, real.apply(WebAssembly, args));
        }
        const o = require('orvel');
        const manifest = require('orvel/package.json');
        console.log(typeof o.createOrvel, o.defaultOptions.zoom, o.defaultOptions.scale,
                    o.lookOptions.length, manifest.name, compiled);
        o.checkOptions({ zoom: '4' }).then((s) => console.log(s.zoom, compiled > 0));
    `], { cwd: project, encoding: 'utf8' }).trim().split('\n');
    assert.deepEqual(seen, ['function 0 adaptive 10 orvel 0', '4 true']);
});

test('TypeScript checks a consumer against the declarations', () => {
    writeFileSync(path.join(project, 'consumer.ts'), `
import { createOrvel, exportVideo, type OrvelVisualiser } from 'orvel';
export async function show(canvas: HTMLCanvasElement, audio: HTMLAudioElement,
                           box: HTMLElement): Promise<OrvelVisualiser> {
    const v = await createOrvel({ canvas, source: audio, zoom: '4', fade: 0.8, scale: 'log', gain: 6 });
    v.start();
    v.setOptions({ fall: 0, maxFps: 30, resolution: 0.5 });
    v.addEventListener('frame', (e) => { const top: number = Math.max(...e.detail.levels); void top; });
    v.addEventListener('error', (e) => { const m: string = e.detail.error.message; void m; });
    const words: Uint32Array = v.surface().words;
    const stream = await navigator.mediaDevices.getUserMedia({ audio: true });
    const inBox = await createOrvel({ container: box, source: stream, transparent: true });
    inBox.destroy();
    return words.length && !v.destroyed ? v : v;
}
export async function video(file: File): Promise<Blob> {
    const stop = new AbortController();
    return exportVideo(file, { size: '1080p', fps: 30, format: 'webm', quality: 'high', zoom: 'auto',
                               background: '#203040', title: file.name, signal: stop.signal,
                               onProgress: (p) => { const left: number = p.remaining; void left; } });
}
// @ts-expect-error: not a format
exportVideo(new Blob([]), { format: 'avi' });
// @ts-expect-error: not a scale
createOrvel({ canvas: document.createElement('canvas'), scale: 'loud' });
// @ts-expect-error: a canvas or a container, not both
createOrvel({ canvas: document.createElement('canvas'), container: document.body });
`);
    const tsc = path.join(webDir, 'node_modules/typescript/bin/tsc');
    execFileSync('node', [tsc, '--noEmit', '--strict', '--target', 'es2022', '--module', 'nodenext',
                          '--moduleResolution', 'nodenext', '--lib', 'es2022,dom',
                          'consumer.ts'],
                 { cwd: project, stdio: 'pipe' });
});

test('TypeScript --strict takes the README\'s first example as it is', () => {
    const readme = readFileSync(path.join(webDir, 'README.md'), 'utf8');
    const [, script] = /## An audio element\n\n```html\n[^]*?```\n\n```js\n([^]*?)```/.exec(readme);
    writeFileSync(path.join(project, 'example.ts'), `${script}export {};\n`);
    const tsc = path.join(webDir, 'node_modules/typescript/bin/tsc');
    try {
        execFileSync('node', [tsc, '--noEmit', '--strict', '--target', 'es2022', '--module',
                              'nodenext', '--moduleResolution', 'nodenext', '--lib', 'es2022,dom',
                              'example.ts'], { cwd: project, encoding: 'utf8' });
    } catch (e) {
        assert.fail(`tsc: ${e.stdout}${e.stderr}`);
    }
});

// A port nothing listens on now (Vite takes no port 0).
function freePort() {
    return new Promise((resolve, reject) => {
        const probe = createServer();
        probe.once('error', reject);
        probe.listen(0, '127.0.0.1', () => {
            const { port } = probe.address();
            probe.close(() => resolve(port));
        });
    });
}

// The README's first example: its HTML as index.html, its script as main.js, and the song it
// names (the tone track, a WAV whatever its name says).
function pasteTheExample(folder) {
    const readme = readFileSync(path.join(webDir, 'README.md'), 'utf8');
    const example = /## An audio element\n\n```html\n([^]*?)```\n\n```js\n([^]*?)```/.exec(readme);
    assert.ok(example, 'the README has its example');
    const [, html, script] = example;
    const song = /src="([^"]+)"/.exec(html)[1];
    writeFileSync(path.join(folder, 'index.html'), html);
    writeFileSync(path.join(folder, 'main.js'), script);
    mkdirSync(path.join(folder, 'public'), { recursive: true });
    writeFileSync(path.join(folder, 'public', song), toneTrack(20));
}

// Opens `url` in Chromium with its default flags, presses the audio element's play button once,
// and gives what the canvas showed before and after, from screenshots of the page.
async function playOnce(url) {
    const browser = await launch([], { gl: 'default' });
    try {
        const { page, errors } = await openPage(browser, url);
        await page.waitForTimeout(1000);
        const canvas = await page.locator('canvas').boundingBox();
        const lit = async () => {
            const shot = decodePng(await page.screenshot({ clip: canvas }));
            let count = 0;
            for (let i = 0; i < shot.rgba.length; i += 4) {
                count += Math.max(shot.rgba[i], shot.rgba[i + 1], shot.rgba[i + 2]) > 40;
            }
            return count;
        };
        const before = await lit();
        const box = await page.locator('audio').boundingBox();
        // The controls' play button is at their left end.
        await page.click('audio', { position: { x: 20, y: box.height / 2 } });
        await page.waitForFunction(() => document.querySelector('audio').currentTime > 1);
        const during = [await lit()];
        await page.waitForTimeout(300);
        during.push(await lit());
        return { before, during, errors };
    } finally {
        await browser.close();
    }
}

function checkPlayed(seen) {
    // Silence draws the small quiet flower; the tone track grows petals far beyond it.
    assert.ok(Math.min(...seen.during) > 2 * seen.before, JSON.stringify(seen));
    assert.notEqual(seen.during[0], seen.during[1], 'the picture moves');
    assert.deepEqual(seen.errors, []);
}

test('the README\'s example, built by Vite, plays and draws after one click', async () => {
    const folder = path.join(scratch, 'project');
    pasteTheExample(folder);
    execFileSync('node', [vite, 'build', '--logLevel', 'warn'], { cwd: folder, stdio: 'pipe' });
    const server = await serve(path.join(folder, 'dist'), { port: 0 });
    try {
        checkPlayed(await playOnce(`http://127.0.0.1:${server.address().port}/`));
    } finally {
        server.close();
    }
});

test('the README\'s example plays and draws on Vite\'s development server', async () => {
    const folder = path.join(scratch, 'project');
    pasteTheExample(folder);
    const dev = spawn('node', [vite, '--host', '127.0.0.1', '--port', String(await freePort()),
                               '--strictPort'], { cwd: folder, stdio: ['ignore', 'pipe', 'pipe'] });
    try {
        const address = await new Promise((resolve, reject) => {
            let said = '';
            dev.stdout.on('data', (d) => {
                said += d;
                const found = /http:\/\/127\.0\.0\.1:\d+\//.exec(said.replace(/\x1b\[[0-9;]*m/g, ''));
                if (found) resolve(found[0]);
            });
            dev.on('exit', (code) => reject(new Error(`vite ended (${code}): ${said}`)));
        });
        checkPlayed(await playOnce(address));
    } finally {
        dev.kill();
    }
});

// The React and Vue components, built by Vite into a fresh project with React and Vue (web/'s
// own locked copies): a source that arrives after mount is heard, an option refused goes to the
// error handler (the app stays), the creation-only props are taken, and a component unmounted
// before its visualiser is made leaves nothing drawing.
test('orvel/react and orvel/vue follow a late source, report refusals, and leak nothing when unmounted early', async () => {
    const folder = path.join(scratch, 'wrappers');
    mkdirSync(path.join(folder, 'node_modules'), { recursive: true });
    writeFileSync(path.join(folder, 'package.json'), JSON.stringify({ name: 'w', private: true, type: 'module' }));
    // Kept where they are linked (preserveSymlinks), so that orvel finds React and Vue here.
    writeFileSync(path.join(folder, 'vite.config.js'),
                  'export default { resolve: { preserveSymlinks: true }, build: { minify: false } };\n');
    for (const name of ['react', 'react-dom', 'scheduler', 'vue', '@vue', 'orvel']) {
        const from = name === 'orvel' ? path.join(project, 'node_modules/orvel') : path.join(webDir, 'node_modules', name);
        symlinkSync(from, path.join(folder, 'node_modules', name));
    }
    writeFileSync(path.join(folder, 'index.html'),
                  '<!doctype html><meta charset="utf-8"><div id="r" style="width:320px;height:180px"></div>' +
                  '<div id="v" style="width:320px;height:180px"></div><script type="module" src="main.js"></script>');
    writeFileSync(path.join(folder, 'main.js'), `
import { createElement, useEffect, useState } from 'react';
import { createRoot } from 'react-dom/client';
import { createApp, h, ref } from 'vue';
import { Orvel as OrvelReact } from 'orvel/react';
import { Orvel as OrvelVue } from 'orvel/vue';

const context = new AudioContext();
const tone = () => {
    const t = new OscillatorNode(context, { type: 'sawtooth', frequency: 220 });
    t.start();
    return t;
};
const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const seen = { react: { heard: 0, errors: [] }, vue: { heard: 0, errors: [] }, early: 0 };
const hear = (side) => (detail) => { if (detail.levels.some((l) => l > 0)) ++seen[side].heard; };

let setReactSource, mounted;
const reactMounted = new Promise((resolve) => { mounted = resolve; });
function App() {
    const [source, setSource] = useState(null);
    setReactSource = setSource;
    useEffect(() => mounted(), []);
    return createElement(OrvelReact, { source, context, build: 'scalar', env: {}, zoom: '0.5',
                                       onFrame: hear('react'),
                                       onError: (e) => seen.react.errors.push(e.message) });
}
createRoot(document.getElementById('r')).render(createElement(App));

const vueSource = ref(null);
createApp({ render: () => h(OrvelVue, { source: vueSource.value, context, options: { zoom: 65 },
                                        onFrame: hear('vue'),
                                        onError: (e) => seen.vue.errors.push(e.message) }) })
    .mount('#v');

// Once mounted, before any visualiser is made: the sources arrive.
await reactMounted;
setReactSource(tone());
vueSource.value = tone();

// Mounted and unmounted before their visualisers are made.
const early = document.createElement('div');
document.body.append(early);
const root = createRoot(early);
root.render(createElement(OrvelReact, { context, onFrame: () => ++seen.early }));
await wait(50);  // rendered, its effect run: the visualiser is being made
root.unmount();
const app = createApp({ render: () => h(OrvelVue, { context, onFrame: () => ++seen.early }) });
app.mount(early);
app.unmount();

await wait(2000);
seen.canvases = document.querySelectorAll('canvas').length;
seen.earlyCanvases = early.querySelectorAll('canvas').length;
window.seen = seen;
`);
    execFileSync('node', [vite, 'build', '--logLevel', 'error'], { cwd: folder, stdio: 'pipe' });
    const server = await serve(path.join(folder, 'dist'), { port: 0 });
    const browser = await launch(['--autoplay-policy=no-user-gesture-required']);
    try {
        const { page, errors } = await openPage(browser, `http://127.0.0.1:${server.address().port}/`);
        await page.waitForFunction(() => window.seen, null, { timeout: 30000 })
            .catch((e) => assert.fail(`${e.message}: ${errors.join('; ')}`));
        const seen = await page.evaluate(() => window.seen);
        assert.ok(seen.react.heard > 5, `React: ${seen.react.heard} loud frames`);
        assert.ok(seen.vue.heard > 5, `Vue: ${seen.vue.heard} loud frames`);
        assert.deepEqual(seen.react.errors, ['orvel: zoom 0.5: must be 1 to 64, or auto']);
        assert.equal(seen.vue.errors.length, 1);
        assert.match(seen.vue.errors[0], /^orvel: zoom 65/);
        assert.equal(seen.early, 0, 'frames drawn by components unmounted early');
        assert.deepEqual([seen.canvases, seen.earlyCanvases], [2, 0]);
        assert.deepEqual(errors, []);
    } finally {
        await browser.close();
        server.close();
    }
});
