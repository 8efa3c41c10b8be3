#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <string>

namespace launcher::inline state {

struct LauncherState;

// Saves of launcher-state.json by the threads that share one state. The text
// is taken under the state lock, so that it reflects one consistent state,
// together with its place in the order of saves; it is written after the
// lock is released, so that a slow disk holds up nobody who only wants the
// state. Saves are written one at a time, and one taken before the file's
// current text is dropped: the file already holds a later state.
class StateFileWriter {
 public:
  struct Taken {
    std::string text;
    std::uint64_t sequence = 0;
  };

  // Call with the state lock held, on the locked record.
  Taken take(const LauncherState& state);

  // Call without the state lock. Error: the operating system's text; the old
  // file stays whole then.
  [[nodiscard]] std::expected<void, std::string> write(const std::filesystem::path& app_data_dir,
                                                       const Taken& taken);

 private:
  std::atomic<std::uint64_t> next_sequence_{1};
  std::mutex write_mutex_;
  std::uint64_t written_sequence_ = 0;  // of the text the file holds; 0: none yet
};

}  // namespace launcher::inline state
