// Orvel for web pages: the music visualisation module, built for WebAssembly, drawn on a canvas
// from any sound of the page.

/**
 * A number, or text as a person types it: "4", "-0.5", ".5" (no exponent, hexadecimal or
 * spaces).
 */
export type OrvelNumber = number | `${number}`;

/** The look options, as `orvel play` takes them. */
export interface OrvelLookOptions {
    /** Canvas pixels per module pixel, 1..64; 0 or "auto" (default): the flower fills ~80% of the shorter side. */
    zoom?: OrvelNumber | 'auto';
    /** Trails, 0..1 (default 0.6): a glow's trail halves every fade x 40 ms; 0 clears every step. */
    fade?: OrvelNumber;
    /** Spectrum scale (default "adaptive"). */
    scale?: 'adaptive' | 'loudness' | 'log' | 'linear';
    /** Sensitivity in dB, -60..60 (default 0): + makes the petals larger; "auto" (adaptive scale only) is 0. */
    gain?: OrvelNumber | 'auto';
    /** Levels a second a petal may fall, 0..1000 (default 20); 0: no ballistics. */
    fall?: OrvelNumber;
    /**
     * The colours (default "module", the module's own): one colour ("#ff0000", a tint that
     * keeps the light), two to five ("#0000ff,#ffff00", laid over the light from dark to
     * bright), or a named palette.
     */
    palette?: OrvelPalette;
    /** What a long silence shows (default "dot"): the module's quiet glow, or the flower faded away. */
    silence?: 'dot' | 'hide';
    /** With silence "hide": seconds of quiet before the flower fades away, 0..600 (default 5). */
    'silence-delay'?: OrvelNumber;
    /** The frequency the first petal shows, Hz, 32..8000 (default 41). */
    low?: OrvelNumber;
    /** The frequency the last petal shows, Hz, 64..16000 (default 11000). */
    high?: OrvelNumber;
}

/** A palette's text: "module", a named palette, or colours "#rrggbb" apart by commas. */
export type OrvelPalette =
    'module' | 'fire' | 'ice' | 'sunset' | 'forest' | 'neon' | 'grey' | `#${string}`;

/** A look built into the engine: punchy, soft or night (savedLooks lists them). */
export type OrvelLookName = 'punchy' | 'soft' | 'night';

/** The look options with a saved look, which sets them all at once (the others given win). */
export interface OrvelLookChoice extends OrvelLookOptions {
    /** A look built into the engine by name; null: none (the options keep their values). */
    look?: OrvelLookName | null;
}

/** How the visualiser draws. */
export interface OrvelDisplayOptions {
    /** The drawing buffer's share of the canvas's device pixels, 0.1..1 (default 1), for weak GPUs. */
    resolution?: OrvelNumber;
    /** The most pictures a second, 1..240; 0 or "display" (default): the display's rate. */
    maxFps?: OrvelNumber | 'display';
    /**
     * The drawing buffer at the picture's size, the surface scaled up in WebGL (for capturing
     * the canvas), instead of the surface that the browser scales as it shows the page
     * (default false: the same look, far cheaper without a GPU).
     */
    fullSize?: boolean | 'true' | 'false';
}

export interface OrvelOptions extends OrvelLookChoice, OrvelDisplayOptions {}

/** The options in force, as numbers and names. */
export interface OrvelSettings {
    readonly zoom: number;
    readonly fade: number;
    readonly scale: 'adaptive' | 'loudness' | 'log' | 'linear';
    readonly gain: number;
    readonly fall: number;
    /** As the engine spells it: "module", a name, or "#rrggbb,..." in lower case. */
    readonly palette: string;
    readonly silence: 'dot' | 'hide';
    readonly 'silence-delay': number;
    readonly low: number;
    readonly high: number;
    /** The saved look chosen last, or null. */
    readonly look: OrvelLookName | null;
    readonly transparent: boolean;
    readonly resolution: number;
    readonly fullSize: boolean;
    readonly maxFps: number;
}

export type OrvelBuild = 'auto' | 'simd' | 'scalar';

/** What the visualiser listens to: a Web Audio node, an <audio> or <video> element, a stream. */
export type OrvelSource = AudioNode | HTMLMediaElement | MediaStream;

interface CreateOrvelCommon extends OrvelOptions {
    /**
     * What to listen to (default: nothing yet; see setSource). An Element, as querySelector
     * gives it, is checked when the visualiser is made: anything but a media element is a
     * TypeError.
     */
    source?: OrvelSource | Element | null;
    /** The AudioContext (default: the source node's, else one the package makes for the page). */
    context?: AudioContext;
    /**
     * Alpha from the light, max(R, G, B), with the colour un-premultiplied (default false):
     * the flower glows over what lies under the canvas. Chosen once.
     */
    transparent?: boolean;
    /** The WebAssembly build (default "auto": SIMD where the browser has it). */
    build?: OrvelBuild;
    /** The module's environment, e.g. { ORVEL_PATH: 'reference' } to force a render path. */
    env?: Record<string, string>;
}

