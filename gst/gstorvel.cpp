#include "gst/gstorvel.h"

#include <dlfcn.h>
#include <gst/audio/audio.h>
#include <gst/video/video.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "analysis/analyser.h"
#include "engine/module.h"
#include "engine/module_clock.h"
#include "engine/surface_size.h"
#include "engine/trails.h"
#include "gst/audio_history.h"
#include "gst/fft_transform.h"

GST_DEBUG_CATEGORY_STATIC(gst_orvel_debug);
#define GST_CAT_DEFAULT gst_orvel_debug

namespace {

using orvel::Analyser;
using orvel::AudioHistory;
using orvel::FrameRate;
using orvel::MappingOptions;
using orvel::Module;
using orvel::Scale;
using orvel::Snapshot;
using orvel::Trails;

constexpr int kDefaultWidth = 1280, kDefaultHeight = 720, kDefaultFps = 30;
constexpr double kDefaultFade = 0.6;
constexpr double kMaxZoom = 64, kMaxGainDb = 60, kMaxFall = 1000;
// Audio that arrives later than its place in the stream by more than this is a gap, filled with
// silence; gaps longer than kLongestGap start a new run of pictures instead.
constexpr GstClockTime kGapTolerance = 20 * GST_MSECOND;
constexpr GstClockTime kLongestGap = 10 * GST_SECOND;
// After a long pause of the running time (a paused live stream) the module catches up at most
// this many steps (10 s: long enough for a trail at any fade to have gone dark).
constexpr int64_t kMostStepsPerPicture = 10 * orvel::kStepsPerSecond;

#if G_BYTE_ORDER == G_BIG_ENDIAN
#define ORVEL_NATIVE_FORMAT "xRGB"
#else
#define ORVEL_NATIVE_FORMAT "BGRx"
#endif

#define ORVEL_AUDIO_FORMAT GST_AUDIO_NE(F32)
GstStaticPadTemplate sink_template = GST_STATIC_PAD_TEMPLATE(
    "sink", GST_PAD_SINK, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("audio/x-raw, format = (string) " ORVEL_AUDIO_FORMAT ", "
                    "layout = (string) interleaved, rate = (int) [ 4000, 768000 ], "
                    "channels = (int) [ 1, 2 ]"));

GstStaticPadTemplate src_template = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("video/x-raw, format = (string) " ORVEL_NATIVE_FORMAT ", "
                    "width = (int) [ 2, 16384 ], height = (int) [ 2, 16384 ], "
                    "framerate = (fraction) [ 1/1000, 1000/1 ]"));

// What the properties choose. Copied under the object lock; the streaming thread applies a
// change at the next picture.
struct Look {
    double zoom = 0, fade = kDefaultFade;
    MappingOptions mapping;
    bool SameSurface(const Look& o) const { return zoom == o.zoom && fade == o.fade; }
    bool SameMapping(const Look& o) const {
        return mapping.scale == o.mapping.scale && mapping.gainDb == o.mapping.gainDb &&
               mapping.fallPerSecond == o.mapping.fallPerSecond;
    }
};

struct BufferPoolUnref {
    void operator()(GstBufferPool* pool) const {
        gst_buffer_pool_set_active(pool, FALSE);
        gst_object_unref(pool);
    }
};
struct ConverterFree {
    void operator()(GstVideoConverter* c) const { gst_video_converter_free(c); }
};

// Everything the streaming thread owns between READY and NULL.
struct Stream {
    std::unique_ptr<Module> module;
    Look look;

    // The audio.
    GstAudioInfo audio;
    bool haveAudio = false;
    GstSegment segment;
    AudioHistory history;     // frame 0 is the first audio of the run
    bool started = false;     // a run of pictures has begun
    GstClockTime origin = 0;  // the timestamp of the run's first audio frame
    std::unique_ptr<Analyser> analyser;
    std::vector<float> window;
    Snapshot snapshot{};

    // The pictures. Picture `frame` of the run is stamped FramePts(frame) and analysed around
    // audio frame Centre(frame); a new frame rate starts a new numbering where the old one was.
    GstVideoInfo video;
    bool haveVideo = false;
    FrameRate rate{kDefaultFps, 1};
    int64_t frame = 0;
    GstClockTime numberingPts = 0;  // picture 0 of the numbering
    int64_t numberingSample = 0;    // its centre
    bool discont = true;
    std::unique_ptr<GstBufferPool, BufferPoolUnref> pool;
    std::unique_ptr<Trails> trails;
    GstVideoInfo surface;
    std::unique_ptr<GstVideoConverter, ConverterFree> scaler;

