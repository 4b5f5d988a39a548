// A static server for the page: node web/serve.mjs [FOLDER] [--port N] [--host H]
// Serves FOLDER (default dist/web) with the types browsers insist on for modules and WebAssembly,
// GET and HEAD only, regular files only, and nothing outside the folder: a path or a symlink that
// leads out of it is not found. A file that cannot be opened answers 403 or 404, never stops the
// server, and an aborted download closes its file. Binds 127.0.0.1 unless --host says otherwise.
import { constants, createReadStream } from 'node:fs';
import { open, realpath, stat } from 'node:fs/promises';
import http from 'node:http';
import path from 'node:path';
import { pipeline } from 'node:stream';
import { fileURLToPath } from 'node:url';

const types = {
    '.html': 'text/html; charset=utf-8',
    '.js': 'text/javascript; charset=utf-8',
    '.mjs': 'text/javascript; charset=utf-8',
    '.css': 'text/css; charset=utf-8',
    '.wasm': 'application/wasm',
    '.json': 'application/json',
    '.png': 'image/png',
    '.svg': 'image/svg+xml',
    '.webmanifest': 'application/manifest+json',
    '.ts': 'text/plain; charset=utf-8',
    '.wav': 'audio/wav',
};

class Refusal extends Error {
    constructor(status) {
        super(String(status));
        this.status = status;
    }
}

const inside = (root, file) => file === root || file.startsWith(root + path.sep);

// The real file a request names, or a Refusal: its path taken apart without leaving `root`, every
// symlink on the way followed, and the end still inside `root` (a folder stands for its
// index.html).
async function locate(root, url) {
    let pathname;
    try {
        pathname = decodeURIComponent(new URL(url, 'http://localhost').pathname);
    } catch {
        throw new Refusal(400);
    }
    if (pathname.includes('\0')) throw new Refusal(400);
    let file = path.resolve(root, '.' + pathname);
    if (!inside(root, file)) throw new Refusal(404);
    for (let tries = 0; tries < 2; ++tries) {
        try {
            file = await realpath(file);
        } catch (e) {
            throw new Refusal(e.code === 'EACCES' ? 403 : 404);
        }
        if (!inside(root, file)) throw new Refusal(404);
        const info = await stat(file).catch(() => null);
        if (!info?.isDirectory()) return file;
        file = path.join(file, 'index.html');
    }
    throw new Refusal(404);
}

// Starts serving `root`; resolves to the server once it listens (port 0: any free port).
export async function serve(root, { port = 8000, host = '127.0.0.1' } = {}) {
    const base = await realpath(path.resolve(root));
    const server = http.createServer(async (req, res) => {
        if (req.method !== 'GET' && req.method !== 'HEAD') {
            res.writeHead(405, { Allow: 'GET, HEAD' }).end();
            return;
        }
        let handle;
        try {
            const file = await locate(base, req.url);
            // Not following a last symlink put there since, and never waiting on a pipe.
            handle = await open(file, constants.O_RDONLY | constants.O_NOFOLLOW |
                                      constants.O_NONBLOCK)
                .catch((e) => {
                    throw new Refusal(e.code === 'EACCES' || e.code === 'EPERM' ? 403 : 404);
                });
            const info = await handle.stat();
            if (!info.isFile()) throw new Refusal(404);
            res.writeHead(200, {
                'Content-Type': types[path.extname(file)] ?? 'application/octet-stream',
                'Content-Length': info.size,
                'Cache-Control': 'no-cache',
            });
            if (req.method === 'HEAD') {
                res.end();
                return;
            }
            const body = createReadStream(null, { fd: handle, autoClose: true });
            handle = undefined;  // the stream closes it, also when the download is aborted
            pipeline(body, res, () => {});
        } catch (e) {
            const status = e instanceof Refusal ? e.status : 500;
            if (res.headersSent) res.destroy();
            else res.writeHead(status, { 'Content-Type': 'text/plain' })
                     .end(status === 404 ? 'not found\n' : `${http.STATUS_CODES[status]}\n`);
        } finally {
            await handle?.close().catch(() => {});
        }
    });
    server.on('clientError', (e, socket) => socket.destroy());
    return new Promise((resolve, reject) => {
        server.once('error', reject);
        server.listen(port, host, () => resolve(server));
    });
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
    const args = process.argv.slice(2);
    const option = (name, fallback) => {
        const i = args.indexOf(name);
        if (i < 0) return fallback;
        const [, value] = args.splice(i, 2);
        return value;
    };
    if (args.includes('--help')) {
        console.log('usage: node web/serve.mjs [FOLDER] [--port N] [--host H]');
        process.exit(0);
    }
    const port = Number(option('--port', '8000'));
    const host = option('--host', '127.0.0.1');
    const here = path.dirname(fileURLToPath(import.meta.url));
    const root = args[0] ?? path.join(here, '../dist/web');
    if (!Number.isInteger(port) || port < 0 || port > 65535) {
        console.error(`serve: --port must be 0 to 65535, not ${port}`);
        process.exit(2);
    }
    try {
        await stat(path.join(root, 'index.html'));
    } catch {
        console.error(`serve: no index.html in ${root}; build the page first: bash scripts/web`);
        process.exit(1);
    }
    serve(root, { port, host }).then(
        (server) => console.log(`Orvel: http://${host}:${server.address().port}/ (Ctrl-C stops)`),
        (e) => {
            console.error(`serve: ${e.message}`);
            process.exit(1);
        });
}
