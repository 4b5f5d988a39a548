// The element is an adapter over the engine (engine/engine.h): GStreamer's caps, buffers, events
// and properties on one side; the engine's recent sound, its one call for a picture and its table
// of look options on the other.
#include "gst/gstorvel.h"

#include <gst/audio/audio.h>
#include <gst/video/video.h>

#include <algorithm>
#include <memory>
#include <new>
#include <string>

#include "engine/engine.h"
#include "engine/picture_scaler.h"
#include "engine/saved_looks.h"

GST_DEBUG_CATEGORY_STATIC(gst_orvel_debug);
#define GST_CAT_DEFAULT gst_orvel_debug

namespace {

using orvel::Engine;
using orvel::FrameRate;
using orvel::Look;
using orvel::Module;
using orvel::Moment;

constexpr int kDefaultWidth = 1280, kDefaultHeight = 720, kDefaultFps = 30;
const orvel::OptionNames kNames{""};

#define ORVEL_AUDIO_FORMAT GST_AUDIO_NE(F32)
GstStaticPadTemplate sink_template = GST_STATIC_PAD_TEMPLATE(
    "sink", GST_PAD_SINK, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("audio/x-raw, format = (string) " ORVEL_AUDIO_FORMAT ", "
                    "layout = (string) interleaved, rate = (int) [ 4000, 768000 ], "
                    "channels = (int) [ 1, 2 ]"));

// The engine writes the pictures byte by byte: B, G, R, then a byte left over, on any machine.
#define ORVEL_VIDEO_FORMAT "BGRx"
// The engine's sides, as caps write a range.
#define ORVEL_SIDES "[ " G_STRINGIFY(ORVEL_SIDE_MIN) ", " G_STRINGIFY(ORVEL_SIDE_MAX) " ]"
GstStaticPadTemplate src_template = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("video/x-raw, format = (string) " ORVEL_VIDEO_FORMAT ", "
                    "width = (int) " ORVEL_SIDES ", height = (int) " ORVEL_SIDES ", "
                    "framerate = (fraction) [ 1/1000, 1000/1 ], "
                    "interlace-mode = (string) progressive"));

struct BufferPoolUnref {
    void operator()(GstBufferPool* pool) const {
        gst_buffer_pool_set_active(pool, FALSE);
        gst_object_unref(pool);
    }
};

// Everything the streaming thread owns between READY and NULL.
struct Stream {
    std::shared_ptr<const Module> module;
    Look look;
    std::unique_ptr<Engine> engine;  // once the audio's format is known
    orvel::PictureScaler scaler;

    // The audio. A run is audio that follows on from its first frame, the engine's sound frame 0.
    GstAudioInfo audio;
    bool haveAudio = false;
    GstSegment segment;
    bool started = false;     // a run of pictures has begun
    GstClockTime origin = 0;  // the timestamp of the run's first audio frame

    // The pictures. Picture `frame` of a numbering is stamped FramePts(frame) and shows the
    // sound of its moment; a new run or a new frame rate starts a new numbering.
    GstVideoInfo video;
    bool haveVideo = false;
    FrameRate rate{kDefaultFps, 1};
    int64_t frame = 0;
    GstClockTime numberingPts = 0;  // picture 0 of the numbering
    int64_t numberingSample = 0;    // the sound it shows
    int64_t numbering = 0;
    bool discont = true;
    guint64 processed = 0, dropped = 0;  // pictures made and left out for lateness
    std::unique_ptr<GstBufferPool, BufferPoolUnref> pool;

