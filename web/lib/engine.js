// The engine's C interface (engine/orvel_engine.h) as the WebAssembly build exports it, for
// JavaScript: the look options' table read from the build, and an engine fed the analysers'
// decibels that gives the module's surface for a moment on the visualiser's clock. The clock of
// 60 steps a second, the catch-up rule, the mapping and the trails are all inside the engine;
// this file only moves values across. Every failure is an Error (a RangeError for a refused
// option) with the engine's own message.

const OPTION_NUMBER = 0, OPTION_CHOICE = 1;
const LAYOUT_RGBX = 1, LAYOUT_RGBA = 3;
const ENGINE_VERSION = 1;

// Offsets in the heap of orvel_option and orvel_engine_config (pinned by web/orvel_web.cpp).
const option = { name: 0, label: 4, help: 8, unit: 12, kind: 16, defaultValue: 24, min: 32,
                 max: 40, step: 48, hasSpecial: 56, special: 64, specialName: 72, choiceCount: 76,
                 choices: 80, choiceHelp: 84, hasAuto: 88, autoValue: 96, defaultText: 104,
                 sliderMax: 112, sliderLog: 120 };
const config = { version: 0, module: 4, privateCopy: 8, sampleRate: 16, width: 24, height: 28,
                 analyserFftSize: 32, size: 40 };

const nanoseconds = (seconds) => BigInt(Math.round(seconds * 1e9));

// Text into the heap, for as long as `use` runs.
function withText(wasm, text, use) {
    const size = wasm.lengthBytesUTF8(text) + 1;
    const at = wasm._malloc(size);
    try {
        wasm.stringToUTF8(text, at, size);
        return use(at);
    } finally {
        wasm._free(at);
    }
}

/**
 * The look options as the build's table holds them: name, label, help, unit, kind ("number",
 * "choice" or "text"), default (a number, or a choice's name or the text), min, max, step,
 * special ({ value, name } or null), auto (the value the word "auto" gives, where the option
 * takes it) and, for a choice, choices and choiceHelp (for a text, its named values, if any).
 */
export function readTable(wasm) {
    const entries = [];
    const word = (at) => wasm.HEAP32[at >> 2];
    const real = (at) => wasm.HEAPF64[at >> 3];
    const text = (at) => wasm.UTF8ToString(word(at));
    for (let i = 0, n = wasm._orvel_option_count(); i < n; ++i) {
        const at = wasm._orvel_option_get(i);
        const names = (list, count) =>
            Array.from({ length: count }, (_, k) => wasm.UTF8ToString(word(word(list) + 4 * k)));
        const choiceCount = word(at + option.choiceCount);
        const kind = ['number', 'choice'][[OPTION_NUMBER, OPTION_CHOICE].indexOf(
            word(at + option.kind))] ?? 'text';
        const entry = {
            name: text(at + option.name), label: text(at + option.label),
            help: text(at + option.help), unit: text(at + option.unit), kind,
            default: real(at + option.defaultValue), min: real(at + option.min),
            max: real(at + option.max), step: real(at + option.step),
            special: word(at + option.hasSpecial)
                ? { value: real(at + option.special), name: text(at + option.specialName) }
                : null,
        };
        if (word(at + option.hasAuto)) entry.auto = real(at + option.autoValue);
        if (kind === 'number') {
            entry.slider = { max: real(at + option.sliderMax), log: word(at + option.sliderLog) !== 0 };
        }
        if (kind !== 'number' && choiceCount > 0) {
            entry.choices = names(at + option.choices, choiceCount);
            entry.choiceHelp = word(at + option.choiceHelp)
                ? names(at + option.choiceHelp, choiceCount) : entry.choices.map(() => '');
        }
        if (kind === 'choice') entry.default = entry.choices[entry.default];
        if (kind === 'text') entry.default = text(at + option.defaultText);
        entries.push(Object.freeze(entry));
    }
    return Object.freeze(entries);
}

/**
 * The looks built into the engine, by name: name, about (what the look is for) and values,
 * every look option's value under the look as text (the option's default where the look sets
 * none). The WebAssembly build has no folder of the user's looks.
 */
