// The C interface over the engine (orvel_engine.h): the caller's nanoseconds become the engine's
// moments, its sound is placed on the engine's recent sound by its timestamps, and the surface is
// scaled into the caller's pixels.
#include "engine/orvel_engine.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "engine/engine.h"
#include "engine/picture_scaler.h"
#include "engine/saved_looks.h"

namespace {

using orvel::Moment;
using orvel::Status;

// Sound held beyond what the pictures still need, for pictures that come late (or not at all):
// at most this much of the newest.
constexpr double kHeldSeconds = 10;
// A ceiling in frames as well as seconds, so that memory stays bounded at high rates. It takes
// over above 104,857.6 frames a second, where ten seconds would be more than 2^20 frames.
constexpr int64_t kMostHeldFrames = int64_t{1} << 20;

const orvel::OptionNames kNames{""};

// The user's folder, or `folder` as a front end gives it (NULL: the user's).
std::string FolderOf(const char* folder) {
    // Only a null pointer selects the user's folder; an empty string is passed on as a folder
    // name.
    return folder ? std::string(folder) : orvel::UserLookFolder(std::getenv);
}

}  // namespace

// Owns the entries. The name and about pointers handed to C point into these strings, so they last
// until the list is freed.
struct orvel_look_list {
    std::vector<orvel::LookEntry> looks;
};

// A loaded look, with its option values already turned into text so that orvel_look_text can
// return pointers that live as long as the look does.
struct orvel_look {
    orvel::SavedLook saved;
    std::vector<std::string> texts;  // each look option's value as text, in the table's order
};

// What a C caller holds. Two timelines meet here: the caller's nanoseconds, and sound frames
// counted from soundOrigin. Place and At must agree on soundOrigin, or pictures would show the
// wrong stretch of sound.
struct orvel_engine {
    std::unique_ptr<orvel::Engine> engine;
    std::string error;
    orvel::PictureScaler scaler;
    bool soundStarted = false;  // sound has been fed since the start (or the last restart)
    int64_t soundOrigin = 0;    // the time of sound frame 0
    bool drawn = false;
    int64_t lastPicture = 0;  // the time of the last picture

    // Returns -1, the C interface's failure value, so that a caller can record the message and
    // return in one statement.
    int Fail(std::string message) {
        error = std::move(message);
        return -1;
    }
    int Fail(const Status& s) { return Fail(s.message()); }

    // Where sound stamped `time` goes: appended (after silence for a short gap), or, after a long
    // gap or from before what was fed, as the start of the sound afresh.
    void Place(int64_t time) {
        // Must run before the append, because it compares the stamp with where the held sound ends
        // at that moment.
        orvel::RecentSound& sound = engine->sound();
        const double rate = engine->sampleRate();
        if (!soundStarted) {
            soundStarted = true;
            // The first sound fixes the origin. Without a stamp it is taken to start at the last
            // picture's time, or at 0 when nothing has been drawn: after a picture at 3 s,
            // unstamped sound starts at 3 s.
            soundOrigin = time != ORVEL_TIME_NONE ? time : (drawn ? lastPicture : 0);
            sound.Restart(0);
            return;
        }
        // Later sound without a stamp simply continues from the last frame held.
        if (time == ORVEL_TIME_NONE) return;
        // The origin, the end frame and the rate together say when the held sound runs out: origin
        // 0 and end 48000 at 48000 frames a second is 1 s, and the new stamp is judged against
        // that.
        const orvel::SoundPlace place = orvel::PlaceSound(soundOrigin, sound.end(), rate, time);
        switch (place.kind) {
            case orvel::SoundPlace::FollowsOn:
                return;
            case orvel::SoundPlace::AfterGap:
                sound.AppendSilence(place.silence);
                return;
            case orvel::SoundPlace::LongGap:
            case orvel::SoundPlace::Before:
                // The origin has to move along with the restart, since At measures every picture's
                // sound position from it. soundStarted stays true, so the next feed is placed
                // relative to this new origin.
                engine->Restart();
                soundOrigin = time;
                return;
        }
    }

