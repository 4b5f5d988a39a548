// The look options, one table from which every front end makes its settings (orvel's command
// line and help, the element's GObject properties, the C interface and through it the web page
// and the plug-ins): names, labels, help, units, defaults, ranges and the scale's choices. Values
// are taken and refused alike everywhere: from text as orvel's command line reads it (plain
// decimals, a choice by name, the word "auto" where a row takes it) and from numbers (a choice by
// its index). Each row says where its value lives, so the taking, reading and comparing are the
// same code for every row. Messages name the option as the front end shows it ("--zoom" or
// "zoom").
#pragma once

#include <cstddef>
#include <string>

#include "analysis/mapping.h"
#include "engine/orvel_engine.h"
#include "engine/palette.h"
#include "engine/result.h"

namespace orvel {

inline constexpr double kDefaultFade = 0.6;
inline constexpr double kMaxZoom = 64;
inline constexpr double kMaxGainDb = 60;
inline constexpr double kDefaultSilenceDelay = 5;  // seconds
inline constexpr double kMaxSilenceDelay = 600;
inline constexpr double kLowestHz = 32, kHighestHz = 16000;  // the bands' own range
// 780 levels a second take a petal from full radius (13) to nothing within one step of the
// module's clock, so every larger fall looks alike; 1000 is the round number above that.
inline constexpr double kMaxFallPerSecond = 1000;

// What a long silence shows: the module's quiet picture, or nothing (the flower fades away).
enum class Silence { Dot, Hide };

// What the look options choose.
struct Look {
    double zoom = 0;  // output pixels per module pixel, 1 to 64; 0: auto (engine/surface_size.h)
    // How long a glow's trail lasts: it halves every fade x 40 ms (engine/trails.h); 0 leaves none
    double fade = kDefaultFade;
    MappingOptions mapping;
    Palette palette;  // the colours, laid over the module's surface (engine/palette.h)
    Silence silence = Silence::Dot;
    double silenceDelay = kDefaultSilenceDelay;  // seconds of quiet before the flower fades away
    unsigned autoGiven = 0;  // bit i: row i of the table was given as "auto"

    // Whether the options that make the surface (the trails start again) or the mapping (the
    // analysis's memory starts again) are the same: the table's rows say which is which.
    bool SameSurface(const Look& o) const;
    bool SameMapping(const Look& o) const;
};

// Where a row's value lives in the struct its table describes, as FFmpeg's OFFSET(field): a
// number is a double, a choice an enum of int (its index), a text whatever its row's `take`
// reads and `show` writes (engine/palette.h's Palette for the palette).
struct OptionField {
    enum class Type { Number, Choice, Text };
    Type type;
    std::size_t offset;
    // For a text: checks `text` and stores it at `field`, or says what is wrong (without the
    // option's name); and the stored value as text.
    Status (*take)(const std::string& text, void* field) = nullptr;
    std::string (*show)(const void* field) = nullptr;
};

// What a new value of the option starts again where it is drawn: the surface (the trails), the
// mapping (the analysis's memory), or nothing (it is laid over the surface as it is drawn).
enum class OptionPart { Surface, Mapping, Picture };

// What must hold while an option's "auto" word (orvel_option's has_auto) is in force: option
// `option` at the choice `choice` (gain's auto only with the adaptive scale), and the reason the
// refusal gives; null `option` for nothing.
struct AutoNeeds {
    const char* option = nullptr;
    int choice = 0;
    const char* why = "";
};

// One look option: what the C interface publishes, where the value lives, what it starts again
// and what its "auto" needs. A new option is one row.
struct LookRow {
    orvel_option option;
    OptionField field;
    OptionPart part;
    AutoNeeds autoNeeds = {};
    const char* below = nullptr;  // the number option whose value this one's must lie under
};

// The rows of a table, over the struct whose fields they name (Look for the engine's own).
struct LookTable {
    const LookRow* rows;
    int count;
    const LookRow* Find(const std::string& name) const;  // null for an unknown name
    int IndexOf(const std::string& name) const;           // -1 for an unknown name
};

const LookTable& LookRows();  // the engine's table, over Look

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
// The option's present value as a number (a choice as its index; NaN for a text).
double LookNumber(const Look& look, const std::string& name);
// The option's present value as it would be typed ("0.6", "adaptive", "auto", "module"); "" for
// an unknown name.
std::string LookText(const Look& look, const std::string& name);
// The choice's name for a choice option's index ("adaptive"), or "" out of range.
const char* ChoiceName(const orvel_option& option, int index);

// The same over any table: `values` is the struct its rows' fields lie in, and `autoGiven` its
// bits of the options given as "auto".
Status SetOptionText(const LookTable& table, void* values, unsigned& autoGiven,
                     const std::string& name, const std::string& text, const OptionNames& names);
Status SetOptionNumber(const LookTable& table, void* values, unsigned& autoGiven,
                       const std::string& name, double value, const OptionNames& names);
double OptionNumber(const LookTable& table, const void* values, const std::string& name);
std::string OptionText(const LookTable& table, const void* values, unsigned autoGiven,
                       const std::string& name);

}  // namespace orvel
