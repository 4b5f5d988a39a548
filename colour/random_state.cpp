#include "colour/random_state.h"

namespace orvel {

uint32_t& RandomState() {
    thread_local constinit uint32_t state = 1;
    return state;
}

}  // namespace orvel
