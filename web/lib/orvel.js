// Orvel for web pages: the music visualisation module, built for WebAssembly, drawn on a canvas
// from any sound of the page. `const v = await createOrvel({canvas, source}); v.start();` draws
// the flower as `orvel play` does: one AnalyserNode per channel feeds the engine (the one below
// every front end, through its C interface), which keeps the module at 60 steps a second on the
// visualiser's clock, maps the spectrum and keeps the trails; WebGL scales its small surface up.
// No framework and no globals; every option is a plain value, checked when it is given.
import { Engine } from './engine.js';
import { attach, checkSource, contextFor, resumeOnGesture } from './inputs.js';
import { optionRules } from './options.js';
import { Painter } from './painter.js';
import lookTable, { looks } from './look-table.js';
import { loadOrvelWasm, lookRules, simdSupported } from './wasm.js';

export { loadOrvelWasm, simdSupported };
export { exportVideo, videoFormats, videoSizes } from './export.js';

// The look options' table, as the module's build holds it (written by web/table.mjs as the build
// is made), so that importing the package loads no WebAssembly: the engine that checks values
// with the engine's own parser is made when first needed (createOrvel, checkOptions).
const rules = optionRules(lookTable, null, looks);
let checked = null;  // Promise of the rules with their checking engine

function checkedRules() {
    if (!checked) {
        checked = lookRules().then(({ checker }) => optionRules(lookTable, checker, looks));
        // A failure is not kept: the next call tries again.
        checked.catch(() => { checked = null; });
    }
    return checked;
}

/** The defaults of every option: the look's from the engine's table, and the display's. */
export const defaultOptions = rules.defaults;

/** The look options as the engine's table describes them (names, defaults, ranges, help). */
export const lookOptions = rules.table;

/**
 * The looks built into the engine, as the `look` option takes them: name, about (what the look
 * is for) and values (every look option's value under the look, as text).
 */
export const savedLooks = looks;

/**
 * The options in force for `options` (as createOrvel takes them, without the canvas and the
 * source), as numbers and names; rejects with the RangeError that createOrvel would.
 */
export async function checkOptions(options = {}) {
    const checking = await checkedRules();
    return checking.apply(checking.initial, options, { fixed: true }).options;
}

const smallestSide = 2, largestSide = 16384;

// The analysers' transform: 4096 points at 44.1 and 48 kHz (85 ms), as the native analysis.
function fftSizeFor(sampleRate) {
    const size = 2 ** Math.round(Math.log2(sampleRate * 0.085));
    return Math.min(32768, Math.max(32, size));
}

const side = (pixels) => Math.min(largestSide, Math.max(smallestSide, Math.round(pixels)));

/**
 * The visualiser, made by createOrvel. Events: "ready" (the first picture that start() draws
 * while the sound runs), "frame" (each picture: detail.time, detail.levels, the 24 petals'
 * levels 0..13 from bass to treble, and detail.quiet), "contextlost" and "contextrestored" (the
 * WebGL context), "error" (detail.error; drawing stops).
 */
class Orvel extends EventTarget {
    #wasm;
    #engine;
    #canvas;
    #ownCanvas;         // made in the container, removed at destroy
    #context;
    #source = null;
    #detach = () => {};
    #settings;          // { options in force, look values as given }
    #painter;
    #input;             // every source goes into this two-channel node
    #analysers;
    #size;              // the picture's size in pixels: { width, height }
    #sizedByBuffer = false;  // the canvas's box on the page follows its drawing buffer
    #drawn = false;     // a picture has been drawn (by start's frames or renderAt)
    #clock = 0;         // seconds the visualiser has run: the engine's timeline
    #lastNow = null;    // the frame's time at the last picture while running
    #lastDrawnAt = -Infinity;
    #running = false;
    #frame = 0;
    #ready = false;
    #lost = false;
    #destroyed = false;
    #observer = null;
    #unwatchRatio = () => {};
    #listeners = [];
    #rules;             // the options' rules, with the engine that checks values

