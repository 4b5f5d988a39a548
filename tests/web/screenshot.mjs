// A screenshot of the page playing a file, as headless Chromium shows it:
//   node tests/web/screenshot.mjs AUDIO OUT.png [--at SECONDS] [--size WxH] [--query QUERY]
//        [--look-panel]
// (the docs' picture: the demo track, at 11.7 s, 1280x720, with the look panel open). QUERY is
// the page's address options, such as "background=203040&zoom=4". The file is chosen as a visitor would: a click on
// "Open a file", which also lets the sound start.
import path from 'node:path';

import { serve } from '../../web/serve.mjs';
import { launch, openPage, sourceDir } from './browser.mjs';

const args = process.argv.slice(2);
const option = (name, fallback) => {
    const i = args.indexOf(name);
    if (i < 0) return fallback;
    return args.splice(i, 2)[1];
};
const at = Number(option('--at', '10'));
const [width, height] = option('--size', '1280x720').split('x').map(Number);
const query = option('--query', '');
const panel = args.includes('--look-panel');
if (panel) args.splice(args.indexOf('--look-panel'), 1);
const [audio, out] = args;
if (!audio || !out || !(at >= 0) || !(width > 0 && height > 0)) {
    console.error('usage: node tests/web/screenshot.mjs AUDIO OUT.png [--at SECONDS] [--size WxH] ' +
                  '[--query QUERY] [--look-panel]');
    process.exit(2);
}
const server = await serve(path.join(sourceDir, 'dist/web'), { port: 0 });
const browser = await launch();
try {
    const { page, errors } = await openPage(
        browser, `http://127.0.0.1:${server.address().port}/${query ? `?${query}` : ''}`,
        { width, height });
    page.on('filechooser', () => {});
    await page.waitForFunction(() => document.body.dataset.ready === 'true');
    const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click('#open')]);
    await chooser.setFiles(path.resolve(audio));
    await page.waitForFunction((t) => document.querySelector('audio').currentTime >= t, at,
                               { timeout: (at + 30) * 1000 });
    if (panel) await page.click('#look-toggle');
    await page.mouse.move(width / 2, height / 2);  // the bar shows, after its fade-in
    await page.waitForTimeout(700);
    await page.screenshot({ path: out });
    if (errors.length) throw new Error(errors.join('\n'));
} finally {
    await browser.close();
    server.close();
}