    Stream() {
        gst_audio_info_init(&audio);
        gst_video_info_init(&video);
        gst_segment_init(&segment, GST_FORMAT_TIME);
    }
    GstClockTime FramePts(int64_t n) const {
        return numberingPts + gst_util_uint64_scale(static_cast<guint64>(n),
                                                    static_cast<guint64>(rate.den) * GST_SECOND,
                                                    static_cast<guint64>(rate.num));
    }
    // Picture n of the numbering; the module's steps go by the running time it is shown at.
    Moment PictureAt(int64_t n) const { return Moment::Frame(rate, n, numberingSample, numbering); }
    // A new numbering starting at picture `frame` of the present one.
    void Renumber() {
        numberingSample = engine ? engine->SampleAt(PictureAt(frame)) : 0;
        numberingPts = FramePts(frame);
        frame = 0;
        ++numbering;
    }
    // Forgets the run: the next audio starts a new one.
    void EndRun() {
        started = false;
        if (engine) engine->sound().Restart(0);
        ++numbering;
    }
    void Flush() {
        EndRun();
        gst_segment_init(&segment, GST_FORMAT_TIME);
        // The clock starts again where the module is, so a seek never makes the flower wait for
        // the clock or race to catch up.
        if (engine) engine->Restart();
        discont = true;
    }
};

}  // namespace

struct _GstOrvel {
    GstElement parent;
    GstPad *sinkpad, *srcpad;
    // Properties, under the object lock.
    gchar* module_path;
    gchar* look_name;  // the saved look last chosen, or null
    Look look;
    gboolean look_changed;
    Stream* stream;   // between READY and NULL
    gint latency_us;  // half the analysis window, for the latency query
    // Quality of service, under the object lock: pictures whose running time ends before this
    // are too late for downstream and are left out, as GStreamer's own visualisers do.
    GstClockTime earliest;
    std::string loaded;  // the module's path as the stream loaded it
};

G_DEFINE_TYPE(GstOrvel, gst_orvel, GST_TYPE_ELEMENT)

// The module's path, the saved look, then one property for each look option of the engine's
// table, in its order.
enum { PROP_0, PROP_MODULE, PROP_SAVED_LOOK, PROP_LOOK };

namespace {

// The enum type of a choice option of the table, named `type`; its values are kept for the
// type's whole life.
template <int kMost>
GType ChoiceType(const char* option, const char* type, GEnumValue (&values)[kMost + 1]) {
    const orvel_option& o = *orvel::FindLookOption(option);
    for (int i = 0; i < o.choice_count && i < kMost; ++i)
        values[i] = {i, o.choice_help[i], o.choices[i]};
    return g_enum_register_static(type, values);
}

}  // namespace

GType gst_orvel_scale_get_type(void) {
    static GType type = 0;
    static GEnumValue values[8] = {};
    if (g_once_init_enter(&type)) g_once_init_leave(&type, ChoiceType<7>("scale", "GstOrvelScale", values));
    return type;
}

GType gst_orvel_silence_get_type(void) {
    static GType type = 0;
    static GEnumValue values[4] = {};
    if (g_once_init_enter(&type))
        g_once_init_leave(&type, ChoiceType<3>("silence", "GstOrvelSilence", values));
    return type;
}

