// What the element's tests share: GStreamer set up once, a music-like test signal, WAV files,
// and a runner that plays a pipeline to its end and collects every picture an appsink named
// "sink" receives, and every error on the bus.
#pragma once

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/xorshift.h"

namespace orvel::testing {

// The plugin from this build tree, with a registry of the tests' own.
inline void EnsureGst() {
    static const bool ready = [] {
        setenv("GST_PLUGIN_PATH", ORVEL_GST_PLUGIN_DIR, 1);
        setenv("GST_REGISTRY", ORVEL_GST_REGISTRY, 0);
#if defined(__SANITIZE_ADDRESS__) || defined(__has_feature)
#if defined(__SANITIZE_ADDRESS__) || __has_feature(address_sanitizer)
        // GStreamer's plugin scanner is a separate program without the sanitizer runtime, which
        // a sanitized plugin needs: scan in this process instead.
        setenv("GST_REGISTRY_FORK", "no", 1);
#endif
#endif
        gst_init(nullptr, nullptr);
        return true;
    }();
    (void)ready;
}

// Interleaved stereo: a kick on every beat (120 a minute), a chord that swells and fades, hi-hat
// noise on the off-beats, left and right a little apart. Deterministic.
inline std::vector<float> Music(double seconds, int rate) {
    const auto frames = static_cast<size_t>(seconds * rate);
    std::vector<float> out(2 * frames);
    XorShift noise{12345};
    constexpr double kPi = 3.14159265358979323846;
    for (size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        const double beat = std::fmod(t, 0.5), off = std::fmod(t + 0.25, 0.5);
        const double kick = 0.6 * std::exp(-beat * 18) * std::sin(2 * kPi * 55 * beat);
        const double swell = 0.5 + 0.5 * std::sin(2 * kPi * t / 3);
        const double chord = 0.08 * swell *
                             (std::sin(2 * kPi * 220 * t) + std::sin(2 * kPi * 277.2 * t) +
                              std::sin(2 * kPi * 329.6 * t));
        const double hat =
            0.15 * std::exp(-off * 60) * (static_cast<double>(noise.Next()) / 4294967296.0 - 0.5);
        out[2 * i] = static_cast<float>(kick + chord + hat);
        out[2 * i + 1] = static_cast<float>(kick + 0.8 * chord - hat);
    }
    return out;
}

// 16-bit PCM WAV.
inline void WriteWav(const std::string& path, const std::vector<float>& stereo, int rate) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    const auto dataBytes = static_cast<uint32_t>(stereo.size() * 2);
    auto u32 = [f](uint32_t v) { std::fwrite(&v, 4, 1, f); };
    auto u16 = [f](uint16_t v) { std::fwrite(&v, 2, 1, f); };
    std::fwrite("RIFF", 1, 4, f);
    u32(36 + dataBytes);
    std::fwrite("WAVEfmt ", 1, 8, f);
    u32(16), u16(1), u16(2), u32(static_cast<uint32_t>(rate)), u32(static_cast<uint32_t>(rate * 4));
    u16(4), u16(16);
    std::fwrite("data", 1, 4, f);
    u32(dataBytes);
    for (float s : stereo) {
        const auto v =
            static_cast<int16_t>(std::lround(std::fmax(-1.0, std::fmin(1.0, s)) * 32767));
        std::fwrite(&v, 2, 1, f);
    }
    std::fclose(f);
}

struct Picture {
    GstClockTime pts;
    int width, height;
    uint64_t checksum;           // FNV-1a of the bytes
    std::vector<uint8_t> bytes;  // kept on request
};

struct Outcome {
    std::vector<Picture> pictures;
    std::vector<std::string> errors;  // "message | debug"
    bool eos = false;
};

