// What the visualiser listens to, and the AudioContext it runs in. A source is an AudioNode, an
// <audio> or <video> element, or a MediaStream (a microphone, a shared tab). An element can feed
// only one MediaElementAudioSourceNode in its life, so each element's node is made once and kept
// for every later visualiser; it is connected to the context's destination once, because the
// element is heard only through it from then on. A stream is analysed only (playing a
// microphone back would echo). Browsers start an AudioContext suspended until the page gets a
// gesture: the context is resumed at the first click, key or touch, and when an element plays.

const elementNodes = new WeakMap();  // element -> its MediaElementAudioSourceNode
const resuming = new WeakSet();      // contexts that wait for a gesture to resume
let ownContext = null;               // made by the package when no context is given

const gestures = ['pointerdown', 'pointerup', 'keydown', 'touchend', 'click'];

/** The context the package makes itself when given none, one for the whole page. */
export function sharedContext() {
    if (!ownContext || ownContext.state === 'closed') {
        if (typeof AudioContext !== 'function') {
            throw new Error('orvel: this browser has no Web Audio (AudioContext)');
        }
        ownContext = new AudioContext();
    }
    return ownContext;
}

/**
 * Resumes `context` at the page's first gesture, for as long as it is suspended; the browser
 * lets a context start only then. Safe to call often.
 */
export function resumeOnGesture(context) {
    if (context.state === 'running' || resuming.has(context) || typeof window === 'undefined') {
        return;
    }
    resuming.add(context);
    const resume = () => {
        if (context.state === 'closed') {
            stop();
            return;
        }
        context.resume().then(() => {
            if (context.state === 'running') stop();
        }, () => {});
    };
    const stop = () => {
        resuming.delete(context);
        for (const type of gestures) window.removeEventListener(type, resume, true);
    };
    for (const type of gestures) window.addEventListener(type, resume, true);
}

const isElement = (source) =>
    typeof HTMLMediaElement !== 'undefined' && source instanceof HTMLMediaElement;
const isStream = (source) => typeof MediaStream !== 'undefined' && source instanceof MediaStream;
const isNode = (source) =>
    source !== null && typeof source === 'object' && typeof source.connect === 'function' &&
    typeof source.context === 'object' && source.context !== null;

/** Whether `source` is something the visualiser can listen to (or null: nothing yet). */
export function checkSource(source) {
    if (source === null || source === undefined || isElement(source) || isStream(source) ||
        isNode(source)) {
        return;
    }
    throw new TypeError('orvel: source must be an AudioNode, an <audio> or <video> element, ' +
                        'or a MediaStream');
}

/** The context for a visualiser: the one given, else the source node's, else the page's own. */
export function contextFor(source, given) {
    if (given !== undefined && given !== null) {
        if (typeof given.createAnalyser !== 'function' || typeof given.resume !== 'function') {
            throw new TypeError('orvel: context must be an AudioContext');
        }
        return given;
    }
    if (isNode(source)) return source.context;
    if (isElement(source) && elementNodes.has(source)) return elementNodes.get(source).context;
    return sharedContext();
}

function elementNode(element, context) {
    const known = elementNodes.get(element);
    if (known) {
        if (known.context !== context) {
            throw new Error('orvel: this element already plays into another AudioContext (an ' +
                            'element can feed only one); give that context, or none');
        }
        return known;
    }
    let node;
    try {
        node = context.createMediaElementSource(element);
    } catch (e) {
        throw new Error('orvel: this element already feeds a MediaElementAudioSourceNode made ' +
                        'elsewhere (an element can feed only one); give that node as the source ' +
                        `(${e.message})`);
    }
    elementNodes.set(element, node);
    node.connect(context.destination);
    return node;
}

/**
 * Connects `source` into `input` (a node of `context`); returns what undoes it. An element's
 * plays also resume the context (a play is a gesture's doing).
 */
export function attach(source, context, input) {
    if (source === null || source === undefined) return () => {};
    if (isElement(source)) {
        const node = elementNode(source, context);
        node.connect(input);
        const onPlay = () => {
            if (context.state === 'suspended') context.resume().catch(() => {});
        };
        source.addEventListener('play', onPlay);
        if (!source.paused) onPlay();
        return () => {
            source.removeEventListener('play', onPlay);
            node.disconnect(input);
        };
    }
    if (isStream(source)) {
        if (source.getAudioTracks().length === 0) {
            throw new Error('orvel: this MediaStream has no audio track');
        }
        const node = context.createMediaStreamSource(source);
        node.connect(input);
        return () => node.disconnect();
    }
    if (source.context !== context) {
        throw new Error('orvel: the source is a node of another AudioContext than the ' +
                        'visualiser\'s');
    }
    source.connect(input);
    return () => {
        try {
            source.disconnect(input);
        } catch {
            // Already disconnected by its owner.
        }
    };
}
