// The visualiser's options: the look options of the engine's table (zoom, fade, scale, gain,
// fall), taken and refused by the engine itself, so that the page, `orvel` and the GStreamer
// element take the same values with the same defaults; and the page's own display options
// (transparent, resolution, fullSize, maxFps). Each value is checked when it is given: a number, or text as
// a person types it ("4", "-0.5", "auto"); anything else, or an unknown name, is a RangeError that
// names the option and what is wanted, and holds the option's name as `option`.

// What the visualiser itself takes besides the look: fixed when it is made, or changed later.
export const displayTable = Object.freeze([
    {
        name: 'transparent', kind: 'boolean', default: false, fixed: true,
        help: 'alpha from the light (max of red, green and blue), the colour un-premultiplied, ' +
              'so the flower glows over what lies under the canvas',
    },
    {
        name: 'resolution', kind: 'number', default: 1, min: 0.1, max: 1, unit: '',
        help: 'the picture\'s share of the canvas\'s device pixels, for weak GPUs',
    },
    {
        name: 'fullSize', kind: 'boolean', default: false,
        help: 'the drawing buffer at the picture\'s size, the surface scaled up in WebGL (for ' +
              'capturing the canvas), rather than the surface that the browser scales as it ' +
              'shows the page',
    },
    {
        name: 'maxFps', kind: 'number', default: 0, min: 1, max: 240, unit: 'frames/s',
        special: { value: 0, name: 'display' },
        help: 'the most pictures a second; 0: as many as the display shows',
    },
]);

// Text as a person types a number: digits with at most one point and an optional sign, nothing
// else (no exponent, hexadecimal, spaces, Infinity or NaN), as orvel's command line reads it.
const decimal = /^[+-]?(\d+\.?\d*|\.\d+)$/;

const shown = (value) => (typeof value === 'number' ? String(value) : JSON.stringify(value));

function refusal(name, message) {
    const error = new RangeError(message.startsWith('orvel: ') ? message : `orvel: ${message}`);
    error.option = name;
    return error;
}

// A display option's value from `value`, or a RangeError.
function parseDisplay(entry, value) {
    const range = entry.special
        ? `${entry.special.value} (${entry.special.name}) or ${entry.min} to ${entry.max}`
        : `${entry.min} to ${entry.max}`;
    const refuse = () => refusal(entry.name, `${entry.name} must be ` +
        `${entry.kind === 'boolean' ? 'true or false' : range}, not ${shown(value)}`);
    if (entry.kind === 'boolean') {
        if (value === true || value === 'true') return true;
        if (value === false || value === 'false') return false;
        throw refuse();
    }
    let number;
    if (typeof value === 'number') number = value;
    else if (typeof value === 'string' && entry.special && value === entry.special.name) return 0;
    else if (typeof value === 'string' && decimal.test(value)) number = Number(value);
    else throw refuse();
    if (entry.special && number === entry.special.value) return number;
    if (!(number >= entry.min && number <= entry.max)) throw refuse();
    return number;
}

// A look option's value in force, from a value the engine took: a number, or a choice's name.
function lookValue(entry, value) {
    if (entry.kind === 'choice') return typeof value === 'number' ? entry.choices[value] : value;
    if (entry.kind === 'text') return value;
    if (typeof value === 'number') return value;
    if (entry.special && value === entry.special.name) return entry.special.value;
    if (entry.auto !== undefined && value === 'auto') return entry.auto;
    return Number(value);
}

/**
 * The options of a visualiser over `lookTable`, checked on `checker` (an engine that only
 * checks): apply(current, changes) gives the options then in force, frozen, with the look's
 * values as they were given kept aside (given) for the engine that draws.
 */
export function optionRules(lookTable, checker) {
    const look = new Map(lookTable.map((entry) => [entry.name, entry]));
    const display = new Map(displayTable.map((entry) => [entry.name, entry]));
    const names = [...look.keys(), ...display.keys()];
    const defaults = Object.freeze(Object.fromEntries([
        ...lookTable.map((entry) => [entry.name, entry.default]),
        ...displayTable.map((entry) => [entry.name, entry.default]),
    ]));

    // Sets `engine`'s look to the defaults, then to `given` (names in the table's order).
    const setLook = (engine, given) => {
        for (const entry of lookTable) {
            engine.setOption(entry.name, entry.kind === 'choice'
                ? entry.choices.indexOf(entry.default) : entry.default);
        }
        for (const entry of lookTable) {
            if (given[entry.name] !== undefined) engine.setOption(entry.name, given[entry.name]);
        }
    };

    /**
     * `current` (options in force, with `given`) with `changes`; `fixed` also takes the options
     * chosen once (at creation). Throws the first refusal, changing nothing.
     */
    function apply(current, changes, { fixed = false } = {}) {
        if (changes === null || typeof changes !== 'object') {
            throw new TypeError('orvel: options must be an object');
        }
        const next = { ...current.options };
        const given = { ...current.given };
        for (const [name, value] of Object.entries(changes)) {
            if (value === undefined) continue;
            if (look.has(name)) {
                if (typeof value !== 'number' && typeof value !== 'string') {
                    throw refusal(name, `${name} must be a number or text, not ${shown(value)}`);
                }
                given[name] = value;
            } else if (display.has(name)) {
                const entry = display.get(name);
                const parsed = parseDisplay(entry, value);
                if (entry.fixed && !fixed && parsed !== current.options[name]) {
                    throw refusal(name, `${name} is chosen when the visualiser is made`);
                }
                next[name] = parsed;
            } else {
                throw refusal(name, `unknown option ${name}; the options are ${names.join(', ')}`);
            }
        }
        try {
            if (lookTable.length) setLook(checker, given);
        } catch (e) {
            // The engine's message begins with the option's name, and a space or a colon after
            // it (silence is not silence-delay).
            throw refusal(lookTable.find((entry) => [' ', ':'].some((after) =>
                e.message.startsWith(`orvel: ${entry.name}${after}`)))?.name, e.message);
        }
        for (const entry of lookTable) {
            if (given[entry.name] !== undefined) next[entry.name] = lookValue(entry, given[entry.name]);
        }
        return { options: Object.freeze(next), given: Object.freeze(given) };
    }

    return { table: lookTable, defaults, apply, setLook,
             initial: { options: defaults, given: Object.freeze({}) } };
}
