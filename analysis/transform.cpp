#include "analysis/transform.h"

#include <cmath>

namespace orvel {

void ScaledHannWindow(int size, float* window) {
    constexpr double kPi = 3.14159265358979323846;
    double sum = 0;
    for (int i = 0; i < size; ++i) sum += 0.5 - 0.5 * std::cos(2 * kPi * i / size);
    // A sine of amplitude 1 on a bin gives |X| = sum / 2: scale so that it reads 1.
    const double norm = 2.0 / sum;
    for (int i = 0; i < size; ++i)
        window[i] = static_cast<float>((0.5 - 0.5 * std::cos(2 * kPi * i / size)) * norm);
}

}  // namespace orvel
