// exportVideo's time against the clip's length, in headless Chromium without a GPU (software
// only: Chromium's own H.264 and VP9 encoders, the engine in WebAssembly):
//   node bench/web/export.mjs [--sizes 1280x720,1920x1080] [--lengths 6,12,24] [--fps 60]
//                             [--format mp4|webm] [--runs 3]
// Each clip of the tone track is exported whole (decoding, priming, every picture drawn by the
// engine, encoding and muxing) `runs` times in one page; the median is given with the speed
// against real time (the clip's length over the export's time) and the pictures a second.
import { mkdtempSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

import { serve } from '../../web/serve.mjs';
import { launch, openPage, sourceDir, toneTrack } from '../../tests/web/browser.mjs';

const args = process.argv.slice(2);
const option = (name, fallback) => {
    const i = args.indexOf(name);
    return i < 0 ? fallback : args[i + 1];
};
if (args.includes('--help')) {
    console.log('usage: node bench/web/export.mjs [--sizes WxH,...] [--lengths S,...] [--fps N] ' +
                '[--format mp4|webm] [--runs N]');
    process.exit(0);
}
const sizes = option('--sizes', '1280x720,1920x1080').split(',');
const lengths = option('--lengths', '6,12,24').split(',').map(Number);
const fps = Number(option('--fps', '60'));
const format = option('--format', 'mp4');
const runs = Number(option('--runs', '3'));

const scratch = mkdtempSync(path.join(tmpdir(), 'orvel-bench-export-'));
for (const seconds of lengths) writeFileSync(path.join(scratch, `tones-${seconds}.wav`), toneTrack(seconds));
writeFileSync(path.join(scratch, 'index.html'), '<!doctype html><title>bench</title><link rel="icon" href="data:,">');
symlinkSync(path.join(sourceDir, 'dist/web/orvel'), path.join(scratch, 'orvel'));
const server = await serve(scratch, { port: 0 });
const browser = await launch();
try {
    const { page, errors } = await openPage(browser, `http://127.0.0.1:${server.address().port}/`);
    console.log(`exportVideo, ${format} at ${fps} fps, headless Chromium without a GPU, median of ${runs}`);
    console.log('size       clip s  export s  x real time  pictures/s');
    for (const size of sizes) {
        for (const seconds of lengths) {
            const times = await page.evaluate(async ({ seconds, size, fps, format, runs }) => {
                const { exportVideo } = await import('./orvel/orvel.js');
                const file = await (await fetch(`tones-${seconds}.wav`)).blob();
                const taken = [];
                for (let run = 0; run < runs; ++run) {
                    const started = performance.now();
                    await exportVideo(file, { size, fps, format });
                    taken.push((performance.now() - started) / 1000);
                }
                return taken;
            }, { seconds, size, fps, format, runs });
            times.sort((a, b) => a - b);
            const median = times[Math.floor(times.length / 2)];
            console.log(`${size.padEnd(10)} ${String(seconds).padStart(6)}  ${median.toFixed(2).padStart(8)}  ` +
                        `${(seconds / median).toFixed(1).padStart(11)}  ${(seconds * fps / median).toFixed(0).padStart(10)}`);
        }
    }
    if (errors.length) console.error(errors.join('\n'));
} finally {
    await browser.close();
    server.close();
    rmSync(scratch, { recursive: true, force: true });
}
