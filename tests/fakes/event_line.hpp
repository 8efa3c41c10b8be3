#pragma once

#include <string>
#include <string_view>

#include "support/json_writer.hpp"

namespace launcher::testing {

// One page event as the test tools print it: {"event": NAME, "payload": ...}.
inline std::string event_line(std::string_view event, const std::string& payload_json) {
  std::string line;
  JsonWriter(line)
      .begin_object()
      .key("event")
      .string(event)
      .key("payload")
      .raw(payload_json)
      .end_object();
  return line;
}

}  // namespace launcher::testing
