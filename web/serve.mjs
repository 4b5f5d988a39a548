// A static server for the page: node web/serve.mjs [FOLDER] [--port N] [--host H]
// Serves FOLDER (default dist/web) with the types browsers insist on for modules and WebAssembly,
// GET and HEAD only, nothing outside the folder. Binds 127.0.0.1 unless --host says otherwise.
import { createReadStream } from 'node:fs';
import { stat } from 'node:fs/promises';
import http from 'node:http';
import path from 'node:path';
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

// Starts serving `root`; resolves to the server once it listens (port 0: any free port).
export function serve(root, { port = 8000, host = '127.0.0.1' } = {}) {
    const base = path.resolve(root);
    const server = http.createServer(async (req, res) => {
        if (req.method !== 'GET' && req.method !== 'HEAD') {
            res.writeHead(405, { Allow: 'GET, HEAD' }).end();
            return;
        }
        let file;
        try {
            const { pathname } = new URL(req.url, 'http://localhost');
            file = path.resolve(base, '.' + decodeURIComponent(pathname));
            if (file !== base && !file.startsWith(base + path.sep)) throw new Error('outside');
            let info = await stat(file);
            if (info.isDirectory()) {
                file = path.join(file, 'index.html');
                info = await stat(file);
            }
            res.writeHead(200, {
                'Content-Type': types[path.extname(file)] ?? 'application/octet-stream',
                'Content-Length': info.size,
                'Cache-Control': 'no-cache',
            });
            if (req.method === 'HEAD') res.end();
            else createReadStream(file).pipe(res);
        } catch {
            res.writeHead(404, { 'Content-Type': 'text/plain' }).end('not found\n');
        }
    });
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