    // After sound is appended: no more than kHeldSeconds of it, however long nobody draws.
    void Bound() {
        orvel::RecentSound& sound = engine->sound();
        // At 48000 frames a second this keeps 480,000 frames. At 192,000 ten seconds would be
        // 1,920,000, so the ceiling of 1,048,576 applies, about 5.5 s.
        const auto keep =
            std::min(kMostHeldFrames, static_cast<int64_t>(kHeldSeconds * engine->sampleRate()));
        // The analysis window wins when it is longer than the amount to keep, so trimming never
        // cuts into the newest window. While little sound is held, the frame number passed here
        // can be negative.
        sound.Forget(sound.end() - std::max<int64_t>(keep, engine->windowSize()));
    }

    // Splits one time into two readings. The picture part, relative to soundOrigin, selects the
    // sound frame; the clock part keeps the caller's own time for counting module steps. With
    // soundOrigin at 2 s and 48000 frames a second, a picture at 2.5 s shows sound frame 24000
    // while its clock reads 2.5 s, so moving soundOrigin does not by itself shift the step count.
    orvel::Moment At(int64_t time) const {
        return Moment::Nanoseconds(time - soundOrigin).ClockedBy(Moment::Nanoseconds(time));
    }

    // The common path of orvel_engine_draw and orvel_engine_step. The surface returned still
    // belongs to the engine, and null means that the error text is already set.
    const orvel::Surface* Picture(int64_t time) {
        if (time == ORVEL_TIME_NONE) {
            Fail("time_ns: a picture needs a time");
            return nullptr;
        }
        const Moment moment = At(time);
        // The picture is made before old sound is dropped, as it needs its whole window. With a
        // window of 1024 frames ending at frame 24000, everything before 22976 then goes, so a
        // later call with an earlier time may find its sound gone.
        const orvel::Surface& trails = engine->Picture(moment);
        // What lies before this picture's window is not needed again.
        if (engine->windowSize() > 0)
            engine->sound().Forget(engine->WindowEnd(moment) - engine->windowSize());
        // Remembered for Place, which starts unstamped sound at this time.
        drawn = true;
        lastPicture = time;
        return &trails;
    }
};