namespace {

void PostNegotiationError(GstOrvel* self, const char* why) {
    GST_ELEMENT_ERROR(self, CORE, NEGOTIATION, ("Cannot agree on a video format downstream."),
                      ("%s", why));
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

// Downstream's caps, fixed: its choice where it has one, else 1280x720 at 30 fps. Null (with
// the error posted) when there are none.
GstCaps* FixCaps(GstOrvel* self, GstVideoInfo& info) {
    gst_pad_check_reconfigure(self->srcpad);  // this answers any request so far
    GstCaps* templ = gst_pad_get_pad_template_caps(self->srcpad);
    GstCaps* caps = gst_pad_peer_query_caps(self->srcpad, templ);
    if (gst_caps_is_any(caps)) gst_caps_replace(&caps, templ);  // a peer that takes anything
    gst_caps_unref(templ);
    if (gst_caps_is_empty(caps)) {
        gst_caps_unref(caps);
        PostNegotiationError(self, "downstream accepts no progressive " ORVEL_VIDEO_FORMAT
                                   " video of " G_STRINGIFY(ORVEL_SIDE_MIN) " to " G_STRINGIFY(
                                       ORVEL_SIDE_MAX) " pixels a side at 1/1000 to 1000 "
                                   "pictures a second (add videoconvert after orvel; for "
                                   "interlaced video, interlace after it)");
        return nullptr;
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
    if (!gst_video_info_from_caps(&info, caps) || info.fps_n <= 0 || info.fps_d <= 0) {
        gchar* text = gst_caps_to_string(caps);
        GST_ELEMENT_ERROR(self, CORE, NEGOTIATION, ("Cannot agree on a video format downstream."),
                          ("no fixed size and frame rate in %s", text));
        g_free(text);
        gst_caps_unref(caps);
        return nullptr;
    }
    return caps;
}

// Agrees on caps and a pool with downstream, and sizes the engine's pictures to them.
bool Negotiate(GstOrvel* self, Stream& s) {
    GstVideoInfo info;
    GstCaps* caps = FixCaps(self, info);
    if (!caps) return false;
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
    // Until a pool is ready, there is no video to draw into.
    s.haveVideo = false;
    const bool allocated = DecideAllocation(self, s, caps);
    gst_caps_unref(caps);
    if (!allocated) {
        PostNegotiationError(self, "no buffer pool for the pictures");
        return false;
    }
    s.engine->Resize(GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_HEIGHT(&info));
    s.haveVideo = true;
    return true;
}

// Hands a property change made since the last picture to the engine.
void TakeLook(GstOrvel* self, Stream& s) {
    GST_OBJECT_LOCK(self);
    const bool changed = self->look_changed;
    const Look look = self->look;
    self->look_changed = FALSE;
    GST_OBJECT_UNLOCK(self);
    if (!changed) return;
    s.look = look;
    s.engine->SetLook(look);
}

// Whether the picture shown from `runningTime` for `duration` would come too late for
// downstream, as its last QoS event told; a left-out picture is told on the bus.
bool TooLate(GstOrvel* self, Stream& s, GstClockTime runningTime, GstClockTime pts,
             GstClockTime duration) {
    GST_OBJECT_LOCK(self);
    const GstClockTime earliest = self->earliest;
    GST_OBJECT_UNLOCK(self);
    if (!GST_CLOCK_TIME_IS_VALID(runningTime) || !GST_CLOCK_TIME_IS_VALID(earliest) ||
        runningTime + duration > earliest)
        return false;
    ++s.dropped;
    GST_DEBUG_OBJECT(self, "leaving out the picture at %" GST_TIME_FORMAT ", too late",
                     GST_TIME_ARGS(pts));
    GstMessage* qos = gst_message_new_qos(
        GST_OBJECT(self), FALSE, runningTime,
        gst_segment_to_stream_time(&s.segment, GST_FORMAT_TIME, pts), pts, duration);
    gst_message_set_qos_stats(qos, GST_FORMAT_BUFFERS, s.processed, s.dropped);
    gst_element_post_message(GST_ELEMENT(self), qos);
    return true;
}

// Pushes picture s.frame: the engine's picture of its moment, scaled into a pooled buffer, unless
// it would come too late.
GstFlowReturn PushPicture(GstOrvel* self, Stream& s) {
    if (gst_pad_check_reconfigure(self->srcpad) && !Negotiate(self, s)) {
        gst_pad_mark_reconfigure(self->srcpad);
        return GST_PAD_IS_FLUSHING(self->srcpad) ? GST_FLOW_FLUSHING : GST_FLOW_NOT_NEGOTIATED;
    }
    TakeLook(self, s);
    const GstClockTime pts = s.FramePts(s.frame);
    const GstClockTime next = s.FramePts(s.frame + 1);
    const guint64 runningTime = gst_segment_to_running_time(&s.segment, GST_FORMAT_TIME, pts);
    ++s.processed;
    // The module's clock goes by running time, so the next picture drawn takes the steps of
    // those left out.
    if (TooLate(self, s, runningTime, pts, next - pts)) {
        ++s.frame;
        s.discont = true;
        return GST_FLOW_OK;
    }
    // A picture outside the segment takes no step and shows the last one again.
    const orvel::Surface* picture =
        runningTime != GST_CLOCK_TIME_NONE
            ? &s.engine->Picture(s.PictureAt(s.frame).ClockedBy(
                  Moment::Nanoseconds(static_cast<int64_t>(runningTime))))
            : s.engine->lastPicture();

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
    auto* pixels = static_cast<uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&out, 0));
    const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&out, 0);
    const int width = GST_VIDEO_FRAME_WIDTH(&out), height = GST_VIDEO_FRAME_HEIGHT(&out);
    if (picture)
        s.scaler.Scale(picture->pixels(), picture->width(), picture->height(), pixels, stride,
                       width, height, orvel::Layout::Bgrx);
    else
        for (int y = 0; y < height; ++y) std::fill_n(pixels + y * stride, width * 4, uint8_t{0});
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
    if (!s.started || !s.engine) return GST_FLOW_OK;
    if (!s.haveVideo && !Negotiate(self, s)) return GST_FLOW_NOT_NEGOTIATED;
    Engine& engine = *s.engine;
    GstFlowReturn ret = GST_FLOW_OK;
    for (;;) {
        const Moment moment = s.PictureAt(s.frame);
        const int64_t held = engine.sound().end();
        if (last ? engine.SampleAt(moment) >= held : held < engine.WindowEnd(moment)) break;
        ret = PushPicture(self, s);
        if (ret != GST_FLOW_OK) break;
    }
    engine.sound().Forget(engine.WindowEnd(s.PictureAt(s.frame)) - engine.windowSize());
    return ret;
}

