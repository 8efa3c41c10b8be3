#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace launcher::inline sync {

inline constexpr std::string_view kInventoryFolderName = "named-updater";

struct InstalledFile {
  std::string path;  // client-relative destination, case as in the manifest
  std::string hash;  // lower-case hexadecimal SHA-256 it had when installed or last verified
  bool operator==(const InstalledFile&) const = default;
};

// What the launcher installed in one game folder, by destination key (the
// destination with ASCII letters lower-cased). Unordered: a client holds tens
// of thousands of files, and only the file on disk needs them in key order.
struct InstalledState {
  std::unordered_map<std::string, InstalledFile> files;
  bool operator==(const InstalledState&) const = default;
};

// "{app data}/named-updater/{sha256 of install_dir_key(canonical folder)}.json".
std::filesystem::path inventory_path(const std::filesystem::path& app_data_dir,
                                     const std::filesystem::path& canonical_game_folder);

// The exact text of an inventory file: compact JSON, entries in key order.
std::string inventory_text(const InstalledState& inventory);

// The inventory text decoded; nothing when it is not a valid one.
std::optional<InstalledState> parse_inventory(std::string_view text);

// The stored inventory; empty when it is missing, unreadable or damaged (the
// next check then hashes every present file, and the next write replaces it).
InstalledState read_inventory(const std::filesystem::path& app_data_dir,
                              const std::filesystem::path& canonical_game_folder);

// The stored inventory as `read_inventory` gives it, and whether the file
// holds exactly the text `inventory_text` makes of it: only then may a save of
// an unchanged inventory be skipped.
struct StoredInventory {
  InstalledState inventory;
  bool exact = false;
};
StoredInventory load_inventory(const std::filesystem::path& app_data_dir,
                               const std::filesystem::path& canonical_game_folder);

// Replaces the stored inventory whole; a failed write leaves the old file.
// Error: the operating system's text.
[[nodiscard]] std::expected<void, std::string> write_inventory(
    const std::filesystem::path& app_data_dir, const std::filesystem::path& canonical_game_folder,
    const InstalledState& inventory);

// The same with the text `inventory_text` made of it, taken earlier.
[[nodiscard]] std::expected<void, std::string> write_inventory_text(
    const std::filesystem::path& app_data_dir, const std::filesystem::path& canonical_game_folder,
    const std::string& text);

}  // namespace launcher::inline sync