    constructor(wasm, painter, canvas, ownCanvas, context, settings, rules) {
        super();
        this.#rules = rules;
        this.#wasm = wasm;
        this.#painter = painter;
        this.#canvas = canvas;
        this.#ownCanvas = ownCanvas;
        this.#context = context;
        this.#settings = settings;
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
        this.#size = { width: side(canvas.width), height: side(canvas.height) };
        this.#engine = new Engine(wasm, { sampleRate: context.sampleRate, fftSize, ...this.#size });
        rules.setLook(this.#engine, settings.given);
        this.#listen(canvas, 'webglcontextlost', (event) => {
            event.preventDefault();
            this.#lost = true;
            this.dispatchEvent(new Event('contextlost'));
        });
        this.#listen(canvas, 'webglcontextrestored', () => {
            this.#lost = false;
            try {
                this.#painter.rebuild();
                this.#show();
                this.dispatchEvent(new Event('contextrestored'));
            } catch (e) {
                this.#fail(e);
            }
        });
        resumeOnGesture(context);
        if (typeof document !== 'undefined') {
            this.#listen(document, 'visibilitychange', () => this.#visibilityChanged());
        }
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
            const scale = this.#settings.options.resolution;
            const w = side(width * scale), h = side(height * scale);
            if (w !== this.#size.width || h !== this.#size.height) this.resize(w, h);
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

    /**
     * Starts drawing, from where the clock stopped; also resumes a suspended context. In a hidden
     * page nothing is drawn (the clock runs on, as the sound does); drawing goes on when it shows.
     */
    start() {
        this.#alive();
        if (this.#context.state === 'suspended') this.#context.resume().catch(() => {});
        if (this.#running) return;
        this.#running = true;
        this.#lastNow = null;
        this.#schedule();
    }

    // The next frame of start(), unless the page is hidden.
    #schedule() {
        if (!this.#running || pageHidden()) return;
        cancelAnimationFrame(this.#frame);
        this.#frame = requestAnimationFrame(this.#tick);
    }

    #tick = (now) => {
        if (!this.#running) return;
        this.#frame = requestAnimationFrame(this.#tick);
        try {
            this.#advance(now);
        } catch (e) {
            this.#fail(e);
        }
    };

    // A hidden page draws nothing; its frames may still come (in some browsers and embeddings).
    #visibilityChanged() {
        if (pageHidden()) {
            cancelAnimationFrame(this.#frame);
        } else {
            this.#schedule();
        }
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
     * Fits the picture to the canvas's size on the page (times devicePixelRatio and the
     * resolution), or to `width` x `height` pixels when given.
     */
    resize(width, height) {
        this.#alive();
        const canvas = this.#canvas;
        if (width === undefined && height === undefined) {
            // A canvas laid out on the page has a size there; any other keeps its own.
            if (canvas.clientWidth > 0 && canvas.clientHeight > 0) {
                const ratio = (globalThis.devicePixelRatio || 1) * this.#settings.options.resolution;
                width = side(canvas.clientWidth * ratio);
                height = side(canvas.clientHeight * ratio);
            } else {
                width = side(canvas.width);
                height = side(canvas.height);
            }
        }
        this.#engine.resize(width, height);
        this.#size = { width, height };
        // A picture shown already is drawn again at the new size; before the first, the canvas
        // stays as it is.
        if (this.#drawn) this.#picture();
    }

    /** Changes options; the others keep their values. A bad name or value throws RangeError. */
    setOptions(changes = {}) {
        this.#alive();
        const old = this.#settings.options;
        this.#settings = this.#rules.apply(this.#settings, changes);
        this.#rules.setLook(this.#engine, this.#settings.given);
        const options = this.#settings.options;
        if (options.resolution !== old.resolution) {
            this.resize();
        } else if (this.#drawn && (options.fullSize !== old.fullSize ||
                                   lookTable.some(({ name }) => options[name] !== old[name]))) {
            this.#picture();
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
        this.#engine.restart();
    }

    /**
     * Draws the picture for `seconds` on the visualiser's clock, as a frame of start() would
     * (for pictures at a fixed rate, and benchmarks); the clock moves there.
     */
    renderAt(seconds) {
        this.#alive();
        if (!(seconds >= this.#clock)) throw new RangeError('orvel: renderAt goes back in time');
        this.#clock = seconds;
        this.#picture();
    }

    #advance(now) {
        if (this.#lastNow !== null) this.#clock += Math.max(0, now - this.#lastNow) / 1000;
        this.#lastNow = now;
        const fps = this.#settings.options.maxFps;
        // A little early counts as on time: frames come at the display's rate, give or take.
        if (fps && now - this.#lastDrawnAt < 1000 / fps - 2) return;
        this.#lastDrawnAt = now;
        this.#picture();
    }

    // One picture at the clock: the analysers' decibels to the engine, which takes the module
    // steps due (mapping the spectrum when it does), and the surface to the canvas.
    #picture() {
        this.#drawn = true;
        const engine = this.#engine;
        for (const c of [0, 1]) {
            this.#analysers[c].getFloatFrequencyData(engine.decibels(c));
            engine.feed(c);
        }
        this.#show();
        const { levels, quiet } = engine.levels();
        this.dispatchEvent(new CustomEvent('frame', { detail: { time: this.#clock, levels, quiet } }));
        if (!this.#ready && this.#running && this.#context.state === 'running') {
            this.#ready = true;
            this.dispatchEvent(new Event('ready'));
        }
    }

    // The surface at the clock onto the canvas (the engine takes any steps due first).
    #show() {
        const { width, height, bytes } = this.#engine.step(this.#clock);
        if (this.#lost || !this.#drawn) return;
        this.#fitBuffer(width, height);
        this.#painter.upload(bytes, width, height);
        this.#painter.draw();
    }

    // A canvas whose box on the page is set by its style holds the surface as it is, and the
    // browser scales it up to the box as it shows the page, with the same bilinear filter as
    // WebGL's, in the one pass it makes anyway: without a GPU that costs a seventh of drawing
    // the picture at full size first (bench/web/scaling.mjs). A canvas sized by its own buffer
    // (no width and height in its style), one that is not on a page, or fullSize, holds the
    // picture, which WebGL scales the surface up to.
    #fitBuffer(surfaceWidth, surfaceHeight) {
        const canvas = this.#canvas;
        const set = ({ width, height }) => {
            if (canvas.width === width && canvas.height === height) return false;
            canvas.width = width;
            canvas.height = height;
            return true;
        };
        if (this.#settings.options.fullSize || !isPageCanvas(canvas) || this.#sizedByBuffer) {
            set(this.#size);
            return;
        }
        const box = [canvas.clientWidth, canvas.clientHeight];
        if (set({ width: surfaceWidth, height: surfaceHeight }) &&
            (canvas.clientWidth !== box[0] || canvas.clientHeight !== box[1])) {
            this.#sizedByBuffer = true;
            set(this.#size);
        }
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
        return this.#settings.options;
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

    /**
     * The picture's size in pixels: the canvas's box on the page in device pixels (times the
     * resolution), or what resize() was given. The drawing buffer holds the module's surface,
     * which the browser scales up to it (the picture itself with fullSize).
     */
    get size() {
        return { ...this.#size };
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
        const { width, height, bytes } = this.#engine.step(this.#clock);
        return { width, height, words: new Uint32Array(bytes.slice().buffer) };
    }

    /**
     * The 24 petals' levels of the last picture (0..13, bass first) and whether it was drawn
     * quiet, as the "frame" event gives them.
     */
    levels() {
        this.#alive();
        return this.#engine.levels();
    }

    /**
     * The picture now at the canvas's size as the engine draws it without a GPU (scaled in
     * WebAssembly): RGBA bytes, top row first; transparent as the canvas is (a copy).
     */
    picture() {
        this.#alive();
        return this.#engine.draw(this.#clock, this.#settings.options.transparent);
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
     * engine. Calling it again does nothing; every other method then throws.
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
        this.#engine.destroy();
        try {
            this.#painter.release();
        } catch {
            // A context the browser took already is released.
        }
        if (this.#ownCanvas) this.#canvas.remove();
        this.#wasm = null;
    }
}

const pageHidden = () => typeof document !== 'undefined' && document.visibilityState === 'hidden';
const isCanvas = (canvas) => canvas && typeof canvas.getContext === 'function';
const isPageCanvas = (canvas) =>
    typeof HTMLCanvasElement !== 'undefined' && canvas instanceof HTMLCanvasElement;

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
    const rules = await checkedRules();
    const settings = rules.apply(rules.initial, rest, { fixed: true });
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
        painter = await Painter.open(canvas, settings.options.transparent);
    } catch (e) {
        if (ownCanvas) canvas.remove();
        throw e;
    }
    let visualiser;
    try {
        visualiser = new Orvel(wasm, painter, canvas, ownCanvas, audio, settings, rules);
    } catch (e) {
        painter.release();
        if (ownCanvas) canvas.remove();
        throw e;
    }
    try {
        visualiser.setSource(source);
        visualiser.resize();
    } catch (e) {
        visualiser.destroy();
        throw e;
    }
    return visualiser;
}
