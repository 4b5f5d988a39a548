// The video source "Orvel" (id "orvel_source"): the flower of the sound of another OBS source,
// drawn by the engine at every frame OBS renders, on a transparent background by default.
#pragma once

#include <obs-module.h>

namespace orvel::obs {

// Registers the source type with OBS; called once from obs_module_load.
void RegisterOrvelSource();

}  // namespace orvel::obs
