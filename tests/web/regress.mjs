// The table of frame checksums on a WebAssembly build:
//   node regress.mjs VARIANT [PATH]   VARIANT simd or scalar; PATH forced through ORVEL_PATH
// Runs every regression scenario in a fresh load of the build, generating each frame's
// background and spectrum as tests/regression/scenarios.cpp does, and compares the checksum of
// every frame with tests/regression/frame_checksums.cpp. Ends with "N passed, N failed".
import { readFile } from 'node:fs/promises';
import { loadModule, operations } from './harness.mjs';

// As in scenarios.cpp: an odd size with gaps between rows, a wide even one, a small bottom-up one.
const scenarios = [
    { name: 'odd-with-gaps', width: 97, height: 61, pitch: 101, seed: 0x1234567 },
    { name: 'wide-even', width: 320, height: 200, pitch: 320, seed: 0x2468ACE },
    { name: 'bottom-up', width: 45, height: 37, pitch: -48, seed: 0x13579BD },
];
const framesPerScenario = 300;

async function readTable() {
    const source = await readFile(new URL('../regression/frame_checksums.cpp', import.meta.url),
                                  'utf8');
    const words = [...source.matchAll(/0x([0-9A-F]{8})/g)].map((m) => parseInt(m[1], 16));
    if (words.length !== scenarios.length * framesPerScenario) {
        throw new Error(`frame_checksums.cpp holds ${words.length} checksums`);
    }
    return scenarios.map((_, s) => words.slice(s * framesPerScenario, (s + 1) * framesPerScenario));
}

function xorshift(seed) {
    let state = seed >>> 0;
    return () => {
        state = (state ^ (state << 13)) >>> 0;
        state = (state ^ (state >>> 17)) >>> 0;
        state = (state ^ (state << 5)) >>> 0;
        return state;
    };
}

const crcTable = Uint32Array.from({ length: 256 }, (_, i) => {
    let c = i;
    for (let k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
});

function crc32(bytes) {
    let crc = 0xFFFFFFFF;
    for (let i = 0; i < bytes.length; ++i) crc = crcTable[(crc ^ bytes[i]) & 0xFF] ^ (crc >>> 8);
    return (crc ^ 0xFFFFFFFF) >>> 0;
}

function fillBackground(words, next) {
    for (let i = 0; i < words.length; ++i) {
        const r = next();
        switch (r % 8) {
            case 0: words[i] = 0xFF000000; break;
            case 1: words[i] = 0xFFFFFFFF; break;
            case 2: words[i] = 0; break;
            default: words[i] = next(); break;
        }
    }
}

function fillSnapshot(snapshot, frame, next) {
    snapshot.fill(0xA5, 0, 1028);
    const phase = Math.floor(frame / 25) % 4;
    for (let b = 0; b < 256; ++b) {
        let a = 0, c = 0;
        if (phase === 0) {
            a = next() % 22;
            c = next() % 21;
        } else if (phase === 1) {
            a = next() % 256;
            c = next() % 256;
        } else if (phase === 3) {
            a = (b * 7 + frame * 3) % 30;
            c = (a + 5) % 17;
        }
        snapshot[1028 + b] = a;
        snapshot[1284 + b] = c;
    }
}

async function runScenario(variant, renderPath, s) {
    const m = await loadModule(variant, renderPath);
    const ops = operations(m);
    const stride = Math.abs(s.pitch);
    const count = stride * s.height;
    const wordsAt = m._malloc(count * 4);
    const snapshotAt = m._malloc(1540);
    // A bottom-up surface is handed over as its top row, the last row in memory.
    const top = s.pitch < 0 ? wordsAt + 4 * stride * (s.height - 1) : wordsAt;
    const next = xorshift(s.seed);
    const crcs = [];
    ops.initialize();
    for (let frame = 0; frame < framesPerScenario; ++frame) {
        // Views are taken anew each frame, since the heap may grow.
        const words = new Uint32Array(m.HEAPU8.buffer, wordsAt, count);
        fillBackground(words, next);
        fillSnapshot(m.HEAPU8.subarray(snapshotAt, snapshotAt + 1540), frame, next);
        const result = ops.render(top, s.width, s.height, s.pitch, snapshotAt);
        if (result !== 1) throw new Error(`Render returned ${result}`);
        crcs.push(crc32(m.HEAPU8.subarray(wordsAt, wordsAt + count * 4)));
    }
    return { crcs, active: m.UTF8ToString(m._OrvelRenderPath()) };
}

const hex = (n) => n.toString(16).toUpperCase().padStart(8, '0');

const [variant, renderPath] = process.argv.slice(2);
if (!['simd', 'scalar'].includes(variant)) {
    console.error('usage: node regress.mjs simd|scalar [reference|c|wasm-simd]');
    process.exit(2);
}
const table = await readTable();
let passed = 0, failed = 0;
for (const [index, s] of scenarios.entries()) {
    const { crcs, active } = await runScenario(variant, renderPath, s);
    let problem = renderPath && active !== renderPath ? `ran on ${active}, not ${renderPath}` : '';
    const frame = crcs.findIndex((crc, f) => crc !== table[index][f]);
    if (!problem && frame >= 0) {
        problem = `frame ${frame + 1}: checksum ${hex(crcs[frame])}, table has ` +
                  hex(table[index][frame]);
    }
    console.log(`${s.name.padEnd(14)} ${variant}/${active} ${problem || 'ok'}`);
    problem ? ++failed : ++passed;
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
