/*
 * Keeps one table of options and turns a name with a text or a number into a field of a Look. Both
 * setters look the row up with Find, check the value against that row, and hand it to Store, which
 * alone writes to the Look. Store also refuses an automatic gain together with a fixed scale, so
 * the order in which options are set can matter. LookNumber goes the other way and reads a field
 * back as a number.
 */
#include "engine/look_options.h"

#include <cmath>
#include <cstring>
#include <iterator>

#include "engine/numbers.h"

namespace orvel {

namespace {

// The position in this array is the option's value: Store casts the index to Scale and LookNumber
// casts it back.
const char* const kScaleNames[] = {"adaptive", "loudness", "log", "linear"};
// Parallel to kScaleNames: entry i explains choice i, so both arrays must grow together.
const char* const kScaleHelp[] = {
    "Each petal spans its own recent range; loudness against the track's level",
    "13 x (m / -54 dB)^0.6, the power law of loudness",
    "One level per 2 dB, 0 at -80 dB",
    "Proportional to the magnitude, 13 at -50 dB",
};
static_assert(static_cast<int>(Scale::Adaptive) == 0 && static_cast<int>(Scale::Loudness) == 1 &&
                  static_cast<int>(Scale::Log) == 2 && static_cast<int>(Scale::Linear) == 3,
              "the choices are listed in the order of Scale");

constexpr int kScaleCount = static_cast<int>(std::size(kScaleNames));

// Zoom's special value 0 lies outside its range of 1 to 64, so the setters have to admit it
// separately. A new row also needs a branch in Store and in LookNumber, which pick the field by
// name.
const orvel_option kOptions[] = {
    {"zoom", "Zoom",
     "Output pixels per module pixel; auto: the flower fills about 80% of the shorter side", "",
     ORVEL_OPTION_NUMBER, 0, 1, kMaxZoom, 0.1, 1, 0, "auto", 0, nullptr, nullptr},
    {"fade", "Fade",
     "Trails: a glow's trail halves every fade x 40 ms; 0 leaves none, 1 the longest", "",
     ORVEL_OPTION_NUMBER, kDefaultFade, 0, 1, 0.01, 0, 0, nullptr, 0, nullptr, nullptr},
    {"scale", "Scale",
     "Spectrum scale: adaptive follows the music's own level; loudness, log and linear are fixed",
     "", ORVEL_OPTION_CHOICE, 0, 0, kScaleCount - 1, 1, 0, 0, nullptr, kScaleCount, kScaleNames,
     kScaleHelp},
    {"gain", "Gain",
     "Sensitivity: + makes the petals larger and more frames loud, - the opposite; auto is the "
     "adaptive scale's own level (0)",
     "dB", ORVEL_OPTION_NUMBER, 0, -kMaxGainDb, kMaxGainDb, 0.5, 0, 0, nullptr, 0, nullptr,
     nullptr},
    {"fall", "Fall",
     "Petal ballistics: a petal's level rises at once and falls at most this many levels a "
     "second; 0 turns it off",
     "levels/s", ORVEL_OPTION_NUMBER, kDefaultFallPerSecond, 0, kMaxFallPerSecond, 1, 0, 0, nullptr,
     0, nullptr, nullptr},
};

bool Is(const orvel_option& o, const char* name) {
    return std::strcmp(o.name, name) == 0;
}

// Gain takes the word "auto" beside its numbers, as zoom takes its special value's name.
bool TakesAuto(const orvel_option& o) {
    return o.has_special || Is(o, "gain");
}

std::string Range(const orvel_option& o) {
    return NumberText(o.min) + " to " + NumberText(o.max) + (TakesAuto(o) ? ", or auto" : "");
}

// Joins the choices for a message: the four scales give "adaptive, loudness, log or linear". The
// first has nothing before it and the last gets " or ".
std::string ChoiceList(const orvel_option& o) {
    std::string list;
    for (int i = 0; i < o.choice_count; ++i)
        list += std::string(i == 0 ? "" : i + 1 == o.choice_count ? " or " : ", ") + o.choices[i];
    return list;
}

Status GainAutoNeedsAdaptive(const OptionNames& names) {
    return Fail(names("gain") + " auto: only with " + names("scale") +
                " adaptive (the default), which suits the level to the music as it plays; give "
                "the gain in dB");
}

// Stores a value already checked against the option's range.
Status Store(Look& look, const orvel_option& o, double value, bool gainAuto,
             const OptionNames& names) {
    // Each branch makes its refusals before its first write, which is what leaves the look
    // untouched on failure.
    if (Is(o, "zoom")) {
        look.zoom = value;
    } else if (Is(o, "fade")) {
        look.fade = value;
    } else if (Is(o, "scale")) {
        const auto scale = static_cast<Scale>(static_cast<int>(value));
        // With gain on auto, a fixed scale is refused until a gain in dB has been set, since that
        // clears gainAuto.
        if (look.gainAuto && scale != Scale::Adaptive) return GainAutoNeedsAdaptive(names);
        look.mapping.scale = scale;
    } else if (Is(o, "gain")) {
        if (gainAuto && look.mapping.scale != Scale::Adaptive) return GainAutoNeedsAdaptive(names);
        look.mapping.gainDb = value;
        look.gainAuto = gainAuto;
    } else {
        // Whatever no branch above has matched lands here, which with the present table is fall
        // alone.
        look.mapping.fallPerSecond = value;
    }
    return {};
}

// Writes to status only when the name is unknown, with a message that lists the known names;
// callers test the pointer first.
const orvel_option* Find(const std::string& name, const OptionNames& names, Status& status) {
    const orvel_option* o = FindLookOption(name);
    if (!o) {
        std::string known;
        for (const orvel_option& k : kOptions)
            known += std::string(known.empty() ? "" : ", ") + k.name;
        status = Fail(names(name) + ": no such look option (" + known + ")");
    }
    return o;
}

}  // namespace

int LookOptionCount() {
    return static_cast<int>(std::size(kOptions));
}

const orvel_option& LookOption(int index) {
    return kOptions[index];
}

// The match is exact and case-sensitive, and the pointer leads into the static table, so nobody
// frees it.
const orvel_option* FindLookOption(const std::string& name) {
    for (const orvel_option& o : kOptions)
        if (name == o.name) return &o;
    return nullptr;
}

const char* ChoiceName(const orvel_option& option, int index) {
    return index >= 0 && index < option.choice_count ? option.choices[index] : "";
}

Status SetLookText(Look& look, const std::string& name, const std::string& text,
                   const OptionNames& names) {
    Status found;
    const orvel_option* o = Find(name, names, found);
    if (!o) return found;
    const std::string shown = names(name);
    if (o->kind == ORVEL_OPTION_CHOICE) {
        for (int i = 0; i < o->choice_count; ++i)
            if (text == o->choices[i]) return Store(look, *o, i, false, names);
        return Fail(shown + " '" + text + "': must be " + ChoiceList(*o));
    }
    // For zoom, "auto" stores the special value 0; for gain it stores 0 dB and sets gainAuto,
    // which a typed 0 does not.
    if (TakesAuto(*o) && text == "auto")
        return Store(look, *o, o->has_special ? o->special : 0.0, Is(*o, "gain"), names);
    Result<double> value = ParseNumber(shown, text, o->min, o->max);
    // Zoom "0" fails the 1 to 64 parse, then passes a second one whose range is just 0 to 0.
    if (!value) {
        // The special value may be typed as a number too (zoom 0).
        if (o->has_special && ParseNumber(shown, text, o->special, o->special))
            return Store(look, *o, o->special, false, names);
        return Fail(value.message() + (TakesAuto(*o) ? ", or auto" : ""));
    }
    return Store(look, *o, *value, false, names);
}

Status SetLookNumber(Look& look, const std::string& name, double value, const OptionNames& names) {
    Status found;
    const orvel_option* o = Find(name, names, found);
    if (!o) return found;
    const std::string shown = names(name) + " " + NumberText(value);
    if (o->kind == ORVEL_OPTION_CHOICE) {
        // The negated range test also catches NaN, for which both comparisons are false. With four
        // choices, 3 passes, while 4, -1 and 2.5 are refused.
        if (!(value >= 0 && value < o->choice_count) || value != std::floor(value))
            return Fail(shown + ": must be a whole number from " + Range(*o) + " (" +
                        ChoiceList(*o) + ")");
        return Store(look, *o, value, false, names);
    }
    // Must come before the range check, which would refuse zoom 0 as below 1.
    if (o->has_special && value == o->special) return Store(look, *o, value, false, names);
    if (std::isnan(value)) return Fail(shown + ": not a number; give " + Range(*o));
    if (!(value >= o->min && value <= o->max)) return Fail(shown + ": must be " + Range(*o));
    return Store(look, *o, value, false, names);
}

// An automatic gain reads as 0, the same as 0 dB; setting that number again through SetLookNumber
// would clear gainAuto. An unknown name gives NaN.
double LookNumber(const Look& look, const std::string& name) {
    if (name == "zoom") return look.zoom;
    if (name == "fade") return look.fade;
    if (name == "scale") return static_cast<int>(look.mapping.scale);
    if (name == "gain") return look.mapping.gainDb;
    if (name == "fall") return look.mapping.fallPerSecond;
    return NAN;
}

}  // namespace orvel
