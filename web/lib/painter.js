// Draws the module's surface over the whole canvas with WebGL: one texture, one quad. The
// surface's words 0xAARRGGBB are B, G, R, A bytes in memory, uploaded as RGBA and read as .bgr.
// A surface as large as the canvas is shown word for word; a smaller one is scaled up with the
// texture unit's bilinear filter, which on the soft glows looks as the bicubic one did at less
// than half the cost without a GPU (bench/web/scaling.mjs). A transparent painter gives each
// pixel the alpha max(R, G, B) and the colour un-premultiplied, C' = (C x 255 + A / 2) / A in
// whole numbers (as orvel's transparent outputs), on a canvas that is not premultiplied.

const vertexShader = `
attribute vec2 corner;
void main() { gl_Position = vec4(corner, 0.0, 1.0); }`;

const fragmentShader = `
#ifdef GL_FRAGMENT_PRECISION_HIGH
precision highp float;
#else
precision mediump float;
#endif
uniform sampler2D surface;
uniform vec2 canvasSize;
uniform bool transparent;

void main() {
    vec2 at = vec2(gl_FragCoord.x, canvasSize.y - gl_FragCoord.y) / canvasSize;
    vec3 colour = texture2D(surface, at).bgr;
    if (!transparent) {
        gl_FragColor = vec4(colour, 1.0);
        return;
    }
    // In whole numbers, as bytes: the division is corrected by its remainder, so it is exact.
    vec3 c = floor(colour * 255.0 + 0.5);
    float a = max(c.r, max(c.g, c.b));
    if (a == 0.0) {
        gl_FragColor = vec4(0.0);
        return;
    }
    vec3 n = c * 255.0 + floor(a * 0.5);
    vec3 q = floor(n / a);
    vec3 r = n - q * a;
    q += vec3(greaterThanEqual(r, vec3(a))) - vec3(lessThan(r, vec3(0.0)));
    gl_FragColor = vec4(q, a) / 255.0;
}`;

// The lose-context extension of each canvas whose context a painter released, kept because a
// lost context gives no extensions, and when its loss was dispatched: a later painter on the same
// canvas restores it with this.
const released = new WeakMap();

function compile(gl, type, source) {
    const shader = gl.createShader(type);
    gl.shaderSource(shader, source);
    gl.compileShader(shader);
    if (!gl.getShaderParameter(shader, gl.COMPILE_STATUS) && !gl.isContextLost()) {
        throw new Error(`orvel: shader: ${gl.getShaderInfoLog(shader)}`);
    }
    return shader;
}

// Restores the context of `canvas` that a painter released (once, however often asked).
const restoring = new WeakMap();  // canvas -> Promise that it is restored

function restore(canvas) {
    if (restoring.has(canvas)) return restoring.get(canvas);
    const promise = new Promise((resolve, reject) => {
        const timer = setTimeout(() => {
            canvas.removeEventListener('webglcontextrestored', done);
            reject(new Error('orvel: the canvas\'s WebGL context was lost and does not come back'));
        }, 5000);
        function done() {
            clearTimeout(timer);
            resolve();
        }
        canvas.addEventListener('webglcontextrestored', done, { once: true });
    }).finally(() => restoring.delete(canvas));
    restoring.set(canvas, promise);
    // The browser restores only a loss whose event was dispatched (and its default prevented).
    const { lose, lost } = released.get(canvas);
    lost.then(() => lose.restoreContext());
    return promise;
}

export class Painter {
    #gl;
    #texture = null;
    #canvasSize = null;
    #transparent = null;
    #width = 0;
    #height = 0;
    #isTransparent;

    /**
     * A painter for `canvas`, restoring the context an earlier painter released; rejects when
     * the canvas gives no WebGL context, or one of the other kind (opaque or transparent).
     */
    static async open(canvas, transparent) {
        const gl = canvas.getContext('webgl', {
            alpha: transparent, premultipliedAlpha: false, antialias: false, depth: false,
            stencil: false,
        });
        if (!gl) {
            throw new Error('orvel: this canvas gives no WebGL context (the browser has WebGL ' +
                            'off, or the canvas already has a 2D one)');
        }
        if (gl.getContextAttributes()?.alpha !== undefined &&
            gl.getContextAttributes().alpha !== transparent) {
            throw new Error(`orvel: this canvas already has ${transparent ? 'an opaque' : 'a transparent'} ` +
                            'WebGL context; give the visualiser a new canvas');
        }
        if (gl.isContextLost()) {
            if (!released.has(canvas)) throw new Error('orvel: the canvas\'s WebGL context is lost');
            await restore(canvas);
        }
        return new Painter(gl, transparent);
    }

