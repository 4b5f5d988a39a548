// The Orvel page: a file (chosen or dropped), the microphone or a shared tab's sound, drawn by
// the visualiser over the whole window, on black or over a colour or picture of the user's.
// Keys as in `orvel play`: space pauses, ← and → seek 5 s, f toggles fullscreen; Tab reaches
// every button. Options come from the address and are checked at load:
// ?zoom=4&fade=0.8&scale=log&gain=6&fall=0, build=scalar, path=reference, background=203040;
// "Look" opens a menu of the saved looks and a control for each look option, made from the
// engine's table of look options.
import { createOrvel, exportVideo, lookOptions, savedLooks, videoSizes } from './orvel/orvel.js';

const $ = (id) => document.getElementById(id);
const player = $('player');
const status = $('status');

let visualiser = null;
let options = {};         // the look options of the address that were taken
let stream = null;        // the microphone's or the shared tab's MediaStream
let input = 'none';       // 'file', 'microphone', 'tab' or 'none'
let background = { colour: '#000000', picture: null, file: null };  // picture: an object URL
let track = null;         // the file playing, for its video
let exporting = null;     // the AbortController of the export under way
let problems = [];        // what the address asked for that was refused

function say(text, isError = false) {
    status.textContent = text;
    status.classList.toggle('error', isError);
}

// A saved look's background colour (night's blue), as orvel draws it behind the flower.
function lookBackground(name) {
    const colour = savedLooks.find((l) => l.name === name)?.extras.background;
    return /^#[0-9a-f]{3}([0-9a-f]{3})?$/i.test(colour ?? '') ? colour.toLowerCase() : undefined;
}

// The address's options, each checked as the visualiser would take it; one refused is reported
// and the page goes on without it.
function readAddress() {
    const query = new URLSearchParams(location.search);
    const found = {};
    for (const [name, value] of query) {
        if (name in found) problems.push(`${name} is given twice`);
        found[name] = value;
    }
    const { build, path, background: given, ...look } = found;
    const colour = given ?? lookBackground(look.look);
    if (colour !== undefined) {
        const hex = /^#?([0-9a-f]{3}|[0-9a-f]{6})$/i.exec(colour);
        if (hex) background.colour = `#${hex[1]}`;
        else problems.push(`background must be a colour as RRGGBB or RGB, not "${colour}"`);
    }
    return { build, path, look };
}

// A canvas for the picture: a fresh one whenever the visualiser is made again, because a canvas
// keeps the kind of WebGL context (opaque or transparent) it was first given.
function freshCanvas() {
    const canvas = document.createElement('canvas');
    canvas.id = 'picture';
    canvas.setAttribute('aria-label', 'The flower');
    $('picture').replaceWith(canvas);
    return canvas;
}

const transparentWanted = () => background.picture !== null || background.colour !== '#000000';

// Makes the visualiser with the address's options, leaving out each one it refuses.
async function makeVisualiser({ build, path, look }) {
    const tries = { ...look };
    for (;;) {
        try {
            const v = await createOrvel({
                canvas: freshCanvas(), build, env: path ? { ORVEL_PATH: path } : undefined,
                transparent: transparentWanted(), ...tries,
            });
            options = { ...tries };
            return v;
        } catch (e) {
            if (!(e instanceof RangeError)) throw e;
            problems.push(e.message.replace(/^orvel: /, ''));
            if (e.option in tries) {
                delete tries[e.option];
            } else if (build !== undefined) {
                build = undefined;  // the build was refused
            } else {
                throw e;
            }
        }
    }
}

function adopt(v) {
    visualiser = v;
    // For the console and for tests: the visualiser drawing this page.
    window.orvel = v;
    v.addEventListener('error', (event) => {
        event.preventDefault();
        say(event.detail.error.message, true);
    });
}

// Draws on black, or transparent over the chosen colour or picture.
async function showBackground() {
    const body = document.body;
    body.style.backgroundColor = background.colour;
    body.style.backgroundImage = background.picture ? `url("${background.picture}")` : '';
    body.classList.toggle('pictured', background.picture !== null);
    $('colour').value = background.colour.length === 4
        ? '#' + [...background.colour.slice(1)].map((c) => c + c).join('')
        : background.colour;
    if (!visualiser || visualiser.options.transparent === transparentWanted()) return;
    const old = visualiser;
    const running = old.running;
    const v = await createOrvel({
        canvas: freshCanvas(), source: old.source, transparent: transparentWanted(),
        build: old.build, ...options,
    });
    old.destroy();
    adopt(v);
    if (running) v.start();
}

