// The compositing options of render and play, checked and turned into a compositor's settings.
#include "host/cli/commands.h"

namespace orvel {

// Judges the options by their text alone: no file is opened and no picture size is needed, and the
// first fault found is the one returned.
Status CheckComposite(const CompositeOptions& c, const std::string& audio, bool capture) {
    if (Result<Position> position = ParsePosition(c.position); !position) return position.error();
    // An absent --title also leaves the text empty, so titleGiven is what tells `--title ''` from
    // no title at all.
    if (c.titleGiven && c.title.empty())
        return UsageError("--title '': no words; give the title, or tags for the input's own");
    if (!c.title.empty() && !c.titleFile.empty())
        return UsageError("--title-file: give either --title or --title-file, not both");
    if (!c.font.empty() && c.title.empty() && c.titleFile.empty())
        return UsageError("--font: for a --title or --title-file only");
    if (c.background == "input" && (capture || audio.empty() || audio == "-"))
        return UsageError(
            std::string("--background input: needs AUDIO to be a file with pictures, not ") +
            (capture         ? "a capture"
             : audio.empty() ? "the demo track"
                             : "standard input"));
    return {};
}

// An empty optional means success with nothing to composite, while a file, font or title that
// fails comes back as an error.
Result<std::optional<CompositeSettings>> CompositeFor(const CompositeOptions& c,
                                                      const std::string& audio, int width,
                                                      int height, double zoom, double step) {
    Result<Position> position = ParsePosition(c.position);
    if (!position) return position.error();
    const bool titled = !c.title.empty() || !c.titleFile.empty();
    const Point centre = CentreOf(*position, width, height, zoom);
    // Compared in pixels, not by name: "0.5,0.5" at 1280x720 gives 640,360 and needs no graph,
    // just as "center" does.
    if (c.background.empty() && !titled && centre.x == width / 2 && centre.y == height / 2)
        return std::optional<CompositeSettings>();
    // The sink's format and the title's times keep their defaults here: YUV420P, and shown from 0
    // to the end.
    CompositeSettings settings;
    settings.width = width;
    settings.height = height;
    settings.centre = centre;
    if (!c.background.empty()) {
        Result<std::unique_ptr<Background>> background =
            OpenBackground(c.background, audio, width, height, step);
        if (!background) return background.error();
        settings.background = std::move(*background);
    }
    if (titled) {
        Result<std::string> text = TitleText(c.title, c.titleFile, audio);
        if (!text) return text.error();
        // Laid out before any graph exists, so a missing font or a title that does not fit is
        // reported early.
        Result<TitleLayout> layout = LayoutTitle(*text, c.font, width, height);
        if (!layout) return layout.error();
        settings.title = std::move(*layout);
    }
    // Moved, since the settings own the background through a unique_ptr and cannot be copied.
    return std::optional<CompositeSettings>(std::move(settings));
}

}  // namespace orvel
