#pragma once

#include <string>
#include <string_view>

namespace launcher::testing {

// `inner` wrapped `depth` times in `open` ... `close`: a deeply nested value.
inline std::string nested_text(std::string_view open, std::string_view inner,
                               std::string_view close, int depth) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += open;
  text += inner;
  for (int i = 0; i < depth; ++i) text += close;
  return text;
}

}  // namespace launcher::testing
