// Orvel for web pages: the music visualisation module, built for WebAssembly, drawn on a canvas
// from a Web Audio node.

/** The look options, as `orvel play` takes them. */
export interface OrvelOptions {
    /** Canvas pixels per module pixel, 1..64; 0 (default): the flower fills ~80% of the shorter side. */
    zoom?: number;
    /** Share of the trail kept per 1/60 s, 0..1 (default 0.6); 0 clears every step. */
    fade?: number;
    /** Spectrum scale (default "adaptive"). */
    scale?: 'adaptive' | 'loudness' | 'log' | 'linear';
    /** Sensitivity in dB, -60..60 (default 0): + makes the petals larger. */
    gain?: number;
    /** Levels a second a petal may fall, 0..10000 (default 20); 0: no ballistics. */
    fall?: number;
}

export type OrvelBuild = 'auto' | 'simd' | 'scalar';

export interface CreateOrvelOptions extends OrvelOptions {
    /** Where to draw. */
    canvas: HTMLCanvasElement | OffscreenCanvas;
    /** What to draw: any Web Audio node; mono is drawn on both channels. Analysed only. */
    source: AudioNode;
    /** The WebAssembly build (default "auto": SIMD where the browser has it). */
    build?: OrvelBuild;
    /** The module's environment, e.g. { ORVEL_PATH: 'reference' } to force a render path. */
    env?: Record<string, string>;
}

export interface OrvelSurface {
    width: number;
    height: number;
    /** Words 0xAARRGGBB, top row first. */
    words: Uint32Array;
}

export interface OrvelVisualiser {
    /** Starts drawing, from where the clock stopped. */
    start(): void;
    /** Stops drawing and the module's clock; the last picture stays. */
    stop(): void;
    /** Fits the drawing buffer to the canvas's size on the page (or to width x height pixels). */
    resize(width?: number, height?: number): void;
    /**
     * Draws the picture for `seconds` on the visualiser's clock, as a frame of start() would
     * (for pictures at a fixed rate, and benchmarks); the clock moves there. Never backwards.
     */
    renderAt(seconds: number): void;
    /** Draws another Web Audio node of the same context from now on. */
    setSource(source: AudioNode): void;
    /** Forgets what the analysis has heard, as after a seek or for a new track. */
    reset(): void;
    /** Changes look options; the others keep their values. Throws RangeError on a bad value. */
    setOptions(options: OrvelOptions): void;
    /** Stops, disconnects from the source and frees the module's objects. */
    destroy(): void;
    /** Whether it is drawing (between start and stop). */
    readonly running: boolean;
    /** The options in force. */
    readonly options: Readonly<Required<OrvelOptions>>;
    /** "simd" or "scalar". */
    readonly build: 'simd' | 'scalar';
    /** "reference", "c" or "wasm-simd". */
    readonly renderPath: string;
    /** The module's surface now (a copy). */
    surface(): OrvelSurface;
    /** The last snapshot the module was given: 1540 bytes, spectra at 1028 and 1284 (a copy). */
    snapshot(): Uint8Array;
    /** Draws the surface again and reads the canvas back: RGBA bytes, top row first. */
    readCanvas(): { width: number; height: number; pixels: Uint8Array };
}

/** Makes a visualiser; rejects with TypeError or RangeError on bad arguments. */
export function createOrvel(options: CreateOrvelOptions): Promise<OrvelVisualiser>;

/** The defaults of the look options. */
export const defaultOptions: Readonly<Required<OrvelOptions>>;

/** Whether this engine runs WebAssembly SIMD, and so the faster build. */
export function simdSupported(): boolean;

/** A fresh instance of a WebAssembly build: the module's descriptor, heap and function table. */
export interface OrvelWasm {
    readonly build: 'simd' | 'scalar';
    /** The address of the module's descriptor: version, name, requirements, four operations. */
    _QueryModule(): number;
    _malloc(bytes: number): number;
    _free(address: number): void;
    readonly HEAPU8: Uint8Array;
    readonly HEAP32: Int32Array;
    /** The function at a table index, such as an operation's pointer from the descriptor. */
    getWasmTableEntry(index: number): (...args: number[]) => number;
    UTF8ToString(address: number): string;
}

/**
 * Loads a fresh instance of a build. In Node, pass the .wasm's bytes as `wasmBinary`.
 */
export function loadOrvelWasm(options?: {
    build?: OrvelBuild;
    env?: Record<string, string>;
    wasmBinary?: ArrayBuffer | Uint8Array;
}): Promise<OrvelWasm>;
