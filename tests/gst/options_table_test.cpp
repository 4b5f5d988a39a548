// The look options' one table against the front ends made from it: orvel's command line and the
// element's properties take and refuse the same values (each option's default, both ends of its
// range, values just outside, a special value, each choice and a wrong one, a text's named values,
// colours and what is none of them), and draw the same
// with an option left out as with it given its table default. The page's half, over the same table
// and the same values, is in tests/web/api.test.mjs.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/look_options.h"
#include "engine/numbers.h"
#include "tests/gst/gst_support.h"

namespace orvel::testing {
namespace {

std::string OutPath(const std::string& name) {
    return std::string(ORVEL_GST_OUT) + "/" + name;
}

// A value to try: as orvel's command line takes it, and as the element's property does.
struct Value {
    std::string text;
    double number;  // a choice's index; for none of them, -1 (the element is given an index past
                    // the last); for a text, 1 where it is to be taken and -1 where not
    std::string shown = {};  // a text as the property reads it back, when taken
};

// Default, both ends, just outside them, the special value and what lies between it and the
// range; for a choice, each choice and one that is none.
std::vector<Value> ValuesToTry(const orvel_option& o) {
    std::vector<Value> values;
    if (o.kind == ORVEL_OPTION_TEXT) {
        for (int i = 0; i < o.choice_count; ++i) values.push_back({o.choices[i], 1, o.choices[i]});
        values.push_back({"#FF0000", 1, "#ff0000"});
        values.push_back({"#00f, #ffff00", 1, "#0000ff,#ffff00"});
        values.push_back({"#000001,#000002,#000003,#000004,#000005", 1,
                          "#000001,#000002,#000003,#000004,#000005"});
        for (const char* bad : {"red", "#12345", "#ff0000,", "#1,#2,#3,#4,#5,#6", ""})
            values.push_back({bad, -1});
        return values;
    }
    if (o.kind == ORVEL_OPTION_CHOICE) {
        for (int i = 0; i < o.choice_count; ++i) values.push_back({o.choices[i], double(i)});
        values.push_back({"loud", -1});
        return values;
    }
    const double just = o.step / 2;
    for (double v : {o.default_value, o.min, o.max, o.min - just, o.max + just})
        values.push_back({NumberText(v), v});
    if (o.has_special) {
        values.push_back({NumberText(o.special), o.special});
        values.push_back({NumberText((o.special + o.min) / 2), (o.special + o.min) / 2});
    }
    return values;
}

// The warnings GLib and the element log while a property is set.
int warnings = 0;
void CountWarning(const gchar*, GLogLevelFlags, const gchar*, gpointer) {
    ++warnings;
}

// Whether the element takes `value` for option `o`: the property then reads it back, and no
// warning was logged; refused, it keeps its value and a warning says so.
bool ElementTakes(const orvel_option& o, const Value& value, double& fallback) {
    EnsureGst();
    GstElement* e = gst_element_factory_make("orvel", nullptr);
    EXPECT_NE(e, nullptr);
    if (!e) return false;
    if (o.kind == ORVEL_OPTION_TEXT) {
        auto text = [&] {
            gchar* v = nullptr;
            g_object_get(e, o.name, &v, nullptr);
            std::string got = v ? v : "";
            g_free(v);
            return got;
        };
        const std::string before = text();
        fallback = before == o.default_text ? o.default_value : NAN;
        warnings = 0;
        const GLogFunc previous = g_log_set_default_handler(CountWarning, nullptr);
        g_object_set(e, o.name, value.text.c_str(), nullptr);
        g_log_set_default_handler(previous, nullptr);
        const std::string now = text();
        gst_object_unref(e);
        const bool taken = warnings == 0 && now == value.shown;
        EXPECT_TRUE(taken || (warnings > 0 && now == before))
            << o.name << " " << value.text << ": neither taken nor refused with a warning";
        return taken;
    }
    auto read = [&] {
        if (o.kind == ORVEL_OPTION_CHOICE) {
            gint v = 0;
            g_object_get(e, o.name, &v, nullptr);
            return double(v);
        }
        gdouble v = 0;
        g_object_get(e, o.name, &v, nullptr);
        return v;
    };
    fallback = read();
    warnings = 0;
    const GLogFunc previous = g_log_set_default_handler(CountWarning, nullptr);
    if (o.kind == ORVEL_OPTION_CHOICE && value.number >= 0)
        gst_util_set_object_arg(G_OBJECT(e), o.name, value.text.c_str());
    else if (o.kind == ORVEL_OPTION_CHOICE)  // none of the choices, as a property takes it
        g_object_set(e, o.name, o.choice_count + 3, nullptr);
    else
        g_object_set(e, o.name, value.number, nullptr);
    g_log_set_default_handler(previous, nullptr);
    const double now = read();
    gst_object_unref(e);
    const bool taken = warnings == 0 && now == value.number;
    EXPECT_TRUE(taken || (warnings > 0 && now == fallback))
        << o.name << " " << value.text << ": neither taken nor refused with a warning";
    return taken;
}

// orvel's exit code for a command line, its output thrown away.
int Orvel(const std::vector<std::string>& args) {
    std::string command = "'" ORVEL_PROGRAM "'";
    for (const std::string& a : args) command += " '" + a + "'";
    command += " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Tone() {
    static const std::string path = [] {
        const std::string p = OutPath("options-tone.wav");
        WriteWav(p, Music(0.3, 48000), 48000);
        return p;
    }();
    return path;
}

TEST(LookOptionsTable, TheEngineDefaultsAreTheTablesDefaults) {
    const Look look;
    for (int i = 0; i < LookOptionCount(); ++i) {
        const orvel_option& o = LookOption(i);
        if (o.kind != ORVEL_OPTION_TEXT) EXPECT_EQ(LookNumber(look, o.name), o.default_value) << o.name;
        EXPECT_EQ(LookText(look, o.name), o.default_text) << o.name;
    }
}

TEST(LookOptionsTable, OrvelAndTheElementTakeAndRefuseAlike) {
    for (int i = 0; i < LookOptionCount(); ++i) {
        const orvel_option& o = LookOption(i);
        for (const Value& value : ValuesToTry(o)) {
            double fallback = 0;
            const bool element = ElementTakes(o, value, fallback);
            EXPECT_EQ(fallback, o.default_value) << o.name << ": the element's default";
            const int code = Orvel({"analyse", Tone(), "--module", ORVEL_MODULE_FILE,
                                    std::string("--") + o.name, value.text});
            EXPECT_TRUE(code == 0 || code == 2) << o.name << " " << value.text << ": exit " << code;
            EXPECT_EQ(code == 0, element)
                << o.name << " " << value.text << ": orvel " << (code == 0 ? "takes" : "refuses")
                << " it, the element " << (element ? "takes" : "refuses") << " it";
            const bool inRange = o.kind != ORVEL_OPTION_NUMBER
                                     ? value.number >= 0
                                     : (value.number >= o.min && value.number <= o.max) ||
                                           (o.has_special && value.number == o.special);
            EXPECT_EQ(element, inRange) << o.name << " " << value.text;
        }
    }
}

TEST(LookOptionsTable, OrvelDrawsAnOptionLeftOutAsItsTableDefault) {
    auto render = [](const std::string& name, const std::vector<std::string>& extra) {
        std::vector<std::string> args = {"render", Tone(), "-o",  OutPath(name), "--size",
                                         "64x40",  "--at", "0.2", "--module",    ORVEL_MODULE_FILE};
        args.insert(args.end(), extra.begin(), extra.end());
        EXPECT_EQ(Orvel(args), 0) << name;
        std::ifstream in(OutPath(name), std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    const std::string plain = render("default.png", {});
    ASSERT_FALSE(plain.empty());
    for (int i = 0; i < LookOptionCount(); ++i) {
        const orvel_option& o = LookOption(i);
        const std::string text = o.default_text;
        EXPECT_EQ(render(std::string(o.name) + ".png", {std::string("--") + o.name, text}), plain)
            << "--" << o.name << " " << text;
    }
}

}  // namespace
}  // namespace orvel::testing
