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
    ORVEL_OPTION_CHOICE = 1,
    /* Text in the option's own form (the palette: "module", "#ff0000", "#0000ff,#ffff00",
     * "fire"). Its choices, when it has any, are the named values it takes, for a list the user
     * may also type into; default_value, min, max and step are 0, and orvel_engine_set_number
     * refuses it. */
    ORVEL_OPTION_TEXT = 2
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
    /* The default as text, for every kind: "0.6", "adaptive", "auto", "module". */
    const char* default_text;
    /* A number's slider: it ends at slider_max, at most max, and a value above it is still
     * taken as typed (fall's slider ends at 200 levels/s, where faster falls all look alike);
     * with slider_log nonzero equal ratios lie an equal distance apart (the frequencies).
     * slider_max is 0 for a choice or text. */
    double slider_max;
    int slider_log;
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
/* The option's present value as text, as it would be typed ("0.6", "adaptive", "auto",
 * "#0000ff,#ffff00"), written to `text` (always terminated; -1 when it does not fit). */
int orvel_engine_get_option(const orvel_engine* engine, const char* name, char* text,
                            size_t text_size);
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

/* ---- Saved looks: a look's options under a name, the same in every front end ----
 *
 * A look is a small text file, one option and its value a line ("fade 0.3", "--fall 80",
 * "palette=#ff0000"; quotes as a shell's are taken off; '#' starts a comment, and the first one
 * says what the look is for). The shipped looks (punchy, soft, night) are built into the engine;
 * the user's own are the files in $XDG_CONFIG_HOME/orvel/looks, else ~/.config/orvel/looks
 * (there is no such folder in the WebAssembly build), and one of a shipped look's name takes its
 * place. A name with a '/' is a file's path. Files in the folder that are not looks (a picture
 * kept beside them, anything but a small text file of settings) are not listed.
 *
 * Besides the look options a look may hold settings that only orvel itself knows: where the
 * flower sits over what (background, position) and how a title is drawn (font, title-size,
 * title-color, title-position). They are handed back as extras, never applied. Every failure
 * names the file (or the built-in look) and, for a line, its number: "~/.config/orvel/looks/mine
 * line 3: fade 7: must be 0 to 1". */

typedef struct orvel_look_list orvel_look_list;
typedef struct orvel_look orvel_look;

/* The looks there are, each name once, by name: the built-in ones and the files of `folder`
 * (NULL: the user's folder; "": the built-in looks alone). A folder that is not there lists the
 * built-in looks. NULL only when out of memory. */
orvel_look_list* orvel_look_list_make(const char* folder);
void orvel_look_list_free(orvel_look_list* list); /* NULL is fine */
int orvel_look_list_count(const orvel_look_list* list);
/* The look's name, and its first comment ("" for none); NULL out of range. */
const char* orvel_look_list_name(const orvel_look_list* list, int index);
const char* orvel_look_list_about(const orvel_look_list* list, int index);

/* The look `name`, found as orvel_look_list_make(folder) lists it (or a file's path), with every
 * value checked; NULL with the reason written to `error` (when given, always terminated). */
orvel_look* orvel_look_load(const char* name, const char* folder, char* error,
                            size_t error_size);
void orvel_look_free(orvel_look* look); /* NULL is fine */
const char* orvel_look_name(const orvel_look* look);
const char* orvel_look_about(const orvel_look* look); /* the first comment, or "" */
const char* orvel_look_path(const orvel_look* look);  /* the file, or "" for a built-in look */
/* A look option's value under the look, the option's default where the look does not set it:
 * as text (as orvel_engine_get_option gives it; NULL for an unknown option), and as a number (a
 * choice by its index; NaN for a text option or an unknown one). */
const char* orvel_look_text(const orvel_look* look, const char* option);
double orvel_look_number(const orvel_look* look, const char* option);
int orvel_look_sets(const orvel_look* look, const char* option); /* nonzero: the file sets it */
/* The settings that are not look options (background, position, the title's), in the file's
 * order, unapplied: name without dashes, value as written (a picture named beside the look file
 * has the file's folder put in), and the line. NULL (or 0) out of range. */
int orvel_look_extra_count(const orvel_look* look);
const char* orvel_look_extra_name(const orvel_look* look, int index);
const char* orvel_look_extra_value(const orvel_look* look, int index);
int orvel_look_extra_line(const orvel_look* look, int index);

/* Gives the engine the look's every option (the default where the look does not set one), as
 * one change at the next picture. */
int orvel_engine_apply_look(orvel_engine* engine, const orvel_look* look);
/* orvel_look_load(name, NULL) and orvel_engine_apply_look in one; the extras are left. */
int orvel_engine_set_look(orvel_engine* engine, const char* name);

#ifdef __cplusplus
}
#endif

#endif