// Places audio stamped `pts` (or unstamped: right after the last) in the run: starts a run, or
// fills a gap before it with silence (a gap longer than the engine's longest ends the run and
// starts another). Audio stamped before the end of what is held is taken as following on.
GstFlowReturn PlaceAudio(GstOrvel* self, Stream& s, GstClockTime pts) {
    if (s.started && GST_CLOCK_TIME_IS_VALID(pts)) {
        const orvel::SoundPlace place =
            orvel::PlaceSound(static_cast<int64_t>(s.origin), s.engine->sound().end(),
                              GST_AUDIO_INFO_RATE(&s.audio), static_cast<int64_t>(pts));
        if (place.kind == orvel::SoundPlace::AfterGap) {
            s.engine->sound().AppendSilence(place.silence);
        } else if (place.kind == orvel::SoundPlace::LongGap) {
            const GstFlowReturn ret = PushPictures(self, s, true);
            if (ret != GST_FLOW_OK) return ret;
            s.EndRun();
        }
    }
    if (!s.started) {
        s.started = true;
        s.origin = GST_CLOCK_TIME_IS_VALID(pts) ? pts : s.segment.start;
        s.engine->sound().Restart(0);
        s.frame = 0;
        s.numberingPts = s.origin;
        s.numberingSample = 0;
        ++s.numbering;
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
            s.engine->sound().Append(reinterpret_cast<const float*>(map.data),
                                     static_cast<int64_t>(map.size / static_cast<gsize>(bpf)),
                                     GST_AUDIO_INFO_CHANNELS(&s.audio));
            gst_buffer_unmap(buffer, &map);
        }
        ret = PushPictures(self, s, false);
    }
    gst_buffer_unref(buffer);
    return ret;
}

