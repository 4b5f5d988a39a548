/* The engine's C interface, from C: this file is compiled as C, so it also proves that
 * orvel_engine.h is C. Every failure and its message, the option table, sound in every form a
 * host has (0 frames, NaN, 1 to 8 channels, planar and interleaved), the four layouts, engines
 * with and without private copies of the module, the fade to the quiet picture once the sound
 * has ended, a palette's pictures, and the saved looks: listed, read, refused and applied. In a tree whose engine takes no sound, the sound's cases give way to the
 * failure that says so, and the analyser's decibels are tested instead.
 *   orvel-engine-c-test MODULE NO_QUERY_MODULE NULL_RENDER_MODULE */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if defined(_WIN32)
#include <direct.h>
/* The Windows call takes no permission bits, so the macro hides the difference and callers pass a
   path alone. */
#define make_folder(path) _mkdir(path)
#else
#include <sys/stat.h>
/* The one use, in test_looks, ignores the result, so a folder left by an earlier run serves as
   well as a new one. */
#define make_folder(path) mkdir(path, 0755)
#endif

#include "engine/orvel_engine.h"

/* CHECK counts here and main turns the two into the closing line and the exit status. A failed
   check does not stop its test, so both keep counting to the end of the run. */
static int checks = 0, failures = 0;

/* The condition is evaluated once, and the message arguments only when it fails, so an error
   buffer that a successful call left unwritten is not read. The do-while makes the macro one
   statement, which the uses under a bare if rely on. Execution goes on after a failure: code that
   needs the checked pointer must test it again. */
#define CHECK(condition, ...)                                               \
    do {                                                                    \
        ++checks;                                                           \
        if (!(condition)) {                                                 \
            ++failures;                                                     \
            fprintf(stderr, "%s:%d: %s: ", __FILE__, __LINE__, #condition); \
            fprintf(stderr, __VA_ARGS__);                                   \
            fputc('\n', stderr);                                            \
        }                                                                   \
    } while (0)

/* Borrowed from argv and set by main before the first test runs. config_for copies only the
   pointer into the configuration, so the strings have to outlive the engines made from it. */
static const char *module_path, *no_query_path, *null_render_path;
/* Filled by main with the module's path cut at its last separator. It serves twice: as a path that
   is no regular file, and as the place where test_looks writes its own folder. A module path
   without a separator would stay here whole and name the module itself, so MODULE has to be given
   with its folder. */
static char module_folder[4096];

/* Private copies of the module are made on Linux; on Windows asking for one is refused. */
#if defined(_WIN32)
enum { kPrivate = 0 };
#else
/* Tests that want a private copy but also run on Windows pass this in place of 1. */
enum { kPrivate = 1 };
#endif

/* Two seconds of sound are 96000 frames. The 45 pictures of a run end at about 1.47 s, so they all
   fall within the sound. */
enum { kRate = 48000, kWidth = 64, kHeight = 48, kSeconds = 2 };
/* The division truncates to 33333333 ns, so picture 44 is asked for at 1466666652 ns. The 64-bit
   type also makes products such as n * kFrameNs 64-bit; in 32 bits they would overflow from the
   65th picture on. */
static const int64_t kFrameNs = 1000000000 / 30; /* pictures at 30 a second */

/* An fft_size of 0 asks for an engine that is fed sound; 2048 asks for one fed with an analyser's
   decibels. That one argument decides which feed calls the engine accepts. */
static orvel_engine_config config_for(const char* module, int private_copy, int fft_size) {
    orvel_engine_config c;
    /* The struct is a local with indeterminate contents, so it is cleared first; a field not
       assigned below then reads as 0. */
    memset(&c, 0, sizeof c);
    c.version = ORVEL_ENGINE_VERSION;
    c.module = module;
    c.private_copy = private_copy;
    c.sample_rate = kRate;
    c.width = kWidth;
    c.height = kHeight;
    c.analyser_fft_size = fft_size;
    return c;
}

/* A null text counts as not containing the part, so a call that returns NULL gives a failed check
   and not a crash. The match is a substring, which lets the expected messages be given as
   beginnings or middles. */
static int contains(const char* text, const char* part) {
    return text && strstr(text, part) != NULL;
}

/* ---- Failures: each refused with -1 (or NULL) and a message naming the cause. */

static void test_null_engine(void) {
    /* The other arguments are real buffers wherever the call takes one, so a refusal can be put
       down to the null engine. Calls returning a status must give -1 and calls returning a pointer
       NULL, except that the error call still has a text to show. */
    uint8_t pixels[16], levels[24];
    float sample = 0;
    const float* plane = &sample;
    CHECK(orvel_engine_error(NULL) != NULL && *orvel_engine_error(NULL), "a message for null");
    CHECK(orvel_engine_module_name(NULL) == NULL, "no name");
    CHECK(orvel_engine_set_option(NULL, "fade", "0.5") == -1, "set_option");
    CHECK(orvel_engine_set_number(NULL, "fade", 0.5) == -1, "set_number");
    CHECK(orvel_engine_resize(NULL, 64, 64) == -1, "resize");
    CHECK(orvel_engine_feed(NULL, &sample, 1, 1, 0) == -1, "feed");
    CHECK(orvel_engine_prime(NULL, &sample, 1, 1) == -1, "prime");
    CHECK(orvel_engine_feed_planar(NULL, &plane, 1, 1, 0) == -1, "feed_planar");
    CHECK(orvel_engine_feed_analyser(NULL, 0, &sample, 1) == -1, "feed_analyser");
    CHECK(orvel_engine_restart(NULL) == -1, "restart");
    CHECK(orvel_engine_draw(NULL, 0, pixels, 4, ORVEL_LAYOUT_BGRX) == -1, "draw");
    CHECK(orvel_engine_step(NULL, 0, NULL, NULL) == NULL, "step");
    CHECK(orvel_engine_levels(NULL, levels, NULL) == -1, "levels");
    /* There is no result to check: the test is that the call returns. */
    orvel_engine_destroy(NULL);
}

/* `what` labels a failed case in the output, `config` is handed to create as it stands, and `says`
   is a part the message must contain. */
struct create_case {
    const char* what;
    orvel_engine_config config;
    const char* says;
};

/* Each case starts from a configuration that differs from a good one in a single respect, so the
   message can only be about that. The cases whose fault lies in a field config_for does not take
   are finished after the table. */
static void test_create_failures(void) {
    struct create_case cases[] = {
        {"an old version", config_for(module_path, 0, 0), "version 7: this engine is version 1"},
        {"no such file", config_for("/nonexistent/orvel.so", 0, 0),
         "/nonexistent/orvel.so: no such module file"},
        {"a folder", config_for(module_folder, 0, 0), "not a regular file"},
        {"no QueryModule", config_for(no_query_path, 0, 0), "no QueryModule entry"},
        {"no Render", config_for(null_render_path, kPrivate, 0), "has no Render operation"},
        {"an empty name", config_for("", 0, 0), "no module file given"},
        {"a slow rate", config_for(module_path, 0, 0), "sample rate 3999: must be 4000 to 768000"},
        {"a narrow picture", config_for(module_path, 0, 0), "picture size 1x48: each side"},
        {"a huge picture", config_for(module_path, 0, 0), "picture size 64x16385"},
        {"an odd fftSize", config_for(module_path, 0, 1000), "fftSize 1000: must be a power"},
    };
    /* These four lines address cases by their place in the table: 0 is the old version, 6 the slow
       rate, 7 the narrow picture and 8 the huge one. Inserting or moving a case means changing the
       indexes too. The values lie one step outside the limits: 3999 against 4000, 1 against 2, and
       16385 against 16384. */
    cases[0].config.version = 7;
    cases[6].config.sample_rate = 3999;
    cases[7].config.width = 1;
    cases[8].config.height = 16385;
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        char error[256];
        /* The fill leaves no terminator and no text of the previous case in the buffer, so the
           message compared below, with its closing zero, has to come from this very call. */
        memset(error, 'x', sizeof error);
        orvel_engine* e = orvel_engine_create(&cases[i].config, error, sizeof error);
        CHECK(e == NULL, "%s: made an engine", cases[i].what);
        CHECK(contains(error, cases[i].says), "%s: \"%s\"", cases[i].what, error);
        /* Normally e is NULL here, which destroy accepts; if a case wrongly made an engine, this
           releases it before the next case. */
        orvel_engine_destroy(e);
    }
    char error[8];
    /* Eight bytes hold seven characters and the zero, so a length of exactly 7 shows both that the
       text was cut to fit and that it was terminated. */
    CHECK(orvel_engine_create(NULL, error, sizeof error) == NULL && strlen(error) == 7,
          "no configuration: the message cut short and terminated");
    /* With size 0 and no buffer there is nowhere to write, and the call must still fail in the
       ordinary way. */
    CHECK(orvel_engine_create(NULL, NULL, 0) == NULL, "no room for the message");
}