    // The module's clock: steps due = stepBase + StepsThroughNanoseconds(running time since
    // clockOrigin). A flush restarts it where the module is, so a seek never makes the flower
    // wait for the clock or race to catch up.
    bool clockStarted = false;
    GstClockTime clockOrigin = 0;
    int64_t stepBase = 0;
    int64_t trailBase = 0;      // steps taken before the present trails were made
    int64_t lastAnalysed = -1;  // picture number, -1 after a flush or a new numbering
    GstClockTime lastAnalysedRunningTime = GST_CLOCK_TIME_NONE;

    Stream() {
        gst_audio_info_init(&audio);
        gst_video_info_init(&video);
        gst_video_info_init(&surface);
        gst_segment_init(&segment, GST_FORMAT_TIME);
    }
    int64_t StepsTaken() const { return trailBase + (trails ? trails->steps() : 0); }
    GstClockTime FramePts(int64_t n) const {
        return numberingPts + gst_util_uint64_scale(static_cast<guint64>(n),
                                                    static_cast<guint64>(rate.den) * GST_SECOND,
                                                    static_cast<guint64>(rate.num));
    }
    int64_t Centre(int64_t n) const {
        return numberingSample + static_cast<int64_t>(gst_util_uint64_scale_round(
                                     static_cast<guint64>(n),
                                     static_cast<guint64>(GST_AUDIO_INFO_RATE(&audio)) *
                                         static_cast<guint64>(rate.den),
                                     static_cast<guint64>(rate.num)));
    }
    // A new numbering starting at picture `frame` of the present one.
    void Renumber() {
        numberingSample = Centre(frame);
        numberingPts = FramePts(frame);
        frame = 0;
        lastAnalysed = -1;
    }
    // Forgets the run: the next audio starts a new one.
    void EndRun() {
        started = false;
        history.Clear();
        lastAnalysed = -1;
    }
    void Flush() {
        EndRun();
        gst_segment_init(&segment, GST_FORMAT_TIME);
        stepBase = StepsTaken();
        clockStarted = false;
        lastAnalysedRunningTime = GST_CLOCK_TIME_NONE;
        if (analyser) analyser->mapping().Reset();
        discont = true;
    }
};

}  // namespace

struct _GstOrvel {
    GstElement parent;
    GstPad *sinkpad, *srcpad;
    // Properties, under the object lock.
    gchar* module_path;
    Look look;
    gboolean look_changed;
    Stream* stream;   // between READY and NULL
    gint latency_us;  // half the analysis window, for the latency query
};

G_DEFINE_TYPE(GstOrvel, gst_orvel, GST_TYPE_ELEMENT)

enum { PROP_0, PROP_MODULE, PROP_ZOOM, PROP_FADE, PROP_SCALE, PROP_GAIN, PROP_FALL };

GType gst_orvel_scale_get_type(void) {
    static GType type = 0;
    static const GEnumValue values[] = {
        {static_cast<gint>(Scale::Adaptive),
         "Each petal spans its own recent range; loudness against the track's level", "adaptive"},
        {static_cast<gint>(Scale::Loudness), "13 x (m / -54 dB)^0.6, the power law of loudness",
         "loudness"},
        {static_cast<gint>(Scale::Log), "One level per 2 dB, 0 at -80 dB", "log"},
        {static_cast<gint>(Scale::Linear), "Proportional to the magnitude, 13 at -50 dB", "linear"},
        {0, nullptr, nullptr}};
    if (g_once_init_enter(&type))
        g_once_init_leave(&type, g_enum_register_static("GstOrvelScale", values));
    return type;
}

namespace {

// orvel.so in the folder this plugin was loaded from.
std::string ModuleBesidePlugin() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&gst_orvel_get_type), &info) || !info.dli_fname)
        return "orvel.so";
    std::string path = info.dli_fname;
    const auto slash = path.rfind('/');
    return (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + "orvel.so";
}

void PostNegotiationError(GstOrvel* self, const char* why) {
    GST_ELEMENT_ERROR(self, CORE, NEGOTIATION, ("Cannot agree on a video format downstream."),
                      ("%s", why));
}