// The engine for the audio's rate: made with the first caps, told of a new rate after.
bool MakeEngine(GstOrvel* self, Stream& s, int rate) {
    if (s.engine) {
        if (orvel::Status made = s.engine->SetSampleRate(rate); !made) {
            GST_ELEMENT_ERROR(self, CORE, NEGOTIATION, (nullptr), ("%s", made.message().c_str()));
            return false;
        }
    } else {
        orvel::EngineSettings settings;
        settings.sampleRate = rate;
        settings.width = kDefaultWidth;
        settings.height = kDefaultHeight;
        settings.look = s.look;
        settings.window = orvel::WindowPlace::Centred;
        settings.clock = orvel::ClockStart::FirstPicture;
        orvel::Result<std::unique_ptr<Engine>> made = Engine::Create(s.module, settings);
        if (!made) {
            GST_ELEMENT_ERROR(self, LIBRARY, INIT, ("Cannot start the visualisation."),
                              ("%s", made.message().c_str()));
            return false;
        }
        s.engine = std::move(*made);
    }
    // A picture waits for the second half of its window (43 ms at 48 kHz).
    g_atomic_int_set(&self->latency_us,
                     static_cast<gint>(gst_util_uint64_scale_int_ceil(
                         static_cast<guint64>(s.engine->windowSize() / 2), G_USEC_PER_SEC, rate)));
    return true;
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
    s.audio = info;
    s.haveAudio = true;
    if (!MakeEngine(self, s, GST_AUDIO_INFO_RATE(&info))) return false;
    // Video caps go downstream before the segment, as GStreamer orders sticky events.
    return s.haveVideo || Negotiate(self, s);
}

// Lateness so far means nothing after a flush or a new start.
void ForgetQos(GstOrvel* self) {
    GST_OBJECT_LOCK(self);
    self->earliest = GST_CLOCK_TIME_NONE;
    GST_OBJECT_UNLOCK(self);
}

// A gap: silence through its end, and the pictures go on.
void TakeGap(GstOrvel* self, Stream& s, GstEvent* event) {
    GstClockTime timestamp, duration;
    gst_event_parse_gap(event, &timestamp, &duration);
    if (!s.haveAudio || !GST_CLOCK_TIME_IS_VALID(timestamp)) return;
    if (PlaceAudio(self, s, timestamp) != GST_FLOW_OK) return;
    if (GST_CLOCK_TIME_IS_VALID(duration) &&
        duration <= static_cast<GstClockTime>(orvel::kLongestGapNs)) {
        orvel::RecentSound& sound = s.engine->sound();
        const int64_t end = orvel::FramesIn(static_cast<int64_t>(timestamp + duration - s.origin),
                                            GST_AUDIO_INFO_RATE(&s.audio));
        sound.AppendSilence(std::max<int64_t>(0, end - sound.end()));
    }
    PushPictures(self, s, false);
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
        case GST_EVENT_GAP:
            TakeGap(self, s, event);
            gst_event_unref(event);
            return TRUE;
        case GST_EVENT_EOS:
            PushPictures(self, s, true);
            s.EndRun();
            return gst_pad_push_event(self->srcpad, event);
        case GST_EVENT_FLUSH_STOP:
            s.Flush();
            ForgetQos(self);
            return gst_pad_push_event(self->srcpad, event);
        default:
            return gst_pad_event_default(pad, parent, event);
    }
}

// Downstream's word on lateness, kept as GstAudioVisualizer keeps it: a picture is left out
// when its running time ends before `earliest`; a late sink (diff > 0) also gets a picture's time
// and the lateness again to catch up in.
void TakeQos(GstOrvel* self, GstEvent* event) {
    GstQOSType type;
    gdouble proportion;
    GstClockTimeDiff diff;
    GstClockTime timestamp;
    gst_event_parse_qos(event, &type, &proportion, &diff, &timestamp);
    const Stream* s = self->stream;
    const GstClockTime frame =
        s && s->rate.num > 0 ? gst_util_uint64_scale(GST_SECOND, static_cast<guint64>(s->rate.den),
                                                     static_cast<guint64>(s->rate.num))
                             : 0;
    GST_OBJECT_LOCK(self);
    if (!GST_CLOCK_TIME_IS_VALID(timestamp))
        self->earliest = GST_CLOCK_TIME_NONE;
    else if (diff > 0)
        self->earliest = timestamp + 2 * static_cast<GstClockTime>(diff) + frame;
    else
        self->earliest = static_cast<GstClockTime>(static_cast<GstClockTimeDiff>(timestamp) + diff);
    GST_OBJECT_UNLOCK(self);
}