// A number's slider position for a value, and its value at a position: the value itself on a
// linear slider; on a logarithmic one (the frequencies) equal ratios an equal distance apart,
// kLogSliderSteps positions from the least value to the slider's end, rounded to the step.
const kLogSliderSteps = 400;  // on the frequencies' sliders, a step of about a quarter semitone
function sliderPosition(entry, value) {
    if (!entry.slider.log) return value;
    const { min, slider: { max } } = entry;
    return Math.round(kLogSliderSteps * Math.log(value / min) / Math.log(max / min));
}
function sliderValue(entry, position) {
    const { min, step, slider: { max, log } } = entry;
    if (!log) return Math.max(min, position);
    const value = min * (max / min) ** (position / kLogSliderSteps);
    return Math.min(max, Math.max(min, Math.round(value / step) * step));
}

// The look panel: a control for each row of the engine's table (a slider for a number, with a
// box for its named value such as zoom's "auto"; a menu for a choice; a field for text, with
// its named values offered), each change given to the visualiser as it is made. A value the
// visualiser refuses is said, and the control goes back to the value in force.
function makeLookPanel() {
    // The saved looks: choosing one sets every control to its values.
    const menu = $('look-name');
    menu.append(new Option('None', ''));
    for (const look of savedLooks) {
        const option = new Option(look.name, look.name);
        option.title = look.about;
        menu.append(option);
    }
    menu.addEventListener('change', () => {
        const name = menu.value || null;
        try {
            visualiser.setOptions({ look: name });
            options = name ? { look: name } : { ...options, look: null };
        } catch (e) {
            say(e.message.replace(/^orvel: /, ''), true);
        }
        showLook();
        const colour = lookBackground(name);
        if (colour) {
            background.colour = colour;
            showBackground().catch((e) => say(e.message, true));
        }
    });
    const rows = $('look-options');
    for (const entry of lookOptions) {
        const label = document.createElement('label');
        label.title = entry.help;
        const name = document.createElement('span');
        name.textContent = entry.label;
        label.append(name);
        let control;
        if (entry.kind === 'choice') {
            control = document.createElement('select');
            entry.choices.forEach((choice, i) => {
                const option = new Option(choice, choice);
                if (entry.choiceHelp?.[i]) option.title = entry.choiceHelp[i];
                control.append(option);
            });
            control.addEventListener('change', () => changeLook(entry.name, control.value));
        } else if (entry.kind === 'number') {
            control = document.createElement('input');
            // A slider's steps count from its least value: from a whole number of steps, so that
            // round values (fall's 20 levels/s) are on them; the least value the option takes is
            // kept. It ends where the table says (fall's 200, above which falls look alike); a
            // logarithmic one (the frequencies) runs over positions instead.
            const base = Math.floor(entry.min / entry.step) * entry.step;
            Object.assign(control, entry.slider.log
                ? { type: 'range', min: 0, max: kLogSliderSteps, step: 1 }
                : { type: 'range', min: base, max: entry.slider.max, step: entry.step });
            // Where a named value (zoom's auto) gives way to numbers, they start from the least.
            control.value = String(sliderPosition(entry, entry.special ? entry.min : entry.default));
            const shown = document.createElement('output');
            shown.id = `look-${entry.name}-shown`;
            control.addEventListener('input', () =>
                changeLook(entry.name, sliderValue(entry, Number(control.value))));
            label.append(control, shown);
        } else {
            control = document.createElement('input');
            control.type = 'text';
            control.spellcheck = false;
            if (entry.choices?.length) {
                const list = document.createElement('datalist');
                list.id = `look-${entry.name}-list`;
                for (const choice of entry.choices) list.append(new Option(choice, choice));
                control.setAttribute('list', list.id);
                label.append(list);
            }
            control.addEventListener('change', () => changeLook(entry.name, control.value.trim()));
        }
        control.id = `look-${entry.name}`;
        if (!label.contains(control)) label.append(control);
        rows.append(label);
        if (entry.kind === 'number' && entry.special) {
            const word = document.createElement('label');
            word.className = 'word';
            const box = document.createElement('input');
            box.type = 'checkbox';
            box.id = `look-${entry.name}-${entry.special.name}`;
            box.addEventListener('change', () => changeLook(entry.name, box.checked
                ? entry.special.value : sliderValue(entry, Number(control.value))));
            word.append(box, `${entry.label}: ${entry.special.name}`);
            rows.append(word);
        }
    }
}

