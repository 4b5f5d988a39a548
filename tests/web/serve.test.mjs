// The page's static server (web/serve.mjs) against what breaks servers: files it cannot open
// after finding them, downloads aborted half way, and paths or symlinks that lead out of its
// folder. Run by `node --test`; needs nothing built.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, mkdirSync, mkdtempSync, readdirSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { serve } from '../../web/serve.mjs';

let scratch, site, server, port;
const big = 16 * 1024 * 1024;  // far more than one socket's buffers: a download stays open

before(async () => {
    scratch = mkdtempSync(path.join(tmpdir(), 'orvel-serve-'));
    site = path.join(scratch, 'site');
    mkdirSync(path.join(site, 'sub/index.html'), { recursive: true });  // a folder so named
    mkdirSync(path.join(site, 'page'));
    writeFileSync(path.join(site, 'index.html'), '<!doctype html>home');
    writeFileSync(path.join(site, 'page/index.html'), 'page');
    writeFileSync(path.join(site, 'app.js'), 'export {};');
    writeFileSync(path.join(site, 'big.wav'), Buffer.alloc(big, 7));
    writeFileSync(path.join(site, 'locked.json'), '{}');
    chmodSync(path.join(site, 'locked.json'), 0);
    writeFileSync(path.join(scratch, 'secret.txt'), 'outside');
    mkdirSync(path.join(scratch, 'elsewhere'));
    writeFileSync(path.join(scratch, 'elsewhere/x.txt'), 'outside too');
    symlinkSync(path.join(scratch, 'secret.txt'), path.join(site, 'out-file'));
    symlinkSync('../elsewhere', path.join(site, 'out-folder'));
    symlinkSync('/etc/passwd', path.join(site, 'passwd'));
    symlinkSync('app.js', path.join(site, 'same.js'));  // inside: fine
    symlinkSync('missing', path.join(site, 'dangling'));
    execFileSync('mkfifo', [path.join(site, 'pipe.wav')]);
    server = await serve(site, { port: 0 });
    port = server.address().port;
});

after(() => {
    server?.close();
    if (scratch) rmSync(scratch, { recursive: true, force: true });
});

// One request by raw bytes (so that no client tidies the path first): its status and body.
function get(target, method = 'GET') {
    return new Promise((resolve, reject) => {
        const socket = net.connect(port, '127.0.0.1');
        let text = '';
        socket.on('data', (d) => { text += d.toString('latin1'); });
        socket.on('end', () => {
            const [head, ...body] = text.split('\r\n\r\n');
            resolve({ status: Number(head.split(' ')[1]), body: body.join('\r\n\r\n') });
        });
        socket.on('error', reject);
        socket.write(`${method} ${target} HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n`);
    });
}

test('serves the folder\'s files, a folder by its index.html, and symlinks inside it', async () => {
    const cases = [
        ['/', 200, '<!doctype html>home'],
        ['/page/', 200, 'page'],
        ['/app.js', 200, 'export {};'],
        ['/same.js', 200, 'export {};'],
        ['/page/../app.js', 200, 'export {};'],
    ];
    for (const [target, status, body] of cases) {
        const got = await get(target);
        assert.deepEqual([got.status, got.body], [status, body], target);
    }
    assert.equal((await get('/app.js', 'HEAD')).status, 200);
    assert.equal((await get('/app.js', 'POST')).status, 405);
});

test('nothing outside the folder, by path or by symlink', async () => {
    for (const target of ['/../secret.txt', '/%2e%2e/secret.txt', '/..%2fsecret.txt',
                          '/%2e%2e%2f%2e%2e%2fetc/passwd', '/out-file', '/out-folder/x.txt',
                          '/passwd', '/dangling', '/nothing-here']) {
        const got = await get(target);
        assert.equal(got.status, 404, target);
        assert.doesNotMatch(got.body, /outside|root:/, target);
    }
    assert.equal((await get('/app.js%00.html')).status, 400);
    assert.equal((await get('/%zz')).status, 400);
});

test('a file it cannot open answers and the server goes on', async () => {
    // A folder named index.html, and a pipe, which opening must not wait on.
    assert.equal((await get('/sub/')).status, 404);
    assert.equal((await get('/sub/index.html')).status, 404);
    assert.equal((await get('/pipe.wav')).status, 404);
    // root reads any file whatever its mode: the refusal is seen only by another user.
    const locked = await get('/locked.json');
    assert.equal(locked.status, process.getuid?.() === 0 ? 200 : 403);
    assert.equal((await get('/app.js')).status, 200);
});

const openFiles = () => readdirSync('/proc/self/fd').length;

test('an aborted download closes its file', async () => {
    const before = openFiles();
    for (let i = 0; i < 200; ++i) {
        await new Promise((resolve, reject) => {
            const req = http.get({ port, host: '127.0.0.1', path: '/big.wav', agent: false }, (res) => {
                assert.equal(res.statusCode, 200);
                res.once('data', () => {
                    req.destroy();
                    resolve();
                });
            });
            req.on('error', (e) => (e.code === 'ECONNRESET' ? resolve() : reject(e)));
        });
    }
    // The server notices each close in its own time: wait for it, without a deadline to race.
    for (let waited = 0; openFiles() > before + 10 && waited < 600; ++waited)
        await new Promise((r) => setTimeout(r, 50));
    assert.ok(openFiles() <= before + 10, `${openFiles() - before} descriptors left open`);
    assert.equal((await get('/app.js')).status, 200);
});
