#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace launcher::inline state {

// Where the launcher sends the page's events: one event with its JSON payload
// per call, delivered in the order of the calls. The program around the
// launcher supplies it (the window's shell, a test's recorder); a page that
// cannot be reached just misses the event, and the next one brings it up to
// date.
using Publisher = std::function<void(std::string_view event, const std::string& payload_json)>;

}  // namespace launcher::inline state