export function readLooks(wasm, table) {
    const looks = [];
    const list = withText(wasm, '', (folder) => wasm._orvel_look_list_make(folder));
    if (!list) throw new Error('orvel: out of memory listing the looks');
    try {
        for (let i = 0, n = wasm._orvel_look_list_count(list); i < n; ++i) {
            const name = wasm.UTF8ToString(wasm._orvel_look_list_name(list, i));
            const about = wasm.UTF8ToString(wasm._orvel_look_list_about(list, i));
            const look = withText(wasm, name, (n) => withText(wasm, '', (f) =>
                wasm._orvel_look_load(n, f, 0, 0)));
            if (!look) throw new Error(`orvel: the look ${name} does not load`);
            try {
                const values = Object.fromEntries(table.map(({ name: option }) => [option,
                    withText(wasm, option, (o) => wasm.UTF8ToString(wasm._orvel_look_text(look, o)))]));
                // The look's settings for what lies behind the flower (night's background):
                // the page's to apply, not the engine's.
                const extras = {};
                for (let e = 0, n = wasm._orvel_look_extra_count(look); e < n; ++e)
                    extras[wasm.UTF8ToString(wasm._orvel_look_extra_name(look, e))] =
                        wasm.UTF8ToString(wasm._orvel_look_extra_value(look, e));
                looks.push(Object.freeze({ name, about, values: Object.freeze(values),
                                           extras: Object.freeze(extras) }));
            } finally {
                wasm._orvel_look_free(look);
            }
        }
    } finally {
        wasm._orvel_look_list_free(list);
    }
    return Object.freeze(looks);
}

export class Engine {
    #wasm;
    #handle;
    #buffers = [0, 0];  // where the analysers' decibels are written, channel 0 and 1
    #bins;
    #size = { width: 0, height: 0 };
    #scratch;  // 32 bytes for what the engine writes back
    #picture = { at: 0, bytes: 0 };  // drawInPlace's buffer

    /**
     * An engine for pictures of width x height fed analysers of `fftSize` at `sampleRate`, or,
     * with no fftSize, fed sound at `sampleRate` (feedSound).
     */
    constructor(wasm, { sampleRate, width, height, fftSize = 0 }) {
        this.#wasm = wasm;
        const at = wasm._malloc(config.size + 256);
        const error = at + config.size;
        try {
            wasm.HEAPU8.fill(0, at, at + config.size);
            wasm.HEAP32[(at + config.version) >> 2] = ENGINE_VERSION;
            wasm.HEAPF64[(at + config.sampleRate) >> 3] = sampleRate;
            wasm.HEAP32[(at + config.width) >> 2] = width;
            wasm.HEAP32[(at + config.height) >> 2] = height;
            wasm.HEAP32[(at + config.analyserFftSize) >> 2] = fftSize;
            this.#handle = wasm._orvel_engine_create(at, error, 256);
            if (!this.#handle) throw new Error(`orvel: ${wasm.UTF8ToString(error)}`);
        } finally {
            wasm._free(at);
        }
        this.#bins = fftSize / 2;
        this.#buffers = [0, 1].map(() => wasm._malloc(4 * this.#bins));
        this.#scratch = wasm._malloc(32);
        this.#size = { width, height };
    }

    #check(result, Kind = Error) {
        if (result !== 0) {
            throw new Kind(`orvel: ${this.#wasm.UTF8ToString(this.#wasm._orvel_engine_error(this.#handle))}`);
        }
    }

