#include "host/commands.h"

namespace orvel {

Status RunPlay(const PlayOptions&, const std::atomic<bool>&) { return Fail("play: not yet"); }

}  // namespace orvel
