// The palette and the silence's hiding through the engine, against their definitions: on real
// module pictures, a one-colour tint keeps each pixel's light (max(R, G, B)) and takes its
// colour's hue; a gradient's brightest pixels are its last colour, black stays black, its dim
// ones take its first colour's hue; `module` gives the module's own words. A long silence under
// `silence hide` fades the flower to black (transparent in the transparent layouts), and sound
// brings it back at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "engine/engine.h"
#include "tests/support/module_path.h"

namespace orvel {
namespace {

constexpr double kRate = 48000;

uint32_t Lane(uint32_t w, int shift) {
    return w >> shift & 255;
}

uint32_t Light(uint32_t w) {
    return std::max({Lane(w, 16), Lane(w, 8), Lane(w, 0)});
}

// An engine of 96x96 pictures fed an analyser's decibels (so that every tree can run it): music
// that swells and falls back, as random levels about -40 dB, or silence.
class Fed {
  public:
    Fed() {
        Result<Module> loaded = Module::Load(testing::ModulePath(), Module::Copy::Private);
        EXPECT_TRUE(loaded) << loaded.error().message;
        EngineSettings settings;
        settings.sampleRate = kRate;
        settings.width = settings.height = 96;
        settings.analyserFftSize = 2048;
        Result<std::unique_ptr<Engine>> made =
            Engine::Create(std::make_shared<const Module>(std::move(*loaded)), settings);
        EXPECT_TRUE(made) << made.error().message;
        engine = std::move(*made);
    }
    const Surface& Picture(const Moment& moment, bool loud) {
        std::uniform_real_distribution<float> spread(-12, 12);
        const float level = -40 + 8 * static_cast<float>(std::sin(pictures_++ * 0.2));
        for (int c = 0; c < 2; ++c) {
            float* db = engine->decibels(c);
            for (int k = 0; k < engine->bins(); ++k) db[k] = loud ? level + spread(random_) : -200;
        }
        return engine->Picture(moment);
    }
    std::unique_ptr<Engine> engine;

