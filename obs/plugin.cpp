// The OBS Studio plug-in orvel-obs: one video source, "Orvel", and its texts.
#include <obs-module.h>

#include "obs/orvel_source.h"

OBS_DECLARE_MODULE()
OBS_MODULE_USE_DEFAULT_LOCALE("orvel-obs", "en-US")

MODULE_EXPORT const char* obs_module_name(void) {
    return "Orvel";
}

MODULE_EXPORT const char* obs_module_description(void) {
    return obs_module_text("Description");
}

bool obs_module_load(void) {
    orvel::obs::RegisterOrvelSource();
    blog(LOG_INFO, "[orvel] version %s loaded", ORVEL_VERSION);
    return true;
}
