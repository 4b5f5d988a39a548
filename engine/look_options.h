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
    // How long a glow's trail lasts: it halves every fade x 40 ms (engine/trails.h); 0 leaves none
    double fade = kDefaultFade;
    MappingOptions mapping;
    unsigned autoGiven = 0;  // bit i: row i of the table was given as "auto"

    // Whether the options that make the surface (the trails start again) or the mapping (the
    // analysis's memory starts again) are the same: the table's rows say which is which.
    bool SameSurface(const Look& o) const;
    bool SameMapping(const Look& o) const;
};

// Where a row's value lives in the struct its table describes, as FFmpeg's OFFSET(field): a
// number is a double, a choice an enum of int (its index).
struct OptionField {
    enum class Type { Number, Choice };
    Type type;
    std::size_t offset;
};

// What a new value of the option starts again where it is drawn.
enum class OptionPart { Surface, Mapping };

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
// The option's present value as a number (a choice as its index).
double LookNumber(const Look& look, const std::string& name);
// The choice's name for a choice option's index ("adaptive"), or "" out of range.
const char* ChoiceName(const orvel_option& option, int index);

// The same over any table: `values` is the struct its rows' fields lie in, and `autoGiven` its
// bits of the options given as "auto".
Status SetOptionText(const LookTable& table, void* values, unsigned& autoGiven,
                     const std::string& name, const std::string& text, const OptionNames& names);
Status SetOptionNumber(const LookTable& table, void* values, unsigned& autoGiven,
                       const std::string& name, double value, const OptionNames& names);
double OptionNumber(const LookTable& table, const void* values, const std::string& name);

}  // namespace orvel
