// The compositing stage, a libavfilter graph: the flower (an output-size GBRP frame from the
// Scaler, drawn on black) moved to its position, added over the background (blend, addition:
// lighter only, so black adds nothing), a title drawn on top (in its time), and the picture
// converted to the sink's pixel format. One frame in, one frame out; moments only go forward.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "engine/result.h"
#include "host/av_owners.h"
#include "host/compose/background.h"
#include "host/compose/title.h"

namespace orvel {

// Where the flower's centre sits. A name puts the flower as far to that side as it goes while it
// stays whole (with a small margin), so it depends on the flower's size; X,Y are fractions of the
// picture's width and height.
struct Position {
    double x = 0.5, y = 0.5;
    bool named = true;  // x, y are 0, 0.5 or 1: the sides named
};

// --position: center, top, bottom, left, right, top-left, top-right, bottom-left, bottom-right,
// or "X,Y" with each a fraction 0..1 (plain decimals).
Result<Position> ParsePosition(const std::string& text);

// The flower's centre in pixels of a width x height picture at `zoom` (0: the default zoom).
struct Point {
    int x, y;
};
Point CentreOf(const Position& position, int width, int height, double zoom);

struct CompositeSettings {
    int width = 1280, height = 720;
    AVPixelFormat format = AV_PIX_FMT_YUV420P;  // the sink's
    Point centre{640, 360};
    std::unique_ptr<Background> background;  // null: black
    std::optional<TitleLayout> title;
    // The title is shown from titleFrom to titleTo seconds into the sound (-1: to the end).
    double titleFrom = 0, titleTo = -1;
};

class Compositor {
  public:
    // The format of the flower frames Compose takes.
    static constexpr AVPixelFormat kFlowerFormat = AV_PIX_FMT_GBRP;

    static Result<std::unique_ptr<Compositor>> Create(CompositeSettings settings);
    ~Compositor();

    // The frame for the moment `seconds` into the sound: `flower` (kFlowerFormat, the output's
    // size) placed and added over the background of that moment, with the title; in the sink's
    // format. Not reentrant.
    Result<FramePtr> Compose(double seconds, FramePtr flower);

  private:
    Compositor() = default;
    CompositeSettings settings_;
    FilterGraphPtr graph_;
    AVFilterContext* flower_ = nullptr;
    AVFilterContext* behind_ = nullptr;  // the background's source, when there is one
    AVFilterContext* sink_ = nullptr;
    int64_t pts_ = 0;
    bool titleShown_ = true;  // as the graph is made
};

}  // namespace orvel
