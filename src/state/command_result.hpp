#pragma once

#include <expected>
#include <string>

namespace launcher::inline state {

// A command's reply: the JSON text of its value, or the error text the page
// shows.
using CommandResult = std::expected<std::string, std::string>;

inline constexpr const char* kJsonNull = "null";

}  // namespace launcher::inline state
