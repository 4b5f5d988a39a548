// The VLC 3 visualisation "orvel" (liborvel_plugin.so): VLC's decoded sound in, the flower out as
// RV32 pictures through a video output VLC opens for it. An adapter over the engine: VLC's
// options, formats, threads and log here; the timing and drawing in vlc/visualiser.h.

// VLC's headers need vlc_common.h first.
#include <vlc_common.h>
// (the rest after it)
#include <vlc_aout.h>
#include <vlc_filter.h>
#include <vlc_plugin.h>
#include <vlc_vout.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>

#include "engine/orvel_engine.h"
#include "vlc/visualiser.h"

namespace {

using orvel::vlc::PictureOutput;
using orvel::vlc::Settings;
using orvel::vlc::Visualiser;

// AddLookOptions() and ReadSettings() both build an option's name as this prefix plus the table's
// name, so a look option is read back under the name it was declared with. The options declared by
// hand at the end of the file spell the prefix out.
constexpr char kPrefix[] = "orvel-";

// A number of the look that takes whole values only is a VLC integer option, else a float.
bool IsWhole(const orvel_option& o) {
    auto whole = [](double v) { return std::floor(v) == v; };
    // Step 1, range 0 to 10 and default 5 make an integer option; a step of 0.5, or a special
    // value of -0.5, makes it a float. Declaring and reading both ask this function, so the type
    // VLC stores is the type ReadSettings() fetches.
    return o.step >= 1 && whole(o.step) && whole(o.min) && whole(o.max) && whole(o.default_value) &&
           (!o.has_special || whole(o.special));
}

// The texts VLC keeps pointers to for as long as the plug-in is loaded.
std::deque<std::string>& Texts() {
    // A deque because adding at its end leaves the strings already there in place. A vector would
    // move them as it grew, and the pointers to short texts, which live inside the string objects,
    // would dangle.
    static std::deque<std::string> texts;
    return texts;
}
const char* Keep(std::string text) {
    return Texts().emplace_back(std::move(text)).c_str();
}

// For help texts only: %g keeps six significant digits and drops trailing zeros, so 30.0 reads
// "30". Values meant for the engine go through FloatText().
std::string Number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

// Text ending as a sentence does.
std::string Sentence(std::string text) {
    if (!text.empty() && text.back() != '.' && text.back() != '!' && text.back() != '?')
        text += '.';
    return text;
}

// The table's help, the choices' or the special value's, and the default: VLC's help and
// preferences show no default of their own.
std::string LongText(const orvel_option& o) {
    std::string text = Sentence(o.help);
    if (o.kind == ORVEL_OPTION_CHOICE && o.choice_help)
        for (int i = 0; i < o.choice_count; ++i)
            text.append(" ").append(o.choices[i]).append(": ").append(Sentence(o.choice_help[i]));
    if (o.has_special)
        text.append(" ").append(Number(o.special)).append(": ").append(o.special_name).append(".");
    text += " Default: ";
    // A choice's default is an index into its choices: a default_value of 2 names choices[2].
    text += o.kind == ORVEL_OPTION_CHOICE ? o.choices[static_cast<int>(o.default_value)]
            : o.kind == ORVEL_OPTION_TEXT ? o.default_text
                                          : Number(o.default_value);
    // A null or empty unit adds nothing; a default of 0.5 with the unit "s" ends the text as
    // "Default: 0.5 s."
    if (o.kind == ORVEL_OPTION_NUMBER && o.unit && *o.unit) text.append(" ").append(o.unit);
    return text + ".";
}

// The look options of the engine's table, as VLC options "orvel-NAME" with the table's ranges
// and defaults, in the way vlc_plugin.h's add_integer/add_float/add_string macros make them.
int AddLookOptions(vlc_set_cb vlc_set, void* opaque, module_config_t** config) {
    // For each option VLC_CONFIG_CREATE comes first, since it puts the new item in *config and the
    // calls after it fill that item in. A failed creation returns -1, which sends the module
    // descriptor to its error label.
    for (int i = 0; i < orvel_option_count(); ++i) {
        const orvel_option& o = *orvel_option_get(i);
        // The name and the long text are built here and so need Keep(). The label, the choices and
        // the default text are handed over straight from the engine's table, which has to keep
        // them alive as long.
        const char* name = Keep(kPrefix + std::string(o.name));
        const char* longText = Keep(LongText(o));
        if (o.kind == ORVEL_OPTION_CHOICE) {
            if (vlc_set(opaque, nullptr, VLC_CONFIG_CREATE, CONFIG_ITEM_STRING, config)) return -1;
            const auto index = static_cast<int>(o.default_value);
            vlc_set(opaque, *config, VLC_CONFIG_DESC, o.label, longText);
            vlc_set(opaque, *config, VLC_CONFIG_NAME, name);
            vlc_set(opaque, *config, VLC_CONFIG_VALUE, o.choices[index]);
            // The choices serve twice, as the values stored and as the texts shown. vlc_set takes
            // variable arguments, so the count must be passed as exactly a size_t.
            vlc_set(opaque, *config, VLC_CONFIG_LIST, static_cast<size_t>(o.choice_count),
                    o.choices, o.choices);
            continue;
        }
        if (o.kind == ORVEL_OPTION_TEXT) {  // any text the engine takes (the palette)
            if (vlc_set(opaque, nullptr, VLC_CONFIG_CREATE, CONFIG_ITEM_STRING, config)) return -1;
            vlc_set(opaque, *config, VLC_CONFIG_DESC, o.label, longText);
            vlc_set(opaque, *config, VLC_CONFIG_NAME, name);
            vlc_set(opaque, *config, VLC_CONFIG_VALUE, o.default_text);
            continue;
        }
        // A special value may lie outside the normal range, and VLC clamps a setting to the range
        // declared. With 0 to 10 and a special value of -1 the range becomes -1 to 10; without
        // this, -1 would turn into 0.
        const double low = o.has_special ? std::min(o.min, o.special) : o.min;
        const double high = o.has_special ? std::max(o.max, o.special) : o.max;
        if (IsWhole(o)) {
            if (vlc_set(opaque, nullptr, VLC_CONFIG_CREATE, CONFIG_ITEM_INTEGER, config)) return -1;
            vlc_set(opaque, *config, VLC_CONFIG_DESC, o.label, longText);
            vlc_set(opaque, *config, VLC_CONFIG_NAME, name);
            // The table holds doubles, but VLC reads an integer item's default and range from the
            // variable arguments as int64_t; without the casts it would read the wrong bits. The
            // float items below pass doubles as they are.
            vlc_set(opaque, *config, VLC_CONFIG_VALUE, static_cast<int64_t>(o.default_value));
            vlc_set(opaque, *config, VLC_CONFIG_RANGE, static_cast<int64_t>(low),
                    static_cast<int64_t>(high));
        } else {
            if (vlc_set(opaque, nullptr, VLC_CONFIG_CREATE, CONFIG_ITEM_FLOAT, config)) return -1;
            vlc_set(opaque, *config, VLC_CONFIG_DESC, o.label, longText);
            vlc_set(opaque, *config, VLC_CONFIG_NAME, name);
            vlc_set(opaque, *config, VLC_CONFIG_VALUE, o.default_value);
            vlc_set(opaque, *config, VLC_CONFIG_RANGE, low, high);
        }
    }
    return 0;
}

// VLC's video output as the place the pictures go.
class VoutOutput final : public PictureOutput {
  public:
    // The output is borrowed: Open() requests it, and Close(), or Open() itself on a late failure,
    // gives it back.
    explicit VoutOutput(vout_thread_t* vout) : vout_(vout) {}
    int64_t Now() override { return mdate(); }
    // RGB32 is a packed format, so plane 0 holds the whole picture; its pitch may be more than
    // width x 4 bytes. The picture_t travels through the caller as an opaque pointer and comes
    // back in Put(), which has to follow each successful Get().
    bool Get(uint8_t** pixels, ptrdiff_t* pitch, void** picture) override {
        picture_t* p = vout_GetPicture(vout_);
        if (!p) return false;
        *pixels = p->p[0].p_pixels;
        *pitch = p->p[0].i_pitch;
        *picture = p;
        return true;
    }
    // The date must be set before vout_PutPicture(), which hands the picture over to VLC; it may
    // not be touched afterwards.
    void Put(void* picture, int64_t dateUs) override {
        auto* p = static_cast<picture_t*>(picture);
        p->date = dateUs;
        p->b_progressive = true;
        vout_PutPicture(vout_, p);
    }

