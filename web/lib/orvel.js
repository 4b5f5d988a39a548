// Orvel for web pages: the music visualisation module, built for WebAssembly, drawn on a canvas
// from any sound of the page. `const v = await createOrvel({canvas, source}); v.start();` draws
// the flower as `orvel play` does: one AnalyserNode per channel, the shared spectrum mapping,
// the module at 60 steps a second, its small surface scaled up by WebGL.
// No framework and no globals; every option is a plain value, checked when it is given.
import { attach, checkSource, contextFor, resumeOnGesture } from './inputs.js';
import { applyOptions, defaultOptions } from './options.js';
import { Painter } from './painter.js';
import { loadOrvelWasm, simdSupported } from './wasm.js';

export { defaultOptions, loadOrvelWasm, simdSupported };

const scales = ['adaptive', 'loudness', 'log', 'linear'];
const smallestSide = 2, largestSide = 16384;

// The analysers' transform: 4096 points at 44.1 and 48 kHz (85 ms), as the native analysis.
function fftSizeFor(sampleRate) {
    const size = 2 ** Math.round(Math.log2(sampleRate * 0.085));
    return Math.min(32768, Math.max(32, size));
}

const side = (pixels) => Math.min(largestSide, Math.max(smallestSide, Math.round(pixels)));

/**
 * The visualiser, made by createOrvel. Events: "ready" (the first picture that start() draws
 * while the sound runs), "frame" (each picture: detail.time, detail.levels, the 24 petals' levels 0..13 from
 * bass to treble, and detail.quiet), "contextlost" and "contextrestored" (the WebGL context),
 * "error" (detail.error; drawing stops).
 */
class Orvel extends EventTarget {
    #wasm;
    #canvas;
    #ownCanvas;        // made in the container, removed at destroy
    #context;
    #source = null;
    #detach = () => {};
    #options;
    #painter;
    #input;            // every source goes into this two-channel node
    #analysers;
    #analysis = 0;
    #picture = 0;
    #decibels = [0, 0];
    #surfaceWidth = 0;
    #surfaceHeight = 0;
    #snapshotAt = 0;
    #stepsTaken = 0;
    #clock = 0;         // seconds the visualiser has run
    #lastNow = null;    // the frame's time at the last picture while running
    #lastAnalysis = 0;  // the clock at the last analysis
    #lastDrawnAt = -Infinity;
    #running = false;
    #frame = 0;
    #ready = false;
    #lost = false;
    #destroyed = false;
    #observer = null;
    #unwatchRatio = () => {};
    #listeners = [];

