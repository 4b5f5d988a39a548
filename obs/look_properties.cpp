#include "obs/look_properties.h"

#include <algorithm>

namespace orvel::obs {

namespace {

std::string SpecialKey(const orvel_option& option) {
    return std::string(option.name) + "_" + option.special_name;
}

// A translation from the plug-in's locale where it has one ("Look.zoom"), else the table's text.
const char* Text(const std::string& key, const char* fallback) {
    const char* text = nullptr;
    return obs_module_get_string(key.c_str(), &text) && text ? text : fallback;
}

// The slider of a number with a special value is off while its check box takes the special.
bool SpecialToggled(void*, obs_properties_t* props, obs_property_t* box, obs_data_t* settings) {
    const std::string key = obs_property_name(box);
    for (int i = 0; i < orvel_option_count(); ++i) {
        const orvel_option* option = orvel_option_get(i);
        if (option->kind != ORVEL_OPTION_NUMBER || !option->has_special ||
            SpecialKey(*option) != key)
            continue;
        if (obs_property_t* slider = obs_properties_get(props, option->name))
            obs_property_set_enabled(slider, !obs_data_get_bool(settings, key.c_str()));
        return true;
    }
    return false;
}

// Sliders that end below their option's maximum. Fall's petals go from full to nothing within a
// step of the module's clock at 780 levels a second, and within 4 of its 60 steps a second at
// 200: above that every fall looks alike, and a slider to 1000 would leave the slow falls users
// choose among (the default 20, a petal falling for 0.65 s) in its first few pixels.
struct SliderEnd {
    const char* option;
    double max;
};
constexpr SliderEnd kSliderEnds[] = {{"fall", 200}};

std::string ChoiceHelp(const orvel_option& option) {
    std::string help = option.help;
    for (int c = 0; c < option.choice_count; ++c)
        help += std::string("\n") + option.choices[c] + ": " + option.choice_help[c];
    return help;
}

}  // namespace

double SliderMax(const orvel_option& option) {
    for (const SliderEnd& end : kSliderEnds)
        if (std::string(end.option) == option.name) return std::min(end.max, option.max);
    return option.max;
}

void AddLookProperties(obs_properties_t* props) {
    for (int i = 0; i < orvel_option_count(); ++i) {
        const orvel_option& option = *orvel_option_get(i);
        const std::string look = std::string("Look.") + option.name;
        const char* label = Text(look, option.label);
        obs_property_t* p = nullptr;
        if (option.kind == ORVEL_OPTION_CHOICE) {
            p = obs_properties_add_list(props, option.name, label, OBS_COMBO_TYPE_LIST,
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
        p = obs_properties_add_float_slider(props, option.name, label, option.min,
                                            SliderMax(option), option.step);
        if (*option.unit)
            obs_property_float_set_suffix(p, (std::string(" ") + option.unit).c_str());
        obs_property_set_long_description(p, Text(look + ".Help", option.help));
    }
}

void SetLookDefaults(obs_data_t* settings) {
    for (int i = 0; i < orvel_option_count(); ++i) {
        const orvel_option& option = *orvel_option_get(i);
        if (option.kind == ORVEL_OPTION_CHOICE) {
            const int index =
                std::clamp(static_cast<int>(option.default_value), 0, option.choice_count - 1);
            obs_data_set_default_string(settings, option.name, option.choices[index]);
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
    for (int i = 0; i < orvel_option_count(); ++i) {
        const orvel_option& option = *orvel_option_get(i);
        const auto set = [&](bool given) {
            if (option.kind == ORVEL_OPTION_CHOICE) {
                const int index = std::clamp(static_cast<int>(option.default_value), 0,
                                             option.choice_count - 1);
                return orvel_engine_set_option(engine, option.name,
                                               given ? obs_data_get_string(settings, option.name)
                                                     : option.choices[index]);
            }
            const bool special = given && option.has_special &&
                                 obs_data_get_bool(settings, SpecialKey(option).c_str());
            return orvel_engine_set_number(
                engine, option.name,
                !given    ? option.default_value
                : special ? option.special
                          : obs_data_get_double(settings, option.name));
        };
        if (set(true) == 0) continue;
        refused.emplace_back(orvel_engine_error(engine));
        // What the last settings left is no better than what a new source would draw.
        set(false);
    }
    return refused;
}

}  // namespace orvel::obs