/* `call` fails with -1 and a message holding `says`. */
#define FAILS(e, call, says)                                                                 \
    do {                                                                                     \
        const int result_ = (call);                                                          \
        CHECK(result_ == -1 && contains(orvel_engine_error(e), says), "%d, \"%s\"", result_, \
              orvel_engine_error(e));                                                        \
    } while (0)

/* `e` takes sound when `sound`, else an analyser's decibels. */
static void test_call_failures(orvel_engine* e, int sound) {
    /* One whole picture, 12288 bytes, so that in the draw cases only the argument under test is
       wrong. */
    uint8_t pixels[kWidth * kHeight * 4];
    float sample = 0;
    /* The first plane is good and the second null, so the message must name plane 1, counted from
       0. */
    const float* planes[2] = {&sample, NULL};
    FAILS(e, orvel_engine_set_option(e, "speed", "2"),
          "speed: no such look option (zoom, fade, scale, gain, fall, palette, silence, "
          "silence-delay, low, high)");
    FAILS(e, orvel_engine_set_option(e, "fade", NULL), "fade: no value");
    FAILS(e, orvel_engine_set_number(e, NULL, 1), "option name: null");
    FAILS(e, orvel_engine_set_option(e, "fade", "1.5"), "fade 1.5: must be 0 to 1");
    FAILS(e, orvel_engine_set_option(e, "fade", "0x1"), "fade '0x1': not a number; give 0 to 1");
    FAILS(e, orvel_engine_set_option(e, "fade", ""), "fade '': not a number");
    /* Although 0 stands for auto, the gap between 0 and the minimum of 1 is not part of the range. */
    FAILS(e, orvel_engine_set_number(e, "zoom", 0.5), "zoom 0.5: must be 1 to 64, or auto");
    FAILS(e, orvel_engine_set_option(e, "zoom", "65"), "zoom 65: must be 1 to 64, or auto");
    FAILS(e, orvel_engine_set_option(e, "zoom", "nan"),
          "zoom 'nan': not a number; give 1 to 64, or auto");
    /* Given as a number, the bad value is printed bare; the same value given as text appears in
       quotes, as in the zoom case above. */
    FAILS(e, orvel_engine_set_number(e, "fade", NAN), "fade nan: not a number; give 0 to 1");
    FAILS(e, orvel_engine_set_number(e, "fall", 1000.5), "fall 1000.5: must be 0 to 1000");
    FAILS(e, orvel_engine_set_option(e, "gain", "61"), "gain 61: must be -60 to 60, or auto");
    FAILS(e, orvel_engine_set_option(e, "scale", "loud"),
          "scale 'loud': must be adaptive, loudness, log or linear");
    FAILS(e, orvel_engine_set_number(e, "scale", 4), "scale 4: must be a whole number from 0 to 3");
    FAILS(e, orvel_engine_set_number(e, "scale", 1.5), "scale 1.5: must be a whole number");
    /* The rule that gain auto needs scale adaptive is tested from both sides, and the order
       matters. With scale log, setting gain auto is refused; back at adaptive it is accepted; then
       leaving adaptive is refused because gain is now auto. */
    CHECK(orvel_engine_set_option(e, "scale", "log") == 0, "%s", orvel_engine_error(e));
    FAILS(e, orvel_engine_set_option(e, "gain", "auto"), "gain auto: only with scale adaptive");
    CHECK(orvel_engine_set_option(e, "scale", "adaptive") == 0, "%s", orvel_engine_error(e));
    CHECK(orvel_engine_set_option(e, "gain", "auto") == 0, "%s", orvel_engine_error(e));
    FAILS(e, orvel_engine_set_option(e, "scale", "linear"), "gain auto: only with scale adaptive");
    FAILS(e, orvel_engine_resize(e, 64, 1), "picture size 64x1: each side must be 2 to 16384");
    if (sound) {
        /* `sample` is a single float, while the case of 65 channels claims 65 of them, so the
           refusal has to come before any sample is read. */
        FAILS(e, orvel_engine_feed(e, &sample, -1, 2, 0), "frames -1: must not be negative");
        FAILS(e, orvel_engine_feed(e, &sample, 1, 0, 0), "channels 0: must be 1 to 64");
        FAILS(e, orvel_engine_feed(e, &sample, 1, 65, 0), "channels 65: must be 1 to 64");
        FAILS(e, orvel_engine_feed(e, NULL, 1, 2, 0), "samples: null");
        FAILS(e, orvel_engine_prime(e, &sample, -1, 2), "frames -1: must not be negative");
        FAILS(e, orvel_engine_prime(e, &sample, 1, 0), "channels 0: must be 1 to 64");
        FAILS(e, orvel_engine_prime(e, NULL, 1, 2), "samples: null");
        FAILS(e, orvel_engine_feed_planar(e, NULL, 1, 2, 0), "planes: null");
        FAILS(e, orvel_engine_feed_planar(e, planes, 1, 2, 0), "planes: plane 1 is null");
        /* The counterpart of the refusal in test_analyser: an engine takes one kind of input or
           the other, fixed when it was created. */
        FAILS(e, orvel_engine_feed_analyser(e, 0, &sample, 1), "this engine takes sound");
    }
    FAILS(e, orvel_engine_draw(e, 0, NULL, kWidth * 4, ORVEL_LAYOUT_BGRX), "pixels: null");
    /* A row is 64 pixels of 4 bytes, 256 in all, so 255 is the largest stride that is too small. */
    FAILS(e, orvel_engine_draw(e, 0, pixels, kWidth * 4 - 1, ORVEL_LAYOUT_BGRX),
          "stride 255: must be at least 4 x width (256)");
    FAILS(e, orvel_engine_draw(e, 0, pixels, kWidth * 4, (orvel_layout)9),
          "layout 9: not one of the four layouts");
    FAILS(e, orvel_engine_draw(e, ORVEL_TIME_NONE, pixels, kWidth * 4, ORVEL_LAYOUT_BGRX),
          "time_ns: a picture needs a time");
    /* step reports failure with NULL and not -1, so FAILS does not fit and its two conditions are
       written out. */
    CHECK(orvel_engine_step(e, ORVEL_TIME_NONE, NULL, NULL) == NULL &&
              contains(orvel_engine_error(e), "time_ns: a picture needs a time"),
          "step: \"%s\"", orvel_engine_error(e));
    FAILS(e, orvel_engine_levels(e, NULL, NULL), "levels: null");
    /* A success clears the message; none of the failures changed the look. */
    CHECK(orvel_engine_set_option(e, "fade", "0.5") == 0 && *orvel_engine_error(e) == '\0',
          "\"%s\"", orvel_engine_error(e));
    /* The null pointer that was refused above with 1 frame is accepted with 0 frames, since there
       is nothing to read. */
    if (sound)
        CHECK(orvel_engine_feed(e, NULL, 0, 2, 0) == 0, "0 frames, even without samples: %s",
              orvel_engine_error(e));
}