namespace {

// Runs `body` for a live engine, turning a null engine and an exhausted memory into failures.
template <class F>
int Guarded(orvel_engine* e, F&& body) {
    // With no engine there is nowhere to store a message; orvel_engine_error answers a null engine
    // with a fixed text instead.
    if (!e) return -1;
    // Each guarded call starts with an empty error, so the text describes the latest call only,
    // and a pointer obtained earlier from orvel_engine_error must not be kept across calls.
    e->error.clear();
#if defined(__cpp_exceptions)
    try {
        // An exception must not cross into C callers. Only exhausted memory is turned into a
        // failure here; other exceptions are not caught.
        return body(*e);
    } catch (const std::bad_alloc&) {
        return e->Fail("out of memory");
    }
#else
    return body(*e);
#endif
}

// Copies as much as fits and always terminates it: "hello" into 4 bytes becomes "hel".
// orvel_engine_get_option uses it for values too.
void WriteError(char* error, size_t size, const std::string& message) {
    if (!error || size == 0) return;
    // One byte is reserved for the terminator. The test for size 0 above has to come first, or the
    // subtraction would wrap to a huge number.
    const size_t n = std::min(size - 1, message.size());
    std::memcpy(error, message.data(), n);
    error[n] = '\0';
}

// The layout as the caller passed it: C may pass any int, which C++ may not read as the enum.
int LayoutNumber(const orvel_layout& layout) {
    // Copying the bytes avoids reading an out-of-range value through the enum type; the assertion
    // stops the build where the enum is not the size of an int.
    int number = 0;
    static_assert(sizeof number == sizeof layout);
    std::memcpy(&number, &layout, sizeof number);
    return number;
}

// orvel_engine_draw has already refused numbers outside the range, so the default case stands for
// BGRX. A layout added to the enum needs a case here as well, or it would be drawn as BGRX.
orvel::Layout LayoutOf(int layout) {
    switch (layout) {
        case ORVEL_LAYOUT_RGBX:
            return orvel::Layout::Rgbx;
        case ORVEL_LAYOUT_BGRA:
            return orvel::Layout::Bgra;
        case ORVEL_LAYOUT_RGBA:
            return orvel::Layout::Rgba;
        default:
            return orvel::Layout::Bgrx;
    }
}

// Shared by both feeding functions: a non-null `planes` selects one array per channel, otherwise
// `samples` is read. All checks come before Place, which may restart the engine, so a refused call
// leaves the sound as it was.
int Feed(orvel_engine& e, const float* samples, const float* const* planes, int64_t frames,
         int channels, int64_t time) {
    if (e.engine->bins() > 0)
        return e.Fail(
            "this engine takes an analyser's decibels (analyser_fft_size), not sound; use "
            "orvel_engine_feed_analyser");
    if (frames < 0) return e.Fail("frames " + std::to_string(frames) + ": must not be negative");
    if (channels < 1 || channels > 64)
        return e.Fail("channels " + std::to_string(channels) + ": must be 1 to 64");
    // An empty feed succeeds without reaching Place: its stamp is ignored, it neither sets the
    // origin nor causes a restart, and its pointers are not examined.
    if (frames == 0) return 0;
    if (planes) {
        for (int c = 0; c < channels; ++c)
            if (!planes[c]) return e.Fail("planes: plane " + std::to_string(c) + " is null");
    } else if (!samples) {
        return e.Fail("samples: null");
    }
    // The order is fixed: Place settles where the sound goes, the append puts it there, and Bound
    // then trims from the new end.
    e.Place(time);
    if (planes)
        e.engine->sound().AppendPlanar(planes, frames, channels);
    else
        e.engine->sound().Append(samples, frames, channels);
    e.Bound();
    return 0;
}

}  // namespace

