// The look options, one table from which every front end makes its settings (orvel's command
// line and help, the element's GObject properties, the C interface and through it the web page
// and the plug-ins): names, labels, help, units, defaults, ranges and the scale's choices. Values
// are taken and refused alike everywhere: from text as orvel's command line reads it (plain
// decimals, a choice by name, zoom's "auto", gain's "auto") and from numbers (a choice by its
// index). Messages name the option as the front end shows it ("--zoom" or "zoom").
#pragma once

#include <string>

#include "analysis/mapping.h"
#include "engine/orvel_engine.h"
#include "engine/result.h"

namespace orvel {

inline constexpr double kDefaultFade = 0.6;
inline constexpr double kMaxZoom = 64;
inline constexpr double kMaxGainDb = 60;
// 780 levels a second take a petal from full radius (13) to nothing within one step of the
// module's clock, so every larger fall looks alike; 1000 is the round number above that.
inline constexpr double kMaxFallPerSecond = 1000;

// What the look options choose.
struct Look {
    double zoom = 0;  // output pixels per module pixel, 1 to 64; 0: auto (engine/surface_size.h)
    double fade = kDefaultFade;  // share of the trail kept per module step
    MappingOptions mapping;
    bool gainAuto = false;  // the gain was asked for as "auto" (the adaptive scale's own, 0 dB)

    bool SameSurface(const Look& o) const { return zoom == o.zoom && fade == o.fade; }
    bool SameMapping(const Look& o) const {
        return mapping.scale == o.mapping.scale && mapping.gainDb == o.mapping.gainDb &&
               mapping.fallPerSecond == o.mapping.fallPerSecond;
    }
};

int LookOptionCount();
const orvel_option& LookOption(int index);                    // 0 .. LookOptionCount() - 1
const orvel_option* FindLookOption(const std::string& name);  // null for an unknown name

// How a front end names options in messages: "--" on the command line, "" elsewhere.
struct OptionNames {
    std::string prefix;
    std::string operator()(const std::string& name) const { return prefix + name; }
};

// Sets option `name` of `look` from text as typed, or from a number (a choice by its index).
// The look is unchanged on failure.
Status SetLookText(Look& look, const std::string& name, const std::string& text,
                   const OptionNames& names);
Status SetLookNumber(Look& look, const std::string& name, double value, const OptionNames& names);
// The option's present value as a number (a choice as its index).
double LookNumber(const Look& look, const std::string& name);
// The choice's name for a choice option's index ("adaptive"), or "" out of range.
const char* ChoiceName(const orvel_option& option, int index);

}  // namespace orvel
