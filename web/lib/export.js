// A music video of a sound file, made in the browser: exportVideo(file) resolves to the video as
// a Blob. The sound is decoded offline (decodeAudioData, at the analysis's 48 kHz), never played;
// the engine is fed its samples as `orvel render` feeds them (the mapping primed with the first
// seconds, each picture at an exact moment n / fps, the analysis window centred on it), so the
// pictures are those `orvel render` draws for the same file at the same size and rate. WebCodecs
// encodes them (H.264 in MP4, VP9 in WebM) with the sound (AAC where the browser has it, else
// Opus), and mediabunny muxes both; the work runs as fast as the encoder takes it.
import { Engine } from './engine.js';
import lookTable, { looks } from './look-table.js';
import { optionRules } from './options.js';
import { loadOrvelWasm } from './wasm.js';

/** The names of picture sizes, as `orvel render --size` takes them. */
export const videoSizes = Object.freeze({
    '360p': [640, 360], '480p': [854, 480], '720p': [1280, 720], '1080p': [1920, 1080],
    '1440p': [2560, 1440], '2160p': [3840, 2160], '4k': [3840, 2160], vertical: [1080, 1920],
    square: [1080, 1080],
});

/** The containers, each with its video codec and the sound codecs in the order tried. */
export const videoFormats = Object.freeze({
    mp4: Object.freeze({ label: 'MP4 (H.264)', video: 'avc', audio: ['aac', 'opus'], type: 'video/mp4' }),
    webm: Object.freeze({ label: 'WebM (VP9)', video: 'vp9', audio: ['opus'], type: 'video/webm' }),
});

const qualities = ['low', 'medium', 'high', 'very-high'];
const analysisRate = 48000;  // the rate every front end analyses at (orvel resamples to it)
const primeSeconds = 8;      // what orvel_engine_prime learns from: the petal bands' memory
const feedSeconds = 1;       // sound fed ahead of the pictures, a stretch at a time
const maxSide = 16384;

const refuse = (message) => new RangeError(`orvel: ${message}`);

/** `size` as a name of videoSizes or "WxH" (even sides, as video needs): { width, height }. */
export function parseSize(size) {
    const text = String(size).toLowerCase();
    let width, height;
    if (Object.hasOwn(videoSizes, text)) {
        [width, height] = videoSizes[text];
    } else {
        const found = /^(\d{1,6})x(\d{1,6})$/.exec(text);
        if (!found) {
            throw refuse(`size ${JSON.stringify(size)}: give width x height in pixels, as ` +
                         `1280x720, or a name: ${Object.keys(videoSizes).join(', ')}`);
        }
        width = Number(found[1]);
        height = Number(found[2]);
    }
    if (width < 2 || height < 2 || width > maxSide || height > maxSide) {
        throw refuse(`size ${size}: each side must be 2 to ${maxSide} pixels`);
    }
    if (width % 2 || height % 2) throw refuse(`size ${size}: video needs even width and height`);
    return { width, height };
}

function checkSettings({ size = '720p', fps = 60, format = 'mp4', quality = 'high' }) {
    const { width, height } = parseSize(size);
    const rate = typeof fps === 'string' && /^\d+(\.\d+)?$/.test(fps) ? Number(fps) : fps;
    if (typeof rate !== 'number' || !(rate >= 1 && rate <= 240)) {
        throw refuse(`fps must be 1 to 240, not ${JSON.stringify(fps)}`);
    }
    if (!Object.hasOwn(videoFormats, format)) {
        throw refuse(`format must be ${Object.keys(videoFormats).join(' or ')}, not ${JSON.stringify(format)}`);
    }
    if (!qualities.includes(quality)) {
        throw refuse(`quality must be ${qualities.join(', ')}, not ${JSON.stringify(quality)}`);
    }
    return { width, height, fps: rate, format, quality };
}

const isAudioBuffer = (source) => source && typeof source.getChannelData === 'function' &&
    typeof source.sampleRate === 'number' && typeof source.numberOfChannels === 'number';

