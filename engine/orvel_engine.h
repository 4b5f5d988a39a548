/* Orvel's engine for programs and plug-ins in C: sound in, the flower's pictures out.
 *
 * One engine draws one stream of pictures. It loads the visualisation module (a private copy of
 * it when asked, so that several engines in one process animate independently), analyses the
 * sound it is fed, keeps the module at 60 steps a second on the clock of the pictures it is asked
 * for, keeps the trails, and draws pictures of any size in a few pixel layouts.
 *
 * Times are nanoseconds on the caller's own timeline (a stream's timestamps, a monotonic clock):
 * the sound is fed with the time of its first frame, and a picture is asked for at a moment on
 * the same timeline. The picture shows the sound around that moment (the analysis window centred
 * on it, or, where the sound after it has not arrived yet, the window that ends with the newest
 * sound), and the module has taken every step due by that moment, counted from the first picture.
 * A moment past the end of the sound fed shows silence: the flower fades to the quiet picture.
 *
 * Not thread-safe: one thread at a time per engine; different engines may run on different
 * threads at once. Every call that can fail returns 0 on success and -1 on failure; the failure's
 * message, one line naming the cause, is orvel_engine_error()'s until the next call. Nothing
 * prints, nothing aborts, and a null engine is refused with -1 (or NULL) rather than crashing.
 */
#ifndef ORVEL_ENGINE_H
#define ORVEL_ENGINE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ORVEL_ENGINE_VERSION 1

/* The pictures' sides, in pixels, for every front end: 2 to 16384 each. */
#define ORVEL_SIDE_MIN 2
#define ORVEL_SIDE_MAX 16384

/* "no timestamp": sound fed without one follows on from what came before. */
#define ORVEL_TIME_NONE INT64_MIN

/* ---- The look options: one table, from which every front end makes its settings ---- */

typedef enum orvel_option_kind {
    ORVEL_OPTION_NUMBER = 0,
    ORVEL_OPTION_CHOICE = 1
} orvel_option_kind;

typedef struct orvel_option {
    const char* name;  /* "zoom", "fade", "scale", "gain", "fall" */
    const char* label; /* "Zoom", for a settings dialog */
    const char* help;  /* one sentence */
    const char* unit;  /* "dB", "levels/s", ...; "" for none */
    orvel_option_kind kind;
    double default_value; /* a number, or the index of the default choice */
    double min, max;      /* a number's range; 0 and choice_count - 1 for a choice */
    double step;          /* a slider's step */
    /* A value outside min .. max that is also taken, with its name (zoom's 0, "auto": the
     * flower fills about 80% of the shorter side); has_special is 0 where there is none. */
    int has_special;
    double special;
    const char* special_name;
    int choice_count;
    const char* const* choices;     /* the choices' names, as typed; NULL for a number */
    const char* const* choice_help; /* a sentence for each choice; NULL for a number */
    /* Nonzero: the word "auto" is taken too, for auto_value within min .. max (gain's 0, the
     * adaptive scale's own level). A special value's name is taken without it. */
    int has_auto;
    double auto_value;
} orvel_option;

int orvel_option_count(void);
const orvel_option* orvel_option_get(int index);         /* NULL out of range */
const orvel_option* orvel_option_find(const char* name); /* NULL for an unknown name */

/* ---- The engine ---- */

typedef struct orvel_engine orvel_engine;

typedef struct orvel_engine_config {
    int version;        /* ORVEL_ENGINE_VERSION */
    const char* module; /* the module file; NULL: $ORVEL_MODULE, else orvel.so beside the
                           library or program that holds the engine */
    int private_copy;   /* nonzero: a private copy of the module for this engine alone */
    double sample_rate; /* of the sound fed, Hz, 4000 to 768000 */
    int width, height;  /* of the pictures, 2 to 16384 each */
    /* Nonzero: no sound is fed; each picture's spectrum comes from
     * orvel_engine_feed_analyser (the decibels of a Web Audio AnalyserNode of this fftSize). */
    int analyser_fft_size;
} orvel_engine_config;

