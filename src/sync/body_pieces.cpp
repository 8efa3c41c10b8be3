#include "sync/body_pieces.hpp"

#include <algorithm>
#include <utility>

namespace launcher::inline sync {
namespace {

// Small enough to come from the heap, where what is allocated next (the
// records read from the body) reuses it once the pieces are joined.
constexpr std::size_t kPieceSize = 64 * 1024;

}  // namespace

void BodyPieces::reserve(const std::size_t length) {
  open(length);
}

void BodyPieces::append(std::string_view chunk) {
  size_ += chunk.size();
  while (!chunk.empty()) {
    if (pieces_.empty() || pieces_.back().size() == room_) open(kPieceSize);
    std::string& piece = pieces_.back();
    const std::size_t taken = std::min(chunk.size(), room_ - piece.size());
    piece.append(chunk.substr(0, taken));
    chunk.remove_prefix(taken);
  }
}

std::string BodyPieces::join() && {
  if (pieces_.size() == 1) return std::move(pieces_.front());
  std::string whole;
  whole.reserve(size_);
  for (std::string& piece : pieces_) {
    whole += piece;
    std::string().swap(piece);
  }
  return whole;
}

void BodyPieces::open(const std::size_t room) {
  pieces_.emplace_back().reserve(room);
  room_ = room;
}

}  // namespace launcher::inline sync