  private:
    std::mt19937 random_{7};
    int pictures_ = 0;
};

// The module's words at `moment`, and the same moment's words under `palette` (a picture at
// the same moment takes no step: the same trails, coloured again).
std::pair<std::vector<uint32_t>, std::vector<uint32_t>> Coloured(const std::string& palette) {
    Fed fed;
    Engine* engine = fed.engine.get();
    const FrameRate fps{30, 1};
    for (int n = 0; n < 60; ++n) fed.Picture(Moment::Frame(fps, n), true);
    const Moment at = Moment::Frame(fps, 60);
    const Surface& plain = fed.Picture(at, true);
    std::vector<uint32_t> module(plain.pixels(), plain.pixels() + plain.width() * plain.height());
    Look look = engine->look();
    EXPECT_TRUE(SetLookText(look, "palette", palette, OptionNames{}));
    engine->SetLook(look);
    const Surface& coloured = engine->Picture(at);
    return {module, std::vector<uint32_t>(coloured.pixels(),
                                          coloured.pixels() + coloured.width() * coloured.height())};
}

TEST(PaletteTest, ATintKeepsEachPixelsLightAndTheColoursHue) {
    for (const uint32_t tint : {0xff0000u, 0x20c0ffu, 0xffffffu}) {
        char text[8];
        std::snprintf(text, sizeof text, "#%06x", tint);
        const auto [module, coloured] = Coloured(text);
        int lit = 0;
        for (size_t i = 0; i < module.size(); ++i) {
            const uint32_t light = Light(module[i]);
            lit += light > 64;
            ASSERT_EQ(Light(coloured[i]), light) << text << " keeps the light at word " << i;
            for (int shift : {16, 8, 0})
                ASSERT_EQ(Lane(coloured[i], shift), (Lane(tint, shift) * light + 127) / 255)
                    << text << " at word " << i;
            ASSERT_EQ(coloured[i] >> 24, module[i] >> 24) << "the top byte is kept";
        }
        EXPECT_GT(lit, 100) << "the picture shows a flower";
    }
}

TEST(PaletteTest, AGradientRunsFromItsFirstColourInTheDarkToItsLastAtFullLight) {
    Result<Palette> palette = ParsePalette("#0000ff,#ffff00");
    ASSERT_TRUE(palette);
    PaletteTable table;
    MakePaletteTable(*palette, 256, table);
    EXPECT_EQ(table[0], 0u) << "black stays black";
    EXPECT_EQ(table[255], 0xffff00u) << "the brightest is the last colour exactly";
    for (int light = 1; light < 96; ++light)
        EXPECT_GT(Lane(table[light], 0), Lane(table[light], 16)) << "dim light leans to blue " << light;
    for (int light = 160; light < 256; ++light)
        EXPECT_GT(Lane(table[light], 16), Lane(table[light], 0)) << "bright light leans to yellow";
    // The picture goes through the table by each pixel's light, whatever its hue.
    const auto [module, coloured] = Coloured("#0000ff,#ffff00");
    for (size_t i = 0; i < module.size(); ++i)
        ASSERT_EQ(coloured[i], (module[i] & 0xff000000u) | table[Light(module[i])]) << i;

    // Five colours: each one exactly where the light reaches its place among them.
    Result<Palette> five = ParsePalette("#ff0000, #00ff00,#0000FF,#ffffff,#808080");
    ASSERT_TRUE(five);
    MakePaletteTable(*five, 256, table);
    EXPECT_EQ(table[255], 0xffffffu) << "a dark colour gives its hue; the light is the module's";
    EXPECT_EQ(table[0x40], 0x004000u) << "the second colour, green, at a quarter's light";
    EXPECT_EQ(Lane(table[0x80], 0), 0x80u) << "mid light is the middle colour, blue";
    EXPECT_LE(std::max(Lane(table[0x80], 16), Lane(table[0x80], 8)), 2u);
}

TEST(PaletteTest, TheModulesPaletteIsTheModulesOwnWords) {
    const auto [module, coloured] = Coloured("module");
    EXPECT_EQ(module, coloured);
    const auto [again, fire] = Coloured("fire");
    EXPECT_EQ(again, module) << "the same sound draws the same module picture";
    EXPECT_NE(fire, module);
}

TEST(PaletteTest, TextIsTakenAsTypedAndRefusedSayingWhy) {
    const struct Case {
        const char* typed;
        const char* shown;  // null: refused, the message starting with `why`
        const char* why;
    } cases[] = {
        {"module", "module", nullptr},
        {" Fire ", "fire", nullptr},
        {"#F00", "#ff0000", nullptr},
        {"#0000ff , #ffff00", "#0000ff,#ffff00", nullptr},
        {"", nullptr, "empty: give module, fire"},
        {"red", nullptr, "'red' is not a colour: give module, fire"},
        {"#ff000", nullptr, "'#ff000' is not a colour"},
        {"#ff0000,", nullptr, "'' is not a colour"},
        {"#gg0000", nullptr, "'#gg0000' is not a colour"},
        {"#1,#2,#3,#4,#5,#6", nullptr, "'#1' is not a colour"},
        {"#111,#222,#333,#444,#555,#666", nullptr, "more than 5 colours"},
    };
    for (const Case& c : cases) {
        Result<Palette> p = ParsePalette(c.typed);
        if (c.shown) {
            ASSERT_TRUE(p) << c.typed << ": " << p.message();
            EXPECT_EQ(p->Text(), c.shown);
        } else {
            ASSERT_FALSE(p) << c.typed;
            EXPECT_EQ(p.message().rfind(c.why, 0), 0u) << c.typed << ": " << p.message();
        }
    }
    Look look;
    const Status s = SetLookText(look, "palette", "#12345", OptionNames{"--"});
    ASSERT_FALSE(s);
    EXPECT_EQ(s.message().rfind("--palette '#12345': '#12345' is not a colour", 0), 0u) << s.message();
    EXPECT_EQ(LookText(look, "palette"), "module") << "a refused value leaves the palette";
    EXPECT_FALSE(SetLookNumber(look, "palette", 1, OptionNames{}));
}

// The share of the picture's words that are not black.
double LitShare(const Surface& s) {
    const int words = s.width() * s.height();
    int lit = 0;
    for (int i = 0; i < words; ++i) lit += (s.pixels()[i] & 0xffffff) != 0;
    return static_cast<double>(lit) / words;
}

TEST(SilenceTest, HideFadesTheFlowerAwayAfterTheDelayAndSoundBringsItBack) {
    for (const bool hide : {false, true}) {
        Fed fed;
        Look look;
        ASSERT_TRUE(SetLookText(look, "silence", hide ? "hide" : "dot", OptionNames{}));
        ASSERT_TRUE(SetLookText(look, "silence-delay", "2", OptionNames{}));
        fed.engine->SetLook(look);
        const FrameRate fps{30, 1};
        // Two seconds of music, then silence.
        int n = 0;
        for (; n < 60; ++n) fed.Picture(Moment::Frame(fps, n), true);
        EXPECT_EQ(fed.engine->shown(), 256u);
        double inDelay = 1, after = 1;
        for (; n < 30 * 7; ++n) {
            const Surface& s = fed.Picture(Moment::Frame(fps, n), false);
            if (n == 30 * 3) inDelay = LitShare(s);  // 1 s into the silence: within the delay
            if (n == 30 * 7 - 1) after = LitShare(s);
        }
        EXPECT_GT(inDelay, 0) << "the quiet picture shows during the delay";
        if (hide) {
            EXPECT_EQ(after, 0) << "faded away";
            EXPECT_EQ(fed.engine->shown(), 0u);
        } else {
            EXPECT_GT(after, 0) << "the quiet dot stays";
        }
    }
}

TEST(SilenceTest, SoundAfterTheHidingShowsTheFlowerAtOnce) {
    Fed fed;
    Look look;
    ASSERT_TRUE(SetLookText(look, "silence", "hide", OptionNames{}));
    ASSERT_TRUE(SetLookText(look, "silence-delay", "0.5", OptionNames{}));
    fed.engine->SetLook(look);
    const FrameRate fps{30, 1};
    int n = 0;
    for (; n < 30; ++n) fed.Picture(Moment::Frame(fps, n), true);
    for (; n < 30 * 4; ++n) fed.Picture(Moment::Frame(fps, n), false);
    ASSERT_EQ(fed.engine->shown(), 0u);
    int shownAt = -1;
    for (int k = 0; k < 15 && shownAt < 0; ++k, ++n) {
        const Surface& s = fed.Picture(Moment::Frame(fps, n), true);
        if (fed.engine->shown() == 256u && LitShare(s) > 0) shownAt = k;
    }
    // As soon as the mapping hears the sound as loud (a few pictures), with no fade in.
    EXPECT_GE(shownAt, 0) << "the flower is back within half a second of the sound";
    EXPECT_LE(shownAt, 6);
}

}  // namespace
}  // namespace orvel
