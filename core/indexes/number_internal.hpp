// How the note indexes write a 32-bit float for the page (not for use outside core/indexes).
//
// The page reads every JSON number as a double; writing the float widened (0.8500000238418579)
// would show digits the note never held. The shortest digits that give back the 32-bit value
// are carried as the double they name, so 0.85f is written 0.85 and 1.0f is written 1.0.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

namespace indexes_internal {

// Precondition: the value is finite.
inline double shortest_float(float value) {
  char digits[32];
  const auto written = std::to_chars(digits, digits + sizeof digits, value);
  return std::strtod(std::string(digits, written.ptr).c_str(), nullptr);
}

}  // namespace indexes_internal
