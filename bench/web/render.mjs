// Render alone on every WebAssembly path, in Node (V8, the engine of Chromium), on the native
// benchmark's loud workload: a 1920 x 1080 surface, every petal at radius 65, the large glow.
//   node bench/web/render.mjs [--frames N]
// Each frame is timed alone; before it, the region the flower can reach is put back to the
// background outside the timed part, as orvel-bench does. Prints the median and the fastest
// tenth's mean in ns per frame.
import { loadModule, operations } from '../../tests/web/harness.mjs';

const args = process.argv.slice(2);
const frames = Number(args[args.indexOf('--frames') + 1] || 2000);
const width = 1920, height = 1080, reach = 80;

async function measure(build, renderPath) {
    const m = await loadModule(build, renderPath);
    const ops = operations(m);
    ops.initialize();
    const surface = m._malloc(4 * width * height);
    const snapshot = m._malloc(1540);
    m.HEAPU8.fill(0, snapshot, snapshot + 1540);
    m.HEAPU8.fill(200, snapshot + 1028, snapshot + 1540);  // loud: every level far over 13
    const words = () => new Uint32Array(m.HEAPU8.buffer, surface, width * height);
    words().fill(0xFF102030);
    const times = [];
    for (let i = 0; i < frames; ++i) {
        const w = words();
        for (let y = height / 2 - reach; y < height / 2 + reach; ++y) {
            w.fill(0xFF102030, y * width + width / 2 - reach, y * width + width / 2 + reach);
        }
        const t0 = process.hrtime.bigint();
        ops.render(surface, width, height, width, snapshot);
        times.push(Number(process.hrtime.bigint() - t0));
    }
    times.sort((a, b) => a - b);
    const tenth = times.slice(0, Math.max(1, frames / 10));
    return { median: times[frames >> 1], fastest: tenth.reduce((a, b) => a + b, 0) / tenth.length };
}

console.log('| loud_1920x1080, ns per frame | median | fastest tenth |');
console.log('|---|---|---|');
for (const [build, renderPath] of [['simd', 'wasm-simd'], ['simd', 'c'], ['scalar', 'c'],
                                   ['simd', 'reference']]) {
    const r = await measure(build, renderPath);
    console.log(`| ${build} build, ${renderPath} | ${Math.round(r.median)} | ${Math.round(r.fastest)} |`);
}