// (Re)makes the surface, its trails and the scaler for the negotiated size and the look.
bool MakeSurface(Stream& s) {
    const int width = GST_VIDEO_INFO_WIDTH(&s.video), height = GST_VIDEO_INFO_HEIGHT(&s.video);
    const double zoom = s.look.zoom > 0 ? std::max(1.0, s.look.zoom) : 0.0;  // 0: the default
    const orvel::SurfaceSize size = orvel::SurfaceFor(width, height, zoom);
    s.trailBase = s.StepsTaken();
    s.trails = std::make_unique<Trails>(s.module->renderOp(), size.width, size.height, s.look.fade);
    gst_video_info_set_format(&s.surface, GST_VIDEO_INFO_FORMAT(&s.video),
                              static_cast<guint>(size.width), static_cast<guint>(size.height));
    // The converter only scales: everything but the size is the output's.
    GST_VIDEO_INFO_FPS_N(&s.surface) = GST_VIDEO_INFO_FPS_N(&s.video);
    GST_VIDEO_INFO_FPS_D(&s.surface) = GST_VIDEO_INFO_FPS_D(&s.video);
    GST_VIDEO_INFO_PAR_N(&s.surface) = GST_VIDEO_INFO_PAR_N(&s.video);
    GST_VIDEO_INFO_PAR_D(&s.surface) = GST_VIDEO_INFO_PAR_D(&s.video);
    // Smooth enlargement, bilinear: the glows are soft, and it looks as bicubic does at any zoom
    // for half the cost (GStreamer's bicubic would double the element's time). The module's words
    // need no colour conversion.
    GstStructure* options =
        gst_structure_new("GstVideoConverter", GST_VIDEO_CONVERTER_OPT_RESAMPLER_METHOD,
                          GST_TYPE_VIDEO_RESAMPLER_METHOD, GST_VIDEO_RESAMPLER_METHOD_LINEAR,
                          GST_VIDEO_CONVERTER_OPT_DITHER_METHOD, GST_TYPE_VIDEO_DITHER_METHOD,
                          GST_VIDEO_DITHER_NONE, nullptr);
    s.scaler.reset(gst_video_converter_new(&s.surface, &s.video, options));
    return s.scaler != nullptr;
}

// The pool the pictures come from: downstream's when it offers one, else a video pool of ours.
bool DecideAllocation(GstOrvel* self, Stream& s, GstCaps* caps) {
    GstQuery* query = gst_query_new_allocation(caps, TRUE);
    gst_pad_peer_query(self->srcpad, query);
    GstBufferPool* pool = nullptr;
    guint size = static_cast<guint>(GST_VIDEO_INFO_SIZE(&s.video)), min = 0, max = 0;
    if (gst_query_get_n_allocation_pools(query) > 0) {
        gst_query_parse_nth_allocation_pool(query, 0, &pool, &size, &min, &max);
        size = std::max(size, static_cast<guint>(GST_VIDEO_INFO_SIZE(&s.video)));
    }
    const bool videoMeta = gst_query_find_allocation_meta(query, GST_VIDEO_META_API_TYPE, nullptr);
    gst_query_unref(query);
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!pool) pool = gst_video_buffer_pool_new();
        GstStructure* config = gst_buffer_pool_get_config(pool);
        gst_buffer_pool_config_set_params(config, caps, size, min, max);
        if (videoMeta) gst_buffer_pool_config_add_option(config, GST_BUFFER_POOL_OPTION_VIDEO_META);
        if (gst_buffer_pool_set_config(pool, config) && gst_buffer_pool_set_active(pool, TRUE)) {
            s.pool.reset(pool);
            return true;
        }
        // Downstream's pool would not take our settings: use one of our own.
        gst_object_unref(pool);
        pool = nullptr;
        min = max = 0;
    }
    return false;
}

