// The look options as OBS properties, made from the engine's one table of options: a slider for a
// number (its range, step, unit and default), a list for a choice, and for a number with a special
// value (zoom's "auto") a check box that takes it. Settings keys are the options' names, and
// `<name>_<special name>` for the check boxes; a text option (the palette) is a list of its named
// values that the user may also type into. A slider may end below its option's maximum where the
// rest of the range looks alike (fall); a larger value from saved settings is still taken.
//
// Above them, the list of saved looks (the engine's: the shipped ones and the user's folder),
// setting "look". Choosing one writes its every option into the settings, so that the properties
// start from the look's values and the user's changes go on from there; "look_applied" keeps the
// look last written, so that opening the dialog again, or loading the scene collection, does not
// undo those changes.
#pragma once

#include <obs-module.h>

#include <string>
#include <vector>

#include "engine/orvel_engine.h"

namespace orvel::obs {

// The list of looks (with the one chosen in `settings` kept, marked, when it is not there now,
// and "None") and the look options.
void AddLookProperties(obs_properties_t* props, obs_data_t* settings);
void SetLookDefaults(obs_data_t* settings);
// A look chosen in `settings` and not yet written (from a scene collection that names a look
// alone, or one chosen while the dialog was closed): its values written for every option that has
// no value of the user's. "" when done (or no look is chosen), else why the look cannot be had.
std::string TakeChosenLook(obs_data_t* settings);
// Where an option's slider ends: its maximum, or below it (see above).
double SliderMax(const orvel_option& option);
// Sets every look option of `settings` on the engine, each on its own: one the engine refuses is
// set to its default instead, and its message (naming the option and the value) is returned, one
// for each such option, in the table's order; none when all were taken.
std::vector<std::string> ApplyLook(orvel_engine* engine, obs_data_t* settings);

}  // namespace orvel::obs