// The controls set to the values in force.
function showLook() {
    const now = visualiser.options;
    $('look-name').value = now.look ?? '';
    $('look-name').title = savedLooks.find((l) => l.name === now.look)?.about ?? '';
    for (const entry of lookOptions) {
        const control = $(`look-${entry.name}`);
        const value = now[entry.name];
        if (entry.kind !== 'number') {
            control.value = String(value);
            continue;
        }
        const special = entry.special && value === entry.special.value;
        if (!special) control.value = String(sliderPosition(entry, value));
        control.disabled = special;
        $(`look-${entry.name}-shown`).value = special ? entry.special.name
            : `${value}${entry.unit ? ` ${entry.unit}` : ''}`;
        if (entry.special) $(`look-${entry.name}-${entry.special.name}`).checked = special;
    }
}

function changeLook(name, value) {
    try {
        visualiser.setOptions({ [name]: value });
        options = { ...options, [name]: value };
        if (status.classList.contains('error')) say('');
    } catch (e) {
        if (!(e instanceof RangeError)) throw e;
        say(e.message.replace(/^orvel: /, ''), true);
    }
    showLook();
}

function toggleLookPanel() {
    const open = $('look').hidden;
    $('look').hidden = !open;
    $('look-toggle').setAttribute('aria-expanded', String(open));
    if (open) showLook();
}

function stopStream() {
    if (stream) for (const track of stream.getTracks()) track.stop();
    stream = null;
}

function showInput(name) {
    input = name;
    if (name !== 'file') {
        track = null;
        $('export').hidden = true;
    }
    $('microphone').setAttribute('aria-pressed', String(name === 'microphone'));
    $('share').setAttribute('aria-pressed', String(name === 'tab'));
    $('hint').hidden = name !== 'none';
}

async function playFile(file) {
    try {
        stopStream();
        if (player.src) URL.revokeObjectURL(player.src);
        player.src = URL.createObjectURL(file);
        visualiser.setSource(player);
        visualiser.reset();
        showInput('file');
        track = file;
        $('export').hidden = false;
        say(file.name);
        await player.play();
    } catch (e) {
        say(`${file.name}: ${e.message}`, true);
    }
}

// The microphone or a shared tab: analysed only (not played, which would echo).
async function useStream(name, getStream) {
    try {
        const s = await getStream();
        if (s.getAudioTracks().length === 0) {
            for (const track of s.getTracks()) track.stop();
            say('That has no sound: share a tab or the screen with “Share audio” ticked', true);
            return;
        }
        player.pause();
        stopStream();
        stream = s;
        visualiser.setSource(s);
        // Drawing what was shared stops when the sharing does.
        s.getAudioTracks()[0].addEventListener('ended', () => {
            if (stream === s) {
                stopStream();
                visualiser.setSource(null);
                showInput('none');
                say('');
            }
        });
        showInput(name);
        visualiser.start();
        say(name === 'microphone' ? 'Microphone' : 'Shared tab');
    } catch (e) {
        if (e.name === 'NotAllowedError') say('Not allowed', true);
        else say(e.message, true);
    }
}

function microphone() {
    return navigator.mediaDevices.getUserMedia({
        audio: { echoCancellation: false, noiseSuppression: false, autoGainControl: false },
    });
}

function sharedTab() {
    // Chromium shares a tab's or the screen's sound only with its picture, which the page does
    // not use: as few frames of it as the browser will send.
    return navigator.mediaDevices.getDisplayMedia({
        video: { frameRate: { ideal: 1 } }, audio: true, systemAudio: 'include',
    });
}

function togglePause() {
    if (input === 'file') {
        if (player.paused) player.play();
        else player.pause();
    } else if (input !== 'none') {
        if (visualiser.running) visualiser.stop();
        else visualiser.start();
    }
}