/* ---- The option table. */

static void test_option_table(void) {
    /* The order is part of what is tested: index i must give names[i], and the message for an
       unknown option in test_call_failures lists the names in this same order. */
    static const char* names[] = {"zoom",    "fade",    "scale",         "gain", "fall",
                                  "palette", "silence", "silence-delay", "low",  "high"};
    CHECK(orvel_option_count() == 10, "%d options", orvel_option_count());
    for (int i = 0; i < 10; ++i) {
        const orvel_option* o = orvel_option_get(i);
        /* The comparison is of pointers: finding an option by name must give the very entry that
           its index gives, not an equal copy. */
        CHECK(o && strcmp(o->name, names[i]) == 0 && orvel_option_find(names[i]) == o, "%d", i);
        CHECK(o && *o->label && *o->help && o->unit && o->default_text && *o->default_text,
              "option %d is described", i);
        /* A number's slider ends within its range, above its default; others have none. */
        CHECK(o && (o->kind == ORVEL_OPTION_NUMBER
                        ? o->slider_max > o->min && o->slider_max <= o->max &&
                              o->slider_max >= o->default_value && (!o->slider_log || o->min > 0)
                        : o->slider_max == 0 && !o->slider_log),
              "option %d's slider", i);
    }
    /* Both sides of the valid indexes 0 to 9 are tried. */
    CHECK(orvel_option_get(-1) == NULL && orvel_option_get(10) == NULL, "out of range");
    CHECK(orvel_option_find("speed") == NULL && orvel_option_find(NULL) == NULL, "unknown");
    const orvel_option *zoom = orvel_option_find("zoom"), *fade = orvel_option_find("fade");
    const orvel_option *scale = orvel_option_find("scale"), *fall = orvel_option_find("fall");
    /* The special value 0 lies outside the range 1 to 64, so a stored 0 cannot be mistaken for a
       real zoom. */
    CHECK(zoom->has_special && zoom->special == 0 && strcmp(zoom->special_name, "auto") == 0 &&
              zoom->default_value == 0 && zoom->min == 1 && zoom->max == 64,
          "zoom: 0 (auto) or 1 to 64");
    CHECK(fade->default_value == 0.6 && fade->min == 0 && fade->max == 1 && !fade->has_special,
          "fade: 0.6 of 0 to 1");
    CHECK(fall->default_value == 20 && fall->max == 1000 && strcmp(fall->unit, "levels/s") == 0 &&
              fall->slider_max == 200,
          "fall: 20 of 0 to 1000 levels/s, its slider to 200");
    /* A choice is numbered by its place, so the maximum is the count less one. That is why 4 and
       1.5 are refused as numbers for scale in test_call_failures. */
    CHECK(scale->kind == ORVEL_OPTION_CHOICE && scale->choice_count == 4 &&
              strcmp(scale->choices[0], "adaptive") == 0 &&
              strcmp(scale->choices[3], "linear") == 0 && *scale->choice_help[2] &&
              scale->default_value == 0 && scale->max == 3,
          "scale: four choices, adaptive first");
}

/* ---- Pictures. */

enum { kPictures = 45, kPictureBytes = kWidth * kHeight * 4 };

/* Counts the pixels of one picture in which any of the first three bytes is not 0. The fourth is
   left out because in the opaque layouts it is 255 even where the picture is black. */
static int lit(const uint8_t* picture) {
    int count = 0;
    for (int i = 0; i < kPictureBytes; i += 4)
        count += picture[i] | picture[i + 1] | picture[i + 2] ? 1 : 0;
    return count;
}

#ifdef ORVEL_ENGINE_SOUND
/* Times are in nanoseconds throughout. */
static const int64_t kSecond = 1000000000;
/* Kick, chord and hi-hat, left and right a little apart; the same on every run. */
static float* music(int64_t frames) {
    /* Two floats a frame, left then right. The caller owns the buffer and frees it. */
    float* out = malloc((size_t)frames * 2 * sizeof(float));
    /* The noise is an xorshift generator with a fixed start, which is what makes the sound repeat
       from run to run. The start must not be 0, since shifts and exclusive-ors of 0 give 0 for
       ever. */
    uint32_t noise = 12345;
    for (int64_t i = 0; i < frames; ++i) {
        /* `beat` is the time since the last half second and `off` the same, a quarter second out
           of step, so the drum and the noise alternate. At t = 0.30 s, beat is 0.30 and the drum
           has died away, while off is 0.05 and the noise is just fading. */
        const double t = (double)i / kRate, beat = fmod(t, 0.5), off = fmod(t + 0.25, 0.5);
        noise ^= noise << 13, noise ^= noise >> 17, noise ^= noise << 5;
        /* At their largest the parts add up to 0.6 + 0.16 + 0.075 = 0.835, so the samples stay
           within -1 to 1. */
        const double v =
            0.6 * exp(-beat * 18) * sin(2 * 3.14159265358979 * 55 * beat) +
            0.08 * (sin(2 * 3.14159265358979 * 220 * t) + sin(2 * 3.14159265358979 * 329.6 * t)) +
            0.15 * exp(-off * 60) * ((double)noise / 4294967296.0 - 0.5);
        out[2 * i] = (float)v;
        out[2 * i + 1] = (float)(0.8 * v);
    }
    return out;
}

/* Makes an engine for sound, since the fftSize is 0. A failure is recorded here and returned as
   NULL, so callers have only to skip their work, not to report it again. */