gboolean gst_orvel_src_event(GstPad* pad, GstObject* parent, GstEvent* event) {
    GstOrvel* self = GST_ORVEL(parent);
    if (GST_EVENT_TYPE(event) == GST_EVENT_QOS) {
        TakeQos(self, event);
        // Upstream (the audio) has no pictures to leave out.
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
    const GstClockTime wait =
        static_cast<GstClockTime>(g_atomic_int_get(&self->latency_us)) * GST_USECOND;
    gst_query_set_latency(query, live, min + wait,
                          GST_CLOCK_TIME_IS_VALID(max) ? max + wait : GST_CLOCK_TIME_NONE);
    return TRUE;
}

// The module the `module` property names, in a private copy, so that elements never share a
// flower; null with the error posted.
std::shared_ptr<const Module> LoadModule(GstOrvel* self, const std::string& path) {
    orvel::Result<Module> module = Module::Load(path, Module::Copy::Private);
    if (!module) {
        GST_ELEMENT_ERROR(self, RESOURCE, OPEN_READ,
                          ("Could not load the visualisation module \"%s\".", path.c_str()),
                          ("%s", module.message().c_str()));
        return nullptr;
    }
    GST_INFO_OBJECT(self, "loaded %s from %s", module->name(), path.c_str());
    self->loaded = path;
    return std::make_shared<const Module>(std::move(*module));
}

GstStateChangeReturn gst_orvel_change_state(GstElement* element, GstStateChange transition) {
    GstOrvel* self = GST_ORVEL(element);
    auto path = [self] {
        GST_OBJECT_LOCK(self);
        const std::string named = self->module_path ? self->module_path : "";
        GST_OBJECT_UNLOCK(self);
        return named;
    };
    if (transition == GST_STATE_CHANGE_NULL_TO_READY) {
        GST_OBJECT_LOCK(self);
        self->look_changed = FALSE;
        const Look look = self->look;
        GST_OBJECT_UNLOCK(self);
        std::shared_ptr<const Module> module = LoadModule(self, path());
        if (!module) return GST_STATE_CHANGE_FAILURE;
        self->stream = new Stream;
        self->stream->module = std::move(module);
        self->stream->look = look;
    }
    if (transition == GST_STATE_CHANGE_READY_TO_PAUSED) {
        // A fresh stream, with the module where the last one left it; or the module set since,
        // in READY (which GStreamer allows for it).
        Stream* s = self->stream;
        std::shared_ptr<const Module> module = std::move(s->module);
        if (const std::string named = path(); named != self->loaded) {
            module = LoadModule(self, named);
            if (!module) return GST_STATE_CHANGE_FAILURE;
        }
        const Look look = s->look;
        *s = Stream();
        s->module = std::move(module);
        s->look = look;
        ForgetQos(self);
    }
    const GstStateChangeReturn ret =
        GST_ELEMENT_CLASS(gst_orvel_parent_class)->change_state(element, transition);
    if (transition == GST_STATE_CHANGE_READY_TO_NULL) {
        delete self->stream;
        self->stream = nullptr;
    }
    return ret;
}

// The look option of property `id`, or null for another property.
const orvel_option* LookProperty(guint id) {
    const int index = static_cast<int>(id) - PROP_LOOK;
    return index >= 0 && index < orvel::LookOptionCount() ? &orvel::LookOption(index) : nullptr;
}

void gst_orvel_set_property(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
    GstOrvel* self = GST_ORVEL(object);
    bool notify = false;  // a saved look changed the look options' properties
    GST_OBJECT_LOCK(self);
    if (id == PROP_MODULE) {
        g_free(self->module_path);
        self->module_path = g_value_dup_string(value);
        // Read on leaving NULL, or on leaving READY for PAUSED; while the stream runs, nothing
        // would take it.
        if (GST_STATE(self) > GST_STATE_READY)
            g_warning(
                "%s: module: set while %s, it is read when the element goes from READY to "
                "PAUSED; set it to READY first",
                G_OBJECT_TYPE_NAME(object), gst_element_state_get_name(GST_STATE(self)));
    } else if (id == PROP_SAVED_LOOK) {
        // Every look option takes the look's value (its default where the look leaves it); the
        // settings only orvel knows (a background, a title's style) are not the element's.
        const gchar* name = g_value_get_string(value);
        orvel::Result<orvel::SavedLook> saved =
            name && *name ? orvel::LoadLook(name, orvel::UserLookFolder(g_getenv), kNames)
                          : orvel::Result<orvel::SavedLook>(orvel::SavedLook{});
        if (!saved) {
            g_warning("%s: %s", G_OBJECT_TYPE_NAME(object), saved.message().c_str());
        } else {
            g_free(self->look_name);
            self->look_name = name && *name ? g_strdup(name) : nullptr;
            self->look = saved->look;
            self->look_changed = TRUE;
            notify = true;
        }
    } else if (const orvel_option* o = LookProperty(id)) {
        // GLib has checked the range; the table also refuses what lies between its special value
        // and the range (a zoom between 0 and 1), and the property keeps its value, as GLib's
        // own check does. A text (the palette) is checked by the table alone.
        orvel::Status s;
        if (o->kind == ORVEL_OPTION_TEXT) {
            const gchar* text = g_value_get_string(value);
            s = orvel::SetLookText(self->look, o->name, text ? text : o->default_text, kNames);
        } else {
            s = orvel::SetLookNumber(self->look, o->name,
                                     o->kind == ORVEL_OPTION_CHOICE ? g_value_get_enum(value)
                                                                    : g_value_get_double(value),
                                     kNames);
        }
        if (!s)
            g_warning("%s: %s", G_OBJECT_TYPE_NAME(object), s.message().c_str());
        else
            self->look_changed = TRUE;
    } else {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    }
    GST_OBJECT_UNLOCK(self);
    if (notify)
        for (int k = 0; k < orvel::LookOptionCount(); ++k)
            g_object_notify(object, orvel::LookOption(k).name);
}

void gst_orvel_get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
    GstOrvel* self = GST_ORVEL(object);
    GST_OBJECT_LOCK(self);
    if (id == PROP_MODULE) {
        g_value_set_string(value, self->module_path);
    } else if (id == PROP_SAVED_LOOK) {
        g_value_set_string(value, self->look_name);
    } else if (const orvel_option* o = LookProperty(id)) {
        const double number = orvel::LookNumber(self->look, o->name);
        if (o->kind == ORVEL_OPTION_TEXT)
            g_value_set_string(value, orvel::LookText(self->look, o->name).c_str());
        else if (o->kind == ORVEL_OPTION_CHOICE)
            g_value_set_enum(value, static_cast<gint>(number));
        else
            g_value_set_double(value, number);
    } else {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    }
    GST_OBJECT_UNLOCK(self);
}