    // Builds the program and the texture on `gl` (also again after the context came back).
    constructor(gl, transparent) {
        this.#gl = gl;
        this.#isTransparent = transparent;
        this.#build();
    }

    #build() {
        const gl = this.#gl;
        const program = gl.createProgram();
        gl.attachShader(program, compile(gl, gl.VERTEX_SHADER, vertexShader));
        gl.attachShader(program, compile(gl, gl.FRAGMENT_SHADER, fragmentShader));
        gl.bindAttribLocation(program, 0, 'corner');
        gl.linkProgram(program);
        if (!gl.getProgramParameter(program, gl.LINK_STATUS) && !gl.isContextLost()) {
            throw new Error(`orvel: shader program: ${gl.getProgramInfoLog(program)}`);
        }
        gl.useProgram(program);
        this.#canvasSize = gl.getUniformLocation(program, 'canvasSize');
        this.#transparent = gl.getUniformLocation(program, 'transparent');
        gl.bindBuffer(gl.ARRAY_BUFFER, gl.createBuffer());
        gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([-1, -1, 1, -1, -1, 1, 1, 1]),
                      gl.STATIC_DRAW);
        gl.enableVertexAttribArray(0);
        gl.vertexAttribPointer(0, 2, gl.FLOAT, false, 0, 0);
        this.#texture = gl.createTexture();
        gl.bindTexture(gl.TEXTURE_2D, this.#texture);
        gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE);
        gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE);
        gl.pixelStorei(gl.UNPACK_ALIGNMENT, 4);
        this.#width = this.#height = 0;
    }

    /** After the browser restored a lost context: the program and texture again. */
    rebuild() {
        this.#build();
    }

    get gl() {
        return this.#gl;
    }

    // `bytes`: width x height words of the surface, top row first.
    upload(bytes, width, height) {
        const gl = this.#gl;
        if (width !== this.#width || height !== this.#height) {
            this.#width = width;
            this.#height = height;
            gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, width, height, 0, gl.RGBA, gl.UNSIGNED_BYTE,
                          bytes);
        } else {
            gl.texSubImage2D(gl.TEXTURE_2D, 0, 0, 0, width, height, gl.RGBA, gl.UNSIGNED_BYTE,
                             bytes);
        }
    }

    draw() {
        const gl = this.#gl;
        const { width, height } = gl.canvas;
        const filter = width === this.#width && height === this.#height ? gl.NEAREST : gl.LINEAR;
        gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, filter);
        gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, filter);
        gl.viewport(0, 0, width, height);
        gl.uniform2f(this.#canvasSize, width, height);
        gl.uniform1i(this.#transparent, this.#isTransparent ? 1 : 0);
        gl.drawArrays(gl.TRIANGLE_STRIP, 0, 4);
    }

    // The canvas as drawn, RGBA (straight alpha), top row first.
    read() {
        const gl = this.#gl;
        const { width, height } = gl.canvas;
        const bottomUp = new Uint8Array(width * height * 4);
        gl.readPixels(0, 0, width, height, gl.RGBA, gl.UNSIGNED_BYTE, bottomUp);
        const rows = new Uint8Array(bottomUp.length);
        const stride = width * 4;
        for (let y = 0; y < height; ++y) {
            rows.set(bottomUp.subarray((height - 1 - y) * stride, (height - y) * stride), y * stride);
        }
        return rows;
    }

    /**
     * Gives the WebGL context back to the browser (which holds only a few at a time), so that
     * a later painter on the same canvas can restore it. A canvas of the page that is still in
     * the document a frame later gets an empty context back: Chromium paints a canvas whose
     * context is lost with its "lost context" icon as soon as it paints it again (a new size, a
     * new layout), and the canvas is its owner's, to be left blank as it was found. One removed
     * by then (or an OffscreenCanvas) stays released.
     */
    release() {
        const gl = this.#gl;
        const canvas = gl.canvas;
        if (gl.isContextLost()) return;
        gl.deleteTexture(this.#texture);
        const lose = gl.getExtension('WEBGL_lose_context');
        if (!lose) return;
        // A lost context comes back only where its loss was not left to the default.
        const lost = new Promise((resolve) => {
            canvas.addEventListener('webglcontextlost', (event) => {
                event.preventDefault();
                // Restorable once the dispatch is over (not in its own microtasks).
                setTimeout(resolve, 0);
            }, { once: true });
        });
        released.set(canvas, { lose, lost });
        lose.loseContext();
        if (typeof HTMLCanvasElement !== 'undefined' && canvas instanceof HTMLCanvasElement &&
            typeof requestAnimationFrame === 'function') {
            requestAnimationFrame(() => {
                if (canvas.isConnected && gl.isContextLost()) restore(canvas).catch(() => {});
            });
        }
    }
}