// The sound at the analysis's rate, decoded (or resampled) offline, faster than real time.
async function soundOf(source) {
    let buffer;
    if (isAudioBuffer(source)) {
        buffer = source;
    } else if (typeof Blob !== 'undefined' && source instanceof Blob) {
        const bytes = await source.arrayBuffer();
        const decoder = new OfflineAudioContext({ numberOfChannels: 2, length: 1, sampleRate: analysisRate });
        try {
            buffer = await decoder.decodeAudioData(bytes);
        } catch (e) {
            const name = source.name ? `${source.name}: ` : '';
            throw new Error(`orvel: ${name}the browser cannot decode this sound (${e.message})`);
        }
    } else {
        throw new TypeError('orvel: exportVideo takes a File, a Blob or an AudioBuffer');
    }
    if (buffer.length === 0) throw new Error('orvel: the sound is empty');
    if (buffer.sampleRate === analysisRate) return buffer;
    const length = Math.ceil(buffer.duration * analysisRate);
    const resampler = new OfflineAudioContext({ numberOfChannels: buffer.numberOfChannels, length,
                                                sampleRate: analysisRate });
    const play = new AudioBufferSourceNode(resampler, { buffer });
    play.connect(resampler.destination);
    play.start();
    return resampler.startRendering();
}

// Frames [from, to) of `buffer`'s first two channels (or its one), interleaved.
function interleave(buffer, from, to) {
    const channels = Math.min(2, buffer.numberOfChannels);
    const out = new Float32Array((to - from) * channels);
    for (let c = 0; c < channels; ++c) {
        const plane = buffer.getChannelData(c).subarray(from, to);
        for (let i = 0; i < plane.length; ++i) out[i * channels + c] = plane[i];
    }
    return { samples: out, channels };
}

// Frames [from, to) of `buffer` as an AudioBuffer of their own, for the encoder.
function slice(buffer, from, to) {
    const part = new AudioBuffer({ length: to - from, numberOfChannels: buffer.numberOfChannels,
                                   sampleRate: buffer.sampleRate });
    for (let c = 0; c < buffer.numberOfChannels; ++c) {
        part.copyToChannel(buffer.getChannelData(c).subarray(from, to), c);
    }
    return part;
}

// The codecs that the browser offers, for a message that says what it can do instead.
async function offered(media, width, height) {
    const video = await media.getEncodableVideoCodecs(undefined, { width, height });
    const audio = await media.getEncodableAudioCodecs(['aac', 'opus', 'mp3', 'vorbis', 'flac'],
                                                      { numberOfChannels: 2, sampleRate: analysisRate });
    return `it offers video ${video.join(', ') || 'none'} and sound ${audio.join(', ') || 'none'}`;
}

// What goes under and over the flower: a colour or a picture, and a title.
function composer(width, height, background, title) {
    if ((background === undefined || background === null) && !title) return null;
    const canvas = new OffscreenCanvas(width, height);
    const context = canvas.getContext('2d');
    const flower = new OffscreenCanvas(width, height);
    const flowerContext = flower.getContext('2d');
    return (pixels) => {
        context.globalCompositeOperation = 'source-over';
        context.fillStyle = '#000';
        context.fillRect(0, 0, width, height);
        if (typeof background === 'string') {
            context.fillStyle = background;
            context.fillRect(0, 0, width, height);
        } else if (background) {
            // The picture covers the frame, centred, as a page's background-size: cover.
            const w = background.width, h = background.height;
            const scale = Math.max(width / w, height / h);
            context.drawImage(background, (width - w * scale) / 2, (height - h * scale) / 2,
                              w * scale, h * scale);
        }
        flowerContext.putImageData(new ImageData(pixels, width, height), 0, 0);
        context.drawImage(flower, 0, 0);
        if (title) {
            const px = Math.max(12, Math.round(height / 22));
            context.font = `600 ${px}px system-ui, sans-serif`;
            context.textBaseline = 'bottom';
            context.shadowColor = 'rgba(0, 0, 0, 0.8)';
            context.shadowBlur = px / 4;
            context.fillStyle = '#fff';
            context.fillText(title, px, height - px, width - 2 * px);
            context.shadowBlur = 0;
        }
        return canvas;
    };
}

