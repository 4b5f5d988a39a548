/*
 * Turns a position into a pixel centre and runs each flower frame through a libavfilter graph
 * built once. Create chains the filters in a fixed order: shift, add over the background, draw the
 * title, convert for the sink. Compose then feeds one flower frame, and one background picture if
 * there is a background, and pulls one finished frame. Both inputs carry the same frame count as
 * their timestamp, which is how the blend pairs them.
 */
#include "host/compose/compositor.h"

#include <algorithm>
#include <cmath>

#include "engine/numbers.h"
#include "engine/surface_size.h"
#include "host/compose/filter_graph.h"

namespace orvel {

// Names are tried first, then the text is split at its first comma. "0.5,0" is not the same as
// "top": the fractions put the centre on the upper edge itself, the name keeps the flower whole.
Result<Position> ParsePosition(const std::string& text) {
    struct Named {
        const char* name;
        double x, y;
    };
    static constexpr Named kNames[] = {
        {"center", 0.5, 0.5}, {"top", 0.5, 0},       {"bottom", 0.5, 1},
        {"left", 0, 0.5},     {"right", 1, 0.5},     {"top-left", 0, 0},
        {"top-right", 1, 0},  {"bottom-left", 0, 1}, {"bottom-right", 1, 1}};
    for (const Named& n : kNames)
        if (text == n.name) return Position{n.x, n.y, true};
    const auto comma = text.find(',');
    const std::string wanted =
        "--position '" + text +
        "': give center, top, bottom, left, right, top-left, top-right, bottom-left, "
        "bottom-right, or X,Y (fractions 0..1 of the width and height)";
    if (comma == std::string::npos) return UsageError(wanted);
    Result<double> x = ParseNumber("--position", text.substr(0, comma), 0, 1);
    Result<double> y = ParseNumber("--position", text.substr(comma + 1), 0, 1);
    // The number parser's own error gives way to the message that lists every accepted form.
    if (!x || !y) return Fail(wanted);
    return Position{*x, *y, false};
}

// Fractions scale the side directly, so "0.25,0.75" at 1280x720 gives 320,540 even if the flower
// is cut off there. Names move the centre between two limits that depend on the zoom.
Point CentreOf(const Position& position, int width, int height, double zoom) {
    if (zoom <= 0) zoom = DefaultZoom(width, height);
    auto along = [&](double f, int side) {
        if (!position.named) return static_cast<int>(std::lround(f * side));
        // As far to the side as the whole flower allows, never past the middle.
        const double half = kFlowerSpan * zoom / 2 + 0.04 * std::min(width, height);
        // If half comes to 300 on a side of 1280, left gives 300, centre 640 and right 980. If it
        // exceeds half the side, from is side / 2, the range shrinks to nothing and every name
        // gives the middle.
        const double from = std::min(half, side / 2.0);
        return static_cast<int>(std::lround(from + f * (side - 2 * from)));
    };
    return {along(position.x, width), along(position.y, height)};
}

Compositor::~Compositor() = default;

Result<std::unique_ptr<Compositor>> Compositor::Create(CompositeSettings settings) {
    std::unique_ptr<Compositor> c(new Compositor());
    c->settings_ = std::move(settings);
    // The argument has been moved from by now, so the rest reads the member. The filter contexts
    // stored below belong to the graph and must not be freed on their own.
    const CompositeSettings& s = c->settings_;
    c->graph_.reset(avfilter_graph_alloc());
    AVFilterGraph* graph = c->graph_.get();
    if (!graph) return Fail("out of memory");
    // Two slices: more cost more in waking them than they save, beside the render's other threads.
    graph->nb_threads = 2;

    Result<AVFilterContext*> flower = AddSource(graph, s.width, s.height, kFlowerFormat, {1, 1});
    if (!flower) return flower.error();
    c->flower_ = *flower;
    AVFilterContext* last = *flower;
    auto then = [&](const char* filter, const FilterOptions& options) -> Status {
        Result<AVFilterContext*> next = AddFilter(graph, filter, options);
        if (!next) return next.error();
        if (Status st = Link(last, *next); !st) return st;
        last = *next;
        return {};
    };

    // Moved by padding with black on one side and cutting as much off the other.
    const int dx = s.centre.x - s.width / 2, dy = s.centre.y - s.height / 2;
    // With a width of 1280 and the centre at 300, dx is -340: the pad makes 1620 with the picture
    // at x 0, and the crop starts at 340, so the old middle, 640, lands on 300.
    if (dx != 0 || dy != 0) {
        if (Status st = then("pad", {{"w", std::to_string(s.width + std::abs(dx))},
                                     {"h", std::to_string(s.height + std::abs(dy))},
                                     {"x", std::to_string(std::max(dx, 0))},
                                     {"y", std::to_string(std::max(dy, 0))},
                                     {"color", "black"}});
            !st)
            return st.error();
        if (Status st = then("crop", {{"w", std::to_string(s.width)},
                                      {"h", std::to_string(s.height)},
                                      {"x", std::to_string(std::max(-dx, 0))},
                                      {"y", std::to_string(std::max(-dy, 0))},
                                      {"exact", "1"}});
            !st)
            return st.error();
    }

    if (s.background) {
        Result<AVFilterContext*> behind =
            AddSource(graph, s.width, s.height, kFlowerFormat, {1, 1});
        if (!behind) return behind.error();
        // Once set, this tells Compose to feed a picture with each flower frame; the blend waits
        // for both.
        c->behind_ = *behind;
        // Added channel by channel and clipped at white: the flower only lightens.
        Result<AVFilterContext*> blend = AddFilter(graph, "blend", {{"all_mode", "addition"}});
        if (!blend) return blend.error();
        // Linked by hand, because `then` reaches only a filter's first input.
        if (Status st = Link(last, *blend, 0); !st) return st.error();
        if (Status st = Link(*behind, *blend, 1); !st) return st.error();
        last = *blend;
    }

    // After the blend, so that the letters cover the picture instead of being added to it.
    if (s.title) {
        Result<AVFilterContext*> titled = AddTitleFilters(graph, last, *s.title);
        if (!titled) return titled.error();
        last = *titled;
    }

    if (s.format != kFlowerFormat) {
        // The same conversion as the Scaler's, so the colours match a render without compositing.
        if (Status st = then("scale", {{"flags", "bicubic+accurate_rnd+full_chroma_int"}}); !st)
            return st.error();
    }
    Result<AVFilterContext*> sink = AddSink(graph, last, s.format);
    if (!sink) return sink.error();
    c->sink_ = *sink;
    // Settles sizes and formats along all the links, so it has to follow the last one and precede
    // the first frame.
    if (const int rc = avfilter_graph_config(graph, nullptr); rc < 0)
        return Fail("cannot set up the compositing: " + AvErrorText(rc));
    return c;
}

// Takes over the flower frame. The title is switched before the frame goes in, so that the change
// already applies to it.
Result<FramePtr> Compositor::Compose(double seconds, FramePtr flower) {
    if (settings_.title) {
        // The start is included and the end is not: from 2 to 5, the title shows at 2.0 and is
        // gone at 5.0.
        const bool shown = seconds >= settings_.titleFrom &&
                           (settings_.titleTo < 0 || seconds < settings_.titleTo);
        // Every drawtext filter of the graph is a line of the title.
        if (shown != titleShown_) {
            if (const int rc = avfilter_graph_send_command(graph_.get(), "drawtext", "enable",
                                                           shown ? "1" : "0", nullptr, 0, 0);
                rc < 0)
                return Fail("cannot show or hide the title: " + AvErrorText(rc));
            titleShown_ = shown;
        }
    }
    // Counts frames, not seconds, so timestamps rise by one whatever moments are asked for.
    const int64_t pts = pts_++;
    flower->pts = pts;
    if (av_buffersrc_add_frame(flower_, flower.get()) < 0) return Fail("cannot composite a frame");
    if (behind_) {
        // The frame returned is a new reference, so stamping it leaves the shared pixels
        // untouched.
        Result<FramePtr> picture = settings_.background->At(seconds);
        if (!picture) return picture.error();
        (*picture)->pts = pts;
        if (av_buffersrc_add_frame(behind_, picture->get()) < 0)
            return Fail("cannot composite a frame");
    }
    FramePtr out(av_frame_alloc());
    if (!out) return Fail("out of memory");
    if (const int rc = av_buffersink_get_frame(sink_, out.get()); rc < 0)
        return Fail("cannot composite a frame: " + AvErrorText(rc));
    return out;
}

}  // namespace orvel
