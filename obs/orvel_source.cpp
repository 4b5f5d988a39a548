#include "obs/orvel_source.h"

#include <graphics/graphics.h>
#include <media-io/audio-io.h>
#include <util/platform.h>
#include <util/profiler.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/engine_owner.h"
#include "engine/orvel_engine.h"
#include "obs/look_properties.h"
#include "obs/sound_intake.h"

namespace orvel::obs {

namespace {

constexpr const char* kSoundSource = "sound_source";
constexpr const char* kWidth = "width";
constexpr const char* kHeight = "height";
constexpr const char* kTransparent = "transparent";
constexpr const char* kModule = "module";
constexpr const char* kNote = "note";
constexpr int kSmallestSide = ORVEL_SIDE_MIN, kLargestSide = ORVEL_SIDE_MAX;
// Surfaces uploaded in turn: the texture written at a frame is not the one the frames before drew
// from, which the renderer may still be reading (Mesa's software renderer waits for those draws
// to end before it lets a texture they read change).
constexpr int kTextures = 3;
// Names in OBS's profiler (its log at exit, and Help > Log Files): what a picture costs.
const char* const kProfilePicture = "orvel: picture";
const char* const kProfileUpload = "orvel: upload";
// How often a chosen sound source that is not there (not loaded yet, removed) is looked for.
constexpr uint64_t kLookupInterval = 1'000'000'000;

using Engine = orvel::EnginePtr;

// The canvas's size (OBS's base resolution): a new source's size, which it follows until the user
// sets one. 1920x1080 when OBS has no video.
struct Size {
    int width = 1920, height = 1080;
    bool operator==(const Size&) const = default;
};
Size Canvas() {
    Size size;
    obs_video_info video{};
    if (obs_get_video_info(&video) && video.base_width && video.base_height) {
        size.width = std::clamp(static_cast<int>(video.base_width), kSmallestSide, kLargestSide);
        size.height = std::clamp(static_cast<int>(video.base_height), kSmallestSide, kLargestSide);
    }
    return size;
}

// The module file to draw with when the settings name none: $ORVEL_MODULE (the engine reads it),
// else orvel.so beside the plug-in (a user's plug-in folder), else in the folder orvel-obs beside
// it (the system's plug-in folder, where every .so is taken for a plug-in). Empty: the engine's
// default, which also names the file it missed.
std::string DefaultModule() {
    if (std::getenv("ORVEL_MODULE")) return {};
    const char* self = obs_get_module_binary_path(obs_current_module());
    if (!self) return {};
    const std::filesystem::path folder = std::filesystem::path(self).parent_path();
    std::error_code error;
    for (const std::filesystem::path& candidate :
         {folder / "orvel.so", folder / "orvel-obs" / "orvel.so"})
        if (std::filesystem::exists(candidate, error)) return candidate.string();
    return {};
}

// The effect that scales the flower's surface up and gives it its alpha (data/orvel.effect), or
// null with the reason in `error`. Made in the graphics context.
gs_effect_t* LoadEffect(std::string& error) {
    char* file = obs_module_file("orvel.effect");
    char* message = nullptr;
    gs_effect_t* effect = file ? gs_effect_create_from_file(file, &message) : nullptr;
    if (!effect)
        error = std::string("cannot use the effect file ") + (file ? file : "orvel.effect") +
                (message ? std::string(": ") + message : std::string(" (not found)"));
    bfree(message);
    bfree(file);
    return effect;
}

class OrvelSource {
  public:
    OrvelSource(obs_data_t* settings, obs_source_t* self)
        : self_(self),
          channels_(static_cast<int>(audio_output_get_channels(obs_get_audio()))),
          sampleRate_(static_cast<double>(audio_output_get_sample_rate(obs_get_audio()))),
          intake_(channels_, sampleRate_) {
        Update(settings);
    }

    ~OrvelSource() {
        Detach();
        obs_enter_graphics();
        for (gs_texture_t* texture : textures_) gs_texture_destroy(texture);
        gs_effect_destroy(effect_);
        obs_leave_graphics();
    }

    void Update(obs_data_t* settings);
    void Tick();
    void Render();
    obs_source_t* Self() const { return self_; }
    uint32_t Width() const { return static_cast<uint32_t>(width_); }
    uint32_t Height() const { return static_cast<uint32_t>(height_); }
    std::string Note() {
        std::lock_guard lock(noteMutex_);
        return note_;
    }

