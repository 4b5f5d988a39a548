/*
 * Sets, reads and compares the options of a Look by name, driven by one constant table whose rows
 * pair an option's public description with the type and byte offset of its field. A setter finds
 * the row, turns a text or number into a value within the option's own limits, and hands it to
 * Store, which tests it against what other rows hold and then writes it; text fields are written
 * by their row's own function instead. The general functions work on whatever struct a table's
 * offsets were taken from, while the Look functions at the end pass kTable and the look's
 * autoGiven, a mask with one bit per row index.
 */
#include "engine/look_options.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <type_traits>
#include <vector>

#include "engine/numbers.h"
#include "engine/text.h"

namespace orvel {

namespace {

// A word's position here is the number stored in the field: SetOptionText stores the index it
// matched, and ChoiceName turns the index back into the word.
const char* const kScaleNames[] = {"adaptive", "loudness", "log", "linear"};
const char* const kScaleHelp[] = {
    "Each petal spans its own recent range; loudness against the track's level",
    "13 x (m / -54 dB)^0.6, the power law of loudness",
    "One level per 2 dB, 0 at -80 dB",
    "Proportional to the magnitude, 13 at -50 dB",
};
// This pins the numbers of the enum only. The order of the names and of their help is kept in step
// by hand.
static_assert(static_cast<int>(Scale::Adaptive) == 0 && static_cast<int>(Scale::Loudness) == 1 &&
                  static_cast<int>(Scale::Log) == 2 && static_cast<int>(Scale::Linear) == 3,
              "the choices are listed in the order of Scale");

// Feeds both choice_count and max of the scale row, 4 and 3 for the four words, so a word added
// above widens both at once.
constexpr int kScaleCount = static_cast<int>(std::size(kScaleNames));

// Offset of the nested mapping options in a Look. Rows for them add the field's offset within
// MappingOptions to it, so a single sum from the start of the Look reaches the field.
constexpr std::size_t kMapping = offsetof(Look, mapping);

const char* const kSilenceNames[] = {"dot", "hide"};
const char* const kSilenceHelp[] = {
    "The module's quiet picture, a small glow, stays while it is quiet",
    "The flower fades away (to transparent where the picture is) after the silence's delay",
};
static_assert(static_cast<int>(Silence::Dot) == 0 && static_cast<int>(Silence::Hide) == 1);
constexpr int kSilenceCount = static_cast<int>(std::size(kSilenceNames));

// Parses into a local first, so a refused text leaves the field as it was. The field arrives as an
// untyped address, hence the copy by bytes, which relies on the palette being trivially copyable,
// as the assertion on Look below ensures.
Status TakePalette(const std::string& text, void* field) {
    Result<Palette> palette = ParsePalette(text);
    if (!palette) return palette.error();
    std::memcpy(field, &*palette, sizeof(Palette));
    return {};
}

// Copies the bytes into a real Palette before asking for its text. SamePart compares palettes by
// this text too, so it decides whether two of them count as equal.
std::string ShowPalette(const void* field) {
    Palette palette;
    std::memcpy(&palette, field, sizeof palette);
    return palette.Text();
}

// Each row names the fields it sets; the others are zero (no special value, no choices, no auto).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
const LookRow kRows[] = {
    {.option = {.name = "zoom",
                .label = "Zoom",
                .help = "Output pixels per module pixel; auto: the flower fills about 80% of the "
                        "shorter side",
                .unit = "",
                .kind = ORVEL_OPTION_NUMBER,
                .default_value = 0,
                .min = 1,
                .max = kMaxZoom,
                .step = 0.1,
                .has_special = 1,
                .special = 0,
                .special_name = "auto",
                .default_text = "auto",
                .slider_max = kMaxZoom},
     .field = {OptionField::Type::Number, offsetof(Look, zoom)},
     .part = OptionPart::Surface},
    {.option = {.name = "fade",
                .label = "Fade",
                .help = "Trails: a glow's trail halves every fade x 40 ms; 0 leaves none, 1 the "
                        "longest",
                .unit = "",
                .kind = ORVEL_OPTION_NUMBER,
                .default_value = kDefaultFade,
                .min = 0,
                .max = 1,
                .step = 0.01,
                .default_text = "0.6",
                .slider_max = 1},
     .field = {OptionField::Type::Number, offsetof(Look, fade)},
     .part = OptionPart::Surface},
    {.option = {.name = "scale",
                .label = "Scale",
                .help = "Spectrum scale: adaptive follows the music's own level; loudness, log and "
                        "linear are fixed",
                .unit = "",
                .kind = ORVEL_OPTION_CHOICE,
                .default_value = 0,
                .min = 0,
                .max = kScaleCount - 1,
                .step = 1,
                .choice_count = kScaleCount,
                .choices = kScaleNames,
                .choice_help = kScaleHelp,
                .default_text = "adaptive"},
     .field = {OptionField::Type::Choice, kMapping + offsetof(MappingOptions, scale)},
     .part = OptionPart::Mapping},
    {.option = {.name = "gain",
                .label = "Gain",
                .help = "Sensitivity: + makes the petals larger and more frames loud, - the "
                        "opposite; auto is the adaptive scale's own level (0)",
                .unit = "dB",
                .kind = ORVEL_OPTION_NUMBER,
                .default_value = 0,
                .min = -kMaxGainDb,
                .max = kMaxGainDb,
                .step = 0.5,
                .has_auto = 1,
                .auto_value = 0,
                .default_text = "0",
                .slider_max = kMaxGainDb},
     .field = {OptionField::Type::Number, kMapping + offsetof(MappingOptions, gainDb)},
     .part = OptionPart::Mapping,
     .autoNeeds = {.option = "scale",
                   .choice = static_cast<int>(Scale::Adaptive),
                   .why = " (the default), which suits the level to the music as it plays; give "
                          "the gain in dB"}},
    {.option = {.name = "fall",
                .label = "Fall",
                .help = "Petal ballistics: a petal's level rises at once and falls at most this "
                        "many levels a second; 0 turns it off",
                .unit = "levels/s",
                .kind = ORVEL_OPTION_NUMBER,
                .default_value = kDefaultFallPerSecond,
                .min = 0,
                .max = kMaxFallPerSecond,
                .step = 1,
                .default_text = "20",
                // Above this a petal empties within 4 of the module's 60 steps a second: faster
                // falls look alike, and the slow ones users choose among get the slider's width.
                .slider_max = 200},
     .field = {OptionField::Type::Number, kMapping + offsetof(MappingOptions, fallPerSecond)},
     .part = OptionPart::Mapping},
    {.option = {.name = "palette",
                .label = "Palette",
                .help = "Colours: module keeps the module's own; one colour (#ff0000) tints the "
                        "light; two to five (#0000ff,#ffff00) lie over it from dark to bright; or "
                        "a named palette",
                .unit = "",
                .kind = ORVEL_OPTION_TEXT,
                .choice_count = kNamedPalettes,
                .choices = kPaletteNames,
                .choice_help = kPaletteHelp,
                .default_text = "module"},
     .field = {OptionField::Type::Text, offsetof(Look, palette), TakePalette, ShowPalette},
     .part = OptionPart::Picture},
    {.option = {.name = "silence",
                .label = "Silence",
                .help = "What a long silence shows: dot, the module's quiet glow, or hide, the "
                        "flower faded away",
                .unit = "",
                .kind = ORVEL_OPTION_CHOICE,
                .default_value = 0,
                .min = 0,
                .max = kSilenceCount - 1,
                .step = 1,
                .choice_count = kSilenceCount,
                .choices = kSilenceNames,
                .choice_help = kSilenceHelp,
                .default_text = "dot"},
     .field = {OptionField::Type::Choice, offsetof(Look, silence)},
     .part = OptionPart::Picture},
    {.option = {.name = "silence-delay",
                .label = "Silence delay",
                .help = "With silence hide: the seconds of quiet before the flower fades away (in "
                        "a second)",
                .unit = "s",
                .kind = ORVEL_OPTION_NUMBER,
                .default_value = kDefaultSilenceDelay,
                .min = 0,
                .max = kMaxSilenceDelay,
                .step = 0.5,
                .default_text = "5",
                .slider_max = kMaxSilenceDelay},
     .field = {OptionField::Type::Number, offsetof(Look, silenceDelay)},
     .part = OptionPart::Picture},
    {.option = {.name = "low",
                .label = "Lowest frequency",
                .help = "The frequency the first petal shows; the others spread evenly up to the "
                        "highest",
                .unit = "Hz",
                .kind = ORVEL_OPTION_NUMBER,
                .default_value = kDefaultLowHz,
                .min = kLowestHz,
                .max = kHighestHz / 2,
                .step = 1,
                .default_text = "41",
                .slider_max = kHighestHz / 2,
                .slider_log = 1},
     .field = {OptionField::Type::Number, kMapping + offsetof(MappingOptions, lowHz)},
     .part = OptionPart::Mapping,
     .below = "high"},
    {.option = {.name = "high",
                .label = "Highest frequency",
                .help = "The frequency the last petal shows",
                .unit = "Hz",
                .kind = ORVEL_OPTION_NUMBER,
                .default_value = kDefaultHighHz,
                .min = kLowestHz * 2,
                .max = kHighestHz,
                .step = 10,
                .default_text = "11000",
                .slider_max = kHighestHz,
                .slider_log = 1},
     .field = {OptionField::Type::Number, kMapping + offsetof(MappingOptions, highHz)},
     .part = OptionPart::Mapping},
};
#pragma GCC diagnostic pop
// Read and Write copy sizeof(int) bytes at the field's offset. An enum of a smaller type would
// make them run into the neighbouring field.
static_assert(sizeof(Scale) == sizeof(int) && sizeof(Silence) == sizeof(int),
              "a choice's field holds its index as an int");
// Fields are reached by memcpy at byte offsets, which is defined only for such types. A
// std::string member in Look, for example, would stop the build here.
static_assert(std::is_trivially_copyable_v<Look>, "a look is copied and compared as data");

// A row's position is also its bit in autoGiven: gain is row 3, so its bit is 1 << 3 = 8. The mask
// is an unsigned int, so with 32-bit ints a table can have at most 32 rows.
const LookTable kTable = {kRows, static_cast<int>(std::size(kRows))};

// The word a row takes besides its numbers: its special value's name, or "auto".
const char* WordOf(const orvel_option& o) {
    // The special name wins where a row has both. Null tells the callers to leave out the ", or
    // ..." ending of their messages.
    return o.has_special ? o.special_name : o.has_auto ? "auto" : nullptr;
}

// The wording used in error messages: fade gives "0 to 1", while zoom's text ends in ", or auto".
std::string Range(const orvel_option& o) {
    const char* word = WordOf(o);
    return NumberText(o.min) + " to " + NumberText(o.max) +
           (word ? std::string(", or ") + word : "");
}

std::string ChoiceList(const orvel_option& o) {
    return JoinedList(std::vector<std::string>(o.choices, o.choices + o.choice_count), "or");
}

// The cast to char makes the offset count bytes. The values must be the struct that the row's
// offset was taken from, since nothing here can check it.
char* At(void* values, const LookRow& row) {
    return static_cast<char*>(values) + row.field.offset;
}

// Brings numbers and choices to one type, so that callers compare them alike; a choice comes back
// as its index. A text field has no number and gives NaN, which compares unequal even to itself,
// so callers treat text rows apart.
double Read(const LookRow& row, const void* values) {
    const char* at = static_cast<const char*>(values) + row.field.offset;
    if (row.field.type == OptionField::Type::Text) return NAN;
    if (row.field.type == OptionField::Type::Choice) {
        int index;
        std::memcpy(&index, at, sizeof index);
        return index;
    }
    double number;
    std::memcpy(&number, at, sizeof number);
    return number;
}

// The inverse of Read for numbers and choices. A text row must not come here, as a double would be
// laid over its field: both setters deal with text before they call Store. A choice's value is
// already a whole index, so the cast loses nothing.
void Write(const LookRow& row, void* values, double value) {
    if (row.field.type == OptionField::Type::Choice) {
        const int index = static_cast<int>(value);
        std::memcpy(At(values, row), &index, sizeof index);
    } else {
        std::memcpy(At(values, row), &value, sizeof value);
    }
}

// Builds the message for both directions of the conflict, whether auto was asked for or the needed
// option was being changed away. For gain it reads "gain auto: only with scale adaptive" followed
// by the row's reason, with the option names as the caller's names function spells them.
Status AutoRefused(const LookTable& table, const LookRow& row, const OptionNames& names) {
    const LookRow* needs = table.Find(row.autoNeeds.option);
    return Fail(names(row.option.name) + " auto: only with " + names(row.autoNeeds.option) + " " +
                (needs ? ChoiceName(needs->option, row.autoNeeds.choice) : "") + row.autoNeeds.why);
}

// Stores a value already checked against the option's range; `givenAuto`: as the word "auto".
// Refused where an "auto" in force (this one, or another row's) needs another value.
Status Store(const LookTable& table, void* values, unsigned& autoGiven, const LookRow& row,
             double value, bool givenAuto, const OptionNames& names) {
    // Looks for rows whose auto is in force and depends on the row being stored. With gain auto
    // the mask holds 8, and 8 >> 3 & 1 is 1; storing scale log (2) then differs from the adaptive
    // (0) that gain needs, and is refused.
    for (int i = 0; i < table.count; ++i) {
        const LookRow& other = table.rows[i];
        if (!other.autoNeeds.option || !(autoGiven >> i & 1u) || &other == &row) continue;
        // The std::string makes this a comparison of characters; two const char pointers would be
        // compared by address.
        if (row.option.name == std::string(other.autoNeeds.option) &&
            static_cast<int>(value) != other.autoNeeds.choice)
            return AutoRefused(table, other, names);
    }
    // A number that must lie under another's (the lowest frequency under the highest).
    const auto under = [&](const LookRow& low, double lowValue, const LookRow& high,
                           double highValue) -> Status {
        // Strictly under: equal values are refused as well.
        if (lowValue < highValue) return {};
        return Fail(names(low.option.name) + " " + NumberText(lowValue) + ": must be under " +
                    names(high.option.name) + " (" + NumberText(highValue) + ")");
    };
    // The new value is compared with what the other field holds now, so the order of two calls
    // matters. To move both low and high above the present high, set high first; to move both
    // below the present low, set low first.
    if (const LookRow* over = row.below ? table.Find(row.below) : nullptr)
        if (Status s = under(row, value, *over, Read(*over, values)); !s) return s;
    // The same rule from the other side: when the upper option is stored, the value held by a row
    // that names it in below must lie under the new one.
    for (int i = 0; i < table.count; ++i) {
        const LookRow& other = table.rows[i];
        if (other.below && row.option.name == std::string(other.below))
            if (Status s = under(other, Read(other, values), row, value); !s) return s;
    }
    // The needed choice must already be stored when auto is asked for. With scale at log, gain
    // auto is refused until scale is set to adaptive.
    if (givenAuto && row.autoNeeds.option) {
        const LookRow* needs = table.Find(row.autoNeeds.option);
        if (needs && static_cast<int>(Read(*needs, values)) != row.autoNeeds.choice)
            return AutoRefused(table, row, names);
    }
    // Comes after all the checks, so a refused value changes neither the field nor the mask.
    Write(row, values, value);
    // The subtraction gives the row's index only if the row is an element of this table's array,
    // so rows are passed by reference and not copied.
    const unsigned bit = 1u << (&row - table.rows);
    // A plain value clears the bit even when the number is the same: gain auto and gain 0 both
    // store 0, and only the mask tells them apart afterwards.
    autoGiven = givenAuto ? autoGiven | bit : autoGiven & ~bit;
    return {};
}

// Returns the row inside the table, or null with the reason in status, which is left alone on
// success.
const LookRow* Find(const LookTable& table, const std::string& name, const OptionNames& names,
                    Status& status) {
    const LookRow* row = table.Find(name);
    if (!row) {
        // The message lists the names from the table itself, so a new row appears in it without
        // further work.
        std::vector<std::string> known;
        for (int i = 0; i < table.count; ++i) known.push_back(table.rows[i].option.name);
        status = Fail(names(name) + ": no such look option (" + JoinedList(known) + ")");
    }
    return row;
}

// Compares stored values only, so autoGiven makes no difference: a look with gain auto equals one
// with gain 0 here, as both hold 0.
bool SamePart(const Look& a, const Look& b, OptionPart part) {
    for (int i = 0; i < kTable.count; ++i) {
        const LookRow& row = kTable.rows[i];
        if (row.part != part) continue;
        // Text rows are compared through show, because Read gives NaN for them and two NaNs would
        // count as a change on each call. The const_cast only satisfies At, which takes a mutable
        // pointer.
        if (row.field.type == OptionField::Type::Text
                ? row.field.show(At(const_cast<Look*>(&a), row)) !=
                      row.field.show(At(const_cast<Look*>(&b), row))
                : Read(row, &a) != Read(row, &b))
            return false;
    }
    return true;
}

}  // namespace

// The pointer leads into the table's own array, which Store needs to work out the row's bit.
const LookRow* LookTable::Find(const std::string& name) const {
    const int i = IndexOf(name);
    return i < 0 ? nullptr : &rows[i];
}

// An exact, case-sensitive match of the whole name; -1 when there is none. The index also serves
// as the bit number in autoGiven.
int LookTable::IndexOf(const std::string& name) const {
    for (int i = 0; i < count; ++i)
        if (name == rows[i].option.name) return i;
    return -1;
}

const LookTable& LookRows() {
    return kTable;
}

// Covers zoom and fade. Engine::Picture makes the trails anew when this is false, so a row moved
// into this part would clear the trails at a change.
bool Look::SameSurface(const Look& o) const {
    return SamePart(*this, o, OptionPart::Surface);
}

// Covers scale, gain, fall, low and high; a difference makes Engine::Picture build the analysis
// again. Palette and the silence options belong to neither part, so changing them disturbs neither
// the trails nor the analysis.
bool Look::SameMapping(const Look& o) const {
    return SamePart(*this, o, OptionPart::Mapping);
}

int LookOptionCount() {
    return kTable.count;
}

// The index must be from 0 to LookOptionCount() - 1; it is used as it comes.
const orvel_option& LookOption(int index) {
    return kTable.rows[index].option;
}

// Gives null for an unknown name, for callers that want to ask without an error message.
const orvel_option* FindLookOption(const std::string& name) {
    const LookRow* row = kTable.Find(name);
    return row ? &row->option : nullptr;
}

// An index outside the list gives an empty string, so callers may pass a stored value without
// checking it first.
const char* ChoiceName(const orvel_option& option, int index) {
    return index >= 0 && index < option.choice_count ? option.choices[index] : "";
}

Status SetOptionText(const LookTable& table, void* values, unsigned& autoGiven,
                     const std::string& name, const std::string& text, const OptionNames& names) {
    // Filled in only when the name is unknown, and returned then.
    Status found;
    const LookRow* row = Find(table, name, names, found);
    if (!row) return found;
    const orvel_option& o = row->option;
    const std::string shown = names(name);
    const auto store = [&](double value, bool givenAuto) {
        return Store(table, values, autoGiven, *row, value, givenAuto, names);
    };
    // A text row's own function parses and writes the field, so Store and its checks against other
    // rows are passed by. Its bit is therefore cleared here, as Store does for a plain value.
    if (row->field.type == OptionField::Type::Text) {
        if (Status s = row->field.take(text, At(values, *row)); !s)
            return Fail(shown + " '" + text + "': " + s.message());
        autoGiven &= ~(1u << (row - table.rows));
        return {};
    }
    if (o.kind == ORVEL_OPTION_CHOICE) {
        // The words must match exactly, and the index goes to Store as the value: "log" for scale
        // stores 2.
        for (int i = 0; i < o.choice_count; ++i)
            if (text == o.choices[i]) return store(i, false);
        return Fail(shown + " '" + text + "': must be " + ChoiceList(o));
    }
    // A special word needs no bit in the mask, because its number already tells it apart: zoom
    // auto stores 0, which is outside zoom's ordinary range.
    if (o.has_special && text == o.special_name) return store(o.special, false);
    // Here the bit is needed, since the number stored for auto is an ordinary one too: gain's 0
    // lies within its range.
    if (o.has_auto && text == "auto") return store(o.auto_value, true);
    Result<double> value = ParseNumber(shown, text, o.min, o.max);
    // The special value may lie outside min to max, as zoom's 0 lies under its 1. A refused number
    // is therefore tried once more with the special value as both ends of the range before the
    // error stands.
    if (!value) {
        // The special value may be typed as a number too (zoom 0).
        if (o.has_special && ParseNumber(shown, text, o.special, o.special))
            return store(o.special, false);
        const char* word = WordOf(o);
        return Fail(value.message() + (word ? std::string(", or ") + word : ""));
    }
    return store(*value, false);
}

// The counterpart of SetOptionText for callers that hold a number; a choice is given by its index.
// It cannot ask for auto: givenAuto is false throughout, so a stored number ends an auto in force.
Status SetOptionNumber(const LookTable& table, void* values, unsigned& autoGiven,
                       const std::string& name, double value, const OptionNames& names) {
    Status found;
    const LookRow* row = Find(table, name, names, found);
    if (!row) return found;
    const orvel_option& o = row->option;
    const std::string shown = names(name) + " " + NumberText(value);
    const auto store = [&](double v) {
        return Store(table, values, autoGiven, *row, v, false, names);
    };
    if (row->field.type == OptionField::Type::Text)
        return Fail(names(name) + ": takes text (" + o.default_text + ", ...), not a number");
    if (o.kind == ORVEL_OPTION_CHOICE) {
        // Written as a negated range so that NaN, which fails both comparisons, is refused too.
        // The second test refuses fractions: for scale, 2 passes and 1.5 does not.
        if (!(value >= 0 && value < o.choice_count) || value != std::floor(value))
            return Fail(shown + ": must be a whole number from " + Range(o) + " (" +
                        ChoiceList(o) + ")");
        return store(value);
    }
    // Must come before the range test, which would refuse zoom's 0.
    if (o.has_special && value == o.special) return store(value);
    // The range test below would refuse NaN as well; testing it here gives it a message of its
    // own.
    if (std::isnan(value)) return Fail(shown + ": not a number; give " + Range(o));
    if (!(value >= o.min && value <= o.max)) return Fail(shown + ": must be " + Range(o));
    return store(value);
}

// NaN stands both for an unknown name and for a text option. A choice reads as its index, and a
// special value as its number, so zoom auto reads 0.
double OptionNumber(const LookTable& table, const void* values, const std::string& name) {
    const LookRow* row = table.Find(name);
    return row ? Read(*row, values) : NAN;
}

std::string OptionText(const LookTable& table, const void* values, unsigned autoGiven,
                       const std::string& name) {
    // The index is fetched instead of the row because it is also the bit to look up in autoGiven.
    const int index = table.IndexOf(name);
    if (index < 0) return "";
    const LookRow& row = table.rows[index];
    const orvel_option& o = row.option;
    if (row.field.type == OptionField::Type::Text)
        return row.field.show(static_cast<const char*>(values) + row.field.offset);
    const double value = Read(row, values);
    if (o.kind == ORVEL_OPTION_CHOICE) return ChoiceName(o, static_cast<int>(value));
    // The special word is recognised by value, auto by the mask. Zoom 0 reads "auto" however it
    // was set, while gain 0 reads "auto" only if the word was given, and "0" otherwise.
    if (o.has_special && value == o.special) return o.special_name;
    if (o.has_auto && (autoGiven >> index & 1u)) return "auto";
    return NumberText(value);
}

// A refused text leaves the look unchanged, fields and mask alike, so the caller can report the
// error and go on using it.
Status SetLookText(Look& look, const std::string& name, const std::string& text,
                   const OptionNames& names) {
    return SetOptionText(kTable, &look, look.autoGiven, name, text, names);
}

// Changes only the look given; an engine draws with it once it has been passed to SetLook and the
// next picture is taken.
Status SetLookNumber(Look& look, const std::string& name, double value, const OptionNames& names) {
    return SetOptionNumber(kTable, &look, look.autoGiven, name, value, names);
}

double LookNumber(const Look& look, const std::string& name) {
    return OptionNumber(kTable, &look, name);
}

// Passes the look's mask along, without which a gain given as auto would read as a plain number.
std::string LookText(const Look& look, const std::string& name) {
    return OptionText(kTable, &look, look.autoGiven, name);
}

}  // namespace orvel
