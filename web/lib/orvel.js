// Orvel for web pages: the music visualisation module, built for WebAssembly, drawn on a canvas
// from a Web Audio node. `const v = await createOrvel({canvas, source}); v.start();` draws the
// flower as `orvel play` does: one AnalyserNode per channel, the shared spectrum mapping, the
// module at 60 steps a second by the page's clock, its small surface scaled up by WebGL.
// No framework and no globals; every option is a plain value checked when it is given.

// A module of one function that returns a v128: valid only where WebAssembly has SIMD.
const simdProbe = new Uint8Array([
    0, 97, 115, 109, 1, 0, 0, 0, 1, 5, 1, 96, 0, 1, 123, 3, 2, 1, 0, 10, 8, 1, 6, 0, 65, 0, 253,
    15, 11,
]);

/** Whether this engine runs WebAssembly SIMD, and so the faster build. */
export function simdSupported() {
    return typeof WebAssembly === 'object' && WebAssembly.validate(simdProbe);
}

/**
 * Loads a fresh instance of the module's WebAssembly build: "simd" (the wasm-simd render path),
 * "scalar", or "auto" (SIMD where the engine has it). `env` sets the module's environment, such
 * as ORVEL_PATH to force a render path; `wasmBinary` hands over the .wasm's bytes (for Node,
 * whose fetch cannot read files). The instance exposes QueryModule, HEAPU8, HEAP32, _malloc,
 * _free and getWasmTableEntry, so a harness can drive the module through its descriptor.
 */
export async function loadOrvelWasm({ build = 'auto', env = {}, wasmBinary } = {}) {
    if (!['auto', 'simd', 'scalar'].includes(build)) {
        throw new RangeError(`orvel: build must be "auto", "simd" or "scalar", not ${build}`);
    }
    const simd = build === 'simd' || (build === 'auto' && simdSupported());
    const { default: create } = simd ? await import('./orvel-simd.mjs')
                                     : await import('./orvel-scalar.mjs');
    const instance = await create({
        wasmBinary,
        preRun: [(m) => Object.assign(m.ENV, env)],
    });
    instance.build = simd ? 'simd' : 'scalar';
    return instance;
}

const scales = ['adaptive', 'loudness', 'log', 'linear'];

/** The look options and their defaults, as `orvel play` takes them. */
export const defaultOptions = Object.freeze({
    zoom: 0,            // output pixels per module pixel, 1..64; 0: the flower fills ~80%
    fade: 0.6,          // trails, 0..1: a glow's trail halves every fade x 40 ms
    scale: 'adaptive',  // adaptive, loudness, log or linear
    gain: 0,            // dB, -60..60: + makes the petals larger
    fall: 20,           // levels a second a petal may fall; 0: no ballistics
});

function checkOptions(o) {
    const number = (name, low, high) => {
        const v = o[name];
        if (typeof v !== 'number' || !(v >= low && v <= high)) {
            throw new RangeError(`orvel: ${name} must be a number from ${low} to ${high}, not ${v}`);
        }
    };
    if (o.zoom !== 0) number('zoom', 1, 64);
    number('fade', 0, 1);
    number('gain', -60, 60);
    number('fall', 0, 10000);
    if (!scales.includes(o.scale)) {
        throw new RangeError(`orvel: scale must be one of ${scales.join(', ')}, not ${o.scale}`);
    }
}

const vertexShader = `
attribute vec2 corner;
void main() { gl_Position = vec4(corner, 0.0, 1.0); }`;