  private:
    static void Captured(void* param, obs_source_t* source, const struct audio_data* audio,
                         bool muted);
    // The engine for the settings' module and size, made or resized; "" or what failed.
    std::string PrepareEngine(obs_data_t* settings);
    void ChooseSound(const std::string& name);
    void Attach();
    void Detach();
    void Fail(const std::string& why);
    // The note of the properties and the log: `lines` under `title` (a locale key); none: no note.
    void SetNote(const std::vector<std::string>& lines, const char* title = "Error.Title");
    void FollowCanvas();

    obs_source_t* const self_;
    const int channels_;
    const double sampleRate_;
    SoundIntake intake_;

    // Used on the graphics thread (OBS defers a video source's updates to it) and in create and
    // destroy, which no tick overlaps.
    Engine engine_;
    std::string module_;  // the file the engine loaded
    int width_ = Size().width, height_ = Size().height;
    // Whether the size is the canvas's (the user set none), and the canvas it was taken from.
    bool followsCanvas_ = false;
    Size canvas_;
    bool transparent_ = true;
    // The module's surface of the last step, smaller than the picture: the GPU scales it up.
    std::vector<uint32_t> surface_;
    int surfaceWidth_ = 0, surfaceHeight_ = 0;
    bool fresh_ = false;  // surface_ holds a step the texture has not had
    gs_texture_t* textures_[kTextures] = {};
    int drawn_ = 0;  // the texture that holds surface_
    gs_effect_t* effect_ = nullptr;
    bool effectTried_ = false;
    bool failed_ = false;

    std::string soundName_;
    obs_weak_source_t* sound_ = nullptr;  // the source whose sound is captured
    uint64_t nextLookup_ = 0;