// Agrees on caps with downstream: its choice where it has one, else 1280x720 at 30 fps.
bool Negotiate(GstOrvel* self, Stream& s) {
    gst_pad_check_reconfigure(self->srcpad);  // this answers any request so far
    GstCaps* templ = gst_pad_get_pad_template_caps(self->srcpad);
    GstCaps* caps = gst_pad_peer_query_caps(self->srcpad, templ);
    if (gst_caps_is_any(caps)) gst_caps_replace(&caps, templ);  // a peer that takes anything
    gst_caps_unref(templ);
    if (gst_caps_is_empty(caps)) {
        gst_caps_unref(caps);
        PostNegotiationError(self, "downstream accepts no " ORVEL_NATIVE_FORMAT
                                   " video of 2 to 16384 pixels a side at 1/1000 to 1000 "
                                   "pictures a second (add videoconvert after orvel)");
        return false;
    }
    caps = gst_caps_truncate(caps);
    caps = gst_caps_make_writable(caps);
    GstStructure* st = gst_caps_get_structure(caps, 0);
    gst_structure_fixate_field_nearest_int(st, "width", kDefaultWidth);
    gst_structure_fixate_field_nearest_int(st, "height", kDefaultHeight);
    gst_structure_fixate_field_nearest_fraction(st, "framerate", kDefaultFps, 1);
    if (gst_structure_has_field(st, "pixel-aspect-ratio"))
        gst_structure_fixate_field_nearest_fraction(st, "pixel-aspect-ratio", 1, 1);
    caps = gst_caps_fixate(caps);
    GstVideoInfo info;
    if (!gst_video_info_from_caps(&info, caps) || info.fps_n <= 0 || info.fps_d <= 0) {
        gchar* text = gst_caps_to_string(caps);
        GST_ELEMENT_ERROR(self, CORE, NEGOTIATION, ("Cannot agree on a video format downstream."),
                          ("no fixed size and frame rate in %s", text));
        g_free(text);
        gst_caps_unref(caps);
        return false;
    }
    GST_DEBUG_OBJECT(self, "negotiated %" GST_PTR_FORMAT, static_cast<void*>(caps));
    if (!gst_pad_set_caps(self->srcpad, caps)) {
        gst_caps_unref(caps);
        PostNegotiationError(self, "downstream refused the caps it offered");
        return false;
    }
    const FrameRate rate{info.fps_n, info.fps_d};
    if (s.started && (rate.num != s.rate.num || rate.den != s.rate.den)) s.Renumber();
    s.rate = rate;
    s.video = info;
    // Until a pool and a surface are ready, there is no video to draw into.
    s.haveVideo = false;
    const bool allocated = DecideAllocation(self, s, caps);
    gst_caps_unref(caps);
    if (!allocated) {
        PostNegotiationError(self, "no buffer pool for the pictures");
        return false;
    }
    if (!MakeSurface(s)) {
        PostNegotiationError(self, "no scaler for that picture size");
        return false;
    }
    s.haveVideo = true;
    return true;
}

// Applies a property change made since the last picture.
bool TakeLook(GstOrvel* self, Stream& s) {
    GST_OBJECT_LOCK(self);
    const bool changed = self->look_changed;
    const Look look = self->look;
    self->look_changed = FALSE;
    GST_OBJECT_UNLOCK(self);
    if (!changed) return true;
    const Look old = s.look;
    s.look = look;
    if (s.analyser && !look.SameMapping(old)) {
        const double rate = GST_AUDIO_INFO_RATE(&s.audio);
        s.analyser = std::make_unique<Analyser>(
            std::make_unique<orvel::GstFftTransform>(orvel::WindowSizeFor(rate)), rate,
            look.mapping);
    }
    if (s.haveVideo && !look.SameSurface(old) && !MakeSurface(s)) return false;
    return true;
}

// Pushes picture s.frame: steps the module to its moment, scales the trails, stamps it.
GstFlowReturn PushPicture(GstOrvel* self, Stream& s) {
    if (gst_pad_check_reconfigure(self->srcpad) && !Negotiate(self, s)) {
        gst_pad_mark_reconfigure(self->srcpad);
        return GST_PAD_IS_FLUSHING(self->srcpad) ? GST_FLOW_FLUSHING : GST_FLOW_NOT_NEGOTIATED;
    }
    if (!TakeLook(self, s)) {
        s.haveVideo = false;
        PostNegotiationError(self, "no scaler for the new zoom");
        return GST_FLOW_NOT_NEGOTIATED;
    }
    const GstClockTime pts = s.FramePts(s.frame);
    const GstClockTime next = s.FramePts(s.frame + 1);
    const guint64 runningTime = gst_segment_to_running_time(&s.segment, GST_FORMAT_TIME, pts);

    if (runningTime != GST_CLOCK_TIME_NONE) {
        if (!s.clockStarted) {
            s.clockStarted = true;
            s.clockOrigin = runningTime;
        }
        const int64_t elapsed =
            static_cast<int64_t>(runningTime) - static_cast<int64_t>(s.clockOrigin);
        int64_t due = s.stepBase + orvel::StepsThroughNanoseconds(elapsed);
        if (due - s.StepsTaken() > kMostStepsPerPicture) {
            s.stepBase -= due - s.StepsTaken() - kMostStepsPerPicture;
            due = s.StepsTaken() + kMostStepsPerPicture;
        }
        if (due > s.StepsTaken()) {
            const int size = s.analyser->windowSize();
            s.history.Copy(s.Centre(s.frame) - size / 2, size, s.window.data());
            double seconds = 0;       // the mapping ignores it after a flush
            if (s.lastAnalysed >= 0)  // as orvel render counts it, to the bit
                seconds = s.rate.FrameSeconds(s.frame) - s.rate.FrameSeconds(s.lastAnalysed);
            else if (s.lastAnalysedRunningTime != GST_CLOCK_TIME_NONE)
                seconds = static_cast<double>(runningTime - s.lastAnalysedRunningTime) / GST_SECOND;
            s.analyser->Analyse(s.window.data(), seconds, s.snapshot);
            s.lastAnalysed = s.frame;
            s.lastAnalysedRunningTime = runningTime;
            s.trails->StepTo(due - s.trailBase, s.snapshot);
        }
    }

    GstBuffer* buffer = nullptr;
    GstFlowReturn ret = gst_buffer_pool_acquire_buffer(s.pool.get(), &buffer, nullptr);
    if (ret != GST_FLOW_OK) return ret;
    GstVideoFrame out;
    if (!gst_video_frame_map(&out, &s.video, buffer, GST_MAP_WRITE)) {
        gst_buffer_unref(buffer);
        GST_ELEMENT_ERROR(self, RESOURCE, WRITE, ("Cannot write a picture."),
                          ("the buffer from the pool cannot be mapped for writing"));
        return GST_FLOW_ERROR;
    }
    const gsize surfaceBytes = GST_VIDEO_INFO_SIZE(&s.surface);
    GstBuffer* in = gst_buffer_new_wrapped_full(GST_MEMORY_FLAG_READONLY,
                                                const_cast<uint32_t*>(s.trails->pixels()),
                                                surfaceBytes, 0, surfaceBytes, nullptr, nullptr);
    GstVideoFrame from;
    gst_video_frame_map(&from, &s.surface, in, GST_MAP_READ);
    gst_video_converter_frame(s.scaler.get(), &from, &out);
    gst_video_frame_unmap(&from);
    gst_buffer_unref(in);
    gst_video_frame_unmap(&out);

    GST_BUFFER_PTS(buffer) = pts;
    GST_BUFFER_DURATION(buffer) = next - pts;
    if (s.discont) {
        GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DISCONT);
        s.discont = false;
    }
    ++s.frame;
    return gst_pad_push(self->srcpad, buffer);
}

