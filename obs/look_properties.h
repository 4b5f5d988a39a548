// The look options as OBS properties, made from the engine's one table of options: a slider for a
// number (its range, step, unit and default), a list for a choice, and for a number with a special
// value (zoom's "auto") a check box that takes it. Settings keys are the options' names, and
// `<name>_<special name>` for the check boxes.
#pragma once

#include <obs-module.h>

#include <string>

#include "engine/orvel_engine.h"

namespace orvel::obs {

void AddLookProperties(obs_properties_t* props);
void SetLookDefaults(obs_data_t* settings);
// Sets every look option of `settings` on the engine: 0, or -1 with the first failure's message
// (naming the option) in `error`.
int ApplyLook(orvel_engine* engine, obs_data_t* settings, std::string& error);

}  // namespace orvel::obs
