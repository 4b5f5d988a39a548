// The visualiser's options: the look options of the module's table (zoom, fade, scale, gain,
// fall; the same names, defaults and ranges as `orvel play` and the GStreamer element), and the
// page's own display options (transparent, resolution, maxFps). Each value is checked when it is
// given: a number, or text as a person types it ("4", "-0.5", "auto"); anything else, or an
// unknown name, is a RangeError that names the option, the value and what is wanted (and holds
// the option's name as `option`).

// The look options as the module's table describes them. `special` is a value outside min..max
// that is also taken, under a name ("auto").
export const lookTable = Object.freeze([
    {
        name: 'zoom', kind: 'number', default: 0, min: 1, max: 64, unit: '',
        special: { value: 0, name: 'auto' },
        help: 'canvas pixels per module pixel; 0 (auto): the flower fills about 80% of the ' +
              'shorter side',
    },
    {
        name: 'fade', kind: 'number', default: 0.6, min: 0, max: 1, unit: '',
        help: 'trails: a glow\'s trail halves in brightness every fade x 40 ms; 0 clears the ' +
              'picture at every step',
    },
    {
        name: 'scale', kind: 'choice', default: 'adaptive',
        choices: ['adaptive', 'loudness', 'log', 'linear'],
        help: 'spectrum scale: adaptive follows the music\'s own level; the others are fixed',
    },
    {
        name: 'gain', kind: 'number', default: 0, min: -60, max: 60, unit: 'dB',
        special: { value: 0, name: 'auto' },
        help: 'sensitivity: + makes petals larger and more frames loud; auto is the adaptive ' +
              'scale\'s own level (0)',
    },
    {
        name: 'fall', kind: 'number', default: 20, min: 0, max: 10000, unit: 'levels/s',
        help: 'petal ballistics: a level rises at once and falls at most this many levels a ' +
              'second; 0 turns it off',
    },
]);

// What the visualiser itself takes besides the look: fixed when it is made, or changed later.
export const displayTable = Object.freeze([
    {
        name: 'transparent', kind: 'boolean', default: false, fixed: true,
        help: 'alpha from the light (max of red, green and blue), the colour un-premultiplied, ' +
              'so the flower glows over what lies under the canvas',
    },
    {
        name: 'resolution', kind: 'number', default: 1, min: 0.1, max: 1, unit: '',
        help: 'the drawing buffer\'s share of the canvas\'s device pixels, for weak GPUs',
    },
    {
        name: 'maxFps', kind: 'number', default: 0, min: 1, max: 240, unit: 'frames/s',
        special: { value: 0, name: 'display' },
        help: 'the most pictures a second; 0: as many as the display shows',
    },
]);

const table = new Map([...lookTable, ...displayTable].map((entry) => [entry.name, entry]));

/** The defaults of every option. */
export const defaultOptions = Object.freeze(
    Object.fromEntries([...table.values()].map((entry) => [entry.name, entry.default])));

// Text as a person types a number: digits with at most one point and an optional sign, nothing
// else (no exponent, hexadecimal, spaces, Infinity or NaN).
const decimal = /^[+-]?(\d+\.?\d*|\.\d+)$/;

const shown = (value) => (typeof value === 'number' ? String(value) : JSON.stringify(value));

function wanted(entry) {
    switch (entry.kind) {
    case 'choice':
        return `one of ${entry.choices.join(', ')}`;
    case 'boolean':
        return 'true or false';
    default: {
        const range = `${entry.min} to ${entry.max}`;
        return entry.special ? `${entry.special.value} (${entry.special.name}) or ${range}`
                             : range;
    }
    }
}

// A RangeError about option `name`, which it carries as `option`.
function refusal(name, message) {
    const error = new RangeError(`orvel: ${message}`);
    error.option = name;
    return error;
}

// The value of `entry` that `value` gives, or a RangeError.
function parse(entry, value) {
    const refuse = () =>
        refusal(entry.name, `${entry.name} must be ${wanted(entry)}, not ${shown(value)}`);
    if (entry.kind === 'choice') {
        if (!entry.choices.includes(value)) throw refuse();
        return value;
    }
    if (entry.kind === 'boolean') {
        if (value === true || value === 'true') return true;
        if (value === false || value === 'false') return false;
        throw refuse();
    }
    let number;
    if (typeof value === 'number') {
        number = value;
    } else if (typeof value === 'string' && entry.special && value === entry.special.name) {
        return entry.special.value;
    } else if (typeof value === 'string' && decimal.test(value)) {
        number = Number(value);
    } else {
        throw refuse();
    }
    if (entry.special && number === entry.special.value) return number;
    if (!(number >= entry.min && number <= entry.max)) throw refuse();
    return number;
}

/**
 * `current` with `changes` applied, every change checked; `fixed` also takes the options that
 * are chosen once (at creation). Throws a RangeError for the first bad name or value.
 */
export function applyOptions(current, changes, { fixed = false } = {}) {
    if (changes === null || typeof changes !== 'object') {
        throw new TypeError('orvel: options must be an object');
    }
    const next = { ...current };
    for (const [name, value] of Object.entries(changes)) {
        const entry = table.get(name);
        if (!entry) {
            throw refusal(name, `unknown option ${name}; the options are ` +
                                `${[...table.keys()].join(', ')}`);
        }
        if (value === undefined) continue;
        if (entry.fixed && !fixed && value !== current[name]) {
            throw refusal(name, `${name} is chosen when the visualiser is made`);
        }
        next[name] = parse(entry, value);
    }
    // The adaptive scale's own level is the only automatic gain.
    if (changes.gain === 'auto' && next.scale !== 'adaptive') {
        throw refusal('gain', 'gain "auto" is only for scale "adaptive"; give the gain in dB');
    }
    return Object.freeze(next);
}