// Pushes every picture whose window of audio has arrived; at the end of a run (`last`), every
// picture stamped before the audio's end, reading silence past it.
GstFlowReturn PushPictures(GstOrvel* self, Stream& s, bool last) {
    if (!s.started || !s.analyser) return GST_FLOW_OK;
    if (!s.haveVideo && !Negotiate(self, s)) return GST_FLOW_NOT_NEGOTIATED;
    const int half = s.analyser->windowSize() / 2;
    GstFlowReturn ret = GST_FLOW_OK;
    for (;;) {
        const int64_t centre = s.Centre(s.frame);
        if (last ? centre >= s.history.end() : s.history.end() < centre + half) break;
        ret = PushPicture(self, s);
        if (ret != GST_FLOW_OK) break;
    }
    s.history.DropBefore(s.Centre(s.frame) - half);
    return ret;
}

// The number of the run's audio frame at `time` (0 before the run).
int64_t FrameAt(const Stream& s, GstClockTime time) {
    return time > s.origin ? static_cast<int64_t>(gst_util_uint64_scale_int_round(
                                 time - s.origin, GST_AUDIO_INFO_RATE(&s.audio), GST_SECOND))
                           : 0;
}

// Places audio stamped `pts` (or unstamped: right after the last) in the run: starts a run, or
// fills a gap before it with silence (a gap longer than kLongestGap ends the run and starts
// another). Audio stamped before the end of what is held is taken as following on from it.
GstFlowReturn PlaceAudio(GstOrvel* self, Stream& s, GstClockTime pts) {
    if (s.started && GST_CLOCK_TIME_IS_VALID(pts)) {
        const GstClockTime expected =
            s.origin + gst_util_uint64_scale_int(static_cast<guint64>(s.history.end()), GST_SECOND,
                                                 GST_AUDIO_INFO_RATE(&s.audio));
        if (pts > expected + kGapTolerance) {
            if (pts - expected <= kLongestGap) {
                s.history.AppendSilence(FrameAt(s, pts) - s.history.end());
            } else {
                const GstFlowReturn ret = PushPictures(self, s, true);
                if (ret != GST_FLOW_OK) return ret;
                s.EndRun();
            }
        }
    }
    if (!s.started) {
        s.started = true;
        s.origin = GST_CLOCK_TIME_IS_VALID(pts) ? pts : s.segment.start;
        s.history.Clear();
        s.frame = 0;
        s.numberingPts = s.origin;
        s.numberingSample = 0;
        s.lastAnalysed = -1;
        s.discont = true;
    }
    return GST_FLOW_OK;
}