  private:
    vout_thread_t* vout_;
};

// What one open filter owns. The drawing thread holds a bare pointer to it, so it must stay alive
// until that thread is joined.
struct Instance {
    std::unique_ptr<Visualiser> visualiser;
    vout_thread_t* vout = nullptr;
    std::unique_ptr<VoutOutput> output;
    vlc_thread_t thread;
};

// VLC declares p_sys as a filter_sys_t pointer, but Open() stores an Instance there with the
// matching cast. Valid only from a successful Open() until Close().
Instance* Of(filter_t* filter) {
    return reinterpret_cast<Instance*>(filter->p_sys);
}

// std::to_chars writes the shortest text that reads back as the same float, with a point whatever
// the locale: 0.8f gives "0.8", not the 0.800000011920929 it would show as a double. It writes no
// terminating zero, hence the end pointer.
std::string FloatText(float value) {
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

Settings ReadSettings(filter_t* filter) {
    Settings s;
    s.width = static_cast<int>(var_InheritInteger(filter, "orvel-width"));
    s.height = static_cast<int>(var_InheritInteger(filter, "orvel-height"));
    s.fps = var_InheritFloat(filter, "orvel-fps");
    s.sampleRate = filter->fmt_in.audio.i_rate;
    s.channels = static_cast<int>(aout_FormatNbChannels(&filter->fmt_in.audio));
    // var_InheritString() returns a copy the caller must free, or null when the option is unset or
    // empty; s.module then stays empty.
    if (char* module = var_InheritString(filter, "orvel-module")) {
        s.module = module;
        free(module);
    }
    for (int i = 0; i < orvel_option_count(); ++i) {
        const orvel_option& o = *orvel_option_get(i);
        const std::string name = kPrefix + std::string(o.name);
        std::string value;
        if (o.kind != ORVEL_OPTION_NUMBER) {
            char* text = var_InheritString(filter, name.c_str());
            // An empty text option is left out, so the engine is not given a value for it.
            if (!text) continue;
            value = text;
            free(text);
        } else if (IsWhole(o)) {
            value = std::to_string(var_InheritInteger(filter, name.c_str()));
        } else {
            value = FloatText(var_InheritFloat(filter, name.c_str()));
        }
        s.look.emplace_back(o.name, value);
    }
    return s;
}

block_t* DoWork(filter_t* filter, block_t* block) {
    const unsigned channels = aout_FormatNbChannels(&filter->fmt_in.audio);
    // Takes the smaller of the count the block claims and what its bytes can hold: 4096 bytes of
    // stereo floats are 512 frames, even if the block says 1024. Open() refuses a format without
    // channels, so the divisor is not zero.
    const size_t frames =
        std::min<size_t>(block->i_nb_samples, block->i_buffer / (sizeof(float) * channels));
    Of(filter)->visualiser->Push(reinterpret_cast<const float*>(block->p_buffer),
                                 static_cast<int64_t>(frames), block->i_pts);
    // The sound goes on unchanged; Push() has made its own copy, so the block can be passed along
    // at once.
    return block;
}

void Flush(filter_t* filter) {
    Of(filter)->visualiser->Flush();
}

void* Thread(void* data) {
    auto* instance = static_cast<Instance*>(data);
    // Cancellation is held off while drawing, as it could end the thread inside a VLC call with
    // C++ objects and locks still in use. The thread ends by Stop() instead.
    const int cancel = vlc_savecancel();
    instance->visualiser->Run(*instance->output);
    vlc_restorecancel(cancel);
    return nullptr;
}

// Builds from the inside out: settings, engine, video output, thread, and only then the filter's
// own fields. A failure on the way leaves p_sys unset, and the unique_ptr frees what was made.
int Open(vlc_object_t* object) {
    auto* filter = reinterpret_cast<filter_t*>(object);
    if (aout_FormatNbChannels(&filter->fmt_in.audio) == 0 || filter->fmt_in.audio.i_rate == 0) {
        msg_Err(filter, "the sound has no channels or no rate");
        return VLC_EGENERIC;
    }
    const Settings settings = ReadSettings(filter);
    auto instance = std::make_unique<Instance>();
    std::string error;
    instance->visualiser = Visualiser::Create(
        settings, [filter](const std::string& why) { msg_Err(filter, "%s", why.c_str()); }, &error);
    if (!instance->visualiser) {
        msg_Err(filter, "%s", error.c_str());
        return VLC_EGENERIC;
    }

    video_format_t format;
    video_format_Init(&format, VLC_CODEC_RGB32);
    format.i_width = format.i_visible_width = static_cast<unsigned>(settings.width);
    format.i_height = format.i_visible_height = static_cast<unsigned>(settings.height);
    format.i_sar_num = format.i_sar_den = 1;
    // The rate goes to VLC as a fraction over 1000, so 29.97 becomes 29970/1000. Rounding matters:
    // as a float 29.97 is slightly less, and cutting it off would give 29969.
    format.i_frame_rate = static_cast<unsigned>(std::lround(settings.fps * 1000));
    format.i_frame_rate_base = 1000;
    // Words 0x00RRGGBB: bytes B, G, R, 0 in memory, the engine's BGRX.
    format.i_rmask = 0x00ff0000;
    format.i_gmask = 0x0000ff00;
    format.i_bmask = 0x000000ff;
    format.b_color_range_full = true;
    // A null output with a format asks for a new one; the same call with the output and no format
    // gives it back.
    instance->vout = aout_filter_RequestVout(filter, nullptr, &format);
    video_format_Clean(&format);
    if (!instance->vout) {
        msg_Err(filter, "no video output for pictures of %dx%d", settings.width, settings.height);
        return VLC_EGENERIC;
    }
    instance->output = std::make_unique<VoutOutput>(instance->vout);
    if (vlc_clone(&instance->thread, Thread, instance.get(), VLC_THREAD_PRIORITY_VIDEO)) {
        msg_Err(filter, "cannot start the drawing thread");
        // Instance does not return the output when destroyed, so it is done by hand here. There is
        // no thread to join, as none was started.
        aout_filter_RequestVout(filter, instance->vout, nullptr);
        return VLC_EGENERIC;
    }
    msg_Dbg(filter, "%dx%d at %g pictures a second, %u Hz sound of %d channels", settings.width,
            settings.height, settings.fps, filter->fmt_in.audio.i_rate, settings.channels);

    // Asks VLC for 32-bit float samples, which DoWork() relies on when it casts the buffer. The
    // output format equals the input because the sound only passes through.
    filter->fmt_in.audio.i_format = VLC_CODEC_FL32;
    filter->fmt_out.audio = filter->fmt_in.audio;
    filter->pf_audio_filter = DoWork;
    filter->pf_flush = Flush;
    filter->p_sys = reinterpret_cast<filter_sys_t*>(instance.release());
    return VLC_SUCCESS;
}

// The order matters: Stop() lets Run() return, the join waits for that, and only then are the
// counters read without a lock and the video output given back, which the thread was using until
// its end.
void Close(vlc_object_t* object) {
    auto* filter = reinterpret_cast<filter_t*>(object);
    std::unique_ptr<Instance> instance{Of(filter)};
    instance->visualiser->Stop();
    vlc_join(instance->thread, nullptr);
    msg_Dbg(filter, "%d pictures drawn, %d before their sound, %d too late to draw",
            instance->visualiser->pictures(), instance->visualiser->early(),
            instance->visualiser->skipped());
    aout_filter_RequestVout(filter, instance->vout, nullptr);
}

}  // namespace

#define WIDTH_TEXT "Width"
// The limits and defaults in these texts are written by hand: keep them in step with the
// declarations below and with the checks in Visualiser::Create().
#define WIDTH_LONGTEXT                                                                          \
    "Width of the pictures, in pixels; at most 33177600 pixels (7680 x 4320) in all. Default: " \
    "1280."
#define HEIGHT_TEXT "Height"
#define HEIGHT_LONGTEXT "Height of the pictures, in pixels. Default: 720."
#define FPS_TEXT "Frame rate"
#define FPS_LONGTEXT \
    "Pictures a second on the screen, 1 to 240 (29.97 and the like as they are). Default: 30."
#define MODULE_TEXT "Visualisation module"
#define MODULE_LONGTEXT                                                                       \
    "The module file that draws the flower; empty: $ORVEL_MODULE, else orvel.so beside this " \
    "plug-in."

// clang-format off
vlc_module_begin()
    set_shortname("Orvel")
    set_description("Orvel visualisation")
    set_help("A flower of glowing dots whose 24 petals follow the spectrum of the music.")
    set_category(CAT_AUDIO)
    set_subcategory(SUBCAT_AUDIO_VISUAL)
    set_capability("visualization", 0)
    add_integer_with_range("orvel-width", 1280, ORVEL_SIDE_MIN, ORVEL_SIDE_MAX, WIDTH_TEXT,
                           WIDTH_LONGTEXT, false)
    add_integer_with_range("orvel-height", 720, ORVEL_SIDE_MIN, ORVEL_SIDE_MAX, HEIGHT_TEXT,
                           HEIGHT_LONGTEXT, false)
    add_float_with_range("orvel-fps", 30, 1, 240, FPS_TEXT, FPS_LONGTEXT, false)
    add_loadfile("orvel-module", "", MODULE_TEXT, MODULE_LONGTEXT, true)
    set_section("Look", nullptr)
    if (AddLookOptions(vlc_set, opaque, &config)) goto error;
    // VLC calls Close() only after an Open() that succeeded, so Open() has to undo its own steps
    // when it fails.
    set_callbacks(Open, Close)
    add_shortcut("orvel")
vlc_module_end()