export interface CreateOrvelOnCanvas extends CreateOrvelCommon {
    /**
     * Where to draw; its drawing buffer follows resize(). An Element (or null), as
     * querySelector gives it, is checked when the visualiser is made: anything but a canvas is
     * a TypeError.
     */
    canvas: HTMLCanvasElement | OffscreenCanvas | Element | null;
    container?: never;
}

export interface CreateOrvelInContainer extends CreateOrvelCommon {
    /**
     * An element to fill with a canvas of the visualiser's own, which follows its size (null,
     * as querySelector may give, is a TypeError when the visualiser is made).
     */
    container: Element | null;
    canvas?: never;
}

export type CreateOrvelOptions = CreateOrvelOnCanvas | CreateOrvelInContainer;

export interface OrvelSurface {
    width: number;
    height: number;
    /** Words 0xAARRGGBB, top row first. */
    words: Uint32Array;
}

export interface OrvelFrameDetail {
    /** Seconds on the visualiser's clock. */
    time: number;
    /** The 24 petals' levels, 0..13 (13: full radius), from bass to treble. */
    levels: Uint8Array;
    /** Whether the module draws this picture quiet (small glows). */
    quiet: boolean;
}

export interface OrvelEventMap {
    /** The first picture drawn while the AudioContext runs. */
    ready: Event;
    /** Each new picture. */
    frame: CustomEvent<OrvelFrameDetail>;
    /** The browser took the WebGL context; drawing waits for it. */
    contextlost: Event;
    /** The WebGL context is back and the picture drawn again. */
    contextrestored: Event;
    /** Drawing failed and stopped; preventDefault() keeps the error off the console. */
    error: CustomEvent<{ error: Error }>;
}

export interface OrvelVisualiser extends EventTarget {
    /** Starts drawing, from where the clock stopped; also resumes a suspended AudioContext. */
    start(): void;
    /** Stops drawing and the module's clock; the last picture stays. */
    stop(): void;
    /** Resumes the AudioContext, which browsers start suspended until a gesture. */
    resume(): Promise<void>;
    /** Fits the picture to the canvas's size on the page (or to width x height pixels). */
    resize(width?: number, height?: number): void;
    /**
     * Draws the picture for `seconds` on the visualiser's clock, as a frame of start() would
     * (for pictures at a fixed rate, and benchmarks); the clock moves there. Never backwards.
     */
    renderAt(seconds: number): void;
    /** Listens to another source from now on (null: silence). */
    setSource(source: OrvelSource | Element | null): void;
    /** Forgets what the analysis has heard, as after a seek or for a new track. */
    reset(): void;
    /** Changes options; the others keep their values. Throws RangeError on a bad name or value. */
    setOptions(options: OrvelOptions): void;
    /**
     * Stops, lets go of the source, gives the WebGL context back and frees the module. Again,
     * it does nothing; every other method then throws.
     */
    destroy(): void;
    /** Whether it is drawing (between start and stop). */
    readonly running: boolean;
    /** Whether destroy() was called. */
    readonly destroyed: boolean;
    /** The options in force. */
    readonly options: OrvelSettings;
    /** The canvas drawn on. */
    readonly canvas: HTMLCanvasElement | OffscreenCanvas;
    /** The AudioContext listened in. */
    readonly context: AudioContext;
    /** What it listens to. */
    readonly source: OrvelSource | null;
    /** Seconds the visualiser's clock has run. */
    readonly time: number;
    /**
     * The picture's size in pixels (the canvas's box in device pixels times the resolution, or
     * what resize() was given); the drawing buffer holds the module's surface unless fullSize.
     */
    readonly size: { width: number; height: number };
    /** "simd" or "scalar". */
    readonly build: 'simd' | 'scalar';
    /** "reference", "c" or "wasm-simd". */
    readonly renderPath: string;
    /** The module's surface now (a copy). */
    surface(): OrvelSurface;
    /** The 24 petals' levels of the last picture (0..13, bass first) and whether it was quiet. */
    levels(): { levels: Uint8Array; quiet: boolean };
    /**
     * The picture now at the canvas's size as the engine draws it without a GPU: RGBA bytes,
     * top row first, transparent as the canvas is (a copy).
     */
    picture(): { width: number; height: number; pixels: Uint8Array };
    /** Draws the surface again and reads the canvas back: RGBA bytes (straight alpha), top row first. */
    readCanvas(): { width: number; height: number; pixels: Uint8Array };

    addEventListener<K extends keyof OrvelEventMap>(
        type: K, listener: (event: OrvelEventMap[K]) => void,
        options?: boolean | AddEventListenerOptions): void;
    addEventListener(type: string, listener: EventListenerOrEventListenerObject | null,
                     options?: boolean | AddEventListenerOptions): void;
    removeEventListener<K extends keyof OrvelEventMap>(
        type: K, listener: (event: OrvelEventMap[K]) => void,
        options?: boolean | EventListenerOptions): void;
    removeEventListener(type: string, listener: EventListenerOrEventListenerObject | null,
                        options?: boolean | EventListenerOptions): void;
}

