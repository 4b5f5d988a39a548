// The compositing options of render and play, checked and turned into a compositor's settings.
#include "host/cli/commands.h"
#include "host/cli/options.h"
#include "host/compose/title.h"

namespace orvel {

namespace {

// --title-time FROM-TO, seconds or [HH:]MM:SS of the output's time; TO left out: to the end.
Result<std::pair<double, double>> TitleTime(const std::string& text) {
    // The first '-' splits the text, so "5-12" gives "5" and "12". A text with no '-', or one that
    // starts with it, has no FROM and is refused.
    const auto dash = text.find('-');
    const std::string wanted =
        "--title-time '" + text + "': give FROM-TO, as 5-12 or 0:05-0:12 (FROM- for the end)";
    if (dash == std::string::npos || dash == 0) return UsageError(wanted);
    Result<double> from = ParseTime("--title-time", text.substr(0, dash));
    if (!from) return UsageError(wanted);
    // An end of -1 stands for "to the end": "5-" gives {5, -1}. CompositeFor tests for a negative
    // end, and the check below cannot run on it.
    if (dash + 1 == text.size()) return std::pair{*from, -1.0};
    Result<double> to = ParseTime("--title-time", text.substr(dash + 1));
    if (!to) return UsageError(wanted);
    // Equal times are refused as well, since "5-5" would leave no moment to show the title.
    if (*to <= *from) return UsageError("--title-time '" + text + "': ends before it begins");
    return std::pair{*from, *to};
}

}  // namespace

// Judges the option strings and stops at the first fault. The background, the title's text and its
// layout wait for CompositeFor, which parses the same strings again.
Status CheckComposite(const CompositeOptions& c, const std::string& audio, bool capture) {
    if (Result<Position> position = ParsePosition(c.position); !position) return position.error();
    // An absent --title and --title '' both leave the string empty; only titleGiven tells them
    // apart.
    if (c.titleGiven && c.title.empty())
        return UsageError("--title '': no words; give the title, or tags for the input's own");
    if (c.title.size() > kMostTitleBytes) return UsageError(TooLongForATitle("--title"));
    if (!c.title.empty() && !c.titleFile.empty())
        return UsageError("--title-file: give either --title or --title-file, not both");
    const bool titled = !c.title.empty() || !c.titleFile.empty();
    // An empty value counts as not given. The pairs hold pointers, so no string is copied, and the
    // first option given without a title is the one the error names.
    for (const auto& [option, value] : {std::pair{"--font", &c.font},
                                        {"--title-size", &c.titleSize},
                                        {"--title-color", &c.titleColor},
                                        {"--title-position", &c.titlePosition},
                                        {"--title-time", &c.titleTime}})
        if (!value->empty() && !titled)
            return UsageError(std::string(option) + ": for a --title or --title-file only");
    // This runs without a title too; the loop above has then made sure that all three strings are
    // empty.
    if (Result<TitleStyle> style = ParseTitleStyle(c.titleSize, c.titleColor, c.titlePosition);
        !style)
        return style.error();
    if (!c.titleTime.empty())
        if (Result<std::pair<double, double>> window = TitleTime(c.titleTime); !window)
            return window.error();
    // "input" takes the pictures from the audio's own file, so a capture, the demo track (empty)
    // and standard input ("-") cannot serve.
    if (c.background == "input" && (capture || audio.empty() || audio == "-"))
        return UsageError(
            std::string("--background input: needs AUDIO to be a file with pictures, not ") +
            (capture         ? "a capture"
             : audio.empty() ? "the demo track"
                             : "standard input"));
    return {};
}

// Gives an empty optional when there is nothing to composite, and an error when a background,
// title or font fails.
Result<std::optional<CompositeSettings>> CompositeFor(const CompositeOptions& c,
                                                      const std::string& audio, int width,
                                                      int height, double zoom, double step,
                                                      double start, double timeout) {
    Result<Position> position = ParsePosition(c.position);
    if (!position) return position.error();
    const bool titled = !c.title.empty() || !c.titleFile.empty();
    const Point centre = CentreOf(*position, width, height, zoom);
    // The middle is taken with whole-number halves: at 1920x1080 a centre of 960,540 with no
    // background and no title needs no compositor.
    if (c.background.empty() && !titled && centre.x == width / 2 && centre.y == height / 2)
        return std::optional<CompositeSettings>();
    CompositeSettings settings;
    settings.width = width;
    settings.height = height;
    settings.centre = centre;
    if (!c.background.empty()) {
        Result<std::unique_ptr<Background>> background =
            OpenBackground(c.background, audio, width, height, step, timeout);
        if (!background) return background.error();
        settings.background = std::move(*background);
    }
    if (titled) {
        Result<std::string> text = TitleText(c.title, c.titleFile, audio, timeout);
        if (!text) return text.error();
        Result<TitleStyle> style = ParseTitleStyle(c.titleSize, c.titleColor, c.titlePosition);
        if (!style) return style.error();
        Result<TitleLayout> layout = LayoutTitle(*text, c.font, width, height, *style);
        if (!layout) return layout.error();
        settings.title = std::move(*layout);
        if (!c.titleTime.empty()) {
            Result<std::pair<double, double>> window = TitleTime(c.titleTime);
            if (!window) return window.error();
            // The window counts from the output's beginning, so `start` shifts it: 5-12 with a
            // start of 30 becomes 35 to 42. The open end stays -1, because adding 30 would make it
            // 29, a real time before the title begins.
            settings.titleFrom = start + window->first;
            settings.titleTo = window->second < 0 ? -1 : start + window->second;
        }
    }
    return std::optional<CompositeSettings>(std::move(settings));
}

}  // namespace orvel