function seek(seconds) {
    if (input !== 'file' || !Number.isFinite(player.duration)) return;
    player.currentTime = Math.min(player.duration, Math.max(0, player.currentTime + seconds));
}

function toggleFullscreen() {
    if (document.fullscreenElement) document.exitFullscreen();
    else document.documentElement.requestFullscreen().catch((e) => say(e.message, true));
}

// The track's name without its extension, for the video's title and file name.
const trackName = (file) => file.name.replace(/\.[^.]*$/, '') || 'orvel';

const clock = (seconds) => {
    const s = Math.max(0, Math.ceil(seconds));
    return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
};

function openExport() {
    if (!track) return;
    $('export-title').value = trackName(track);
    $('export-progress').hidden = true;
    $('export-progress').value = 0;
    $('export-status').textContent = '';
    $('export-status').classList.remove('error');
    $('export-start').disabled = false;
    $('export-dialog').showModal();
}

// The video of the track playing, with the page's look, background and the title, downloaded
// under the track's name; the dialog shows its progress and the time left, and Cancel stops it.
async function startExport() {
    const file = track;
    const status = $('export-status'), bar = $('export-progress');
    const format = $('export-format').value;
    exporting = new AbortController();
    $('export-start').disabled = true;
    bar.hidden = false;
    status.classList.remove('error');
    status.textContent = 'Reading the sound…';
    try {
        const look = Object.fromEntries(lookOptions
            .map(({ name }) => [name, visualiser.options[name]]));
        const video = await exportVideo(file, {
            ...look,
            size: $('export-size').value, fps: Number($('export-fps').value), format,
            quality: $('export-quality').value, title: $('export-title').value.trim() || undefined,
            background: background.file ?? (background.colour !== '#000000' ? background.colour : undefined),
            signal: exporting.signal,
            onProgress: ({ fraction, remaining }) => {
                bar.value = fraction;
                status.textContent = `${Math.floor(fraction * 100)}%, ${clock(remaining)} left`;
            },
        });
        const link = document.createElement('a');
        link.href = URL.createObjectURL(video);
        link.download = `${trackName(file)}.${format}`;
        document.body.append(link);
        link.click();
        link.remove();
        setTimeout(() => URL.revokeObjectURL(link.href), 60000);
        status.textContent = `Saved ${link.download}`;
    } catch (e) {
        status.textContent = e.name === 'AbortError' ? 'Cancelled' : e.message.replace(/^orvel: /, '');
        status.classList.toggle('error', e.name !== 'AbortError');
    } finally {
        exporting = null;
        $('export-start').disabled = false;
    }
}

function wireExport() {
    const sizes = $('export-size');
    for (const [name, [w, h]] of Object.entries(videoSizes)) {
        if (name === '4k') continue;  // the same as 2160p
        const option = new Option(`${name} (${w}x${h})`, name, name === '720p', name === '720p');
        sizes.append(option);
    }
    $('export').addEventListener('click', openExport);
    $('export-start').addEventListener('click', () => startExport());
    $('export-cancel').addEventListener('click', () => {
        if (exporting) exporting.abort();
        else $('export-dialog').close();
    });
    // Escape closes the dialog; an export under way is cancelled with it.
    $('export-dialog').addEventListener('close', () => exporting?.abort());
}