    std::mutex noteMutex_;  // the properties are made on the UI thread
    std::string note_;      // the title and its lines, or ""
};

void OrvelSource::SetNote(const std::vector<std::string>& lines, const char* title) {
    std::string note;
    for (const std::string& line : lines) note += (note.empty() ? "" : "\n") + line;
    if (!note.empty()) note = std::string(obs_module_text(title)) + ": " + note;
    bool changed = false;
    {
        std::lock_guard lock(noteMutex_);
        changed = note != note_;
        note_ = note;
    }
    if (!changed) return;
    for (const std::string& line : lines)
        blog(LOG_WARNING, "[orvel] '%s': %s", obs_source_get_name(self_), line.c_str());
    // An open properties dialog shows the note (or drops it) at once.
    obs_source_update_properties(self_);
}

// A failure while drawing is said once, in the log and the properties, until the settings change.
void OrvelSource::Fail(const std::string& why) {
    if (!failed_) SetNote({why});
    failed_ = true;
}

std::string OrvelSource::PrepareEngine(obs_data_t* settings) {
    const int width = static_cast<int>(obs_data_get_int(settings, kWidth));
    const int height = static_cast<int>(obs_data_get_int(settings, kHeight));
    const char* chosen = obs_data_get_string(settings, kModule);
    const std::string module = *chosen ? std::string(chosen) : DefaultModule();
    if (width < kSmallestSide || width > kLargestSide || height < kSmallestSide ||
        height > kLargestSide)
        return "the size " + std::to_string(width) + "x" + std::to_string(height) +
               " is not possible: each side must be " + std::to_string(kSmallestSide) + " to " +
               std::to_string(kLargestSide);
    if (engine_ && module == module_) {
        if ((width != width_ || height != height_) &&
            orvel_engine_resize(engine_.get(), width, height) != 0)
            return orvel_engine_error(engine_.get());
    } else {
        // Each source its own copy of the module, so that several animate independently.
        std::string message;
        engine_ = orvel::MakePluginEngine(module, sampleRate_, width, height, message);
        if (!engine_) return message;
        module_ = module;
        intake_.NewEngine();
        blog(LOG_INFO, "[orvel] '%s' draws with %s (%s)", obs_source_get_name(self_),
             orvel_engine_module_name(engine_.get()),
             module.empty() ? "the default module" : module.c_str());
    }
    width_ = width;
    height_ = height;
    return "";
}

void OrvelSource::Update(obs_data_t* settings) {
    transparent_ = obs_data_get_bool(settings, kTransparent);
    failed_ = false;
    fresh_ = false;
    // A size the user set stays; without one the source is the canvas's size, whatever it
    // becomes.
    followsCanvas_ =
        !obs_data_has_user_value(settings, kWidth) && !obs_data_has_user_value(settings, kHeight);
    if (followsCanvas_) {
        canvas_ = Canvas();
        obs_data_set_default_int(settings, kWidth, canvas_.width);
        obs_data_set_default_int(settings, kHeight, canvas_.height);
    }
    // "Defaults" in the properties clears every setting, the sound source too, which is no look:
    // the chosen one stays, the default of this source's settings (so that the dialog shows it at
    // once) and set again (so that it is saved).
    if (!obs_data_has_user_value(settings, kSoundSource) && !soundName_.empty())
        obs_data_set_string(settings, kSoundSource, soundName_.c_str());
    // (A copy: the text read lives in the item, which setting its default moves.)
    const std::string sound = obs_data_get_string(settings, kSoundSource);
    obs_data_set_default_string(settings, kSoundSource, sound.c_str());

    const std::string error = PrepareEngine(settings);
    if (!error.empty()) {
        // Nothing is drawn; the size stays for the scene's layout.
        engine_.reset();
        width_ = static_cast<int>(obs_data_get_int(settings, kWidth));
        height_ = static_cast<int>(obs_data_get_int(settings, kHeight));
        SetNote({error});
    } else {
        // A look named alone (a scene collection) gives the values the user has not set.
        const std::string lookError = TakeChosenLook(settings);
        // Look values the engine refuses (from a hand-edited scene collection) are said, each of
        // them; the others are taken, and the flower is drawn.
        std::vector<std::string> refused = ApplyLook(engine_.get(), settings);
        if (!lookError.empty()) refused.insert(refused.begin(), lookError);
        SetNote(refused, "Error.Look");
    }
    ChooseSound(sound);
}

// A canvas of another size (the user's video settings) makes a source without a size of its own
// that size, on the graphics thread where the source's updates run.
void OrvelSource::FollowCanvas() {
    if (!followsCanvas_ || Canvas() == canvas_) return;
    obs_data_t* settings = obs_source_get_settings(self_);
    Update(settings);
    obs_data_release(settings);
}

void OrvelSource::ChooseSound(const std::string& name) {
    if (name == soundName_) return;
    Detach();
    soundName_ = name;
    nextLookup_ = 0;
    // Another sound: what the analysis learnt of the last one does not apply.
    intake_.Clear();
    if (engine_) orvel_engine_restart(engine_.get());
    Attach();
}

void OrvelSource::Attach() {
    if (sound_ || soundName_.empty()) return;
    const uint64_t now = os_gettime_ns();
    if (now < nextLookup_) return;
    nextLookup_ = now + kLookupInterval;
    obs_source_t* source = obs_get_source_by_name(soundName_.c_str());
    if (!source) return;
    if (!obs_source_removed(source) && source != self_) {
        sound_ = obs_source_get_weak_source(source);
        obs_source_add_audio_capture_callback(source, Captured, this);
    }
    obs_source_release(source);
}

void OrvelSource::Detach() {
    if (!sound_) return;
    if (obs_source_t* source = obs_weak_source_get_source(sound_)) {
        obs_source_remove_audio_capture_callback(source, Captured, this);
        obs_source_release(source);
    }
    obs_weak_source_release(sound_);
    sound_ = nullptr;
}

void OrvelSource::Captured(void* param, obs_source_t* source, const struct audio_data* audio,
                           bool muted) {
    auto* self = static_cast<OrvelSource*>(param);
    // What the audience does not hear draws nothing: a muted source is silence.
    if (muted || !audio) return;
    const float* planes[MAX_AV_PLANES] = {};
    const int channels = std::min(self->channels_, MAX_AV_PLANES);
    for (int c = 0; c < channels; ++c) planes[c] = reinterpret_cast<const float*>(audio->data[c]);
    self->intake_.Push(planes, channels, audio->frames, audio->timestamp, os_gettime_ns(),
                       obs_source_get_sync_offset(source));
}

void OrvelSource::Tick() {
    // The chosen source went away (removed, or never there yet): look for it by name again, so
    // that one added, renamed back or restored by an undo is followed.
    if (sound_) {
        obs_source_t* source = obs_weak_source_get_source(sound_);
        const bool gone = !source || obs_source_removed(source);
        obs_source_release(source);
        if (gone) Detach();
    }
    Attach();
    FollowCanvas();
    if (!engine_) return;
    if (intake_.Feed(engine_.get()) != 0) Fail(orvel_engine_error(engine_.get()));
    if (!obs_source_showing(self_)) return;
    // The step of this frame's moment, whether sound came or not: without sound the flower fades
    // to the quiet picture rather than stopping where it was.
    const auto now = static_cast<int64_t>(obs_get_video_frame_time());
    profile_start(kProfilePicture);
    int width = 0, height = 0;
    const uint32_t* surface = orvel_engine_step(engine_.get(), now, &width, &height);
    if (surface) {
        surface_.assign(surface, surface + static_cast<ptrdiff_t>(width) * height);
        surfaceWidth_ = width;
        surfaceHeight_ = height;
        fresh_ = true;
    }
    profile_end(kProfilePicture);
    if (!surface) Fail(orvel_engine_error(engine_.get()));
}

void OrvelSource::Render() {
    if (!engine_ || surface_.empty()) return;
    const auto width = static_cast<uint32_t>(surfaceWidth_);
    const auto height = static_cast<uint32_t>(surfaceHeight_);
    // A new surface goes into the next texture in turn; the one drawn last holds it otherwise.
    int index = fresh_ ? (drawn_ + 1) % kTextures : drawn_;
    gs_texture_t*& texture = textures_[index];
    if (texture &&
        (gs_texture_get_width(texture) != width || gs_texture_get_height(texture) != height)) {
        gs_texture_destroy(texture);
        texture = nullptr;
    }
    if (!texture) {
        texture = gs_texture_create(width, height, GS_BGRA, 1, nullptr, GS_DYNAMIC);
        if (!texture)
            return Fail("the graphics card cannot hold a surface of " + std::to_string(width) +
                        "x" + std::to_string(height));
        fresh_ = true;
    }
    if (fresh_) {
        profile_start(kProfileUpload);
        gs_texture_set_image(texture, reinterpret_cast<const uint8_t*>(surface_.data()), width * 4,
                             false);
        profile_end(kProfileUpload);
        fresh_ = false;
        drawn_ = index;
    }
    if (!effectTried_) {
        effectTried_ = true;
        std::string error;
        effect_ = LoadEffect(error);
        if (!effect_) Fail(error);
    }
    if (!effect_) return;
    // The surface's bytes are the colours on a screen: drawn and blended as they are (OBS does
    // this for every source that is not sRGB-aware), premultiplied by the effect.
    const bool previous = gs_framebuffer_srgb_enabled();
    gs_enable_framebuffer_srgb(false);
    gs_blend_state_push();
    gs_blend_function(GS_BLEND_ONE, GS_BLEND_INVSRCALPHA);
    gs_effect_set_texture(gs_effect_get_param_by_name(effect_, "image"), texture);
    while (gs_effect_loop(effect_, transparent_ ? "Light" : "Opaque"))
        gs_draw_sprite(texture, 0, Width(), Height());
    gs_blend_state_pop();
    gs_enable_framebuffer_srgb(previous);
}

struct SoundChoices {
    obs_property_t* list;
    obs_source_t* self;
};

bool ListHas(obs_property_t* list, const std::string& value) {
    for (size_t i = 0; i < obs_property_list_item_count(list); ++i)
        if (value == obs_property_list_item_string(list, i)) return true;
    return false;
}

bool AddSoundChoice(void* param, obs_source_t* source) {
    auto* choices = static_cast<SoundChoices*>(param);
    if (source == choices->self || !(obs_source_get_output_flags(source) & OBS_SOURCE_AUDIO))
        return true;
    const char* name = obs_source_get_name(source);
    obs_property_list_add_string(choices->list, name, name);
    return true;
}

obs_properties_t* Properties(void* data) {
    auto* source = static_cast<OrvelSource*>(data);
    obs_properties_t* props = obs_properties_create();
    const std::string note = source ? source->Note() : std::string();
    if (!note.empty()) {
        obs_property_t* p = obs_properties_add_text(props, kNote, note.c_str(), OBS_TEXT_INFO);
        obs_property_text_set_info_type(p, OBS_TEXT_INFO_ERROR);
    }

    obs_property_t* list =
        obs_properties_add_list(props, kSoundSource, obs_module_text("SoundSource"),
                                OBS_COMBO_TYPE_LIST, OBS_COMBO_FORMAT_STRING);
    obs_property_set_long_description(list, obs_module_text("SoundSource.Help"));
    obs_property_list_add_string(list, obs_module_text("SoundSource.None"), "");
    SoundChoices choices{list, source ? source->Self() : nullptr};
    obs_enum_sources(AddSoundChoice, &choices);
    // A chosen source that is not there now (removed, or renamed) stays in the list, marked, so
    // that the choice is not lost by opening the dialog.
    if (source) {
        obs_data_t* settings = obs_source_get_settings(source->Self());
        const std::string chosen = obs_data_get_string(settings, kSoundSource);
        obs_data_release(settings);
        if (!chosen.empty() && !ListHas(list, chosen)) {
            std::string text = obs_module_text("SoundSource.Missing");
            const size_t at = text.find("%1");
            text = at == std::string::npos ? chosen : text.replace(at, 2, chosen);
            obs_property_list_item_disable(
                list, obs_property_list_add_string(list, text.c_str(), chosen.c_str()), true);
        }
    }

    {
        obs_data_t* settings = source ? obs_source_get_settings(source->Self()) : nullptr;
        AddLookProperties(props, settings);
        obs_data_release(settings);
    }
    obs_properties_add_int(props, kWidth, obs_module_text("Width"), kSmallestSide, kLargestSide, 2);
    obs_properties_add_int(props, kHeight, obs_module_text("Height"), kSmallestSide, kLargestSide,
                           2);
    obs_property_t* transparent =
        obs_properties_add_bool(props, kTransparent, obs_module_text("Transparent"));
    obs_property_set_long_description(transparent, obs_module_text("Transparent.Help"));
    obs_property_t* module =
        obs_properties_add_path(props, kModule, obs_module_text("Module"), OBS_PATH_FILE,
                                obs_module_text("Module.Filter"), nullptr);
    obs_property_set_long_description(module, obs_module_text("Module.Help"));
    return props;
}

void Defaults(obs_data_t* settings) {
    obs_data_set_default_string(settings, kSoundSource, "");
    obs_data_set_default_string(settings, "look", "");
    SetLookDefaults(settings);
    const Size canvas = Canvas();
    obs_data_set_default_int(settings, kWidth, canvas.width);
    obs_data_set_default_int(settings, kHeight, canvas.height);
    obs_data_set_default_bool(settings, kTransparent, true);
    obs_data_set_default_string(settings, kModule, "");
}

}  // namespace

void RegisterOrvelSource() {
    obs_source_info info = {};
    info.id = "orvel_source";
    info.type = OBS_SOURCE_TYPE_INPUT;
    info.output_flags = OBS_SOURCE_VIDEO | OBS_SOURCE_CUSTOM_DRAW;
    // The icon of the sound heard, which the source shows: it has no sound of its own, and the
    // media icon would say it plays a file.
    info.icon_type = OBS_ICON_TYPE_AUDIO_OUTPUT;
    info.get_name = [](void*) { return obs_module_text("Orvel"); };
    info.create = [](obs_data_t* settings, obs_source_t* self) -> void* {
        return new OrvelSource(settings, self);
    };
    info.destroy = [](void* data) { delete static_cast<OrvelSource*>(data); };
    info.update = [](void* data, obs_data_t* settings) {
        static_cast<OrvelSource*>(data)->Update(settings);
    };
    info.get_defaults = Defaults;
    info.get_properties = Properties;
    info.get_width = [](void* data) { return static_cast<OrvelSource*>(data)->Width(); };
    info.get_height = [](void* data) { return static_cast<OrvelSource*>(data)->Height(); };
    info.video_tick = [](void* data, float) { static_cast<OrvelSource*>(data)->Tick(); };
    info.video_render = [](void* data, gs_effect_t*) { static_cast<OrvelSource*>(data)->Render(); };
    obs_register_source(&info);
}

}  // namespace orvel::obs
