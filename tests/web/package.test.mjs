// The npm package as a web developer gets it: `npm pack` of web/, installed into an empty project;
// the package holds the API, its declarations and both builds; TypeScript accepts a consumer
// written against it; and a page of that project that imports it by name draws an oscillator.
// Run by `node --test`.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { serve } from '../../web/serve.mjs';
import { launch, openPage, sourceDir } from './browser.mjs';

const webDir = path.join(sourceDir, 'web');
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

test('the package holds the API, its declarations and both builds, and resolves by name', async () => {
    const installed = path.join(project, 'node_modules/orvel');
    assert.deepEqual(readdirSync(path.join(installed, 'dist')).sort(), [
        'orvel-scalar.mjs', 'orvel-scalar.wasm', 'orvel-simd.mjs', 'orvel-simd.wasm', 'orvel.d.ts',
        'orvel.js',
    ]);
    const resolved = execFileSync(
        'node', ['--input-type=module', '-e',
                 'const o = await import("orvel"); console.log(Object.keys(o).sort().join(" "))'],
        { cwd: project, encoding: 'utf8' }).trim();
    assert.equal(resolved, 'createOrvel defaultOptions loadOrvelWasm simdSupported');
});

test('TypeScript checks a consumer against the declarations', () => {
    writeFileSync(path.join(project, 'consumer.ts'), `
import { createOrvel, type OrvelVisualiser } from 'orvel';
export async function show(canvas: HTMLCanvasElement, source: AudioNode): Promise<OrvelVisualiser> {
    const v = await createOrvel({ canvas, source, zoom: 4, fade: 0.8, scale: 'log', gain: 6 });
    v.start();
    v.setOptions({ fall: 0 });
    const words: Uint32Array = v.surface().words;
    return words.length ? v : v;
}
// @ts-expect-error: not a scale
createOrvel({ canvas: document.createElement('canvas'), source: new AudioContext().destination, scale: 'loud' });
`);
    const tsc = path.join(webDir, 'node_modules/typescript/bin/tsc');
    execFileSync('node', [tsc, '--noEmit', '--strict', '--target', 'es2022', '--module', 'nodenext',
                          '--moduleResolution', 'nodenext', '--lib', 'es2022,dom',
                          'consumer.ts'],
                 { cwd: project, stdio: 'pipe' });
});

test('a page of the project imports the package by name and draws', async () => {
    writeFileSync(path.join(project, 'index.html'), `<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>consumer</title><link rel="icon" href="data:,">
<script type="importmap">{"imports": {"orvel": "./node_modules/orvel/dist/orvel.js"}}</script>
<script type="module">
import { createOrvel } from 'orvel';
const context = new AudioContext();
const tone = new OscillatorNode(context, { frequency: 220 });
tone.start();
const v = await createOrvel({ canvas: document.querySelector('canvas'), source: tone });
v.start();
window.visualiser = v;
</script></head>
<body style="margin:0"><canvas style="width:400px;height:300px"></canvas></body></html>`);
    const server = await serve(project, { port: 0 });
    const browser = await launch();
    try {
        const { page, errors } = await openPage(browser,
                                                `http://127.0.0.1:${server.address().port}/`);
        await page.waitForFunction(() => window.visualiser);
        await page.waitForTimeout(500);
        const seen = await page.evaluate(() => {
            const { pixels, width, height } = window.visualiser.readCanvas();
            let bright = 0;
            for (let i = 0; i < pixels.length; i += 4) bright += pixels[i] + pixels[i + 1] > 200;
            const s = window.visualiser.snapshot();
            return { width, height, bright, left: [...s.slice(1028, 1284)],
                     right: [...s.slice(1284, 1540)] };
        });
        assert.deepEqual([seen.width, seen.height], [400, 300]);
        assert.ok(seen.bright > 500, `${seen.bright} bright pixels`);
        // The oscillator is mono: up-mixed, both channels read the same.
        assert.ok(seen.left.some((b) => b > 0), 'the left channel hears the tone');
        assert.deepEqual(seen.right, seen.left);
        // Another source, silent: the tone is no longer heard.
        await page.evaluate(() => {
            const v = window.visualiser;
            v.setSource(new GainNode(v.source.context));
        });
        await page.waitForTimeout(800);
        assert.ok(await page.evaluate(() => window.visualiser.snapshot().every((b) => b === 0)),
                  'silence after the switch');
        assert.deepEqual(errors, []);
    } finally {
        await browser.close();
        server.close();
    }
});