// The module's words are 0xAARRGGBB, so in memory B, G, R, A: uploaded as RGBA bytes, the
// colour is .bgr. The surface's top row is the texture's first; the canvas's is at the top.
// Scaled up bicubically (Catmull-Rom, as nine bilinear taps) like the native host's pictures; a
// surface as large as the canvas is shown word for word.
const fragmentShader = `
#ifdef GL_FRAGMENT_PRECISION_HIGH
precision highp float;
#else
precision mediump float;
#endif
uniform sampler2D surface;
uniform vec2 canvasSize;
uniform vec2 surfaceSize;
uniform bool smoothly;

vec3 tap(vec2 at) { return texture2D(surface, at / surfaceSize).bgr; }

vec3 catmullRom(vec2 position) {
    vec2 centre = floor(position - 0.5) + 0.5;
    vec2 f = position - centre;
    vec2 w0 = f * (-0.5 + f * (1.0 - 0.5 * f));
    vec2 w1 = 1.0 + f * f * (-2.5 + 1.5 * f);
    vec2 w2 = f * (0.5 + f * (2.0 - 1.5 * f));
    vec2 w3 = f * f * (-0.5 + 0.5 * f);
    vec2 w12 = w1 + w2;
    vec2 p0 = centre - 1.0, p3 = centre + 2.0, p12 = centre + w2 / w12;
    return (tap(vec2(p0.x, p0.y)) * w0.x + tap(vec2(p12.x, p0.y)) * w12.x +
            tap(vec2(p3.x, p0.y)) * w3.x) * w0.y +
           (tap(vec2(p0.x, p12.y)) * w0.x + tap(vec2(p12.x, p12.y)) * w12.x +
            tap(vec2(p3.x, p12.y)) * w3.x) * w12.y +
           (tap(vec2(p0.x, p3.y)) * w0.x + tap(vec2(p12.x, p3.y)) * w12.x +
            tap(vec2(p3.x, p3.y)) * w3.x) * w3.y;
}

void main() {
    vec2 at = vec2(gl_FragCoord.x, canvasSize.y - gl_FragCoord.y) / canvasSize;
    vec3 colour = smoothly ? clamp(catmullRom(at * surfaceSize), 0.0, 1.0)
                           : texture2D(surface, at).bgr;
    gl_FragColor = vec4(colour, 1.0);
}`;

function compile(gl, type, source) {
    const shader = gl.createShader(type);
    gl.shaderSource(shader, source);
    gl.compileShader(shader);
    if (!gl.getShaderParameter(shader, gl.COMPILE_STATUS)) {
        throw new Error(`orvel: shader: ${gl.getShaderInfoLog(shader)}`);
    }
    return shader;
}

