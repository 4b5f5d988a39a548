/*
 * Checks at compile time that the engine's option and config structs keep the byte layout
 * JavaScript relies on, and exports one C function that reports the render path in use. The
 * asserts cost nothing at run time: a moved field stops the build here, where otherwise the page
 * would silently read or write the wrong bytes.
 */
#include "web/orvel_web.h"

#include <cstddef>

#include "engine/orvel_engine.h"
#include "frame/render_path.h"

// web/lib/engine.js reads and writes these structs in the heap at these offsets (WebAssembly's
// 32-bit pointers): a change here is a change there.
static_assert(sizeof(void*) == 4);
// Inserting or widening a field shifts those after it; if unit moved from 12 to 16, say, this line
// would fail.
static_assert(offsetof(orvel_option, name) == 0 && offsetof(orvel_option, unit) == 12);
static_assert(offsetof(orvel_option, kind) == 16 && offsetof(orvel_option, default_value) == 24);
static_assert(offsetof(orvel_option, min) == 32 && offsetof(orvel_option, max) == 40);
static_assert(offsetof(orvel_option, step) == 48 && offsetof(orvel_option, has_special) == 56);
static_assert(offsetof(orvel_option, special) == 64 && offsetof(orvel_option, special_name) == 72);
static_assert(offsetof(orvel_option, choice_count) == 76 && offsetof(orvel_option, choices) == 80);
static_assert(offsetof(orvel_option, choice_help) == 84 && offsetof(orvel_option, has_auto) == 88);
static_assert(offsetof(orvel_option, auto_value) == 96 &&
              offsetof(orvel_option, default_text) == 104);
static_assert(offsetof(orvel_option, slider_max) == 112 &&
              offsetof(orvel_option, slider_log) == 120);
// The total size is pinned too, because a field appended past byte 40 would move none of these
// offsets.
static_assert(offsetof(orvel_engine_config, version) == 0 &&
              offsetof(orvel_engine_config, module) == 4 &&
              offsetof(orvel_engine_config, private_copy) == 8 &&
              offsetof(orvel_engine_config, sample_rate) == 16 &&
              offsetof(orvel_engine_config, width) == 24 &&
              offsetof(orvel_engine_config, height) == 28 &&
              offsetof(orvel_engine_config, analyser_fft_size) == 32 &&
              sizeof(orvel_engine_config) == 40);

extern "C" {

// C linkage keeps the symbol unmangled; JavaScript receives the pointer as a heap address and must
// decode the string there.
const char* OrvelRenderPath(void) {
    return orvel::ActiveRenderPath();
}
}
