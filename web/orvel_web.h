// What the page needs of the WebAssembly build beyond the engine's C interface
// (engine/orvel_engine.h, exported as it stands): the render path the module draws with. The
// JavaScript API reads the engine's structs from the heap at the offsets orvel_web.cpp pins.
#pragma once

extern "C" {

// The render path the module draws with ("reference", "c" or "wasm-simd"); ORVEL_PATH in the
// loader's environment chooses it before the first frame.
const char* OrvelRenderPath(void);
}