// Draws the module's surface over the whole canvas: one texture, one quad.
class Painter {
    constructor(canvas) {
        const gl = canvas.getContext('webgl', { alpha: false, antialias: false, depth: false });
        if (!gl) throw new Error('orvel: this browser gives the canvas no WebGL context');
        this.gl = gl;
        const program = gl.createProgram();
        gl.attachShader(program, compile(gl, gl.VERTEX_SHADER, vertexShader));
        gl.attachShader(program, compile(gl, gl.FRAGMENT_SHADER, fragmentShader));
        gl.linkProgram(program);
        if (!gl.getProgramParameter(program, gl.LINK_STATUS)) {
            throw new Error(`orvel: shader program: ${gl.getProgramInfoLog(program)}`);
        }
        gl.useProgram(program);
        this.canvasSize = gl.getUniformLocation(program, 'canvasSize');
        this.surfaceSize = gl.getUniformLocation(program, 'surfaceSize');
        this.smoothly = gl.getUniformLocation(program, 'smoothly');
        gl.bindBuffer(gl.ARRAY_BUFFER, gl.createBuffer());
        gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([-1, -1, 1, -1, -1, 1, 1, 1]),
                      gl.STATIC_DRAW);
        const corner = gl.getAttribLocation(program, 'corner');
        gl.enableVertexAttribArray(corner);
        gl.vertexAttribPointer(corner, 2, gl.FLOAT, false, 0, 0);
        this.texture = gl.createTexture();
        gl.bindTexture(gl.TEXTURE_2D, this.texture);
        gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE);
        gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE);
        gl.pixelStorei(gl.UNPACK_ALIGNMENT, 4);
        this.width = 0;
        this.height = 0;
    }

    // `bytes`: width x height words of the surface, top row first.
    upload(bytes, width, height) {
        const gl = this.gl;
        if (width !== this.width || height !== this.height) {
            this.width = width;
            this.height = height;
            gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, width, height, 0, gl.RGBA, gl.UNSIGNED_BYTE,
                          bytes);
        } else {
            gl.texSubImage2D(gl.TEXTURE_2D, 0, 0, 0, width, height, gl.RGBA, gl.UNSIGNED_BYTE,
                             bytes);
        }
    }

    draw() {
        const gl = this.gl;
        const { width, height } = gl.canvas;
        const smoothly = width !== this.width || height !== this.height;
        const filter = smoothly ? gl.LINEAR : gl.NEAREST;
        gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, filter);
        gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, filter);
        gl.viewport(0, 0, width, height);
        gl.uniform2f(this.canvasSize, width, height);
        gl.uniform2f(this.surfaceSize, this.width, this.height);
        gl.uniform1i(this.smoothly, smoothly ? 1 : 0);
        gl.drawArrays(gl.TRIANGLE_STRIP, 0, 4);
    }

    // The canvas as drawn, RGBA, top row first.
    read() {
        const gl = this.gl;
        const { width, height } = gl.canvas;
        const bottomUp = new Uint8Array(width * height * 4);
        gl.readPixels(0, 0, width, height, gl.RGBA, gl.UNSIGNED_BYTE, bottomUp);
        const rows = new Uint8Array(bottomUp.length);
        const stride = width * 4;
        for (let y = 0; y < height; ++y) {
            rows.set(bottomUp.subarray((height - 1 - y) * stride, (height - y) * stride), y * stride);
        }
        return rows;
    }

    destroy() {
        this.gl.deleteTexture(this.texture);
    }
}

// The analysers' transform: 4096 points at 44.1 and 48 kHz (85 ms), as the native analysis.
function fftSizeFor(sampleRate) {
    return 2 ** Math.round(Math.log2(sampleRate * 0.085));
}

/** The visualiser. Made by createOrvel. */
class Orvel {
    constructor(wasm, canvas, source, options) {
        this.wasm = wasm;
        this.canvas = canvas;
        this.source = source;
        this.options = options;
        this.painter = new Painter(canvas);
        const context = source.context;
        // A gain node with two channels in front of the splitter up-mixes mono to both.
        this.input = new GainNode(context, {
            channelCount: 2, channelCountMode: 'explicit', channelInterpretation: 'speakers',
        });
        const splitter = new ChannelSplitterNode(context, { numberOfOutputs: 2 });
        const fftSize = Math.min(32768, Math.max(32, fftSizeFor(context.sampleRate)));
        this.analysers = [0, 1].map((channel) => {
            const analyser = new AnalyserNode(context, { fftSize, smoothingTimeConstant: 0 });
            splitter.connect(analyser, channel);
            return analyser;
        });
        this.input.connect(splitter);
        source.connect(this.input);
        this.running = false;
        this.frame = 0;        // requestAnimationFrame's id while running
        this.clock = 0;        // seconds the visualiser has run
        this.lastNow = null;   // performance.now() at the last picture while running
        this.lastAnalysis = 0; // the clock at the last analysis
        this.stepsTaken = 0;
        this.analysis = 0;
        this.picture = 0;
        this.snapshotAt = 0;
        this.makeAnalysis();
        this.resize();
        // A lost WebGL context (a GPU reset, too many contexts) comes back without its texture
        // and program: the painter is made again and the picture drawn.
        this.onContextLost = (event) => event.preventDefault();
        this.onContextRestored = () => {
            this.painter = new Painter(canvas);
            this.render(this.clock, true);
        };
        canvas.addEventListener('webglcontextlost', this.onContextLost);
        canvas.addEventListener('webglcontextrestored', this.onContextRestored);
    }

