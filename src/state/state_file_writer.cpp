/*
 * Numbers each save when its text is taken and writes saves one at a time, skipping any save older
 * than the one the file holds.
 */
#include "state/state_file_writer.hpp"

#include "state/launcher_state.hpp"
#include "state/persisted_state.hpp"

namespace launcher::inline state {

StateFileWriter::Taken StateFileWriter::take(const LauncherState& state) {
  return {.text = persisted_state_text(state), .sequence = next_sequence_.fetch_add(1)};
}

std::expected<void, std::string> StateFileWriter::write(const std::filesystem::path& app_data_dir,
                                                        const Taken& taken) {
  const std::lock_guard lock(write_mutex_);
  // For example, saves 5 and 6 are taken and 6 is written first; 5 then finds 5 < 6 and returns
  // success without touching the file.
  if (taken.sequence < written_sequence_) return {};
  auto saved = write_persisted_state_text(app_data_dir, taken.text);
  // A failed write leaves the number alone, so an older save may still land after it.
  if (saved) written_sequence_ = taken.sequence;
  return saved;
}

}  // namespace launcher::inline state
