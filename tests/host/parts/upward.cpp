// A file of host/input that includes the command line above it: the build's check refuses it.
#include "host/cli/commands.h"
#include "host/input/audio.h"
#include "host/io_failure.h"