    makeAnalysis() {
        const { wasm, options } = this;
        if (this.analysis) wasm._OrvelAnalysisDestroy(this.analysis);
        const context = this.source.context;
        this.analysis = wasm._OrvelAnalysisCreate(this.analysers[0].fftSize, context.sampleRate,
                                                  scales.indexOf(options.scale), options.gain,
                                                  options.fall);
        if (!this.analysis) throw new Error('orvel: cannot make the analysis');
        this.decibels = [0, 1].map((c) => wasm._OrvelAnalysisDecibels(this.analysis, c));
        this.snapshotAt = 0;
    }

    makePicture() {
        const { wasm, options, canvas } = this;
        if (this.picture) wasm._OrvelPictureDestroy(this.picture);
        const packed = wasm._OrvelSurfaceSize(canvas.width, canvas.height, options.zoom);
        this.surfaceWidth = Math.floor(packed / 65536);
        this.surfaceHeight = packed % 65536;
        this.picture = wasm._OrvelPictureCreate(this.surfaceWidth, this.surfaceHeight,
                                                options.fade);
        if (!this.picture) throw new Error('orvel: cannot make the picture');
        this.stepsTaken = 0;
    }

    /** Starts drawing, from where the clock stopped. */
    start() {
        if (this.running) return;
        this.running = true;
        this.lastNow = null;
        const tick = (now) => {
            if (!this.running) return;
            this.advance(now);
            this.frame = requestAnimationFrame(tick);
        };
        this.frame = requestAnimationFrame(tick);
    }

    /** Stops drawing and the module's clock; the last picture stays. */
    stop() {
        this.running = false;
        cancelAnimationFrame(this.frame);
    }

    /**
     * Fits the drawing buffer to the canvas's size on the page (times devicePixelRatio), or to
     * `width` x `height` pixels when given, and the module's surface to it.
     */
    resize(width, height) {
        const { canvas } = this;
        if (width === undefined) {
            const ratio = globalThis.devicePixelRatio || 1;
            width = Math.round((canvas.clientWidth || canvas.width) * ratio);
            height = Math.round((canvas.clientHeight || canvas.height) * ratio);
        }
        if (!(width >= 1 && height >= 1)) throw new RangeError('orvel: the canvas has no size');
        canvas.width = width;
        canvas.height = height;
        this.makePicture();
        this.render(this.clock, true);
    }

    /** Changes look options; the rest keep their values. */
    setOptions(changes = {}) {
        const options = { ...this.options, ...changes };
        checkOptions(options);
        const old = this.options;
        this.options = Object.freeze(options);
        if (options.scale !== old.scale || options.gain !== old.gain || options.fall !== old.fall) {
            this.makeAnalysis();
        }
        if (options.zoom !== old.zoom || options.fade !== old.fade) {
            this.makePicture();
            this.render(this.clock, true);
        }
    }

    /** Draws another Web Audio node of the same context from now on. */
    setSource(source) {
        if (!source || source.context !== this.source.context) {
            throw new TypeError('orvel: the source must be a node of the same AudioContext');
        }
        this.source.disconnect(this.input);
        this.source = source;
        source.connect(this.input);
    }

    /** Forgets what the analysis has heard, as after a seek or for a new track. */
    reset() {
        this.makeAnalysis();
    }

    /**
     * Draws the picture for `seconds` on the visualiser's clock, as a frame of start() would
     * (for pictures at a fixed rate, and benchmarks); the clock moves there.
     */
    renderAt(seconds) {
        if (!(seconds >= this.clock)) throw new RangeError('orvel: renderAt goes back in time');
        this.clock = seconds;
        this.render(seconds, false);
    }

    advance(now) {
        if (this.lastNow !== null) this.clock += Math.max(0, now - this.lastNow) / 1000;
        this.lastNow = now;
        this.render(this.clock, false);
    }