static orvel_engine* make(int private_copy) {
    char error[256];
    orvel_engine_config c = config_for(module_path, private_copy, 0);
    orvel_engine* e = orvel_engine_create(&c, error, sizeof error);
    CHECK(e != NULL, "%s", error);
    return e;
}

/* The pictures of `count` moments 1/30 s apart from 0, each `stride` bytes a row, one after the
 * other in `out` (count x kHeight x kWidth x 4 bytes). */
static void draw_run(orvel_engine* e, int count, orvel_layout layout, uint8_t* out) {
    /* The times rise by one step a picture, starting at 0, so an engine should come here without
       having drawn. A failed draw is recorded and the run continues, leaving that picture's bytes
       to whatever the caller put there; the callers use calloc for that reason. */
    for (int n = 0; n < count; ++n) {
        const int r = orvel_engine_draw(e, n * kFrameNs, out + (size_t)n * kWidth * kHeight * 4,
                                        kWidth * 4, layout);
        CHECK(r == 0, "draw %d: %s", n, orvel_engine_error(e));
    }
}

/* Used where equality is expected, because it prints the first difference; where pictures should
   differ the tests use plain memcmp. For byte 25000 it reports byte 424 of picture 2, a picture
   being 12288 bytes. */
static int same(const uint8_t* a, const uint8_t* b, size_t bytes, const char* what) {
    for (size_t i = 0; i < bytes; ++i)
        if (a[i] != b[i]) {
            fprintf(stderr, "%s: byte %zu of picture %zu differs: %d against %d\n", what,
                    i % kPictureBytes, i / kPictureBytes, a[i], b[i]);
            return 0;
        }
    return 1;
}

/* The pictures of a fresh engine (a private copy) fed `frames` of `channels` interleaved samples
 * (or planar, when `planes`) in blocks of `block` frames stamped by their place. */
static uint8_t* pictures_of(const float* samples, const float* const* planes, int64_t frames,
                            int channels, int block) {
    /* A private copy gives the run an animation of its own. With the shared load, an earlier
       engine's steps would show in these pictures and no two runs could be compared. */
    orvel_engine* e = make(1);
    /* Zeroed, so that when no engine could be made the caller still gets a buffer of the full size
       to compare and free. */
    uint8_t* out = calloc(kPictures, kPictureBytes);
    if (!e) return out;
    /* All the sound is fed before the first picture is drawn, so the block size can affect only
       how the engine joins the blocks. */
    for (int64_t at = 0; at < frames; at += block) {
        /* The last block may be short: 96000 frames in blocks of 1024 are 93 full ones and one of
           768. */
        const int64_t n = frames - at < block ? frames - at : block;
        /* Multiplying first keeps the stamp exact to the nanosecond: frame 1024 gives 21333333.
           The largest product is about 9.6e13, well within 64 bits. The stamps are rounded down,
           so the engine has to accept blocks that meet up to a nanosecond off as continuous. */
        const int64_t time = at * kSecond / kRate;
        int r;
        if (planes) {
            /* Eight places are enough for the callers here, which go up to 8 channels; a test with
               more must enlarge this. Each plane is moved on by `at` samples, where interleaved
               sound moves by `at` times the channels. */
            const float* moved[8];
            for (int c = 0; c < channels; ++c) moved[c] = planes[c] + at;
            r = orvel_engine_feed_planar(e, moved, n, channels, time);
        } else {
            r = orvel_engine_feed(e, samples + at * channels, n, channels, time);
        }
        CHECK(r == 0, "feed: %s", orvel_engine_error(e));
    }
    draw_run(e, kPictures, ORVEL_LAYOUT_BGRX, out);
    orvel_engine_destroy(e);
    return out;
}

static void test_sound_in_every_form(void) {
    const int64_t frames = kSeconds * kRate;
    float* stereo = music(frames);
    /* The whole sound in a single block is the yardstick for the other forms. */
    uint8_t* reference = pictures_of(stereo, NULL, frames, 2, (int)frames);
    const size_t bytes = (size_t)kPictures * kPictureBytes;
    /* Counts the pictures that differ from the one before. There are 44 such pairs and more than
       40 must differ, so at most 3 repeats are let through. Without this check the comparisons
       below could pass on blank or frozen pictures. */
    int distinct = 0;
    for (int n = 1; n < kPictures; ++n)
        distinct += memcmp(reference + (size_t)n * kPictureBytes,
                           reference + (size_t)(n - 1) * kPictureBytes, kPictureBytes) != 0;
    CHECK(distinct > 40 && lit(reference + (size_t)(kPictures - 1) * kPictureBytes) > 50,
          "the flower moves and is lit (%d new pictures)", distinct);

    /* In blocks as hosts give it, one frame to a few hundred, and 0 frames between. */
    static const int blocks[] = {1, 441, 1024, 4800};
    /* One frame at a time makes 96000 separate feeds, the hardest case for joining; 441 does not
       divide the sound evenly, so it also ends on a short block. */
    for (size_t b = 0; b < sizeof blocks / sizeof blocks[0]; ++b) {
        uint8_t* got = pictures_of(stereo, NULL, frames, 2, blocks[b]);
        char what[64];
        snprintf(what, sizeof what, "blocks of %d frames", blocks[b]);
        CHECK(same(got, reference, bytes, what), "%s", what);
        free(got);
    }

    /* Planar and interleaved alike; of more channels than two, the first two. */
    float *left = malloc((size_t)frames * sizeof(float)),
          *right = malloc((size_t)frames * sizeof(float));
    for (int64_t i = 0; i < frames; ++i) left[i] = stereo[2 * i], right[i] = stereo[2 * i + 1];
    /* Two channels cover the plain case; from three on the extra channels must leave no trace, as
       the result is compared with the stereo reference. */
    for (int channels = 2; channels <= 8; ++channels) {
        float* wide = malloc((size_t)(frames * channels) * sizeof(float));
        const float* planes[8];
        float* plane[8];
        for (int c = 0; c < channels; ++c) plane[c] = malloc((size_t)frames * sizeof(float));
        for (int64_t i = 0; i < frames; ++i)
            for (int c = 0; c < channels; ++c) {
                /* The further channels carry loud tones, a different one for each, so an engine
                   that mixed them in or picked the wrong pair would draw something else. */
                const float v = c == 0   ? left[i]
                                : c == 1 ? right[i]
                                         : 0.5f * (float)sin(0.01 * (double)(i * c));
                wide[i * channels + c] = v;
                plane[c][i] = v;
            }
        /* C does not convert float** to a pointer to const float pointers by itself, so the
           pointers are copied into a second array. The first stays non-const for the frees. */
        for (int c = 0; c < channels; ++c) planes[c] = plane[c];
        uint8_t* interleaved = pictures_of(wide, NULL, frames, channels, 1024);
        uint8_t* planar = pictures_of(NULL, planes, frames, channels, 1024);
        CHECK(same(interleaved, reference, bytes, "interleaved"), "%d channels interleaved",
              channels);
        CHECK(same(planar, reference, bytes, "planar"), "%d channels planar", channels);
        free(interleaved), free(planar), free(wide);
        for (int c = 0; c < channels; ++c) free(plane[c]);
    }

    /* Mono is drawn on both sides: as stereo with the same sound left and right. */
    float* twice = malloc((size_t)frames * 2 * sizeof(float));
    /* The left channel is written to both sides, which gives the stereo sound that mono must
       match. */
    for (int64_t i = 0; i < frames; ++i) twice[2 * i] = twice[2 * i + 1] = left[i];
    uint8_t* mono = pictures_of(left, NULL, frames, 1, 1024);
    uint8_t* both = pictures_of(twice, NULL, frames, 2, 1024);
    CHECK(same(mono, both, bytes, "mono"), "mono as stereo of the same sound");

    /* NaN and infinities count as silence. */
    float* holes = malloc((size_t)frames * 2 * sizeof(float));
    float* zeros = malloc((size_t)frames * 2 * sizeof(float));
    for (int64_t i = 0; i < frames * 2; ++i) {
        /* Seven samples in each 35 become holes: 0 to 6, 35 to 41 and so on. The index runs over
           interleaved samples, so a hole begins and ends in the middle of a frame and the two
           channels are hit unequally. */
        const int hole = (i / 7) % 5 == 0;
        /* All three bad values occur within one hole: samples 1 and 2 are NaN, 0 is minus infinity
           and 3 is plus infinity. */
        holes[i] = hole ? (i % 3 ? NAN : (i % 2 ? INFINITY : -INFINITY)) : stereo[i];
        zeros[i] = hole ? 0.0f : stereo[i];
    }
    uint8_t* with_nan = pictures_of(holes, NULL, frames, 2, 1024);
    uint8_t* with_zeros = pictures_of(zeros, NULL, frames, 2, 1024);
    CHECK(same(with_nan, with_zeros, bytes, "NaN"), "NaN as silence");
    /* Equality alone would also hold if the bad samples had blanked both runs, so something must
       be lit. */
    CHECK(lit(with_nan + (size_t)(kPictures - 1) * kPictureBytes) > 0, "and the flower is drawn");

    free(mono), free(both), free(twice), free(with_nan), free(with_zeros), free(holes), free(zeros);
    free(left), free(right), free(reference), free(stereo);
}

