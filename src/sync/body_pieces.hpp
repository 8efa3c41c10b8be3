#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace launcher::inline sync {

// A response body as it arrives, kept in pieces and joined once it is
// complete. One string grown as bytes come would copy everything received so
// far at each doubling, into a fresh mapping every time once it is large.
// With the announced length reserved, the first piece holds the whole body
// and is handed on without a copy; bytes past it go to further pieces.
class BodyPieces {
 public:
  // Once, before the first byte.
  void reserve(std::size_t length);
  void append(std::string_view chunk);
  std::size_t size() const { return size_; }
  std::string join() &&;

 private:
  void open(std::size_t room);

  std::vector<std::string> pieces_;
  std::size_t room_ = 0;  // the last piece's size when it is full
  std::size_t size_ = 0;
};

}  // namespace launcher::inline sync
