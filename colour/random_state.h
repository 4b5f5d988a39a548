// The random generator's state word for the calling thread, 1 when a thread first asks for it.
#pragma once

#include <cstdint>

namespace orvel {

uint32_t& RandomState();

}  // namespace orvel