function wire() {
    wireExport();
    $('open').addEventListener('click', () => $('file').click());
    $('file').addEventListener('change', (event) => {
        const [file] = event.target.files;
        if (file) playFile(file);
        event.target.value = '';
    });
    $('microphone').addEventListener('click', () => useStream('microphone', microphone));
    $('share').addEventListener('click', () => useStream('tab', sharedTab));
    $('fullscreen').addEventListener('click', toggleFullscreen);
    makeLookPanel();
    $('look-toggle').addEventListener('click', toggleLookPanel);
    // Enter in a field gives its value (its change event), never a submission of the panel.
    $('look').addEventListener('submit', (event) => event.preventDefault());
    $('colour').addEventListener('input', (event) => {
        background.colour = event.target.value;
        showBackground().catch((e) => say(e.message, true));
    });
    $('choose-picture').addEventListener('click', () => $('picture-file').click());
    $('picture-file').addEventListener('change', (event) => {
        const [file] = event.target.files;
        event.target.value = '';
        if (!file) return;
        if (background.picture) URL.revokeObjectURL(background.picture);
        background.picture = URL.createObjectURL(file);
        background.file = file;
        $('clear-picture').hidden = false;
        showBackground().catch((e) => say(e.message, true));
    });
    $('clear-picture').addEventListener('click', () => {
        if (background.picture) URL.revokeObjectURL(background.picture);
        background.picture = null;
        background.file = null;
        $('clear-picture').hidden = true;
        $('choose-picture').focus();
        showBackground().catch((e) => say(e.message, true));
    });
    if (!navigator.mediaDevices?.getDisplayMedia) $('share').hidden = true;
    if (!navigator.mediaDevices?.getUserMedia) $('microphone').hidden = true;

    // The file's pauses pause the picture, but not its end: then the flower fades to the quiet
    // picture of silence. A pause that comes from switching to another input arrives after the
    // switch, and leaves the picture running.
    player.addEventListener('play', () => { if (input === 'file') visualiser.start(); });
    player.addEventListener('pause', () => {
        if (input === 'file' && !player.ended) visualiser.stop();
    });
    // The adaptive mapping learns the music as it goes; after a jump it starts afresh.
    player.addEventListener('seeked', () => visualiser.reset());
    player.addEventListener('error', () => {
        if (player.src) say('That file is not audio this browser can play', true);
    });

    // Space, the arrows and f work wherever the focus is but in a field that takes them; Enter
    // presses the focused button.
    document.addEventListener('keydown', (event) => {
        if (event.ctrlKey || event.metaKey || event.altKey) return;
        if (event.target instanceof HTMLInputElement || event.target instanceof HTMLSelectElement ||
            $('export-dialog').open) return;
        const actions = {
            ' ': togglePause,
            ArrowLeft: () => seek(-5),
            ArrowRight: () => seek(5),
            f: toggleFullscreen,
        };
        const action = actions[event.key];
        if (!action) return;
        event.preventDefault();
        action();
    });
    // A button pressed with space is pressed on its release: that space paused already.
    document.addEventListener('keyup', (event) => {
        if (event.key === ' ' && event.target instanceof HTMLButtonElement) event.preventDefault();
    });

    // Dropping a file anywhere plays it.
    let dragDepth = 0;
    window.addEventListener('dragenter', (e) => {
        e.preventDefault();
        if (++dragDepth === 1) $('drop').hidden = false;
    });
    window.addEventListener('dragleave', () => {
        if (--dragDepth === 0) $('drop').hidden = true;
    });
    window.addEventListener('dragover', (e) => e.preventDefault());
    window.addEventListener('drop', (e) => {
        e.preventDefault();
        dragDepth = 0;
        $('drop').hidden = true;
        const file = e.dataTransfer?.files?.[0];
        if (file) playFile(file);
    });

    window.addEventListener('resize', () => visualiser.resize());

    // The bar fades after three seconds without the mouse or the keys, unless it has the focus.
    let idleTimer = 0;
    function wake() {
        document.body.classList.remove('idle');
        clearTimeout(idleTimer);
        idleTimer = setTimeout(() => {
            if (input !== 'none') document.body.classList.add('idle');
        }, 3000);
    }
    window.addEventListener('pointermove', wake);
    window.addEventListener('keydown', wake);
    wake();
}

async function load() {
    const address = readAddress();
    const v = await makeVisualiser(address);
    adopt(v);
    if (address.path !== undefined && v.renderPath !== address.path) {
        problems.push(`path "${address.path}" is not a render path of the ${v.build} build ` +
                      `(drawing with ${v.renderPath})`);
    }
    wire();
    await showBackground();
    if (problems.length) say(`In the address: ${problems.join('; ')}`, true);
    document.body.dataset.ready = 'true';
}

load().catch((e) => say(e.message, true));

// Offline, and as an app: the service worker keeps the page's files (not where the page is a
// file of the disk, which has none).
if ('serviceWorker' in navigator && location.protocol !== 'file:') {
    navigator.serviceWorker.register('sw.js').catch((e) => console.warn(`orvel: offline use: ${e.message}`));
}
