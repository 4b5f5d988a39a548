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

std::string ChoiceHelp(const orvel_option& option) {
    std::string help = option.help;
    for (int c = 0; c < option.choice_count; ++c)
        help += std::string("\n") + option.choices[c] + ": " + option.choice_help[c];
    return help;
}

}  // namespace

void AddLookProperties(obs_properties_t* props) {
    for (int i = 0; i < orvel_option_count(); ++i) {
        const orvel_option& option = *orvel_option_get(i);
        const std::string look = std::string("Look.") + option.name;
        const char* label = Text(look, option.label);
        obs_property_t* p = nullptr;
        if (option.kind == ORVEL_OPTION_TEXT) {  // typed, or one of its named values (the palette)
            p = obs_properties_add_list(props, option.name, label, OBS_COMBO_TYPE_EDITABLE,
                                        OBS_COMBO_FORMAT_STRING);
            for (int c = 0; c < option.choice_count; ++c)
                obs_property_list_add_string(p, option.choices[c], option.choices[c]);
            obs_property_set_long_description(p, Text(look + ".Help", option.help));
            continue;
        }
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
        p = obs_properties_add_float_slider(props, option.name, label, option.min, option.max,
                                            option.step);
        if (*option.unit)
            obs_property_float_set_suffix(p, (std::string(" ") + option.unit).c_str());
        obs_property_set_long_description(p, Text(look + ".Help", option.help));
    }
}

void SetLookDefaults(obs_data_t* settings) {
    for (int i = 0; i < orvel_option_count(); ++i) {
        const orvel_option& option = *orvel_option_get(i);
        if (option.kind == ORVEL_OPTION_TEXT) {
            obs_data_set_default_string(settings, option.name, option.default_text);
            continue;
        }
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

int ApplyLook(orvel_engine* engine, obs_data_t* settings, std::string& error) {
    for (int i = 0; i < orvel_option_count(); ++i) {
        const orvel_option& option = *orvel_option_get(i);
        int status = 0;
        if (option.kind != ORVEL_OPTION_NUMBER) {
            status = orvel_engine_set_option(engine, option.name,
                                             obs_data_get_string(settings, option.name));
        } else {
            const bool special =
                option.has_special && obs_data_get_bool(settings, SpecialKey(option).c_str());
            status = orvel_engine_set_number(
                engine, option.name,
                special ? option.special : obs_data_get_double(settings, option.name));
        }
        if (status != 0) {
            error = orvel_engine_error(engine);
            return -1;
        }
    }
    return 0;
}

}  // namespace orvel::obs
