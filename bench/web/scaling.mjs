// The scaling's cost at 1920 x 1080 in headless Chromium without a GPU, where it decides the
// frame rate: pictures a second shown with the module's surface (322 x 182) scaled up, by the
// browser as it shows the page (the canvas holds the surface: the package's way) or in WebGL by
// each filter (the canvas holds the picture), in software WebGL asked for by name
// (--use-angle=swiftshader --enable-unsafe-swiftshader) and as Chromium chooses with its default
// flags; then the page itself playing a file.
//   node bench/web/scaling.mjs [--seconds S] [--rounds N] [--audio FILE] [--shots FOLDER]
// Each filter runs S seconds (default 2) in each of N rounds (default 3), the filters taking turns
// so that the machine's other work falls on all alike; the median round is shown, and how long
// the page's main thread was held a frame, and the CPU time of the browser's GPU process a frame
// (the software rasteriser's work, which the machine's other work slows less than the rate).
// Beside the package's own, opaque and transparent, are the bicubic (Catmull-Rom, nine bilinear
// taps) the page had before, the same with five taps, and a quad of one colour at full size,
// the floor of drawing the picture at full size. --shots writes what each WebGL filter made of
// the same surface as FOLDER/web-scaling-NAME.png, to compare by eye.
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

import { serve } from '../../web/serve.mjs';
import { launch, openPage, sourceDir, toneTrack } from '../../tests/web/browser.mjs';

const args = process.argv.slice(2);
const option = (name, fallback) => {
    const i = args.indexOf(name);
    return i < 0 ? fallback : args[i + 1];
};
const seconds = Number(option('--seconds', '2'));
const rounds = Number(option('--rounds', '3'));
const audio = option('--audio', null);
const shots = option('--shots', null);

const scratch = mkdtempSync(path.join(tmpdir(), 'orvel-scaling-'));
const track = audio ? path.resolve(audio) : path.join(scratch, 'tones.wav');
if (!audio) writeFileSync(track, toneTrack(60));

// The candidates other than the package's: a fragment shader's body over `surface`, `at` (the
// texture coordinate) and `surfaceSize`.
const candidates = {
    'bicubic, 9 taps': `gl_FragColor = vec4(clamp(catmullRom(at * surfaceSize, false), 0.0, 1.0), 1.0);`,
    'bicubic, 5 taps': `gl_FragColor = vec4(clamp(catmullRom(at * surfaceSize, true), 0.0, 1.0), 1.0);`,
    'one colour (the floor)': `gl_FragColor = vec4(0.1, 0.2, 0.3, 1.0);`,
};

// The CPU seconds a process has used (Linux's /proc, in clock ticks of 1/100 s).
function cpuSeconds(pid) {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return (Number(fields[11]) + Number(fields[12])) / 100;
}

// The processes whose parent is `parent`, with their command lines.
function children(parent) {
    const found = [];
    for (const entry of readdirSync('/proc')) {
        if (!/^\d+$/.test(entry)) continue;
        try {
            const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
            if (Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]) !== parent) continue;
            found.push({ pid: Number(entry), line: readFileSync(`/proc/${entry}/cmdline`, 'utf8') });
        } catch {
            // Gone meanwhile.
        }
    }
    return found;
}

// The GPU process, where software WebGL draws, of the browser this program started (a
// descendant, by way of the browser's zygote).
function gpuProcess() {
    for (let generation = children(process.pid); generation.length;) {
        const gpu = generation.find((c) => c.line.includes('--type=gpu-process'));
        if (gpu) return gpu.pid;
        generation = generation.flatMap((c) => children(c.pid));
    }
    return null;
}