    // One picture at `clock` seconds: when the module clock has a step due, analyse the sound
    // now and take the steps; draw when there is something new (or `always`).
    render(clock, always) {
        const wasm = this.wasm;
        const due = Math.floor(clock * 60) + 1;
        let fresh = false;
        if (due > this.stepsTaken || !this.snapshotAt) {
            for (const c of [0, 1]) {
                const view = new Float32Array(wasm.HEAPU8.buffer, this.decibels[c],
                                              this.analysers[c].frequencyBinCount);
                this.analysers[c].getFloatFrequencyData(view);
            }
            this.snapshotAt = wasm._OrvelAnalysisMap(this.analysis, clock - this.lastAnalysis);
            this.lastAnalysis = clock;
            wasm._OrvelPictureStepTo(this.picture, due, this.snapshotAt);
            this.stepsTaken = due;
            fresh = true;
        }
        if (fresh || always) {
            const words = this.surfaceWidth * this.surfaceHeight;
            const at = wasm._OrvelPicturePixels(this.picture);
            this.painter.upload(wasm.HEAPU8.subarray(at, at + 4 * words), this.surfaceWidth,
                                this.surfaceHeight);
            this.painter.draw();
        }
    }

    /** The render path the module draws with: "reference", "c" or "wasm-simd". */
    get renderPath() {
        return this.wasm.UTF8ToString(this.wasm._OrvelRenderPath());
    }

    /** The WebAssembly build in use: "simd" or "scalar". */
    get build() {
        return this.wasm.build;
    }

    /** The module's surface now: its words 0xAARRGGBB, top row first (a copy). */
    surface() {
        const at = this.wasm._OrvelPicturePixels(this.picture);
        const count = this.surfaceWidth * this.surfaceHeight;
        return {
            width: this.surfaceWidth,
            height: this.surfaceHeight,
            words: new Uint32Array(this.wasm.HEAPU8.buffer.slice(at, at + 4 * count)),
        };
    }

    /** The last snapshot the module was given: 1540 bytes, spectra at 1028 and 1284 (a copy). */
    snapshot() {
        const at = this.snapshotAt;
        return at ? this.wasm.HEAPU8.slice(at, at + 1540) : new Uint8Array(1540);
    }

    /** Draws the surface again and reads the canvas back: RGBA bytes, top row first. */
    readCanvas() {
        this.painter.draw();
        return { width: this.canvas.width, height: this.canvas.height, pixels: this.painter.read() };
    }

    /** Stops, disconnects from the source and frees the module's objects. */
    destroy() {
        this.stop();
        this.source.disconnect(this.input);
        this.input.disconnect();
        this.wasm._OrvelAnalysisDestroy(this.analysis);
        this.wasm._OrvelPictureDestroy(this.picture);
        this.painter.destroy();
        this.canvas.removeEventListener('webglcontextlost', this.onContextLost);
        this.canvas.removeEventListener('webglcontextrestored', this.onContextRestored);
        this.analysis = this.picture = 0;
    }
}

/**
 * Makes a visualiser that draws on `canvas` (an HTMLCanvasElement or OffscreenCanvas) from
 * `source` (any Web Audio node; mono is drawn on both channels). Options: the look options of
 * defaultOptions, and `build` ("auto", "simd", "scalar") and `env` as for loadOrvelWasm.
 * The source is analysed only; connect it to the destination yourself to hear it.
 */
export async function createOrvel({ canvas, source, build, env, ...look } = {}) {
    if (!canvas || typeof canvas.getContext !== 'function') {
        throw new TypeError('orvel: canvas must be a canvas element');
    }
    if (!source || !source.context || typeof source.connect !== 'function') {
        throw new TypeError('orvel: source must be a Web Audio node');
    }
    const unknown = Object.keys(look).filter((k) => !(k in defaultOptions));
    if (unknown.length) throw new RangeError(`orvel: unknown option ${unknown.join(', ')}`);
    const options = { ...defaultOptions, ...look };
    checkOptions(options);
    const wasm = await loadOrvelWasm({ build, env });
    return new Orvel(wasm, canvas, source, Object.freeze(options));
}