inline uint64_t Fnv1a(const uint8_t* p, size_t n) {
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

// An appsrc named "src" for FeedAudio: interleaved stereo F32 at `rate`, stamped in time.
inline std::string AudioSource(int rate) {
    return "appsrc name=src format=time max-bytes=0 "
           "caps=audio/x-raw,format=F32LE,layout=interleaved,channels=2,rate=" +
           std::to_string(rate);
}

// Feeds audio into the AudioSource in buffers of `frames` sample frames, stamped by their
// position, then ends the stream.
inline void FeedAudio(GstElement* pipeline, const std::vector<float>& stereo, int rate,
                      int frames) {
    GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
    const size_t total = stereo.size() / 2;
    for (size_t at = 0; at < total; at += static_cast<size_t>(frames)) {
        const size_t n = std::min(total - at, static_cast<size_t>(frames));
        GstBuffer* buffer = gst_buffer_new_allocate(nullptr, n * 8, nullptr);
        gst_buffer_fill(buffer, 0, stereo.data() + 2 * at, n * 8);
        GST_BUFFER_PTS(buffer) = gst_util_uint64_scale_int(at, GST_SECOND, rate);
        GST_BUFFER_DURATION(buffer) =
            gst_util_uint64_scale_int(at + n, GST_SECOND, rate) - GST_BUFFER_PTS(buffer);
        gst_app_src_push_buffer(GST_APP_SRC(src), buffer);
    }
    gst_app_src_end_of_stream(GST_APP_SRC(src));
    gst_object_unref(src);
}

inline void AddError(GstMessage* m, Outcome& run) {
    GError* error = nullptr;
    gchar* debug = nullptr;
    gst_message_parse_error(m, &error, &debug);
    run.errors.push_back(std::string(error->message) + " | " + (debug ? debug : ""));
    g_error_free(error);
    g_free(debug);
}

inline void CollectErrors(GstBus* bus, Outcome& run) {
    while (GstMessage* m = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) {
        AddError(m, run);
        gst_message_unref(m);
    }
}

struct PlayOptions {
    bool keepBytes = false;
    GstElement* sink = nullptr;  // the appsink, when it is not yet in the pipeline (playbin)
    bool keep = false;           // leave the pipeline to the caller (stopped) for another run
    std::function<void(GstElement*)> feed;  // called once the pipeline is starting
    std::function<void(GstElement*, const std::vector<Picture>&)> during;  // after each picture
};

// Plays `pipeline` (taking ownership unless `keep`) to its end, and stops it.
inline Outcome Play(GstElement* pipeline, const PlayOptions& options = {}) {
    Outcome run;
    GstBus* bus = gst_element_get_bus(pipeline);
    GstElement* sink = options.sink ? GST_ELEMENT(gst_object_ref(options.sink))
                                    : gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    const bool started =
        gst_element_set_state(pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
    if (started && !sink) {
        // No appsink: wait for the end or an error.
        if (GstMessage* m = gst_bus_timed_pop_filtered(
                bus, 20 * GST_SECOND,
                static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_EOS))) {
            run.eos = GST_MESSAGE_TYPE(m) == GST_MESSAGE_EOS;
            if (!run.eos) AddError(m, run);
            gst_message_unref(m);
        }
    }
    if (started && sink) {
        if (options.feed) options.feed(pipeline);
        while (run.errors.empty()) {
            GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 20 * GST_SECOND);
            CollectErrors(bus, run);
            if (!sample) {
                run.eos = gst_app_sink_is_eos(GST_APP_SINK(sink));
                break;
            }
            GstBuffer* buffer = gst_sample_get_buffer(sample);
            const GstStructure* st = gst_caps_get_structure(gst_sample_get_caps(sample), 0);
            Picture p{GST_BUFFER_PTS(buffer), 0, 0, 0, {}};
            gst_structure_get_int(st, "width", &p.width);
            gst_structure_get_int(st, "height", &p.height);
            GstMapInfo map;
            gst_buffer_map(buffer, &map, GST_MAP_READ);
            p.checksum = Fnv1a(map.data, map.size);
            if (options.keepBytes) p.bytes.assign(map.data, map.data + map.size);
            gst_buffer_unmap(buffer, &map);
            gst_sample_unref(sample);
            run.pictures.push_back(std::move(p));
            if (options.during) options.during(pipeline, run.pictures);
        }
    }
    CollectErrors(bus, run);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    if (sink) gst_object_unref(sink);
    gst_object_unref(bus);
    if (!options.keep) gst_object_unref(pipeline);
    return run;
}

inline GstElement* Launch(const std::string& description) {
    EnsureGst();
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
    if (error) {
        std::fprintf(stderr, "%s: %s\n", description.c_str(), error->message);
        g_error_free(error);
    }
    return pipeline;
}

}  // namespace orvel::testing