GstFlowReturn gst_orvel_chain(GstPad*, GstObject* parent, GstBuffer* buffer) {
    GstOrvel* self = GST_ORVEL(parent);
    Stream& s = *self->stream;
    if (!s.haveAudio) {
        gst_buffer_unref(buffer);
        GST_ELEMENT_ERROR(self, CORE, NEGOTIATION, (nullptr), ("audio arrived before its format"));
        return GST_FLOW_NOT_NEGOTIATED;
    }
    const gint bpf = GST_AUDIO_INFO_BPF(&s.audio);
    buffer = gst_audio_buffer_clip(buffer, &s.segment, GST_AUDIO_INFO_RATE(&s.audio), bpf);
    if (!buffer) return GST_FLOW_OK;  // wholly outside the segment
    GstFlowReturn ret = PlaceAudio(self, s, GST_BUFFER_PTS(buffer));
    if (ret == GST_FLOW_OK) {
        GstMapInfo map;
        if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            s.history.Append(reinterpret_cast<const float*>(map.data),
                             static_cast<int64_t>(map.size / static_cast<gsize>(bpf)),
                             GST_AUDIO_INFO_CHANNELS(&s.audio));
            gst_buffer_unmap(buffer, &map);
        }
        ret = PushPictures(self, s, false);
    }
    gst_buffer_unref(buffer);
    return ret;
}

bool SetAudioCaps(GstOrvel* self, Stream& s, GstCaps* caps) {
    GstAudioInfo info;
    if (!gst_audio_info_from_caps(&info, caps)) return false;
    if (s.haveAudio && GST_AUDIO_INFO_RATE(&info) == GST_AUDIO_INFO_RATE(&s.audio) &&
        GST_AUDIO_INFO_CHANNELS(&info) == GST_AUDIO_INFO_CHANNELS(&s.audio))
        return true;
    // The audio so far was in the old format: finish its pictures first.
    PushPictures(self, s, true);
    s.EndRun();
    const bool newRate =
        !s.haveAudio || GST_AUDIO_INFO_RATE(&info) != GST_AUDIO_INFO_RATE(&s.audio);
    s.audio = info;
    s.haveAudio = true;
    if (newRate || !s.analyser) {
        const double rate = GST_AUDIO_INFO_RATE(&info);
        const int size = orvel::WindowSizeFor(rate);
        s.analyser = std::make_unique<Analyser>(std::make_unique<orvel::GstFftTransform>(size),
                                                rate, s.look.mapping);
        s.window.assign(static_cast<size_t>(2 * size), 0.0f);
        g_atomic_int_set(&self->latency_us, static_cast<gint>(gst_util_uint64_scale_int_ceil(
                                                static_cast<guint64>(size / 2), G_USEC_PER_SEC,
                                                GST_AUDIO_INFO_RATE(&info))));
    }
    // Video caps go downstream before the segment, as GStreamer orders sticky events.
    return s.haveVideo || Negotiate(self, s);
}

gboolean gst_orvel_sink_event(GstPad* pad, GstObject* parent, GstEvent* event) {
    GstOrvel* self = GST_ORVEL(parent);
    Stream& s = *self->stream;
    switch (GST_EVENT_TYPE(event)) {
        case GST_EVENT_CAPS: {
            GstCaps* caps;
            gst_event_parse_caps(event, &caps);
            const bool ok = SetAudioCaps(self, s, caps);
            gst_event_unref(event);
            return ok;
        }
        case GST_EVENT_SEGMENT: {
            const GstSegment* segment;
            gst_event_parse_segment(event, &segment);
            if (segment->format != GST_FORMAT_TIME) {
                GST_ELEMENT_ERROR(
                    self, STREAM, FORMAT, (nullptr),
                    ("a segment in %s; orvel needs time", gst_format_get_name(segment->format)));
                gst_event_unref(event);
                return FALSE;
            }
            // The pictures of the audio before it belong to the old segment.
            PushPictures(self, s, true);
            s.EndRun();
            gst_segment_copy_into(segment, &s.segment);
            return gst_pad_push_event(self->srcpad, event);
        }
        case GST_EVENT_GAP: {
            GstClockTime timestamp, duration;
            gst_event_parse_gap(event, &timestamp, &duration);
            gst_event_unref(event);
            if (!s.haveAudio || !GST_CLOCK_TIME_IS_VALID(timestamp)) return TRUE;
            // Silence through the gap's end: pictures go on.
            if (PlaceAudio(self, s, timestamp) != GST_FLOW_OK) return TRUE;
            if (GST_CLOCK_TIME_IS_VALID(duration) && duration <= kLongestGap)
                s.history.AppendSilence(
                    std::max<int64_t>(0, FrameAt(s, timestamp + duration) - s.history.end()));
            PushPictures(self, s, false);
            return TRUE;
        }
        case GST_EVENT_EOS:
            PushPictures(self, s, true);
            s.EndRun();
            return gst_pad_push_event(self->srcpad, event);
        case GST_EVENT_FLUSH_STOP:
            s.Flush();
            return gst_pad_push_event(self->srcpad, event);
        default:
            return gst_pad_event_default(pad, parent, event);
    }
}