extern "C" {

int orvel_option_count(void) {
    return orvel::LookOptionCount();
}

const orvel_option* orvel_option_get(int index) {
    // The index is checked here because LookOption returns a reference and so has no way to say
    // that there is no such row.
    return index >= 0 && index < orvel::LookOptionCount() ? &orvel::LookOption(index) : nullptr;
}

const orvel_option* orvel_option_find(const char* name) {
    return name ? orvel::FindLookOption(name) : nullptr;
}

orvel_engine* orvel_engine_create(const orvel_engine_config* config, char* error,
                                  size_t error_size) {
    // Empties the caller's buffer first, so that text left from an earlier call is not taken for
    // this call's error.
    WriteError(error, error_size, "");
    auto fail = [&](const std::string& message) -> orvel_engine* {
        WriteError(error, error_size, message);
        return nullptr;
    };
    if (!config) return fail("no configuration");
    // Checked before the other fields are used, since they can be relied on to mean what this code
    // expects only when both sides agree on the version.
    if (config->version != ORVEL_ENGINE_VERSION)
        return fail("configuration version " + std::to_string(config->version) +
                    ": this engine is version " + std::to_string(ORVEL_ENGINE_VERSION));
#if defined(__cpp_exceptions)
    try {
#endif
        orvel::EngineSettings settings;
        settings.sampleRate = config->sample_rate;
        settings.width = config->width;
        settings.height = config->height;
        settings.analyserFftSize = config->analyser_fft_size;
        settings.window = orvel::WindowPlace::Newest;
        settings.clock = orvel::ClockStart::FirstPicture;
        const orvel::Module::Copy copy =
            config->private_copy ? orvel::Module::Copy::Private : orvel::Module::Copy::Shared;
#if defined(__EMSCRIPTEN__)
        if (config->module)
            return fail(std::string(config->module) +
                        ": this build has the module linked in; give no module file");
        (void)copy;
        // Linked engines all share one module's static storage, so a request for a private copy is
        // refused rather than quietly ignored.
        if (config->private_copy)
            return fail(
                "private_copy: this build has the module linked in, shared by every engine; "
                "load another instance of the build instead");
        orvel::Result<orvel::Module> module = orvel::Module::Linked();
#else
    // Loading also initialises the module, so a file that opens but lacks an operation fails here,
    // before an engine exists.
    orvel::Result<orvel::Module> module = orvel::Module::Load(
        config->module ? std::string(config->module) : orvel::DefaultModulePath(), copy);
#endif
        if (!module) return fail(module.message());
        // The engine receives shared ownership of the module, which keeps the library loaded for
        // as long as the engine may call it.
        orvel::Result<std::unique_ptr<orvel::Engine>> engine = orvel::Engine::Create(
            std::make_shared<const orvel::Module>(std::move(*module)), settings);
        if (!engine) return fail(engine.message());
        // The engine and its module are still held by owning objects here, so if this allocation
        // fails they are released before the failure is reported.
        auto* e = new orvel_engine;
        e->engine = std::move(*engine);
        return e;
#if defined(__cpp_exceptions)
    } catch (const std::bad_alloc&) {
        return fail("out of memory");
    }
#endif
}

void orvel_engine_destroy(orvel_engine* engine) {
    delete engine;
}

const char* orvel_engine_error(const orvel_engine* engine) {
    // Empty after a call that succeeded. The text belongs to the engine and changes with the next
    // call that clears or sets it, including the const ones such as orvel_engine_levels.
    return engine ? engine->error.c_str() : "no engine (null)";
}

const char* orvel_engine_module_name(const orvel_engine* engine) {
    return engine ? engine->engine->module().name() : nullptr;
}

int orvel_engine_set_option(orvel_engine* engine, const char* name, const char* value) {
    return Guarded(engine, [&](orvel_engine& e) {
        if (!name) return e.Fail("option name: null");
        if (!value) return e.Fail(std::string(name) + ": no value (null)");
        // Edits a copy and hands it over only once the value is accepted, so a refused value
        // leaves the engine's look unchanged.
        orvel::Look look = e.engine->look();
        if (Status s = orvel::SetLookText(look, name, value, kNames); !s) return e.Fail(s);
        e.engine->SetLook(look);
        return 0;
    });
}

int orvel_engine_set_number(orvel_engine* engine, const char* name, double value) {
    return Guarded(engine, [&](orvel_engine& e) {
        if (!name) return e.Fail("option name: null");
        orvel::Look look = e.engine->look();
        if (Status s = orvel::SetLookNumber(look, name, value, kNames); !s) return e.Fail(s);
        e.engine->SetLook(look);
        return 0;
    });
}

// Takes a const engine but still writes its error text, hence the cast.
int orvel_engine_get_option(const orvel_engine* engine, const char* name, char* text,
                            size_t text_size) {
    return Guarded(const_cast<orvel_engine*>(engine), [&](orvel_engine& e) {
        if (!name) return e.Fail("option name: null");
        if (!orvel::FindLookOption(name)) {
            // A scratch look, used only to obtain the refusal that orvel_engine_set_option would
            // give for the same unknown name, so both report it in the same words.
            orvel::Look look;
            return e.Fail(orvel::SetLookText(look, name, "", kNames).message());
        }
        if (!text || text_size == 0) return e.Fail("text: null or of size 0");
        const std::string value = orvel::LookText(e.engine->look(), name);
        WriteError(text, text_size, value);
        // The terminator needs room too, so a value exactly as long as the buffer does not fit:
        // "0.75" in 4 bytes leaves "0.7" in the buffer and fails, asking for 5.
        if (value.size() >= text_size)
            return e.Fail(std::string(name) + ": its value, " + value + ", needs " +
                          std::to_string(value.size() + 1) + " bytes");
        return 0;
    });
}

int orvel_engine_resize(orvel_engine* engine, int width, int height) {
    return Guarded(engine, [&](orvel_engine& e) {
        // Both limits are themselves allowed, and a refused size leaves the engine at its present
        // one.
        if (width < ORVEL_SIDE_MIN || height < ORVEL_SIDE_MIN || width > ORVEL_SIDE_MAX ||
            height > ORVEL_SIDE_MAX)
            return e.Fail("picture size " + std::to_string(width) + "x" + std::to_string(height) +
                          ": each side must be " + std::to_string(ORVEL_SIDE_MIN) + " to " +
                          std::to_string(ORVEL_SIDE_MAX) + " pixels");
        e.engine->Resize(width, height);
        return 0;
    });
}

int orvel_engine_feed(orvel_engine* engine, const float* samples, int64_t frames, int channels,
                      int64_t time_ns) {
    return Guarded(engine, [&](orvel_engine& e) {
        return Feed(e, samples, nullptr, frames, channels, time_ns);
    });
}

int orvel_engine_prime(orvel_engine* engine, const float* samples, int64_t frames,
                       int channels) {
    // Unlike a feed, this carries no stamp and skips Place, so soundStarted and soundOrigin stay
    // as they are and the first feed afterwards still chooses the origin.
    return Guarded(engine, [&](orvel_engine& e) {
        if (channels < 1 || channels > 64)
            return e.Fail("channels " + std::to_string(channels) + ": must be 1 to 64");
        if (frames < 0) return e.Fail("frames " + std::to_string(frames) + ": must not be negative");
        if (!samples && frames != 0) return e.Fail("samples: null");
        e.engine->Prime(samples, frames, channels);
        return 0;
    });
}

int orvel_engine_feed_planar(orvel_engine* engine, const float* const* planes, int64_t frames,
                             int channels, int64_t time_ns) {
    return Guarded(engine, [&](orvel_engine& e) {
        if (!planes && frames != 0) return e.Fail("planes: null");
        // Null planes get this far only with 0 frames. The substitute array keeps the call on
        // Feed's planar side, and its null entry is not read because Feed returns first.
        static const float* const kNone[1] = {nullptr};
        return Feed(e, nullptr, planes ? planes : kNone, frames, channels, time_ns);
    });
}

int orvel_engine_feed_analyser(orvel_engine* engine, int channel, const float* decibels,
                               int count) {
    return Guarded(engine, [&](orvel_engine& e) {
        const int bins = e.engine->bins();
        if (bins == 0)
            return e.Fail(
                "this engine takes sound, not an analyser's decibels (it was made without "
                "analyser_fft_size)");
        if (channel != 0 && channel != 1)
            return e.Fail("channel " + std::to_string(channel) + ": must be 0 or 1");
        if (!decibels) return e.Fail("decibels: null");
        // The count must match exactly, as the copy below always takes `bins` values: an fftSize
        // of 2048 needs 1024.
        if (count != bins)
            return e.Fail("count " + std::to_string(count) + ": the analyser gives " +
                          std::to_string(bins) + " values (fftSize / 2)");
        // The values are copied into the engine, so the caller may reuse its array at once.
        std::copy_n(decibels, bins, e.engine->decibels(channel));
        return 0;
    });
}

int orvel_engine_restart(orvel_engine* engine) {
    return Guarded(engine, [&](orvel_engine& e) {
        e.engine->Restart();
        // Makes the next feed choose a new origin. drawn and lastPicture are kept, so if that feed
        // has no stamp its sound starts at the last picture's time.
        e.soundStarted = false;
        return 0;
    });
}

// The buffer, stride and layout are checked before the picture is made, because making it changes
// the engine's state; a call refused for its arguments does not move the animation on.
int orvel_engine_draw(orvel_engine* engine, int64_t time_ns, uint8_t* pixels, ptrdiff_t stride,
                      orvel_layout layout) {
    return Guarded(engine, [&](orvel_engine& e) {
        const int width = e.engine->width(), height = e.engine->height();
        if (!pixels) return e.Fail("pixels: null");
        // In bytes: a picture 640 wide needs at least 2560. Larger strides leave room for padding,
        // and negative ones are refused.
        if (stride < ptrdiff_t{4} * width)
            return e.Fail("stride " + std::to_string(stride) + ": must be at least 4 x width (" +
                          std::to_string(4 * width) + ")");
        const int number = LayoutNumber(layout);
        if (number < ORVEL_LAYOUT_BGRX || number > ORVEL_LAYOUT_RGBA)
            return e.Fail("layout " + std::to_string(number) + ": not one of the four layouts");
        const orvel::Surface* trails = e.Picture(time_ns);
        if (!trails) return -1;
        // The surface has its own size, which may differ from the picture's, so it is scaled to
        // width x height while the channels are put in the requested order.
        e.scaler.Scale(trails->pixels(), trails->width(), trails->height(), pixels, stride, width,
                       height, LayoutOf(number));
        return 0;
    });
}

// Gives access to the engine's own surface without scaling or copying, so a later picture may
// change what the pointer shows. On failure the result is null and the width and height are not
// written.
const uint32_t* orvel_engine_step(orvel_engine* engine, int64_t time_ns, int* width, int* height) {
    const uint32_t* surface = nullptr;
    Guarded(engine, [&](orvel_engine& e) {
        const orvel::Surface* trails = e.Picture(time_ns);
        if (!trails) return -1;
        if (width) *width = trails->width();
        if (height) *height = trails->height();
        surface = trails->pixels();
        return 0;
    });
    return surface;
}

int orvel_engine_levels(const orvel_engine* engine, uint8_t* levels, int* quiet) {
    if (!engine) return -1;
    auto& e = const_cast<orvel_engine&>(*engine);
    e.error.clear();
    if (!levels) return e.Fail("levels: null");
    const orvel::Snapshot& s = e.engine->snapshot();
    // Petals are numbered from 1 and the caller's array from 0, so petal 1 lands in levels[0]; the
    // array must hold kPetals bytes.
    for (int petal = 1; petal <= orvel::kPetals; ++petal)
        levels[petal - 1] = static_cast<uint8_t>(orvel::PetalLevel(s, petal));
    if (quiet) *quiet = orvel::IsQuiet(s) ? 1 : 0;
    return 0;
}

orvel_look_list* orvel_look_list_make(const char* folder) {
#if defined(__cpp_exceptions)
    try {
#endif
        auto* list = new orvel_look_list;
        list->looks = orvel::ListLooks(FolderOf(folder)).looks;
        return list;
#if defined(__cpp_exceptions)
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
#endif
}

void orvel_look_list_free(orvel_look_list* list) {
    delete list;
}

int orvel_look_list_count(const orvel_look_list* list) {
    // A null list counts as empty, so a caller may loop over the result of a failed
    // orvel_look_list_make.
    return list ? static_cast<int>(list->looks.size()) : 0;
}

const char* orvel_look_list_name(const orvel_look_list* list, int index) {
    if (!list || index < 0 || index >= orvel_look_list_count(list)) return nullptr;
    return list->looks[static_cast<size_t>(index)].name.c_str();
}

const char* orvel_look_list_about(const orvel_look_list* list, int index) {
    if (!list || index < 0 || index >= orvel_look_list_count(list)) return nullptr;
    return list->looks[static_cast<size_t>(index)].about.c_str();
}

orvel_look* orvel_look_load(const char* name, const char* folder, char* error,
                            size_t error_size) {
    WriteError(error, error_size, "");
#if defined(__cpp_exceptions)
    try {
#endif
        if (!name) {
            WriteError(error, error_size, "look name: null");
            return nullptr;
        }
        orvel::Result<orvel::SavedLook> saved = orvel::LoadLook(name, FolderOf(folder), kNames);
        if (!saved) {
            WriteError(error, error_size, saved.message());
            return nullptr;
        }
        auto* look = new orvel_look;
        look->saved = std::move(*saved);
        // texts[i] must belong to option i of the table, because orvel_look_text finds its entry
        // by the option's position there.
        for (int i = 0; i < orvel::LookOptionCount(); ++i)
            look->texts.push_back(orvel::LookText(look->saved.look, orvel::LookOption(i).name));
        return look;
#if defined(__cpp_exceptions)
    } catch (const std::bad_alloc&) {
        WriteError(error, error_size, "out of memory");
        return nullptr;
    }
#endif
}

void orvel_look_free(orvel_look* look) {
    delete look;
}

const char* orvel_look_name(const orvel_look* look) {
    return look ? look->saved.name.c_str() : nullptr;
}

const char* orvel_look_about(const orvel_look* look) {
    return look ? look->saved.about.c_str() : nullptr;
}

const char* orvel_look_path(const orvel_look* look) {
    return look ? look->saved.path.c_str() : nullptr;
}

const char* orvel_look_text(const orvel_look* look, const char* option) {
    if (!look || !option) return nullptr;
    const int index = orvel::LookRows().IndexOf(option);
    return index < 0 ? nullptr : look->texts[static_cast<size_t>(index)].c_str();
}

double orvel_look_number(const orvel_look* look, const char* option) {
    // NAN marks a missing argument, since any ordinary number could be a real value; callers must
    // test it with isnan, as NAN equals nothing.
    if (!look || !option) return NAN;
    return orvel::LookNumber(look->saved.look, option);
}

int orvel_look_sets(const orvel_look* look, const char* option) {
    // A name outside the option table gives 0 whatever the saved look holds under it; such
    // settings are reached through the orvel_look_extra functions.
    return look && option && orvel::FindLookOption(option) && look->saved.Sets(option) ? 1 : 0;
}

namespace {

// Finds the index-th setting whose name is not a known option. The index counts down only at such
// settings: for a known A followed by unknown X and Y, index 1 passes A untouched, drops to 0 at X
// and returns Y. The result points into the look.
const orvel::LookSetting* Extra(const orvel_look* look, int index) {
    if (!look || index < 0) return nullptr;
    for (const orvel::LookSetting& setting : look->saved.settings)
        if (!orvel::FindLookOption(setting.name) && index-- == 0) return &setting;
    return nullptr;
}

}  // namespace

int orvel_look_extra_count(const orvel_look* look) {
    // Probes 0, 1, 2 and so on until Extra finds nothing, so the count always agrees with the
    // indexes the functions below accept; a null look gives 0.
    int count = 0;
    while (Extra(look, count)) ++count;
    return count;
}

const char* orvel_look_extra_name(const orvel_look* look, int index) {
    const orvel::LookSetting* setting = Extra(look, index);
    return setting ? setting->name.c_str() : nullptr;
}

const char* orvel_look_extra_value(const orvel_look* look, int index) {
    const orvel::LookSetting* setting = Extra(look, index);
    return setting ? setting->value.c_str() : nullptr;
}

int orvel_look_extra_line(const orvel_look* look, int index) {
    const orvel::LookSetting* setting = Extra(look, index);
    // 0 means that there is no such extra setting.
    return setting ? setting->line : 0;
}

int orvel_engine_apply_look(orvel_engine* engine, const orvel_look* look) {
    return Guarded(engine, [&](orvel_engine& e) {
        if (!look) return e.Fail("look: null");
        // Hands over the complete look, so options set one by one beforehand are replaced too.
        e.engine->SetLook(look->saved.look);
        return 0;
    });
}

int orvel_engine_set_look(orvel_engine* engine, const char* name) {
    return Guarded(engine, [&](orvel_engine& e) {
        if (!name) return e.Fail("look name: null");
        // Searches with the user's folder only; for another folder, use orvel_look_load and then
        // orvel_engine_apply_look. If loading fails, the engine keeps its present look.
        orvel::Result<orvel::SavedLook> saved =
            orvel::LoadLook(name, orvel::UserLookFolder(std::getenv), kNames);
        if (!saved) return e.Fail(saved.message());
        e.engine->SetLook(saved->look);
        return 0;
    });
}

}  // extern "C"