// In the page: every filter in turn, `rounds` times; frames counted by requestAnimationFrame,
// and the GPU process's CPU time for each run (which the machine's other work does not change
// as it changes the rate).
async function measure(page, gpu) {
    await page.evaluate(async ({ seconds, candidates, shoot }) => {
        const { Painter } = await import('./orvel/painter.js');
        const v = window.orvel;
        const { width, height, words } = v.surface();
        const bytes = new Uint8Array(words.buffer);
        // Only the filter's canvas is on the page meanwhile.
        for (const id of ['picture', 'bar', 'hint']) document.getElementById(id).style.display = 'none';
        const show = (canvas) => {
            canvas.width = 1920;
            canvas.height = 1080;
            canvas.style.cssText = 'position: fixed; inset: 0; width: 100vw; height: 100vh; z-index: 5';
            document.body.append(canvas);
        };
        // The canvas as drawn, as a PNG's data URL (for the first round, when asked).
        const picture = (gl, round) => {
            if (!shoot || round > 0) return undefined;
            const pixels = new Uint8Array(1920 * 1080 * 4);
            gl.readPixels(0, 0, 1920, 1080, gl.RGBA, gl.UNSIGNED_BYTE, pixels);
            const c = document.createElement('canvas');
            c.width = 1920;
            c.height = 1080;
            const image = new ImageData(1920, 1080);
            for (let y = 0; y < 1080; ++y) {
                image.data.set(pixels.subarray((1079 - y) * 7680, (1080 - y) * 7680), y * 7680);
            }
            c.getContext('2d').putImageData(image, 0, 0);
            return c.toDataURL('image/png');
        };
        // A loop of frames for `seconds`: each uploads the surface and draws.
        const loop = (draw) => new Promise((resolve) => {
            let frames = 0, held = 0, first = null;
            const tick = (now) => {
                first ??= now;
                const t0 = performance.now();
                draw();
                held += performance.now() - t0;
                ++frames;
                if (now - first < seconds * 1000) requestAnimationFrame(tick);
                else resolve({ fps: (frames - 1) / ((now - first) / 1000), held: held / frames });
            };
            requestAnimationFrame(tick);
        });
        const filters = {};
        // The package's own: the canvas holds the surface and the browser scales it as it shows
        // the page; or, with fullSize, the canvas holds the picture and WebGL scales it.
        for (const [name, transparent, full] of [
            ['the surface, scaled by the browser (the package)', false, false],
            ['transparent, scaled by the browser', true, false],
            ['bilinear in WebGL (fullSize)', false, true],
            ['transparent, bilinear in WebGL', true, true],
        ]) {
            filters[name] =
                async (round) => {
                    const canvas = document.createElement('canvas');
                    show(canvas);
                    if (!full) {
                        canvas.width = width;
                        canvas.height = height;
                    }
                    const painter = await Painter.open(canvas, transparent);
                    const result = await loop(() => {
                        painter.upload(bytes, width, height);
                        painter.draw();
                    });
                    painter.draw();
                    result.shot = full ? picture(painter.gl, round) : undefined;
                    painter.release();
                    canvas.remove();
                    return result;
                };
        }
        const head = `precision highp float;
uniform sampler2D surface; uniform vec2 canvasSize; uniform vec2 surfaceSize;
vec3 tap(vec2 at) { return texture2D(surface, at / surfaceSize).bgr; }
vec3 catmullRom(vec2 position, bool five) {
    vec2 centre = floor(position - 0.5) + 0.5, f = position - centre;
    vec2 w0 = f * (-0.5 + f * (1.0 - 0.5 * f)), w1 = 1.0 + f * f * (-2.5 + 1.5 * f);
    vec2 w2 = f * (0.5 + f * (2.0 - 1.5 * f)), w3 = f * f * (-0.5 + 0.5 * f);
    vec2 w12 = w1 + w2, p0 = centre - 1.0, p3 = centre + 2.0, p12 = centre + w2 / w12;
    if (five) {
        vec3 c = tap(vec2(p12.x, p0.y)) * (w12.x * w0.y) + tap(vec2(p0.x, p12.y)) * (w0.x * w12.y) +
                 tap(p12) * (w12.x * w12.y) + tap(vec2(p3.x, p12.y)) * (w3.x * w12.y) +
                 tap(vec2(p12.x, p3.y)) * (w12.x * w3.y);
        return c / (w12.x * w0.y + w0.x * w12.y + w12.x * w12.y + w3.x * w12.y + w12.x * w3.y);
    }
    return (tap(vec2(p0.x, p0.y)) * w0.x + tap(vec2(p12.x, p0.y)) * w12.x + tap(vec2(p3.x, p0.y)) * w3.x) * w0.y +
           (tap(vec2(p0.x, p12.y)) * w0.x + tap(p12) * w12.x + tap(vec2(p3.x, p12.y)) * w3.x) * w12.y +
           (tap(vec2(p0.x, p3.y)) * w0.x + tap(vec2(p12.x, p3.y)) * w12.x + tap(vec2(p3.x, p3.y)) * w3.x) * w3.y;
}
void main() { vec2 at = vec2(gl_FragCoord.x, canvasSize.y - gl_FragCoord.y) / canvasSize; `;
        for (const [name, body] of Object.entries(candidates)) {
            filters[name] = async (round) => {
                const canvas = document.createElement('canvas');
                show(canvas);
                const gl = canvas.getContext('webgl', { alpha: false, antialias: false, depth: false });
                const compile = (type, source) => {
                    const s = gl.createShader(type);
                    gl.shaderSource(s, source);
                    gl.compileShader(s);
                    if (!gl.getShaderParameter(s, gl.COMPILE_STATUS)) throw new Error(gl.getShaderInfoLog(s));
                    return s;
                };
                const program = gl.createProgram();
                gl.attachShader(program, compile(gl.VERTEX_SHADER,
                    'attribute vec2 corner; void main() { gl_Position = vec4(corner, 0.0, 1.0); }'));
                gl.attachShader(program, compile(gl.FRAGMENT_SHADER, `${head}${body} }`));
                gl.bindAttribLocation(program, 0, 'corner');
                gl.linkProgram(program);
                gl.useProgram(program);
                gl.bindBuffer(gl.ARRAY_BUFFER, gl.createBuffer());
                gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([-1, -1, 1, -1, -1, 1, 1, 1]), gl.STATIC_DRAW);
                gl.enableVertexAttribArray(0);
                gl.vertexAttribPointer(0, 2, gl.FLOAT, false, 0, 0);
                gl.bindTexture(gl.TEXTURE_2D, gl.createTexture());
                for (const [k, value] of [[gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE], [gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE],
                                          [gl.TEXTURE_MIN_FILTER, gl.LINEAR], [gl.TEXTURE_MAG_FILTER, gl.LINEAR]]) {
                    gl.texParameteri(gl.TEXTURE_2D, k, value);
                }
                gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, width, height, 0, gl.RGBA, gl.UNSIGNED_BYTE, bytes);
                gl.uniform2f(gl.getUniformLocation(program, 'canvasSize'), 1920, 1080);
                gl.uniform2f(gl.getUniformLocation(program, 'surfaceSize'), width, height);
                gl.viewport(0, 0, 1920, 1080);
                const result = await loop(() => {
                    gl.texSubImage2D(gl.TEXTURE_2D, 0, 0, 0, width, height, gl.RGBA, gl.UNSIGNED_BYTE, bytes);
                    gl.drawArrays(gl.TRIANGLE_STRIP, 0, 4);
                });
                gl.drawArrays(gl.TRIANGLE_STRIP, 0, 4);
                result.shot = picture(gl, round);
                gl.getExtension('WEBGL_lose_context')?.loseContext();
                canvas.remove();
                return result;
            };
        }
        window.filters = filters;
    }, { seconds, candidates, shoot: shots !== null });
    const names = await page.evaluate(() => Object.keys(window.filters));
    const results = Object.fromEntries(names.map((name) => [name, []]));
    for (let r = 0; r < rounds; ++r) {
        for (const name of names) {
            const before = gpu ? cpuSeconds(gpu) : 0;
            const result = await page.evaluate(([n, round]) => window.filters[n](round), [name, r]);
            const frames = result.fps * seconds;
            result.gpuMs = gpu ? (cpuSeconds(gpu) - before) * 1000 / frames : NaN;
            results[name].push(result);
        }
    }
    const median = (list, key) => [...list].sort((a, b) => a[key] - b[key])[Math.floor(list.length / 2)][key];
    return Object.fromEntries(Object.entries(results).map(([name, list]) => [name, {
        fps: median(list, 'fps'), held: median(list, 'held'), gpuMs: median(list, 'gpuMs'),
        shot: list[0].shot,
    }]));
}