gboolean gst_orvel_src_event(GstPad* pad, GstObject* parent, GstEvent* event) {
    if (GST_EVENT_TYPE(event) == GST_EVENT_QOS) {
        // Every picture is made: the module's clock runs on timestamps, not on lateness.
        gst_event_unref(event);
        return TRUE;
    }
    return gst_pad_event_default(pad, parent, event);
}

gboolean gst_orvel_src_query(GstPad* pad, GstObject* parent, GstQuery* query) {
    GstOrvel* self = GST_ORVEL(parent);
    if (GST_QUERY_TYPE(query) != GST_QUERY_LATENCY)
        return gst_pad_query_default(pad, parent, query);
    if (!gst_pad_peer_query(self->sinkpad, query)) return FALSE;
    gboolean live;
    GstClockTime min, max;
    gst_query_parse_latency(query, &live, &min, &max);
    // A picture waits for the second half of its window (43 ms at 48 kHz).
    const GstClockTime wait =
        static_cast<GstClockTime>(g_atomic_int_get(&self->latency_us)) * GST_USECOND;
    gst_query_set_latency(query, live, min + wait,
                          GST_CLOCK_TIME_IS_VALID(max) ? max + wait : GST_CLOCK_TIME_NONE);
    return TRUE;
}

GstStateChangeReturn gst_orvel_change_state(GstElement* element, GstStateChange transition) {
    GstOrvel* self = GST_ORVEL(element);
    if (transition == GST_STATE_CHANGE_NULL_TO_READY) {
        GST_OBJECT_LOCK(self);
        const std::string path = self->module_path ? self->module_path : "";
        self->look_changed = FALSE;
        const Look look = self->look;
        GST_OBJECT_UNLOCK(self);
        orvel::Result<Module> module = Module::Load(path, Module::Copy::Private);
        if (!module) {
            GST_ELEMENT_ERROR(self, RESOURCE, OPEN_READ,
                              ("Could not load the visualisation module \"%s\".", path.c_str()),
                              ("%s", module.message().c_str()));
            return GST_STATE_CHANGE_FAILURE;
        }
        GST_INFO_OBJECT(self, "loaded %s from %s", module->name(), path.c_str());
        self->stream = new Stream;
        self->stream->module = std::make_unique<Module>(std::move(*module));
        self->stream->look = look;
    }
    if (transition == GST_STATE_CHANGE_READY_TO_PAUSED) {
        // A fresh stream, with the module where the last one left it.
        Stream* s = self->stream;
        auto module = std::move(s->module);
        const Look look = s->look;
        *s = Stream();
        s->module = std::move(module);
        s->look = look;
    }
    const GstStateChangeReturn ret =
        GST_ELEMENT_CLASS(gst_orvel_parent_class)->change_state(element, transition);
    if (transition == GST_STATE_CHANGE_READY_TO_NULL) {
        delete self->stream;
        self->stream = nullptr;
    }
    return ret;
}

void gst_orvel_set_property(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
    GstOrvel* self = GST_ORVEL(object);
    GST_OBJECT_LOCK(self);
    switch (id) {
        case PROP_MODULE:
            g_free(self->module_path);
            self->module_path = g_value_dup_string(value);
            break;
        case PROP_ZOOM:
            self->look.zoom = g_value_get_double(value);
            break;
        case PROP_FADE:
            self->look.fade = g_value_get_double(value);
            break;
        case PROP_SCALE:
            self->look.mapping.scale = static_cast<Scale>(g_value_get_enum(value));
            break;
        case PROP_GAIN:
            self->look.mapping.gainDb = g_value_get_double(value);
            break;
        case PROP_FALL:
            self->look.mapping.fallPerSecond = g_value_get_double(value);
            break;
        default:
            G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
            break;
    }
    self->look_changed = TRUE;
    GST_OBJECT_UNLOCK(self);
}

void gst_orvel_get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
    GstOrvel* self = GST_ORVEL(object);
    GST_OBJECT_LOCK(self);
    switch (id) {
        case PROP_MODULE:
            g_value_set_string(value, self->module_path);
            break;
        case PROP_ZOOM:
            g_value_set_double(value, self->look.zoom);
            break;
        case PROP_FADE:
            g_value_set_double(value, self->look.fade);
            break;
        case PROP_SCALE:
            g_value_set_enum(value, static_cast<gint>(self->look.mapping.scale));
            break;
        case PROP_GAIN:
            g_value_set_double(value, self->look.mapping.gainDb);
            break;
        case PROP_FALL:
            g_value_set_double(value, self->look.mapping.fallPerSecond);
            break;
        default:
            G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
            break;
    }
    GST_OBJECT_UNLOCK(self);
}