/* The same moment in the four layouts: the opaque ones hold the same colours in two orders, the
 * transparent ones alpha = max(R, G, B) and colours that give the opaque picture back over black.
 */
static void test_layouts(void) {
    const int64_t frames = kSeconds * kRate;
    float* stereo = music(frames);
    uint8_t* pictures[4];
    /* The loop index is cast to the layout type, so the order of the pointers taken from
       `pictures` below has to match the numbering of the layouts. */
    for (int layout = 0; layout < 4; ++layout) {
        /* A new private copy for each layout starts the same animation over, so the four runs show
           the same moments and can be compared byte by byte. */
        orvel_engine* e = make(1);
        pictures[layout] = calloc(kPictures, kPictureBytes);
        if (!e) continue;
        CHECK(orvel_engine_feed(e, stereo, frames, 2, 0) == 0, "%s", orvel_engine_error(e));
        draw_run(e, kPictures, (orvel_layout)layout, pictures[layout]);
        orvel_engine_destroy(e);
    }
    const uint8_t *bgrx = pictures[0], *rgbx = pictures[1], *bgra = pictures[2],
                  *rgba = pictures[3];
    int bad = 0, transparent = 0;
    for (size_t i = 0; i < (size_t)kPictures * kPictureBytes; i += 4) {
        bad += bgrx[i + 3] != 255 || rgbx[i + 3] != 255;
        /* The two opaque layouts differ by exchanging the first and third bytes; green stays in
           the middle. */
        bad += rgbx[i] != bgrx[i + 2] || rgbx[i + 1] != bgrx[i + 1] || rgbx[i + 2] != bgrx[i];
        const int a = bgra[i + 3];
        /* The larger of the three opaque colours, which is what alpha must equal. With any smaller
           alpha the brightest lane could not be reached again over black. */
        int most = bgrx[i] > bgrx[i + 1] ? bgrx[i] : bgrx[i + 1];
        most = most > bgrx[i + 2] ? most : bgrx[i + 2];
        bad += a != most;
        transparent += a == 0;
        /* The colours are not premultiplied: times alpha over 255, rounded to nearest, they must
           give the opaque lane. An opaque 100 with alpha 200 may be stored as 128, since (128 *
           200 + 127) / 255 is 100. Where alpha is 0 the product is 0 whatever the colour, and the
           opaque pixel is black. */
        for (int lane = 0; lane < 3; ++lane)
            bad += (bgra[i + lane] * a + 127) / 255 != bgrx[i + lane];
        bad += rgba[i] != bgra[i + 2] || rgba[i + 1] != bgra[i + 1] || rgba[i + 2] != bgra[i] ||
               rgba[i + 3] != a;
    }
    CHECK(bad == 0, "%d lanes out of place", bad);
    /* Both bounds are needed: no transparent pixel would mean that alpha ignores the light, and
       all of them, 138240, that nothing was drawn. */
    CHECK(transparent > 0 && transparent < kPictures * kWidth * kHeight,
          "the dark is transparent and the flower is not (%d transparent pixels)", transparent);
    for (int layout = 0; layout < 4; ++layout) free(pictures[layout]);
    free(stereo);
}

/* A red tint draws red alone, in every layout; its alpha is its light. */
static void test_palette_pictures(void) {
    const int64_t frames = kSeconds * kRate;
    float* stereo = music(frames);
    uint8_t* pictures[2];
    for (int layout = 0; layout < 2; ++layout) {
        orvel_engine* e = make(1);
        pictures[layout] = calloc(kPictures, kPictureBytes);
        if (!e) continue;
        /* The palette is set before any picture is drawn, so the whole run is in red. */
        CHECK(orvel_engine_set_option(e, "palette", "#FF0000") == 0, "%s", orvel_engine_error(e));
        CHECK(orvel_engine_feed(e, stereo, frames, 2, 0) == 0, "%s", orvel_engine_error(e));
        draw_run(e, kPictures, layout ? ORVEL_LAYOUT_BGRA : ORVEL_LAYOUT_BGRX, pictures[layout]);
        orvel_engine_destroy(e);
    }
    int other = 0, red = 0, alpha = 0;
    for (size_t i = 0; i < (size_t)kPictures * kPictureBytes; i += 4) {
        /* In this layout bytes 0 and 1 are blue and green, so any light in them is counted as
           wrong. */
        other += pictures[0][i] != 0 || pictures[0][i + 1] != 0;
        red += pictures[0][i + 2] > 128;
        /* An opaque red of 90 must appear here as red 255 with alpha 90, blue and green 0. The
           full 255 is asked for only where alpha is not 0, since a fully transparent pixel has no
           light to show. */
        alpha += pictures[1][i + 3] != pictures[0][i + 2] || pictures[1][i] != 0 ||
                 pictures[1][i + 1] != 0 || (pictures[1][i + 3] && pictures[1][i + 2] != 255);
    }
    CHECK(other == 0, "%d pixels not red", other);
    /* Entirely black pictures would pass the other two checks, so some bright red is required. */
    CHECK(red > 100, "the flower is drawn (%d bright pixels)", red);
    CHECK(alpha == 0, "%d transparent pixels not at their light", alpha);
    for (int layout = 0; layout < 2; ++layout) free(pictures[layout]);
    free(stereo);
}