// A background picture given as a Blob (a File of an image), decoded once.
async function backgroundOf(background) {
    if (background === undefined || background === null) return null;
    if (typeof background === 'string') {
        const probe = new OffscreenCanvas(1, 1).getContext('2d');
        probe.fillStyle = '#010203';
        probe.fillStyle = background;
        if (probe.fillStyle === '#010203' && background.replace(/\s/g, '').toLowerCase() !== '#010203') {
            throw refuse(`background ${JSON.stringify(background)} is not a colour`);
        }
        return background;
    }
    if (typeof Blob !== 'undefined' && background instanceof Blob) return createImageBitmap(background);
    if (typeof background.width === 'number' && typeof background.height === 'number') return background;
    throw new TypeError('orvel: background must be a colour, a picture (Blob) or an image');
}

// The look options, taken and refused by the engine's own parser, set on `engine`.
function setLook(engine, look) {
    for (const name of Object.keys(look)) {
        if (name !== 'look' && !lookTable.some((entry) => entry.name === name)) {
            throw refuse(`unknown option ${name}; exportVideo takes size, fps, format, quality, ` +
                         'background, title, build, signal, onProgress, look and ' +
                         lookTable.map((entry) => entry.name).join(', '));
        }
    }
    const rules = optionRules(lookTable, engine, looks);
    const { given } = rules.apply(rules.initial, look, { fixed: true });
    rules.setLook(engine, given);
}

// The sound codec of `chosen` that the browser encodes, or an Error that says what it has.
async function soundCodec(media, chosen, sound, quality, width, height) {
    for (const codec of chosen.audio) {
        if (await media.canEncodeAudio(codec, { numberOfChannels: sound.numberOfChannels,
                                                 sampleRate: analysisRate, quality })) {
            return codec;
        }
    }
    throw new Error(`orvel: this browser cannot encode the sound of ${chosen.label} ` +
                    `(${chosen.audio.join(' or ')}); ${await offered(media, width, height)}`);
}

/**
 * Makes a music video of `source` (a File, Blob or AudioBuffer): resolves to a Blob of type
 * video/mp4 or video/webm. Options: size (a name of videoSizes or "WxH", default "720p"), fps
 * (default 60), format ("mp4": H.264, "webm": VP9), quality ("low", "medium", "high",
 * "very-high"), the look options (zoom, fade, scale, gain, fall), background (a colour or a
 * picture under the flower), title (text in the lower left), build, signal (an AbortSignal),
 * onProgress ({ frame, frames, fraction, seconds, elapsed, remaining }: seconds of sound done,
 * elapsed and remaining in seconds of work).
 */