    /** A look option from a number (a choice by its index) or from text as typed. */
    setOption(name, value) {
        const wasm = this.#wasm;
        withText(wasm, name, (n) => {
            if (typeof value === 'number') {
                this.#check(wasm._orvel_engine_set_number(this.#handle, n, value), RangeError);
            } else {
                withText(wasm, value, (v) =>
                    this.#check(wasm._orvel_engine_set_option(this.#handle, n, v), RangeError));
            }
        });
    }

    /** A look option's value in force as text, as it would be typed ("0.6", "#0000ff,#ffff00"). */
    getOption(name) {
        const wasm = this.#wasm, size = 256;
        const at = wasm._malloc(size);
        try {
            withText(wasm, name, (n) => this.#check(
                wasm._orvel_engine_get_option(this.#handle, n, at, size), RangeError));
            return wasm.UTF8ToString(at);
        } finally {
            wasm._free(at);
        }
    }

    /** A look built into the engine by name, every look option at once (orvel_engine_set_look). */
    setLook(name) {
        withText(this.#wasm, name, (n) =>
            this.#check(this.#wasm._orvel_engine_set_look(this.#handle, n), RangeError));
    }

    resize(width, height) {
        this.#check(this.#wasm._orvel_engine_resize(this.#handle, width, height), RangeError);
        this.#size = { width, height };
    }

    /** Channel 0's or 1's decibels, written into by an analyser, then given with feed(). */
    decibels(channel) {
        return new Float32Array(this.#wasm.HEAPU8.buffer, this.#buffers[channel], this.#bins);
    }

    feed(channel) {
        this.#check(this.#wasm._orvel_engine_feed_analyser(this.#handle, channel,
                                                           this.#buffers[channel], this.#bins));
    }

    restart() {
        this.#check(this.#wasm._orvel_engine_restart(this.#handle));
    }

    // `samples`: `channels` interleaved, through the heap; `use` is the engine's call on them.
    #withSamples(samples, channels, use) {
        const wasm = this.#wasm;
        const at = wasm._malloc(Math.max(4, samples.length * 4));
        try {
            new Float32Array(wasm.HEAPU8.buffer, at, samples.length).set(samples);
            this.#check(use(at, samples.length / channels));
        } finally {
            wasm._free(at);
        }
    }

    /**
     * For an engine of sound: interleaved samples from `seconds` on the timeline (null: right
     * after the last), as orvel_engine_feed takes them.
     */
    feedSound(samples, channels, seconds = null) {
        const time = seconds === null ? -(2n ** 63n) : nanoseconds(seconds);
        this.#withSamples(samples, channels, (at, frames) =>
            this.#wasm._orvel_engine_feed(this.#handle, at, BigInt(frames), channels, time));
    }

    /** Primes the analysis with the sound from the first picture's moment on (orvel_engine_prime). */
    prime(samples, channels) {
        this.#withSamples(samples, channels, (at, frames) =>
            this.#wasm._orvel_engine_prime(this.#handle, at, BigInt(frames), channels));
    }

    /** The module taken to `seconds`: its surface, words 0xAARRGGBB as bytes, valid until the next call. */
    step(seconds) {
        const wasm = this.#wasm, size = this.#scratch;
        const at = wasm._orvel_engine_step(this.#handle, nanoseconds(seconds), size, size + 4);
        if (!at) this.#check(-1);
        const width = wasm.HEAP32[size >> 2], height = wasm.HEAP32[(size >> 2) + 1];
        return { width, height, bytes: wasm.HEAPU8.subarray(at, at + 4 * width * height) };
    }

    /**
     * The picture at `seconds` at the engine's size, scaled by the engine: RGBA bytes, opaque, or
     * with alpha from the light and the colour un-premultiplied (a copy).
     */
    draw(seconds, transparent) {
        const wasm = this.#wasm;
        const { width, height } = this.#size;
        const at = wasm._malloc(4 * width * height);
        try {
            this.#check(wasm._orvel_engine_draw(this.#handle, nanoseconds(seconds), at, 4 * width,
                                                transparent ? LAYOUT_RGBA : LAYOUT_RGBX));
            return { width, height, pixels: wasm.HEAPU8.slice(at, at + 4 * width * height) };
        } finally {
            wasm._free(at);
        }
    }

    /**
     * As draw, into a buffer of the engine's own that is kept from picture to picture: the
     * bytes are valid until the next call (for a caller that copies them at once, as a video
     * frame does).
     */
    drawInPlace(seconds, transparent) {
        const wasm = this.#wasm;
        const { width, height } = this.#size;
        const bytes = 4 * width * height;
        if (this.#picture.bytes !== bytes) {
            if (this.#picture.at) wasm._free(this.#picture.at);
            this.#picture = { at: wasm._malloc(bytes), bytes };
        }
        const at = this.#picture.at;
        this.#check(wasm._orvel_engine_draw(this.#handle, nanoseconds(seconds), at, 4 * width,
                                            transparent ? LAYOUT_RGBA : LAYOUT_RGBX));
        return { width, height, pixels: wasm.HEAPU8.subarray(at, at + bytes) };
    }

    /** The 24 petals' levels (a level above 13 shows as 13) and the quiet flag, of the last step. */
    levels() {
        const wasm = this.#wasm, at = this.#scratch;
        this.#check(wasm._orvel_engine_levels(this.#handle, at, at + 24));
        const levels = wasm.HEAPU8.slice(at, at + 24).map((l) => Math.min(13, l));
        return { levels, quiet: wasm.HEAP32[(at + 24) >> 2] !== 0 };
    }

    destroy() {
        const wasm = this.#wasm;
        wasm._orvel_engine_destroy(this.#handle);
        for (const at of [...this.#buffers, this.#scratch]) wasm._free(at);
        if (this.#picture.at) wasm._free(this.#picture.at);
        this.#handle = 0;
    }
}
