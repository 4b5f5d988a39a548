#include "obs/look_properties.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>

namespace orvel::obs {

namespace {

constexpr const char* kLook = "look";
constexpr const char* kLookApplied = "look_applied";

struct LookListFree {
    void operator()(orvel_look_list* list) const { orvel_look_list_free(list); }
};
struct LookFree {
    void operator()(orvel_look* look) const { orvel_look_free(look); }
};
using LookList = std::unique_ptr<orvel_look_list, LookListFree>;
using Look = std::unique_ptr<orvel_look, LookFree>;

std::string SpecialKey(const orvel_option& option) {
    return std::string(option.name) + "_" + option.special_name;
}

// A translation from the plug-in's locale where it has one ("Look.zoom"), else the table's text.
const char* Text(const std::string& key, const char* fallback) {
    // The result may be `fallback` itself, so a caller's string must outlive its use.
    const char* text = nullptr;
    return obs_module_get_string(key.c_str(), &text) && text ? text : fallback;
}

// The slider of a number with a special value is off while its check box takes the special.
bool SpecialToggled(void*, obs_properties_t* props, obs_property_t* box, obs_data_t* settings) {
    const std::string key = obs_property_name(box);
    // The callback is registered without data of its own, so the option is found by rebuilding
    // each special key and comparing it with the box's name.
    for (int i = 0; i < orvel_option_count(); ++i) {
        const orvel_option* option = orvel_option_get(i);
        if (option->kind != ORVEL_OPTION_NUMBER || !option->has_special ||
            SpecialKey(*option) != key)
            continue;
        if (obs_property_t* slider = obs_properties_get(props, option->name))
            obs_property_set_enabled(slider, !obs_data_get_bool(settings, key.c_str()));
        // True makes OBS refresh the dialog, which shows the slider's new state.
        return true;
    }
    return false;
}

// The look's value of every option written into `settings`; with `all` false only of those that
// have no value of the user's.
void WriteLook(obs_data_t* settings, const orvel_look* look, bool all) {
    for (int i = 0; i < orvel_option_count(); ++i) {
        const orvel_option& option = *orvel_option_get(i);
        const std::string key = option.has_special ? SpecialKey(option) : std::string();
        if (!all && (obs_data_has_user_value(settings, option.name) ||
                     (!key.empty() && obs_data_has_user_value(settings, key.c_str()))))
            continue;
        const char* text = orvel_look_text(look, option.name);
        if (!text) continue;
        if (option.kind != ORVEL_OPTION_NUMBER) {
            obs_data_set_string(settings, option.name, text);
            continue;
        }
        const double value = orvel_look_number(look, option.name);
        if (std::isnan(value)) continue;
        const bool special = option.has_special && value == option.special;
        if (option.has_special) obs_data_set_bool(settings, key.c_str(), special);
        // A special value leaves the slider where it was.
        if (!special) obs_data_set_double(settings, option.name, value);
    }
}

// A look chosen in the dialog: its values are the properties' new starting values.
bool LookChosen(void*, obs_properties_t*, obs_property_t*, obs_data_t* settings) {
    const std::string name = obs_data_get_string(settings, kLook);
    // The dialog calls this as it opens too: a look already written stays as the user left it.
    if (name == obs_data_get_string(settings, kLookApplied)) return false;
    obs_data_set_string(settings, kLookApplied, name.c_str());
    if (name.empty()) return false;
    const Look look(orvel_look_load(name.c_str(), nullptr, nullptr, 0));
    // A look that cannot be had is said by the source's update, in the log and the note.
    if (!look) return false;
    WriteLook(settings, look.get(), true);
    return true;
}

void AddLookList(obs_properties_t* props, obs_data_t* settings) {
    obs_property_t* list = obs_properties_add_list(props, kLook, Text("Look", "Look"),
                                                   OBS_COMBO_TYPE_LIST, OBS_COMBO_FORMAT_STRING);
    obs_property_set_long_description(
        list, Text("Look.Help", "A saved look: its values become those below, to change from "
                                "there. The shipped looks and your own, in ~/.config/orvel/looks."));
    obs_property_list_add_string(list, Text("Look.None", "None"), "");
    const LookList looks(orvel_look_list_make(nullptr));
    const std::string chosen = settings ? obs_data_get_string(settings, kLook) : "";
    bool listed = chosen.empty();
    for (int i = 0; looks && i < orvel_look_list_count(looks.get()); ++i) {
        const std::string name = orvel_look_list_name(looks.get(), i);
        const std::string about = orvel_look_list_about(looks.get(), i);
        obs_property_list_add_string(list, (about.empty() ? name : name + ": " + about).c_str(),
                                     name.c_str());
        listed = listed || name == chosen;
    }
    // A chosen look that is not there now (a file removed) stays in the list, marked.
    if (!listed) {
        std::string text = Text("Look.Missing", "%1 (not found)");
        const size_t at = text.find("%1");
        text = at == std::string::npos ? chosen : text.replace(at, 2, chosen);
        obs_property_list_item_disable(
            list, obs_property_list_add_string(list, text.c_str(), chosen.c_str()), true);
    }
    obs_property_set_modified_callback2(list, LookChosen, nullptr);
}

std::string ChoiceHelp(const orvel_option& option) {
    std::string help = option.help;
    for (int c = 0; c < option.choice_count; ++c)
        help += std::string("\n") + option.choices[c] + ": " + option.choice_help[c];
    return help;
}

}  // namespace

std::string TakeChosenLook(obs_data_t* settings) {
    const std::string name = obs_data_get_string(settings, kLook);
    if (name == obs_data_get_string(settings, kLookApplied)) return "";
    if (name.empty()) {
        obs_data_set_string(settings, kLookApplied, "");
        return "";
    }
    char error[512] = "";
    const Look look(orvel_look_load(name.c_str(), nullptr, error, sizeof error));
    if (!look) return error;
    WriteLook(settings, look.get(), false);
    obs_data_set_string(settings, kLookApplied, name.c_str());
    return "";
}

// Where the engine's table ends the option's slider (fall's at 200 levels/s, where faster
// falls look alike). OBS's slider and its number box share one range, so the box ends there too;
// a saved value above it is still drawn.
double SliderMax(const orvel_option& option) {
    return option.slider_max > option.min ? std::min(option.slider_max, option.max) : option.max;
}

void AddLookProperties(obs_properties_t* props, obs_data_t* settings) {
    AddLookList(props, settings);
    for (int i = 0; i < orvel_option_count(); ++i) {
        const orvel_option& option = *orvel_option_get(i);
        const std::string look = std::string("Look.") + option.name;
        const char* label = Text(look, option.label);
        obs_property_t* p = nullptr;
        if (option.kind == ORVEL_OPTION_TEXT && option.choice_count == 0) {
            p = obs_properties_add_text(props, option.name, label, OBS_TEXT_DEFAULT);
            obs_property_set_long_description(p, Text(look + ".Help", option.help));
            continue;
        }
        if (option.kind != ORVEL_OPTION_NUMBER) {
            // A text option's named values, and whatever else it takes typed in.
            p = obs_properties_add_list(props, option.name, label,
                                        option.kind == ORVEL_OPTION_TEXT ? OBS_COMBO_TYPE_EDITABLE
                                                                         : OBS_COMBO_TYPE_LIST,
                                        OBS_COMBO_FORMAT_STRING);
            for (int c = 0; c < option.choice_count; ++c)
                obs_property_list_add_string(p, option.choices[c], option.choices[c]);
            const std::string help = ChoiceHelp(option);
            obs_property_set_long_description(p, Text(look + ".Help", help.c_str()));
            continue;
        }
        if (option.has_special) {
            const std::string key = SpecialKey(option);
            const std::string text = std::string(label) + ": " + option.special_name;
            obs_property_t* box =
                obs_properties_add_bool(props, key.c_str(), Text(look + ".Special", text.c_str()));
            obs_property_set_modified_callback2(box, SpecialToggled, nullptr);
        }
        // A slider whose steps should widen toward the top (the frequencies: 41 Hz would sit in
        // its first pixel) is a number box: OBS's sliders are linear.
        p = option.slider_log
                ? obs_properties_add_float(props, option.name, label, option.min, SliderMax(option),
                                           option.step)
                : obs_properties_add_float_slider(props, option.name, label, option.min,
                                                  SliderMax(option), option.step);
        if (*option.unit)
            obs_property_float_set_suffix(p, (std::string(" ") + option.unit).c_str());
        obs_property_set_long_description(p, Text(look + ".Help", option.help));
    }
}

void SetLookDefaults(obs_data_t* settings) {
    for (int i = 0; i < orvel_option_count(); ++i) {
        const orvel_option& option = *orvel_option_get(i);
        if (option.kind != ORVEL_OPTION_NUMBER) {
            obs_data_set_default_string(settings, option.name, option.default_text);
            continue;
        }
        const bool special = option.has_special && option.default_value == option.special;
        if (option.has_special)
            obs_data_set_default_bool(settings, SpecialKey(option).c_str(), special);
        // A default that is the special value leaves the slider at the nearest end of its range.
        obs_data_set_default_double(settings, option.name,
                                    std::clamp(option.default_value, option.min, option.max));
    }
}

std::vector<std::string> ApplyLook(orvel_engine* engine, obs_data_t* settings) {
    std::vector<std::string> refused;
    std::vector<std::function<int(bool)>> retry;
    for (int i = 0; i < orvel_option_count(); ++i) {
        const orvel_option& option = *orvel_option_get(i);
        const auto set = [&](bool given) {
            if (option.kind != ORVEL_OPTION_NUMBER)
                return orvel_engine_set_option(engine, option.name,
                                               given ? obs_data_get_string(settings, option.name)
                                                     : option.default_text);
            const bool special = given && option.has_special &&
                                 obs_data_get_bool(settings, SpecialKey(option).c_str());
            return orvel_engine_set_number(
                engine, option.name,
                !given    ? option.default_value
                : special ? option.special
                          : obs_data_get_double(settings, option.name));
        };
        if (set(true) == 0) continue;
        retry.push_back(set);
    }
    // A value checked against another's (the lowest frequency under the highest) may have met the
    // other's value of the settings before: tried again once all the others are set.
    for (const auto& set : retry) {
        if (set(true) == 0) continue;
        refused.emplace_back(orvel_engine_error(engine));
        // What the last settings left is no better than what a new source would draw.
        set(false);
    }
    return refused;
}

}  // namespace orvel::obs