// The page itself playing the track at 1920 x 1080: its pictures a second over `seconds`.
async function pageRate(page) {
    return page.evaluate((seconds) => new Promise((resolve) => {
        const v = window.orvel;
        v.start();
        let frames = 0;
        const count = () => ++frames;
        setTimeout(() => {
            v.addEventListener('frame', count);
            setTimeout(() => {
                v.removeEventListener('frame', count);
                resolve(frames / seconds);
            }, seconds * 1000);
        }, 500);
    }), seconds * rounds);
}

const server = await serve(path.join(sourceDir, 'dist/web'), { port: 0 });
const table = {};
try {
    for (const gl of ['swiftshader', 'default']) {
        const browser = await launch([], { gl });
        try {
            const { page, errors } = await openPage(browser, `http://127.0.0.1:${server.address().port}/`,
                                                    { width: 1920, height: 1080 });
            page.on('filechooser', () => {});
            await page.waitForFunction(() => document.body.dataset.ready === 'true');
            const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click('#open')]);
            await chooser.setFiles(track);
            await page.waitForFunction(() => !document.querySelector('audio').paused &&
                                             window.orvel.context.state === 'running');
            await page.waitForTimeout(2000);
            const renderer = await page.evaluate(() => {
                const gl = window.orvel.canvas.getContext('webgl');
                const info = gl.getExtension('WEBGL_debug_renderer_info');
                return info ? gl.getParameter(info.UNMASKED_RENDERER_WEBGL) : gl.getParameter(gl.RENDERER);
            });
            const playing = await pageRate(page);
            await page.evaluate(() => window.orvel.stop());
            const gpu = gpuProcess();
            table[gl] = { renderer, filters: await measure(page, gpu), playing };
            if (shots && gl === 'swiftshader') {
                mkdirSync(shots, { recursive: true });
                for (const [name, { shot }] of Object.entries(table[gl].filters)) {
                    const file = `web-scaling-${name.replace(/[^a-z0-9]+/gi, '-').replace(/-$/, '')}.png`;
                    writeFileSync(path.join(shots, file), Buffer.from(shot.split(',')[1], 'base64'));
                }
            }
            if (errors.length) throw new Error(errors.join('\n'));
        } finally {
            await browser.close();
        }
    }
} finally {
    server.close();
    rmSync(scratch, { recursive: true, force: true });
}

console.log(`1920 x 1080, the surface 322 x 182; median of ${rounds} rounds of ${seconds} s`);
for (const [gl, { renderer }] of Object.entries(table)) console.log(`${gl}: ${renderer}`);
// The machine's other work slows every filter alike: the share of the floor's rate (a quad of
// one colour, in the same run) says what the filter itself costs.
const floor = 'one colour (the floor)';
console.log('| pictures a second (share of the floor; GPU process CPU ms a frame; main thread ms) ' +
            '| software WebGL asked for | Chromium\'s default |');
console.log('|---|---|---|');
for (const name of Object.keys(table.swiftshader.filters)) {
    const cell = (gl) => {
        const r = table[gl].filters[name];
        const share = r.fps / table[gl].filters[floor].fps;
        return `${r.fps.toFixed(1)} (${Math.round(100 * share)}%; ${r.gpuMs.toFixed(1)}; ` +
               `${r.held.toFixed(2)})`;
    };
    console.log(`| ${name} | ${cell('swiftshader')} | ${cell('default')} |`);
}
console.log(`| the page playing the track | ${table.swiftshader.playing.toFixed(1)} | ` +
            `${table.default.playing.toFixed(1)} |`);