    constructor(wasm, painter, canvas, ownCanvas, context, options) {
        super();
        this.#wasm = wasm;
        this.#painter = painter;
        this.#canvas = canvas;
        this.#ownCanvas = ownCanvas;
        this.#context = context;
        this.#options = options;
        // A gain node with two channels in front of the splitter up-mixes mono to both.
        this.#input = new GainNode(context, {
            channelCount: 2, channelCountMode: 'explicit', channelInterpretation: 'speakers',
        });
        const splitter = new ChannelSplitterNode(context, { numberOfOutputs: 2 });
        const fftSize = fftSizeFor(context.sampleRate);
        this.#analysers = [0, 1].map((channel) => {
            const analyser = new AnalyserNode(context, { fftSize, smoothingTimeConstant: 0 });
            splitter.connect(analyser, channel);
            return analyser;
        });
        this.#input.connect(splitter);
        this.#makeAnalysis();
        this.#listen(canvas, 'webglcontextlost', (event) => {
            event.preventDefault();
            this.#lost = true;
            this.dispatchEvent(new Event('contextlost'));
        });
        this.#listen(canvas, 'webglcontextrestored', () => {
            this.#lost = false;
            try {
                this.#painter.rebuild();
                this.#render(this.#clock, true);
                this.dispatchEvent(new Event('contextrestored'));
            } catch (e) {
                this.#fail(e);
            }
        });
        resumeOnGesture(context);
        if (ownCanvas) this.#watchSize();
    }

    #listen(target, type, handler) {
        target.addEventListener(type, handler);
        this.#listeners.push(() => target.removeEventListener(type, handler));
    }

    #alive() {
        if (this.#destroyed) throw new Error('orvel: this visualiser was destroyed');
    }

    #fail(error) {
        this.#halt();
        const event = new CustomEvent('error', { detail: { error }, cancelable: true });
        if (this.dispatchEvent(event)) console.error(error);
    }

    // Follows the container's size in device pixels (and the device pixel ratio).
    #watchSize() {
        const canvas = this.#canvas;
        const fit = (width, height) => {
            if (this.#destroyed || !(width >= 1 && height >= 1)) return;
            const scale = this.#options.resolution;
            const w = side(width * scale), h = side(height * scale);
            if (w !== canvas.width || h !== canvas.height) this.resize(w, h);
        };
        this.#observer = new ResizeObserver((entries) => {
            const entry = entries[entries.length - 1];
            const ratio = globalThis.devicePixelRatio || 1;
            const width = entry.contentRect.width * ratio, height = entry.contentRect.height * ratio;
            // The device pixels the browser snapped the box to, where it tells them (and they
            // agree with the ratio: an emulated ratio leaves them at the screen's own).
            const exact = entry.devicePixelContentBoxSize?.[0];
            if (exact && Math.abs(exact.inlineSize - width) <= 1 &&
                Math.abs(exact.blockSize - height) <= 1) {
                fit(exact.inlineSize, exact.blockSize);
            } else {
                fit(width, height);
            }
        });
        try {
            this.#observer.observe(canvas, { box: 'device-pixel-content-box' });
        } catch {
            this.#observer.observe(canvas);
        }
        // Browsers that cannot observe device pixels learn of a new ratio from a media query.
        const watchRatio = () => {
            if (typeof matchMedia !== 'function') return;
            const query = matchMedia(`(resolution: ${globalThis.devicePixelRatio || 1}dppx)`);
            const changed = () => {
                if (this.#destroyed) return;
                this.resize();
                watchRatio();
            };
            query.addEventListener('change', changed, { once: true });
            this.#unwatchRatio = () => query.removeEventListener('change', changed);
        };
        watchRatio();
    }

    #makeAnalysis() {
        const wasm = this.#wasm, options = this.#options;
        if (this.#analysis) wasm._OrvelAnalysisDestroy(this.#analysis);
        this.#analysis = wasm._OrvelAnalysisCreate(this.#analysers[0].fftSize,
                                                   this.#context.sampleRate,
                                                   scales.indexOf(options.scale), options.gain,
                                                   options.fall);
        if (!this.#analysis) throw new Error('orvel: cannot make the analysis');
        this.#decibels = [0, 1].map((c) => wasm._OrvelAnalysisDecibels(this.#analysis, c));
        this.#snapshotAt = 0;
    }

    #makePicture() {
        const wasm = this.#wasm, canvas = this.#canvas;
        if (this.#picture) wasm._OrvelPictureDestroy(this.#picture);
        this.#picture = 0;
        const packed = wasm._OrvelSurfaceSize(canvas.width, canvas.height, this.#options.zoom);
        this.#surfaceWidth = Math.floor(packed / 65536);
        this.#surfaceHeight = packed % 65536;
        this.#picture = wasm._OrvelPictureCreate(this.#surfaceWidth, this.#surfaceHeight,
                                                 this.#options.fade);
        if (!this.#picture) throw new Error('orvel: cannot make the picture');
        this.#stepsTaken = 0;
    }

    /** Starts drawing, from where the clock stopped; also resumes a suspended context. */
    start() {
        this.#alive();
        if (this.#context.state === 'suspended') this.#context.resume().catch(() => {});
        if (this.#running) return;
        this.#running = true;
        this.#lastNow = null;
        const tick = (now) => {
            if (!this.#running) return;
            this.#frame = requestAnimationFrame(tick);
            try {
                this.#advance(now);
            } catch (e) {
                this.#fail(e);
            }
        };
        this.#frame = requestAnimationFrame(tick);
    }

    /** Stops drawing and the module's clock; the last picture stays. */
    stop() {
        this.#alive();
        this.#halt();
    }

    #halt() {
        this.#running = false;
        cancelAnimationFrame(this.#frame);
    }

    /**
     * Resumes the AudioContext (browsers start it suspended until the page gets a gesture; the
     * visualiser also resumes it at the first click or key and when an element source plays).
     */
    resume() {
        this.#alive();
        return this.#context.resume();
    }

    /**
     * Fits the drawing buffer to the canvas's size on the page (times devicePixelRatio and the
     * resolution), or to `width` x `height` pixels when given, and the module's surface to it.
     */
    resize(width, height) {
        this.#alive();
        const canvas = this.#canvas;
        if (width === undefined && height === undefined) {
            // A canvas laid out on the page has a size there; any other keeps its own.
            if (canvas.clientWidth > 0 && canvas.clientHeight > 0) {
                const ratio = (globalThis.devicePixelRatio || 1) * this.#options.resolution;
                width = side(canvas.clientWidth * ratio);
                height = side(canvas.clientHeight * ratio);
            } else {
                width = canvas.width;
                height = canvas.height;
            }
        }
        if (!(width >= 1 && height >= 1 && width <= largestSide && height <= largestSide)) {
            throw new RangeError(`orvel: the canvas must be 1 to ${largestSide} pixels a side, ` +
                                 `not ${width} x ${height}`);
        }
        canvas.width = Math.round(width);
        canvas.height = Math.round(height);
        this.#makePicture();
        this.#render(this.#clock, true);
    }

    /** Changes options; the others keep their values. A bad name or value throws RangeError. */
    setOptions(changes = {}) {
        this.#alive();
        const old = this.#options;
        const options = applyOptions(old, changes);
        this.#options = options;
        if (options.scale !== old.scale || options.gain !== old.gain || options.fall !== old.fall) {
            this.#makeAnalysis();
        }
        if (options.resolution !== old.resolution) {
            this.resize();
        } else if (options.zoom !== old.zoom || options.fade !== old.fade) {
            this.#makePicture();
            this.#render(this.#clock, true);
        }
    }

    /**
     * Listens to another source from now on: an AudioNode of the visualiser's context, an
     * <audio> or <video> element, a MediaStream, or null for silence.
     */
    setSource(source) {
        this.#alive();
        checkSource(source);
        const detach = attach(source, this.#context, this.#input);
        this.#detach();
        this.#detach = detach;
        this.#source = source ?? null;
    }

    /** Forgets what the analysis has heard, as after a seek or for a new track. */
    reset() {
        this.#alive();
        this.#makeAnalysis();
    }

    /**
     * Draws the picture for `seconds` on the visualiser's clock, as a frame of start() would
     * (for pictures at a fixed rate, and benchmarks); the clock moves there.
     */
    renderAt(seconds) {
        this.#alive();
        if (!(seconds >= this.#clock)) throw new RangeError('orvel: renderAt goes back in time');
        this.#clock = seconds;
        this.#render(seconds, false);
    }

    #advance(now) {
        if (this.#lastNow !== null) this.#clock += Math.max(0, now - this.#lastNow) / 1000;
        this.#lastNow = now;
        const fps = this.#options.maxFps;
        // A little early counts as on time: frames come at the display's rate, give or take.
        if (fps && now - this.#lastDrawnAt < 1000 / fps - 2) return;
        this.#lastDrawnAt = now;
        this.#render(this.#clock, false);
    }

    // One picture at `clock` seconds: when the module clock has a step due, analyse the sound
    // now and take the steps; draw when there is something new (or `always`).
    #render(clock, always) {
        const wasm = this.#wasm;
        const due = Math.floor(clock * 60) + 1;
        let fresh = false;
        if (due > this.#stepsTaken || !this.#snapshotAt) {
            for (const c of [0, 1]) {
                const view = new Float32Array(wasm.HEAPU8.buffer, this.#decibels[c],
                                              this.#analysers[c].frequencyBinCount);
                this.#analysers[c].getFloatFrequencyData(view);
            }
            this.#snapshotAt = wasm._OrvelAnalysisMap(this.#analysis, clock - this.#lastAnalysis);
            this.#lastAnalysis = clock;
            wasm._OrvelPictureStepTo(this.#picture, due, this.#snapshotAt);
            this.#stepsTaken = due;
            fresh = true;
        }
        if ((fresh || always) && !this.#lost) {
            const words = this.#surfaceWidth * this.#surfaceHeight;
            const at = wasm._OrvelPicturePixels(this.#picture);
            this.#painter.upload(wasm.HEAPU8.subarray(at, at + 4 * words), this.#surfaceWidth,
                                 this.#surfaceHeight);
            this.#painter.draw();
        }
        if (fresh) {
            const { levels, quiet } = this.#levels();
            this.dispatchEvent(new CustomEvent('frame', { detail: { time: clock, levels, quiet } }));
            if (!this.#ready && this.#running && this.#context.state === 'running') {
                this.#ready = true;
                this.dispatchEvent(new Event('ready'));
            }
        }
    }

    // The petals' levels as the module draws them (a level above 13 shows as 13), and whether
    // the module draws the frame quiet (the spectrum's average 10 or less).
    #levels() {
        const s = this.#wasm.HEAPU8, at = this.#snapshotAt;
        const levels = new Uint8Array(24);
        for (let p = 1; p <= 24; ++p) {
            levels[p - 1] = Math.min(13, (s[at + 1028 + 10 * p] + s[at + 1284 + 10 * p]) >> 1);
        }
        let sum = 0;
        for (let b = 0; b < 255; ++b) sum += (s[at + 1028 + b] + s[at + 1284 + b]) >> 1;
        return { levels, quiet: Math.floor(sum / 255) <= 10 };
    }

    /** Whether it is drawing (between start and stop). */
    get running() {
        return this.#running;
    }

    /** Whether destroy() was called; every method then throws. */
    get destroyed() {
        return this.#destroyed;
    }

    /** The options in force. */
    get options() {
        return this.#options;
    }

    /** The canvas drawn on (made in the container in container mode). */
    get canvas() {
        return this.#canvas;
    }

    /** The AudioContext the visualiser listens in. */
    get context() {
        return this.#context;
    }

    /** What the visualiser listens to (null: nothing). */
    get source() {
        return this.#source;
    }

    /** The seconds the visualiser's clock has run. */
    get time() {
        return this.#clock;
    }

    /** The render path the module draws with: "reference", "c" or "wasm-simd". */
    get renderPath() {
        this.#alive();
        return this.#wasm.UTF8ToString(this.#wasm._OrvelRenderPath());
    }

    /** The WebAssembly build in use: "simd" or "scalar". */
    get build() {
        this.#alive();
        return this.#wasm.build;
    }

    /** The module's surface now: its words 0xAARRGGBB, top row first (a copy). */
    surface() {
        this.#alive();
        const at = this.#wasm._OrvelPicturePixels(this.#picture);
        const count = this.#surfaceWidth * this.#surfaceHeight;
        return {
            width: this.#surfaceWidth,
            height: this.#surfaceHeight,
            words: new Uint32Array(this.#wasm.HEAPU8.buffer.slice(at, at + 4 * count)),
        };
    }

    /** The last snapshot the module was given: 1540 bytes, spectra at 1028 and 1284 (a copy). */
    snapshot() {
        this.#alive();
        const at = this.#snapshotAt;
        return at ? this.#wasm.HEAPU8.slice(at, at + 1540) : new Uint8Array(1540);
    }

    /** Draws the surface again and reads the canvas back: RGBA bytes, top row first. */
    readCanvas() {
        this.#alive();
        this.#painter.draw();
        return { width: this.#canvas.width, height: this.#canvas.height,
                 pixels: this.#painter.read() };
    }

    /**
     * Stops, lets go of the source, gives the WebGL context back to the browser and frees the
     * module. Calling it again does nothing; every other method then throws.
     */
    destroy() {
        if (this.#destroyed) return;
        this.#halt();
        this.#destroyed = true;
        this.#detach();
        this.#input.disconnect();
        this.#observer?.disconnect();
        this.#unwatchRatio();
        for (const remove of this.#listeners) remove();
        this.#wasm._OrvelAnalysisDestroy(this.#analysis);
        this.#wasm._OrvelPictureDestroy(this.#picture);
        this.#analysis = this.#picture = 0;
        try {
            this.#painter.release();
        } catch {
            // A context the browser took already is released.
        }
        if (this.#ownCanvas) this.#canvas.remove();
        this.#wasm = null;
    }
}

const isCanvas = (canvas) => canvas && typeof canvas.getContext === 'function';

/**
 * Makes a visualiser that draws on `canvas` (an HTMLCanvasElement or OffscreenCanvas), or on a
 * canvas of its own that fills `container` and follows its size. `source`: what to listen to
 * (an AudioNode, an <audio> or <video> element, a MediaStream; or none yet). `context`: the
 * AudioContext to listen in (default: the source node's, else one the package makes). Options:
 * the look options and the display options of defaultOptions, and `build` ("auto", "simd",
 * "scalar") and `env` as for loadOrvelWasm. A node or stream is analysed only; an element is
 * also heard (connected to the context's destination).
 */
export async function createOrvel({ canvas, container, source = null, context, build, env,
                                     ...rest } = {}) {
    if (container !== undefined && canvas !== undefined) {
        throw new TypeError('orvel: give a canvas or a container, not both');
    }
    if (container !== undefined) {
        if (!container || typeof container.appendChild !== 'function') {
            throw new TypeError('orvel: container must be an element');
        }
    } else if (!isCanvas(canvas)) {
        throw new TypeError('orvel: canvas must be a canvas element (or give a container)');
    }
    checkSource(source);
    const options = applyOptions(defaultOptions, rest, { fixed: true });
    const audio = contextFor(source, context);
    const wasm = await loadOrvelWasm({ build, env });
    let ownCanvas = false;
    if (container !== undefined) {
        canvas = document.createElement('canvas');
        canvas.style.cssText = 'display: block; width: 100%; height: 100%;';
        container.appendChild(canvas);
        ownCanvas = true;
    }
    let painter;
    try {
        painter = await Painter.open(canvas, options.transparent);
    } catch (e) {
        if (ownCanvas) canvas.remove();
        throw e;
    }
    const visualiser = new Orvel(wasm, painter, canvas, ownCanvas, audio, options);
    try {
        visualiser.setSource(source);
        visualiser.resize();
    } catch (e) {
        visualiser.destroy();
        throw e;
    }
    return visualiser;
}