void gst_orvel_finalize(GObject* object) {
    GstOrvel* self = GST_ORVEL(object);
    delete self->stream;
    g_free(self->module_path);
    g_free(self->look_name);
    self->loaded.~basic_string();
    G_OBJECT_CLASS(gst_orvel_parent_class)->finalize(object);
}

// The property of a look option, with the table's name, label, help, range and default.
GParamSpec* LookParamSpec(const orvel_option& o) {
    constexpr auto kLive = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS |
                                                    GST_PARAM_MUTABLE_PLAYING);
    if (o.kind == ORVEL_OPTION_TEXT)
        return g_param_spec_string(o.name, o.label, o.help, o.default_text, kLive);
    if (o.kind == ORVEL_OPTION_CHOICE)
        return g_param_spec_enum(o.name, o.label, o.help,
                                 std::string(o.name) == "silence" ? GST_TYPE_ORVEL_SILENCE
                                                                  : GST_TYPE_ORVEL_SCALE,
                                 static_cast<gint>(o.default_value), kLive);
    // A special value below the range (zoom's 0, auto) is in the property's range too.
    const double min = o.has_special ? std::min(o.min, o.special) : o.min;
    const double max = o.has_special ? std::max(o.max, o.special) : o.max;
    return g_param_spec_double(o.name, o.label, o.help, min, max, o.default_value, kLive);
}

}  // namespace