/* The engine, or NULL with the reason written to `error` (when given, always terminated). */
orvel_engine* orvel_engine_create(const orvel_engine_config* config, char* error,
                                  size_t error_size);
void orvel_engine_destroy(orvel_engine* engine); /* NULL is fine */
const char* orvel_engine_error(const orvel_engine* engine);
/* The name the module publishes. */
const char* orvel_engine_module_name(const orvel_engine* engine);

/* A look option by name, as text ("0.8", "adaptive", "auto") or as a number (a choice by its
 * index). The same values are taken and refused as on orvel's command line. Takes effect at the
 * next picture. */
int orvel_engine_set_option(orvel_engine* engine, const char* name, const char* value);
int orvel_engine_set_number(orvel_engine* engine, const char* name, double value);
/* The picture's size (2 to 16384 a side); the trails start again. */
int orvel_engine_resize(orvel_engine* engine, int width, int height);

/* `frames` frames of `channels` (1 to 64) interleaved or planar float samples, full scale 1,
 * the first at `time_ns` (ORVEL_TIME_NONE: right after the last). Mono is drawn on both sides;
 * of more channels, the first two are left and right. NaN and infinities count as silence. A gap
 * before `time_ns` of up to 10 s is silence; a longer one, or a time before what was fed, starts
 * the sound afresh (as after a seek). 0 frames is fine. */
int orvel_engine_feed(orvel_engine* engine, const float* samples, int64_t frames, int channels,
                      int64_t time_ns);
int orvel_engine_feed_planar(orvel_engine* engine, const float* const* planes, int64_t frames,
                             int channels, int64_t time_ns);
/* For an engine made with analyser_fft_size: channel 0 or 1's getFloatFrequencyData, fftSize / 2
 * values; the next picture that takes a step maps it. */
int orvel_engine_feed_analyser(orvel_engine* engine, int channel, const float* decibels, int count);
/* For a caller that can read ahead (a file): before the first picture (or the first after a
 * restart), the sound from that picture's moment on, interleaved as for orvel_engine_feed, in
 * stretches of any length up to the first 8 seconds; then feed the same sound again for the
 * pictures. The analysis learns each moment as a picture every 1/60 s would, so the start is drawn
 * by a mapping that knows the track's first seconds, as `orvel render` draws it. An engine of
 * analyser decibels ignores it. */
int orvel_engine_prime(orvel_engine* engine, const float* samples, int64_t frames, int channels);
/* Forgets the sound and what the analysis learnt of it (a seek, a new track); the module's
 * animation and the trails go on. */
int orvel_engine_restart(orvel_engine* engine);

typedef enum orvel_layout {
    ORVEL_LAYOUT_BGRX = 0, /* bytes B, G, R, 255 */
    ORVEL_LAYOUT_RGBX = 1, /* bytes R, G, B, 255 */
    /* Alpha from the light, as orvel's transparent outputs: A = max(R, G, B) of the opaque
     * picture, colour un-premultiplied (over black it gives the opaque picture back). */
    ORVEL_LAYOUT_BGRA = 2,
    ORVEL_LAYOUT_RGBA = 3
} orvel_layout;

/* Takes the module to `time_ns` and writes the picture: height rows of width pixels, `stride`
 * bytes apart (at least 4 x width). */
int orvel_engine_draw(orvel_engine* engine, int64_t time_ns, uint8_t* pixels, ptrdiff_t stride,
                      orvel_layout layout);
/* Takes the module to `time_ns` and gives its surface unscaled (for a host that scales on the
 * GPU): words 0xAARRGGBB, pitch = width, valid until the next call; NULL on failure. */
const uint32_t* orvel_engine_step(orvel_engine* engine, int64_t time_ns, int* width, int* height);
/* The 24 petals' levels (0 .. 13 show) and the quiet flag of the last picture that took a step;
 * `levels` holds 24 bytes. */
int orvel_engine_levels(const orvel_engine* engine, uint8_t* levels, int* quiet);

#ifdef __cplusplus
}
#endif

#endif
