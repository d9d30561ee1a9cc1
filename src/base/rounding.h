#pragma once

#include <cmath>

namespace vuredare {

// Every conversion of a double to whole pixels, offsets or bytes takes halves
// away from zero (std::round does exactly that).
inline long roundHalfAway(double value)
{
    return std::lround(value);
}

} // namespace vuredare
