#pragma once

#include <string>

namespace launcher::inline support {

// GCC's 128-bit integer; __extension__ keeps -Wpedantic quiet about it.
__extension__ typedef unsigned __int128 uint128;

// Plain decimal digits, however large the value.
std::string to_decimal(uint128 value);

}  // namespace launcher::inline support
