// The look options as OBS properties, made from the engine's one table of options: a slider for a
// number (its range, step, unit and default), a list for a choice, and for a number with a special
// value (zoom's "auto") a check box that takes it. Settings keys are the options' names, and
// `<name>_<special name>` for the check boxes. A slider may end below its option's maximum where
// the rest of the range looks alike (fall); a larger value from saved settings is still taken.
#pragma once

#include <obs-module.h>

#include <string>
#include <vector>

#include "engine/orvel_engine.h"

namespace orvel::obs {

void AddLookProperties(obs_properties_t* props);
void SetLookDefaults(obs_data_t* settings);
// Where an option's slider ends: its maximum, or below it (see above).
double SliderMax(const orvel_option& option);
// Sets every look option of `settings` on the engine, each on its own: one the engine refuses is
// set to its default instead, and its message (naming the option and the value) is returned, one
// for each such option, in the table's order; none when all were taken.
std::vector<std::string> ApplyLook(orvel_engine* engine, obs_data_t* settings);

}  // namespace orvel::obs