export async function exportVideo(source, options = {}) {
    if (!isAudioBuffer(source) && !(typeof Blob !== 'undefined' && source instanceof Blob)) {
        throw new TypeError('orvel: exportVideo takes a File, a Blob or an AudioBuffer');
    }
    if (options === null || typeof options !== 'object') throw new TypeError('orvel: options must be an object');
    const { size, fps, format, quality, background, title, build, signal, onProgress, ...look } = options;
    const settings = checkSettings({ size, fps, format, quality });
    if (title !== undefined && typeof title !== 'string') throw new TypeError('orvel: title must be text');
    if (onProgress !== undefined && typeof onProgress !== 'function') {
        throw new TypeError('orvel: onProgress must be a function');
    }
    const aborted = () => signal?.reason ?? new DOMException('The export was cancelled', 'AbortError');
    if (signal?.aborted) throw aborted();
    if (typeof VideoEncoder === 'undefined' || typeof AudioEncoder === 'undefined') {
        throw new Error('orvel: this browser has no WebCodecs (VideoEncoder, AudioEncoder) to make a video with');
    }
    const { width, height } = settings;
    const engine = new Engine(await loadOrvelWasm({ build }), { sampleRate: analysisRate, width, height });
    let output = null;
    let taking = null;  // the encoder taking the last picture
    try {
        setLook(engine, look);
        const chosen = videoFormats[settings.format];
        const media = await import('./mediabunny.mjs');
        const level = { low: media.QUALITY_LOW, medium: media.QUALITY_MEDIUM, high: media.QUALITY_HIGH,
                        'very-high': media.QUALITY_VERY_HIGH }[settings.quality];
        if (!(await media.canEncodeVideo(chosen.video, { width, height, quality: level }))) {
            throw new Error(`orvel: this browser cannot encode ${chosen.label} at ${width}x${height}; ` +
                            await offered(media, width, height));
        }
        const compose = composer(width, height, await backgroundOf(background), title);
        const sound = await soundOf(source);
        if (signal?.aborted) throw aborted();
        const audioCodec = await soundCodec(media, chosen, sound, level, width, height);

        output = new media.Output({
            format: settings.format === 'mp4' ? new media.Mp4OutputFormat() : new media.WebMOutputFormat(),
            target: new media.BufferTarget(),
        });
        const video = new media.VideoSampleSource({ codec: chosen.video, quality: level });
        output.addVideoTrack(video, { frameRate: settings.fps });
        const audio = new media.AudioBufferSource({ codec: audioCodec, quality: level });
        output.addAudioTrack(audio);
        await output.start();

        // The mapping learns the first seconds before the first picture, as orvel render's does.
        const total = sound.length;
        const channels = Math.min(2, sound.numberOfChannels);
        const primed = interleave(sound, 0, Math.min(total, Math.round(primeSeconds * analysisRate)));
        engine.prime(primed.samples, primed.channels);

        // Picture n shows moment n / fps, while there is sound at that moment.
        const frames = Math.max(1, Math.ceil(total * settings.fps / analysisRate - 1e-9));
        const started = performance.now();
        let fed = 0, encodedSound = 0;
        for (let n = 0; n < frames; ++n) {
            if (signal?.aborted) throw aborted();
            const seconds = n / settings.fps;
            // Sound up to a stretch past the analysis window centred on the picture's moment.
            const wanted = Math.min(total, Math.round(seconds * analysisRate) + 8192);
            while (fed < wanted) {
                const to = Math.min(total, fed + feedSeconds * analysisRate);
                engine.feedSound(interleave(sound, fed, to).samples, channels, fed === 0 ? 0 : null);
                fed = to;
            }
            // The sound of the pictures made so far, a second at a time, beside them.
            const soundDue = Math.min(total, Math.round((seconds + 1) * analysisRate));
            if (soundDue - encodedSound >= analysisRate || soundDue === total) {
                if (soundDue > encodedSound) await audio.add(slice(sound, encodedSound, soundDue));
                encodedSound = soundDue;
            }
            // The picture is drawn while the encoder takes the one before.
            const { pixels } = engine.drawInPlace(seconds, compose !== null);
            const timing = { timestamp: seconds, duration: 1 / settings.fps };
            const sample = compose
                ? new media.VideoSample(compose(new Uint8ClampedArray(pixels.buffer, pixels.byteOffset,
                                                                      pixels.length)), timing)
                : new media.VideoSample(pixels, { format: 'RGBX', codedWidth: width,
                                                  codedHeight: height, ...timing });
            if (taking) await taking;
            taking = video.add(sample).finally(() => sample.close());
            if (onProgress) {
                const elapsed = (performance.now() - started) / 1000;
                const fraction = (n + 1) / frames;
                onProgress({ frame: n + 1, frames, fraction, seconds: (n + 1) / settings.fps,
                             elapsed, remaining: elapsed / fraction - elapsed });
            }
        }
        await taking;
        taking = null;
        if (encodedSound < total) await audio.add(slice(sound, encodedSound, total));
        if (signal?.aborted) throw aborted();
        await output.finalize();
        return new Blob([output.target.buffer], { type: chosen.type });
    } catch (e) {
        await taking?.catch(() => {});
        if (output && (output.state === 'started' || output.state === 'pending')) {
            await output.cancel().catch(() => {});
        }
        throw e;
    } finally {
        engine.destroy();
    }
}