static void gst_orvel_class_init(GstOrvelClass* klass) {
    GObjectClass* object = G_OBJECT_CLASS(klass);
    GstElementClass* element = GST_ELEMENT_CLASS(klass);
    object->set_property = gst_orvel_set_property;
    object->get_property = gst_orvel_get_property;
    object->finalize = gst_orvel_finalize;
    element->change_state = gst_orvel_change_state;

    // The default module is the one beside this plug-in (or $ORVEL_MODULE).
    static const std::string module = orvel::DefaultModulePath();
    g_object_class_install_property(
        object, PROP_MODULE,
        g_param_spec_string("module", "Module",
                            "The visualisation module to load (a private copy per element); "
                            "read when the element leaves the NULL state",
                            module.c_str(),
                            static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS |
                                                     GST_PARAM_MUTABLE_READY)));
    g_object_class_install_property(
        object, PROP_SAVED_LOOK,
        g_param_spec_string("look", "Look",
                            "A saved look by name (punchy, soft, night, or one of "
                            "~/.config/orvel/looks), or a look file's path: sets every look "
                            "option to the look's value; set other options after it",
                            nullptr,
                            static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS |
                                                     GST_PARAM_MUTABLE_PLAYING)));
    for (int i = 0; i < orvel::LookOptionCount(); ++i)
        g_object_class_install_property(object, static_cast<guint>(PROP_LOOK + i),
                                        LookParamSpec(orvel::LookOption(i)));

    gst_element_class_add_static_pad_template(element, &sink_template);
    gst_element_class_add_static_pad_template(element, &src_template);
    gst_element_class_set_static_metadata(
        element, "Orvel", "Visualization",
        "The Orvel flower: 24 petals of glowing dots that follow the music's spectrum",
        "The Orvel developers");
    gst_type_mark_as_plugin_api(GST_TYPE_ORVEL_SCALE, static_cast<GstPluginAPIFlags>(0));
    gst_type_mark_as_plugin_api(GST_TYPE_ORVEL_SILENCE, static_cast<GstPluginAPIFlags>(0));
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
    self->look_name = nullptr;
    new (&self->look) Look();
    self->look_changed = FALSE;
    self->stream = nullptr;
    self->latency_us = 2048 * G_USEC_PER_SEC / 48000;
    self->earliest = GST_CLOCK_TIME_NONE;
    new (&self->loaded) std::string();
}

#define PACKAGE "orvel"

static gboolean plugin_init(GstPlugin* plugin) {
    return gst_element_register(plugin, "orvel", GST_RANK_NONE, GST_TYPE_ORVEL);
}

// GStreamer's own words for a plug-in built outside a distribution's packages: the origin is a
// URL, and the project has none to give.
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, orvel,
                  "Orvel music visualisation: the flower as a GStreamer element", plugin_init,
                  ORVEL_VERSION, "MIT/X11", "Orvel", "Unknown package origin")