/* Primed with the sound ahead, the first pictures are drawn by a mapping that knows it: they
 * differ from those of an engine that meets the sound only as it draws, and two engines primed
 * alike draw alike. An engine of analyser decibels takes priming and ignores it. */
static void test_prime(void) {
    const int64_t frames = kSeconds * kRate;
    float* stereo = music(frames);
    uint8_t* pictures[3];
    /* Run 0 is not primed; runs 1 and 2 are primed alike. All three are then fed the same sound,
       so priming is the only difference. */
    for (int run = 0; run < 3; ++run) {
        orvel_engine* e = make(1);
        pictures[run] = calloc(kPictures, kPictureBytes);
        if (!e) continue;
        if (run > 0) CHECK(orvel_engine_prime(e, stereo, frames, 2) == 0, "%s", orvel_engine_error(e));
        CHECK(orvel_engine_feed(e, stereo, frames, 2, 0) == 0, "%s", orvel_engine_error(e));
        draw_run(e, kPictures, ORVEL_LAYOUT_BGRX, pictures[run]);
        orvel_engine_destroy(e);
    }
    const size_t bytes = (size_t)kPictures * kPictureBytes;
    CHECK(memcmp(pictures[0], pictures[1], bytes) != 0, "priming changes nothing");
    CHECK(memcmp(pictures[1], pictures[2], bytes) == 0, "two primed alike draw differently");
    for (int run = 0; run < 3; ++run) free(pictures[run]);
    free(stereo);
}

/* Two engines with private copies each keep their own animation: drawn in turn, each draws what
 * one alone draws. Two without share the one load, and so one flower, stepped by both. */
static void test_private_copies(void) {
    const int64_t frames = kSeconds * kRate;
    float* stereo = music(frames);
    /* What one engine draws with nobody else stepping its animation; both rounds below are
       measured against it. */
    uint8_t* alone = pictures_of(stereo, NULL, frames, 2, (int)frames);
    /* The private round comes first and the shared round second, with opposite expectations. */
    for (int private_copy = 1; private_copy >= 0; --private_copy) {
        orvel_engine *a = make(private_copy), *b = make(private_copy);
        if (!a || !b) break;
        uint8_t *pa = calloc(kPictures, kPictureBytes), *pb = calloc(kPictures, kPictureBytes);
        CHECK(orvel_engine_feed(a, stereo, frames, 2, 0) == 0, "%s", orvel_engine_error(a));
        CHECK(orvel_engine_feed(b, stereo, frames, 2, 0) == 0, "%s", orvel_engine_error(b));
        /* The two engines take turns at the same moments. On a shared load the one flower is
           therefore stepped twice for each moment, so neither engine's run can match the run drawn
           alone. */
        for (int n = 0; n < kPictures; ++n) {
            orvel_engine_draw(a, n * kFrameNs, pa + (size_t)n * kPictureBytes, kWidth * 4,
                              ORVEL_LAYOUT_BGRX);
            orvel_engine_draw(b, n * kFrameNs, pb + (size_t)n * kPictureBytes, kWidth * 4,
                              ORVEL_LAYOUT_BGRX);
        }
        const size_t bytes = (size_t)kPictures * kPictureBytes;
        if (private_copy) {
            CHECK(same(pa, alone, bytes, "private a") && same(pb, alone, bytes, "private b"),
                  "private copies animate independently");
        } else {
            CHECK(memcmp(pa, alone, bytes) != 0 && memcmp(pb, alone, bytes) != 0,
                  "engines without private copies share one animation");
        }
        CHECK(strcmp(orvel_engine_module_name(a), "Zintara :: Orvel (v1.2b)") == 0, "%s",
              orvel_engine_module_name(a));
        free(pa), free(pb);
        orvel_engine_destroy(a);
        orvel_engine_destroy(b);
    }
    free(alone);
    free(stereo);
}

/* Past the end of the sound the flower fades to the quiet picture: silence, all petals in. */
static void test_past_the_sound(void) {
    orvel_engine* e = make(1);
    if (!e) return;
    const int64_t frames = kRate; /* 1 s */
    float* stereo = music(frames);
    uint8_t picture[kPictureBytes], levels[24];
    int quiet = 0, loud = 0;
    /* The one second of sound is stamped to start at 5 s, so it covers 5 s to 6 s on the same
       clock that the draws use. */
    CHECK(orvel_engine_feed(e, stereo, frames, 2, 5 * kSecond) == 0, "%s", orvel_engine_error(e));
    /* Four seconds are drawn, the last three past the end of the sound, which gives the fade time
       to finish. `quiet` and `levels` are overwritten at each picture and afterwards hold those of
       the last. */
    for (int64_t t = 5 * kSecond; t < 9 * kSecond; t += kFrameNs) {
        CHECK(orvel_engine_draw(e, t, picture, kWidth * 4, ORVEL_LAYOUT_BGRX) == 0, "%s",
              orvel_engine_error(e));
        orvel_engine_levels(e, levels, &quiet);
        /* Only the first half second is counted, 16 pictures, of which at least 6 must not be
           quiet. This shows that the silence found at the end is a change. */
        if (t < 5 * kSecond + kSecond / 2 && !quiet) ++loud;
    }
    int sum = 0;
    for (int i = 0; i < 24; ++i) sum += levels[i];
    CHECK(loud > 5, "the music was drawn loud (%d pictures)", loud);
    CHECK(quiet == 1 && sum == 0, "quiet %d, levels adding up to %d", quiet, sum);
    CHECK(lit(picture) > 0, "the quiet flower is still drawn");
    /* A time far after what was fed starts the sound afresh, as after a seek. */
    CHECK(orvel_engine_feed(e, stereo, frames, 2, 60 * kSecond) == 0, "%s", orvel_engine_error(e));
    for (int64_t t = 60 * kSecond; t < 60 * kSecond + kSecond / 2; t += kFrameNs)
        orvel_engine_draw(e, t, picture, kWidth * 4, ORVEL_LAYOUT_BGRX);
    orvel_engine_levels(e, levels, &quiet);
    CHECK(quiet == 0, "the sound after a long gap is drawn");
    free(stereo);
    orvel_engine_destroy(e);
}

#else

/* An fftSize of 0 asks for an engine that is fed sound, which this build must refuse with a
   message saying so. */
static void test_no_sound_here(void) {
    char error[256];
    orvel_engine_config c = config_for(module_path, 0, 0);
    CHECK(orvel_engine_create(&c, error, sizeof error) == NULL &&
              contains(error, "this build of the engine analyses no sound"),
          "\"%s\"", error);
}

#endif