void gst_orvel_finalize(GObject* object) {
    GstOrvel* self = GST_ORVEL(object);
    delete self->stream;
    g_free(self->module_path);
    G_OBJECT_CLASS(gst_orvel_parent_class)->finalize(object);
}

}  // namespace

static void gst_orvel_class_init(GstOrvelClass* klass) {
    GObjectClass* object = G_OBJECT_CLASS(klass);
    GstElementClass* element = GST_ELEMENT_CLASS(klass);
    object->set_property = gst_orvel_set_property;
    object->get_property = gst_orvel_get_property;
    object->finalize = gst_orvel_finalize;
    element->change_state = gst_orvel_change_state;

    constexpr auto kLive = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS |
                                                    GST_PARAM_MUTABLE_PLAYING);
    const std::string module = ModuleBesidePlugin();
    g_object_class_install_property(
        object, PROP_MODULE,
        g_param_spec_string("module", "Module",
                            "The visualisation module to load (a private copy per element); "
                            "read when the element leaves the NULL state",
                            module.c_str(),
                            static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS |
                                                     GST_PARAM_MUTABLE_READY)));
    g_object_class_install_property(
        object, PROP_ZOOM,
        g_param_spec_double("zoom", "Zoom",
                            "Output pixels per module pixel (values below 1 count as 1); 0: the "
                            "flower fills about 80% of the shorter side",
                            0, kMaxZoom, 0, kLive));
    g_object_class_install_property(
        object, PROP_FADE,
        g_param_spec_double("fade", "Fade",
                            "Trails: a glow's trail halves every fade x 40 ms; 0 leaves none, 1 the longest", 0, 1,
                            kDefaultFade, kLive));
    g_object_class_install_property(
        object, PROP_SCALE,
        g_param_spec_enum("scale", "Scale", "How band magnitudes become petal levels",
                          GST_TYPE_ORVEL_SCALE, static_cast<gint>(Scale::Adaptive), kLive));
    g_object_class_install_property(
        object, PROP_GAIN,
        g_param_spec_double("gain", "Gain",
                            "Sensitivity in dB: + makes the petals larger, - smaller", -kMaxGainDb,
                            kMaxGainDb, 0, kLive));
    g_object_class_install_property(
        object, PROP_FALL,
        g_param_spec_double("fall", "Fall",
                            "Band ballistics: levels rise at once and fall at most this many "
                            "levels a second; 0: off",
                            0, kMaxFall, orvel::kDefaultFallPerSecond, kLive));

    gst_element_class_add_static_pad_template(element, &sink_template);
    gst_element_class_add_static_pad_template(element, &src_template);
    gst_element_class_set_static_metadata(
        element, "Orvel", "Visualization",
        "The Orvel flower: 24 petals of glowing dots that follow the music's spectrum",
        "The Orvel developers");
    gst_type_mark_as_plugin_api(GST_TYPE_ORVEL_SCALE, static_cast<GstPluginAPIFlags>(0));
    GST_DEBUG_CATEGORY_INIT(gst_orvel_debug, "orvel", 0, "Orvel visualisation");
}

static void gst_orvel_init(GstOrvel* self) {
    self->sinkpad = gst_pad_new_from_static_template(&sink_template, "sink");
    gst_pad_set_chain_function(self->sinkpad, gst_orvel_chain);
    gst_pad_set_event_function(self->sinkpad, gst_orvel_sink_event);
    gst_element_add_pad(GST_ELEMENT(self), self->sinkpad);
    self->srcpad = gst_pad_new_from_static_template(&src_template, "src");
    gst_pad_set_event_function(self->srcpad, gst_orvel_src_event);
    gst_pad_set_query_function(self->srcpad, gst_orvel_src_query);
    gst_element_add_pad(GST_ELEMENT(self), self->srcpad);

    GParamSpec* module = g_object_class_find_property(G_OBJECT_GET_CLASS(self), "module");
    self->module_path = g_strdup(g_value_get_string(g_param_spec_get_default_value(module)));
    new (&self->look) Look();
    self->look_changed = FALSE;
    self->stream = nullptr;
    self->latency_us = 2048 * G_USEC_PER_SEC / 48000;
}

#define PACKAGE "orvel"

static gboolean plugin_init(GstPlugin* plugin) {
    return gst_element_register(plugin, "orvel", GST_RANK_NONE, GST_TYPE_ORVEL);
}

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, orvel,
                  "Orvel music visualisation: the flower as a GStreamer element", plugin_init,
                  ORVEL_VERSION, "MIT/X11", "Orvel", "Orvel")
