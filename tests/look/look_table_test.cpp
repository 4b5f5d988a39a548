// The look options' table: each row says where its value lives, what it starts again and what
// its "auto" needs, and the taking, reading and comparing follow the rows alone. A fixture table
// over a struct of its own, with a row the engine does not have, is taken whole; and every row of
// the engine's own table writes its own field of Look and no other.
#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <string>

#include "engine/look_options.h"
#include "engine/numbers.h"

namespace orvel {
namespace {

enum class Tint { Warm, Cold };

struct Lamp {
    double glow = 0.5;
    Tint tint = Tint::Warm;
    double size = 0;
    unsigned autoGiven = 0;
};

const char* const kTints[] = {"warm", "cold"};
const char* const kTintHelp[] = {"Warm light", "Cold light"};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
const LookRow kLampRows[] = {
    {.option = {.name = "tint", .label = "Tint", .help = "The light's colour", .unit = "",
                .kind = ORVEL_OPTION_CHOICE, .default_value = 0, .min = 0, .max = 1, .step = 1,
                .choice_count = 2, .choices = kTints, .choice_help = kTintHelp},
     .field = {OptionField::Type::Choice, offsetof(Lamp, tint)},
     .part = OptionPart::Mapping},
    // The new row: a number with an auto that holds only while the tint is warm.
    {.option = {.name = "glow", .label = "Glow", .help = "How bright", .unit = "dB",
                .kind = ORVEL_OPTION_NUMBER, .default_value = 0.5, .min = 0, .max = 2,
                .step = 0.1, .has_auto = 1, .auto_value = 1},
     .field = {OptionField::Type::Number, offsetof(Lamp, glow)},
     .part = OptionPart::Surface,
     .autoNeeds = {.option = "tint", .choice = 0, .why = ": a cold lamp has no auto glow"}},
    {.option = {.name = "size", .label = "Size", .help = "How large", .unit = "",
                .kind = ORVEL_OPTION_NUMBER, .default_value = 0, .min = 1, .max = 8, .step = 1,
                .has_special = 1, .special = 0, .special_name = "fit"},
     .field = {OptionField::Type::Number, offsetof(Lamp, size)},
     .part = OptionPart::Surface},
};
#pragma GCC diagnostic pop
const LookTable kLamp = {kLampRows, 3};

const OptionNames kDashes{"--"};

Status Text(Lamp& lamp, const std::string& name, const std::string& text) {
    return SetOptionText(kLamp, &lamp, lamp.autoGiven, name, text, kDashes);
}

TEST(LookTable, AFixtureTableIsTakenFromItsRowsAlone) {
    struct Case {
        const char* name;
        const char* text;
        bool taken;
        double glow, tint, size;
        const char* refusal;  // a part of the message
    };
    const Case cases[] = {
        {"glow", "1.5", true, 1.5, 0, 0, ""},
        {"glow", "auto", true, 1, 0, 0, ""},
        {"glow", "2.5", false, 0.5, 0, 0, "--glow 2.5: must be 0 to 2, or auto"},
        {"tint", "cold", true, 0.5, 1, 0, ""},
        {"tint", "hot", false, 0.5, 0, 0, "--tint 'hot': must be warm or cold"},
        {"size", "fit", true, 0.5, 0, 0, ""},
        {"size", "0", true, 0.5, 0, 0, ""},
        {"size", "4", true, 0.5, 0, 4, ""},
        {"size", "auto", false, 0.5, 0, 0, "or fit"},
        {"shine", "1", false, 0.5, 0, 0, "--shine: no such look option (tint, glow, size)"},
    };
    for (const Case& c : cases) {
        Lamp lamp;
        const Status s = Text(lamp, c.name, c.text);
        EXPECT_EQ(bool(s), c.taken) << c.name << " " << c.text;
        if (!s) EXPECT_NE(s.message().find(c.refusal), std::string::npos) << s.message();
        EXPECT_EQ(OptionNumber(kLamp, &lamp, "glow"), c.glow) << c.name << " " << c.text;
        EXPECT_EQ(OptionNumber(kLamp, &lamp, "tint"), c.tint) << c.name << " " << c.text;
        EXPECT_EQ(OptionNumber(kLamp, &lamp, "size"), c.size) << c.name << " " << c.text;
    }
    Lamp lamp;
    EXPECT_TRUE(std::isnan(OptionNumber(kLamp, &lamp, "shine")));
}

TEST(LookTable, AnAutoHoldsOnlyWithWhatItNeedsInEitherOrder) {
    Lamp cold;
    ASSERT_TRUE(Text(cold, "tint", "cold"));
    const Status refused = Text(cold, "glow", "auto");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.message(), "--glow auto: only with --tint warm: a cold lamp has no auto glow");

    Lamp lamp;
    ASSERT_TRUE(Text(lamp, "glow", "auto"));
    EXPECT_FALSE(Text(lamp, "tint", "cold"));
    EXPECT_EQ(lamp.tint, Tint::Warm);
    // A number in place of the auto frees the tint; the same number as a number is no auto.
    ASSERT_TRUE(Text(lamp, "glow", "1"));
    EXPECT_TRUE(Text(lamp, "tint", "cold"));
    EXPECT_FALSE(SetOptionNumber(kLamp, &lamp, lamp.autoGiven, "tint", 0.5, kDashes));
}

// Each row of the engine's table moves its own field and starts again what its part says:
// a row written to another's field (as the old last branch that wrote the fall) is caught.
TEST(LookTable, EveryEngineRowWritesItsOwnField) {
    const auto is = [](const orvel_option& o, std::initializer_list<const char*> names) {
        return std::any_of(names.begin(), names.end(),
                           [&](const char* n) { return std::strcmp(o.name, n) == 0; });
    };
    for (int i = 0; i < LookOptionCount(); ++i) {
        const orvel_option& o = LookOption(i);
        const double value = o.kind == ORVEL_OPTION_CHOICE ? o.max : o.max == o.default_value
                                                                         ? o.min
                                                                         : o.max;
        const std::string text = o.kind == ORVEL_OPTION_TEXT     ? std::string("fire")
                                 : o.kind == ORVEL_OPTION_CHOICE ? ChoiceName(o, static_cast<int>(value))
                                                                 : NumberText(value);
        Look look;
        if (o.kind == ORVEL_OPTION_TEXT)
            ASSERT_TRUE(SetLookText(look, o.name, text, OptionNames{}));
        else
            ASSERT_TRUE(SetLookNumber(look, o.name, value, OptionNames{}));
        for (int k = 0; k < LookOptionCount(); ++k) {
            const orvel_option& other = LookOption(k);
            EXPECT_EQ(LookText(look, other.name), k == i ? text : other.default_text)
                << "setting " << o.name << " reads " << other.name;
        }
        const Look defaults;
        const bool surface = is(o, {"zoom", "fade"});
        const bool picture = is(o, {"palette", "silence", "silence-delay"});
        EXPECT_EQ(look.SameSurface(defaults), !surface) << o.name;
        EXPECT_EQ(look.SameMapping(defaults), surface || picture) << o.name;
    }
}

}  // namespace
}  // namespace orvel