/* `size` bytes of `text`; 0: up to its end. */
static void write_file(const char* path, const char* text, size_t size) {
    /* Text containing zero bytes needs its size given, because strlen would stop at the first of
       them. */
    if (size == 0) size = strlen(text);
    /* Binary mode keeps the bytes as given; in text mode Windows would turn each line feed into
       two bytes. */
    FILE* f = fopen(path, "wb");
    CHECK(f != NULL, "cannot write %s", path);
    if (!f) return;
    fwrite(text, 1, size, f);
    fclose(f);
}

/* The saved looks: the built-in ones, a folder's (a picture and a bad look in it left out), a
 * look's values and extras, the failures naming the file and line, and a look on an engine. */
static void test_looks(void) {
    /* An empty folder name leaves just the looks built into the engine. */
    orvel_look_list* built = orvel_look_list_make("");
    CHECK(orvel_look_list_count(built) == 3, "%d built-in looks", orvel_look_list_count(built));
    CHECK(contains(orvel_look_list_name(built, 0), "night") &&
              contains(orvel_look_list_name(built, 1), "punchy") &&
              contains(orvel_look_list_name(built, 2), "soft"),
          "by name");
    CHECK(contains(orvel_look_list_about(built, 1), "Drums"), "\"%s\"",
          orvel_look_list_about(built, 1));
    CHECK(orvel_look_list_name(built, 3) == NULL && orvel_look_list_name(built, -1) == NULL &&
              orvel_look_list_about(NULL, 0) == NULL && orvel_look_list_count(NULL) == 0,
          "out of range");
    orvel_look_list_free(built);
    orvel_look_list_free(NULL);

    /* Each buffer is larger than the one it is built from, so even a full module_folder leaves
       room for the names added below. */
    char error[256], folder[4200], path[4300];
    snprintf(folder, sizeof folder, "%s/c-test-looks", module_folder);
    make_folder(folder);
    snprintf(path, sizeof path, "%s/mine", folder);
    /* The first line, a comment, becomes the look's description. The last, `position`, is not in
       the option table and must not keep the look from loading. */
    write_file(path, "# Mine\nfade 0.2\npalette fire\nposition top-left\n", 0);
    snprintf(path, sizeof path, "%s/glow.png", folder);
    /* The PNG signature of 8 bytes and the start of the first chunk, 8 more. It contains zeros, so
       the 16 is passed explicitly. */
    write_file(path, "\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
    snprintf(path, sizeof path, "%s/bad", folder);
    write_file(path, "# bad\nzoom 2\nfade 7\n", 0);
    /* The list passes over the bad look without complaint; loading it by name, further down, is
       what gives the reason. */
    orvel_look_list* list = orvel_look_list_make(folder);
    CHECK(orvel_look_list_count(list) == 4 && contains(orvel_look_list_name(list, 0), "mine"),
          "%d looks: the folder's and the built-in ones, no picture, no bad look",
          orvel_look_list_count(list));
    orvel_look_list_free(list);

    orvel_look* bad = orvel_look_load("bad", folder, error, sizeof error);
    CHECK(bad == NULL && contains(error, "c-test-looks/bad line 3: fade 7: must be 0 to 1"),
          "\"%s\"", error);
    CHECK(orvel_look_load("none", folder, error, sizeof error) == NULL &&
              contains(error, "look none: no such look"),
          "\"%s\"", error);
    CHECK(orvel_look_load(NULL, folder, error, sizeof error) == NULL && *error, "null name");

    orvel_look* punchy = orvel_look_load("punchy", "", error, sizeof error);
    CHECK(punchy != NULL, "%s", error);
    if (punchy) {
        CHECK(strcmp(orvel_look_name(punchy), "punchy") == 0 && *orvel_look_path(punchy) == 0,
              "built in");
        CHECK(strcmp(orvel_look_text(punchy, "fade"), "0.3") == 0 &&
                  orvel_look_number(punchy, "fall") == 80 &&
                  strcmp(orvel_look_text(punchy, "palette"), "module") == 0 &&
                  strcmp(orvel_look_text(punchy, "zoom"), "auto") == 0,
              "the look's values, and the defaults where it sets none");
        /* Having a value and setting it are different things: zoom reads as auto above, yet the
           look does not set it. */
        CHECK(orvel_look_sets(punchy, "fade") && !orvel_look_sets(punchy, "zoom") &&
                  !orvel_look_sets(punchy, "speed"),
              "what it sets");
        /* NaN is the answer both for an unknown option and for one that holds text. It has to be
           tested with isnan, since NaN is not equal even to itself. */
        CHECK(orvel_look_text(punchy, "speed") == NULL && isnan(orvel_look_number(punchy, "speed")) &&
                  isnan(orvel_look_number(punchy, "palette")),
              "no such option; a text has no number");
        CHECK(orvel_look_extra_count(punchy) == 0, "no extras");
    }
    /* `background` is not an engine option, so the look hands it over as name, value and line
       number for the host to use or to complain about. */
    orvel_look* night = orvel_look_load("night", "", error, sizeof error);
    CHECK(night && orvel_look_extra_count(night) == 1 &&
              strcmp(orvel_look_extra_name(night, 0), "background") == 0 &&
              strcmp(orvel_look_extra_value(night, 0), "#0b1026") == 0 &&
              orvel_look_extra_line(night, 0) == 4 && orvel_look_extra_name(night, 1) == NULL,
          "the background is handed back");
    orvel_look* mine = orvel_look_load("mine", folder, error, sizeof error);
    CHECK(mine && contains(orvel_look_path(mine), "c-test-looks/mine") &&
              strcmp(orvel_look_about(mine), "Mine") == 0 &&
              strcmp(orvel_look_text(mine, "palette"), "fire") == 0,
          "%s", error);

    /* An engine of analyser decibels, which every tree can make. */
    orvel_engine_config c = config_for(module_path, 0, 2048);
    orvel_engine* e = orvel_engine_create(&c, error, sizeof error);
    CHECK(e != NULL, "%s", error);
    if (e && mine && punchy) {
        char text[64];
        CHECK(orvel_engine_apply_look(e, mine) == 0, "%s", orvel_engine_error(e));
        CHECK(orvel_engine_get_option(e, "palette", text, sizeof text) == 0 &&
                  strcmp(text, "fire") == 0,
              "\"%s\"", text);
        CHECK(orvel_engine_get_option(e, "fade", text, sizeof text) == 0 && strcmp(text, "0.2") == 0,
              "\"%s\"", text);
        /* The palette goes from fire back to module, so applying a look leaves nothing of the look
           before it. */
        CHECK(orvel_engine_apply_look(e, punchy) == 0 &&
                  orvel_engine_get_option(e, "palette", text, sizeof text) == 0 &&
                  strcmp(text, "module") == 0,
              "another look sets every option: \"%s\"", text);
        CHECK(orvel_engine_set_look(e, "soft") == 0 &&
                  orvel_engine_get_option(e, "gain", text, sizeof text) == 0 &&
                  strcmp(text, "-4") == 0,
              "by name: \"%s\"", text);
        FAILS(e, orvel_engine_set_look(e, "nothing-of-the-kind"), "look nothing-of-the-kind: no such look");
        FAILS(e, orvel_engine_apply_look(e, NULL), "look: null");
        /* The value "0.9" takes three characters and the zero, hence 4 bytes against the 2
           offered. It is the fade of the look `soft`, which also shows that the two refusals
           before this one left the look alone. */
        FAILS(e, orvel_engine_get_option(e, "fade", text, 2), "fade: its value, 0.9, needs 4 bytes");
        FAILS(e, orvel_engine_get_option(e, "speed", text, sizeof text), "speed: no such look option");
        /* The text read back is in a normal form, lower case and without the space, so a host
           should not expect its own spelling. */
        CHECK(orvel_engine_set_option(e, "palette", "#0000ff, #FFFF00") == 0 &&
                  orvel_engine_get_option(e, "palette", text, sizeof text) == 0 &&
                  strcmp(text, "#0000ff,#ffff00") == 0,
              "\"%s\"", text);
        FAILS(e, orvel_engine_set_option(e, "palette", "red"), "palette 'red': 'red' is not a colour");
        FAILS(e, orvel_engine_set_number(e, "palette", 1), "palette: takes text");
        FAILS(e, orvel_engine_set_option(e, "low", "12000"), "low 12000: must be");
        FAILS(e, orvel_engine_set_option(e, "high", "30"), "high 30: must be");
        /* 300 is refused only because high now stands at 200: besides its own range, low is
           checked against the current value of high. */
        CHECK(orvel_engine_set_option(e, "high", "200") == 0, "%s", orvel_engine_error(e));
        FAILS(e, orvel_engine_set_option(e, "low", "300"), "low 300: must be under high (200)");
    }
    orvel_engine_destroy(e);
    orvel_look_free(punchy);
    orvel_look_free(night);
    orvel_look_free(mine);
    orvel_look_free(NULL);
}


/* The analyser's decibels (the web page's feed): silence is quiet, a loud bass lights petals. */
static void test_analyser(void) {
    char error[256];
    orvel_engine_config c = config_for(module_path, kPrivate, 2048);
    orvel_engine* e = orvel_engine_create(&c, error, sizeof error);
    CHECK(e != NULL, "%s", error);
    if (!e) return;
    float decibels[1024], sample = 0;
    uint8_t picture[kPictureBytes], levels[24];
    int quiet = 0;
    FAILS(e, orvel_engine_feed(e, &sample, 1, 1, 0), "this engine takes an analyser's decibels");
    /* `decibels` is not filled until the loop below, so these refusals must come before it is
       read. */
    FAILS(e, orvel_engine_feed_analyser(e, 2, decibels, 1024), "channel 2: must be 0 or 1");
    /* An fftSize of 2048 gives half as many values, 1024, and the count must match that exactly. */
    FAILS(e, orvel_engine_feed_analyser(e, 0, decibels, 1000),
          "count 1000: the analyser gives 1024");
    FAILS(e, orvel_engine_feed_analyser(e, 0, NULL, 1024), "decibels: null");
    CHECK(orvel_engine_draw(e, 0, picture, kWidth * 4, ORVEL_LAYOUT_BGRX) == 0, "%s",
          orvel_engine_error(e));
    CHECK(orvel_engine_levels(e, levels, &quiet) == 0 && quiet == 1, "silence before any decibels");
    for (int n = 1; n <= 90; ++n) {
        /* The 40 lowest values run from -20 down to -34 dB and jump back every 15 pictures, like a
           beat. Above them one value in 97 stands at -40 dB, one place further on at each picture,
           and the rest at -120. For n = 5 the bass is at -25 and places 102, 199 and so on stand
           out. */
        for (int k = 0; k < 1024; ++k)
            decibels[k] = k < 40 ? -20.0f - (float)(n % 15) : (k % 97 == n % 97 ? -40.0f : -120.0f);
        CHECK(orvel_engine_feed_analyser(e, 0, decibels, 1024) == 0, "%s", orvel_engine_error(e));
        CHECK(orvel_engine_feed_analyser(e, 1, decibels, 1024) == 0, "%s", orvel_engine_error(e));
        /* The loop starts at 1 because time 0 has been drawn already, so the times keep rising. */
        orvel_engine_draw(e, n * kFrameNs, picture, kWidth * 4, ORVEL_LAYOUT_BGRX);
    }
    orvel_engine_levels(e, levels, &quiet);
    int sum = 0;
    for (int i = 0; i < 24; ++i) sum += levels[i];
    CHECK(quiet == 0 && sum > 0, "loud decibels: quiet %d, levels adding up to %d", quiet, sum);
    CHECK(lit(picture) > 50, "and drawn");
    int w = 0, h = 0;
    /* step hands out the engine's own surface, which is not freed here. Its size is returned
       separately because it may be smaller than the picture. */
    const uint32_t* surface = orvel_engine_step(e, 91 * kFrameNs, &w, &h);
    CHECK(surface != NULL && w > 0 && w <= kWidth && h > 0 && h <= kHeight, "%dx%d", w, h);
    orvel_engine_destroy(e);
}

int main(int argc, char** argv) {
    if (argc != 4) {
        fputs("usage: orvel-engine-c-test MODULE NO_QUERY_MODULE NULL_RENDER_MODULE\n", stderr);
        /* A wrong call exits with 2, so it can be told from failed checks, which exit with 1. */
        return 2;
    }
    module_path = argv[1];
    no_query_path = argv[2];
    null_render_path = argv[3];
    /* The folder the module lies in, to be refused as a module file. */
    snprintf(module_folder, sizeof module_folder, "%s", module_path);
    /* Searches backwards for the last separator of either kind and ends the string there, so
       dir/sub/module.so leaves dir/sub. */
    for (char* end = module_folder + strlen(module_folder); end > module_folder; --end)
        if (end[-1] == '/' || end[-1] == '\\') {
            end[-1] = '\0';
            break;
        }
    test_null_engine();
    test_create_failures();
    test_option_table();
    test_looks();
    test_analyser();
#ifdef ORVEL_ENGINE_SOUND
    /* With no private copy this engine also runs the sound cases of the failures; the decibel
       engine in the other branch skips them. */
    orvel_engine* e = make(0);
    if (e) test_call_failures(e, 1);
    orvel_engine_destroy(e);
    test_sound_in_every_form();
    test_layouts();
    test_prime();
    test_private_copies();
    test_past_the_sound();
    test_palette_pictures();
#else
    test_no_sound_here();
    char error[256];
    orvel_engine_config c = config_for(module_path, 0, 2048);
    orvel_engine* e = orvel_engine_create(&c, error, sizeof error);
    CHECK(e != NULL, "%s", error);
    if (e) test_call_failures(e, 0);
    orvel_engine_destroy(e);
#endif
#if defined(_WIN32)
    char refused[256];
    orvel_engine_config copy = config_for(module_path, 1, 2048);
    CHECK(orvel_engine_create(&copy, refused, sizeof refused) == NULL &&
              contains(refused, "a private copy of the module is made on Linux only"),
          "\"%s\"", refused);
#endif
    /* The last line, as the Windows test runner reads it. */
    printf("%d passed, %d failed\n", checks - failures, failures);
    /* The count itself is not returned, since a system that keeps eight bits of the exit status
       would turn 256 failures into 0. */
    return failures ? 1 : 0;
}
