// The Orvel page: a file (chosen or dropped), the microphone or a shared tab's sound, drawn by
// the visualiser over the whole window. Keys as in `orvel play`: space pauses, ← and → seek 5 s,
// f toggles fullscreen. Look options come from the address: ?zoom=4&fade=0.8&scale=log&gain=6.
import { createOrvel } from './orvel/orvel.js';

const $ = (id) => document.getElementById(id);
const canvas = $('picture');
const player = $('player');
const status = $('status');

let context = null;      // the AudioContext, made on the first choice (browsers want a gesture)
let hub = null;          // every input goes into this node, which the visualiser analyses
let visualiser = null;
let playerSource = null; // the <audio> element's node, made once
let stream = null;       // the microphone's or the shared tab's MediaStream
let streamSource = null;
let input = 'none';      // 'file', 'microphone', 'tab' or 'none'

function say(text, isError = false) {
    status.textContent = text;
    status.classList.toggle('error', isError);
}

// ?zoom=..&fade=..&scale=..&gain=..&fall=.. as `orvel play` takes them; build and path choose the
// WebAssembly build and the module's render path.
function optionsFromAddress() {
    const query = new URLSearchParams(location.search);
    const options = {};
    for (const name of ['zoom', 'fade', 'gain', 'fall']) {
        if (query.has(name)) options[name] = Number(query.get(name));
    }
    if (query.has('scale')) options.scale = query.get('scale');
    if (query.has('build')) options.build = query.get('build');
    if (query.has('path')) options.env = { ORVEL_PATH: query.get('path') };
    return options;
}

async function ready() {
    context ??= new AudioContext();
    hub ??= new GainNode(context);
    if (!visualiser) {
        visualiser = await createOrvel({ canvas, source: hub, ...optionsFromAddress() });
        // For the console and for tests: the visualiser drawing this page.
        window.orvel = visualiser;
        visualiser.start();
    }
    if (context.state !== 'running') await context.resume();
}

function stopStream() {
    if (streamSource) streamSource.disconnect();
    if (stream) for (const track of stream.getTracks()) track.stop();
    stream = streamSource = null;
}

function showInput(name) {
    input = name;
    $('microphone').setAttribute('aria-pressed', String(name === 'microphone'));
    $('share').setAttribute('aria-pressed', String(name === 'tab'));
    $('hint').hidden = name !== 'none';
}

async function playFile(file) {
    try {
        await ready();
        stopStream();
        if (!playerSource) {
            playerSource = context.createMediaElementSource(player);
            playerSource.connect(context.destination);
            playerSource.connect(hub);
        }
        if (player.src) URL.revokeObjectURL(player.src);
        player.src = URL.createObjectURL(file);
        visualiser.reset();
        showInput('file');
        say(file.name);
        await player.play();
    } catch (e) {
        say(`${file.name}: ${e.message}`, true);
    }
}

// The microphone or a shared tab: analysed only (not played, which would echo).
async function useStream(name, getStream) {
    try {
        await ready();
        const s = await getStream();
        if (s.getAudioTracks().length === 0) {
            for (const track of s.getTracks()) track.stop();
            say('That has no sound: share a tab or the screen with “Share audio” ticked', true);
            return;
        }
        player.pause();
        stopStream();
        stream = s;
        streamSource = context.createMediaStreamSource(s);
        streamSource.connect(hub);
        // Drawing what was shared stops when the sharing does.
        s.getAudioTracks()[0].addEventListener('ended', () => {
            if (stream === s) {
                stopStream();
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
    } else if (visualiser) {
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

$('file').addEventListener('change', (event) => {
    const [file] = event.target.files;
    if (file) playFile(file);
    event.target.value = '';
});
$('microphone').addEventListener('click', () => useStream('microphone', microphone));
$('share').addEventListener('click', () => useStream('tab', sharedTab));
$('fullscreen').addEventListener('click', toggleFullscreen);
if (!navigator.mediaDevices?.getDisplayMedia) $('share').hidden = true;
if (!navigator.mediaDevices?.getUserMedia) $('microphone').hidden = true;

// The file's pauses pause the picture; a pause that comes from switching to another input
// arrives after the switch, and leaves the picture running.
player.addEventListener('play', () => { if (input === 'file') visualiser?.start(); });
player.addEventListener('pause', () => { if (input === 'file') visualiser?.stop(); });
// The adaptive mapping learns the music as it goes; after a jump it starts afresh.
player.addEventListener('seeked', () => visualiser?.reset());
player.addEventListener('error', () => {
    if (player.src) say('That file is not audio this browser can play', true);
});

document.addEventListener('keydown', (event) => {
    if (event.ctrlKey || event.metaKey || event.altKey) return;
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

window.addEventListener('resize', () => visualiser?.resize());

// The bar fades after three seconds without the mouse.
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
