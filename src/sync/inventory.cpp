#include "sync/inventory.hpp"

#include <initializer_list>
#include <optional>
#include <system_error>
#include <vector>

#include "state/persisted_state.hpp"
#include "support/atomic_file.hpp"
#include "support/json_writer.hpp"
#include "support/os_error.hpp"
#include "support/read_file.hpp"
#include "support/sha256.hpp"
#include "support/strict_json.hpp"
#include "support/text.hpp"

namespace launcher {
namespace {

constexpr std::string_view kFiles = "files";
constexpr std::string_view kPath = "path";
constexpr std::string_view kHash = "hash";

// A record's members: by name (each once, others ignored), or in order as an
// array of exactly that many values.
std::optional<std::vector<const OrderedJson*>> members(
    const OrderedJson& value, std::initializer_list<std::string_view> names) {
  std::vector<const OrderedJson*> found;
  if (value.is_array()) {
    if (value.size() != names.size()) return std::nullopt;
    for (const auto& item : value) found.push_back(&item);
    return found;
  }
  if (!value.is_object()) return std::nullopt;
  for (const std::string_view name : names) {
    const auto member = value.find(std::string(name));
    if (member == value.end()) return std::nullopt;
    found.push_back(&*member);
  }
  return found;
}

std::optional<InstalledFile> decode_file(const OrderedJson& value) {
  const auto fields = members(value, {kPath, kHash});
  if (!fields || !(*fields)[0]->is_string() || !(*fields)[1]->is_string()) return std::nullopt;
  return InstalledFile{.path = (*fields)[0]->get<std::string>(),
                       .hash = (*fields)[1]->get<std::string>()};
}

}  // namespace

std::filesystem::path inventory_path(const std::filesystem::path& app_data_dir,
                                     const std::filesystem::path& canonical_game_folder) {
  // A folder name that is not UTF-8 would reach the key with its bad bytes
  // replaced, and two such folders would share one inventory; their own
  // bytes keep them apart. For every other name both are the same text.
  const std::string& native = canonical_game_folder.native();
  const std::string key = is_valid_utf8(native) ? install_dir_key(canonical_game_folder) : native;
  return app_data_dir / kInventoryFolderName / (sha256_hex(key) + ".json");
}

std::string inventory_text(const InstalledState& inventory) {
  std::string out = "{\"files\":{";
  bool first = true;
  for (const auto& [key, file] : inventory.files) {
    if (!first) out += ',';
    first = false;
    append_json_string(out, key);
    out += ":{\"path\":";
    append_json_string(out, file.path);
    out += ",\"hash\":";
    append_json_string(out, file.hash);
    out += '}';
  }
  out += "}}";
  return out;
}

std::optional<InstalledState> parse_inventory(std::string_view text) {
  const StrictJsonOptions options{
      .refuses_duplicate_keys = [](const JsonPointer& location, std::string_view key) {
        // "files" at the top, "path" and "hash" in an entry: a member of "files",
        // named or (in the positional form) the first value of the array.
        if (location.empty()) return key == kFiles;
        const std::string parent = location.parent_pointer().to_string();
        return (parent == "/files" || parent == "/0") && (key == kPath || key == kHash);
      }};
  const auto document = parse_strict_json(text, options);
  if (!document) return std::nullopt;
  const auto top = members(document->value(), {kFiles});
  if (!top || !(*top)[0]->is_object()) return std::nullopt;

  InstalledState inventory;
  for (const auto& [key, value] : (*top)[0]->items()) {
    auto file = decode_file(value);
    if (!file) return std::nullopt;
    inventory.files.insert_or_assign(key, std::move(*file));
  }
  return inventory;
}

InstalledState read_inventory(const std::filesystem::path& app_data_dir,
                              const std::filesystem::path& canonical_game_folder) {
  const auto text = read_whole_file(inventory_path(app_data_dir, canonical_game_folder));
  if (!text) return {};
  return parse_inventory(*text).value_or(InstalledState{});
}

std::expected<void, std::string> write_inventory(const std::filesystem::path& app_data_dir,
                                                 const std::filesystem::path& canonical_game_folder,
                                                 const InstalledState& inventory) {
  const auto path = inventory_path(app_data_dir, canonical_game_folder);
  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);
  if (error) return std::unexpected(os_error_text(error));
  return replace_file_contents(path, inventory_text(inventory));
}

}  // namespace launcher
