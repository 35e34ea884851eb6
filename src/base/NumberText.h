#pragma once
#include <string>

namespace wenmar::base {

// The shortest decimal text that reads back as the same double, always with a
// fraction part (0.5, -12.0); magnitudes below 1e-4 or from 1e16 on take an exponent
// with a sign and at least two digits (1e-05, 1.5e+20). Non-finite values are written
// as the script literals NaN, Infinity and -Infinity.
std::string numberText(double value);

}  // namespace wenmar::base