/** Makes a visualiser; rejects with TypeError or RangeError on bad arguments. */
export function createOrvel(options: CreateOrvelOptions): Promise<OrvelVisualiser>;

/** The defaults of the options: the look's from the engine's table. */
export const defaultOptions: OrvelSettings;

/** A look option as the engine's table describes it, which `orvel` and the GStreamer element share. */
export interface OrvelLookOption {
    readonly name: Exclude<keyof OrvelLookOptions, undefined>;
    readonly label: string;
    readonly help: string;
    readonly unit: string;
    readonly kind: 'number' | 'choice' | 'text';
    /** A number, or a choice's name, or the text. */
    readonly default: number | string;
    readonly min: number;
    readonly max: number;
    readonly step: number;
    /** A value outside min..max that is also taken, and its name (zoom's 0, "auto"). */
    readonly special: { readonly value: number; readonly name: string } | null;
    /**
     * A number's slider: where it ends (fall's at 200; values above it are still taken) and
     * whether equal ratios lie an equal distance apart on it (the frequencies).
     */
    readonly slider?: { readonly max: number; readonly log: boolean };
    /** A choice's names; a text's named values. */
    readonly choices?: readonly string[];
    readonly choiceHelp?: readonly string[];
}

/** A look built into the engine, as the `look` option takes it. */
export interface OrvelSavedLook {
    readonly name: OrvelLookName;
    /** What the look is for. */
    readonly about: string;
    /** Every look option's value under the look, as text. */
    readonly values: { readonly [name: string]: string };
    /** The look's settings beyond the look options, as written ({ background: '#0b1026' }):
     * what lies behind the flower is the page's, so the visualiser leaves them to it. */
    readonly extras: { readonly [name: string]: string };
}

/** The looks built into the engine. */
export const savedLooks: readonly OrvelSavedLook[];

/** The look options, read from the module's build. */
export const lookOptions: readonly OrvelLookOption[];

/**
 * The options in force for these (as createOrvel takes them); rejects with createOrvel's
 * RangeError. The first call loads the module's build, which checks the values.
 */
export function checkOptions(options?: OrvelOptions & { transparent?: boolean }): Promise<OrvelSettings>;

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
 * Loads a fresh instance of a build (the compiled module is shared). In Node, pass the .wasm's
 * bytes as `wasmBinary`.
 */
export function loadOrvelWasm(options?: {
    build?: OrvelBuild;
    env?: Record<string, string>;
    wasmBinary?: ArrayBuffer | Uint8Array;
}): Promise<OrvelWasm>;

/** The names of picture sizes, as `orvel render --size` takes them: [width, height]. */
export const videoSizes: Readonly<Record<'360p' | '480p' | '720p' | '1080p' | '1440p' | '2160p' |
                                         '4k' | 'vertical' | 'square', readonly [number, number]>>;

export type OrvelVideoFormat = 'mp4' | 'webm';

/** Each container with its video codec and the sound codecs tried, in order. */
export const videoFormats: Readonly<Record<OrvelVideoFormat, {
    readonly label: string;
    readonly video: 'avc' | 'vp9';
    readonly audio: readonly ('aac' | 'opus')[];
    readonly type: 'video/mp4' | 'video/webm';
}>>;

export interface OrvelExportProgress {
    /** Pictures made so far, of `frames`. */
    frame: number;
    frames: number;
    /** frame / frames. */
    fraction: number;
    /** Seconds of the sound made into video so far. */
    seconds: number;
    /** Seconds the export has worked, and the estimate of what is left. */
    elapsed: number;
    remaining: number;
}

export interface OrvelExportOptions extends OrvelLookChoice {
    /** A name of videoSizes or "WxH" with even sides (default "720p"). */
    size?: keyof typeof videoSizes | `${number}x${number}`;
    /** Pictures a second, 1..240 (default 60). */
    fps?: number;
    /** "mp4": H.264 with AAC (or Opus where the browser has no AAC encoder); "webm": VP9 with Opus. */
    format?: OrvelVideoFormat;
    quality?: 'low' | 'medium' | 'high' | 'very-high';
    /** Under the flower: a CSS colour, or a picture (a Blob of an image, or an image). */
    background?: string | Blob | ImageBitmap | HTMLImageElement | HTMLCanvasElement | OffscreenCanvas;
    /** Text in the lower left of every picture. */
    title?: string;
    build?: OrvelBuild;
    /** Aborting it stops the export, which rejects with the signal's reason. */
    signal?: AbortSignal;
    onProgress?: (progress: OrvelExportProgress) => void;
}

/**
 * A music video of the sound: the pictures `orvel render` draws for it at the same size and
 * rate, with the sound, encoded by the browser (WebCodecs) offline. Rejects with a RangeError
 * for a bad option, and an Error naming the codecs the browser offers where it lacks one.
 */
export function exportVideo(source: Blob | AudioBuffer, options?: OrvelExportOptions): Promise<Blob>;
