/*
 * Holds the program's one wheel table, filled before any code runs.
 */
#include "colour/hue_wheel.h"

namespace orvel {

constinit HueWheelTable HueWheel = MakeHueWheel();

}  // namespace orvel
