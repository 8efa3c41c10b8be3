#include "sync/inventory.hpp"

#include <algorithm>
#include <cstddef>
#include <exception>
#include <new>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_set>
#include <utility>
#include <vector>

#include "state/persisted_state.hpp"
#include "support/atomic_file.hpp"
#include "support/json_writer.hpp"
#include "support/os_error.hpp"
#include "support/read_file.hpp"
#include "support/sha256.hpp"
#include "support/strict_json.hpp"
#include "support/text.hpp"

namespace launcher::inline sync {
namespace {

constexpr std::string_view kFiles = "files";
constexpr std::string_view kPath = "path";
constexpr std::string_view kHash = "hash";

// Reads the inventory text in one pass, straight into the entries: a client
// of tens of thousands of files would otherwise hold the whole text as JSON
// values first. It takes what the strict reader takes, as the typed reader
// over it did: the text is `{"files":{key:entry,...}}` with other members
// ignored, or the positional `[{key:entry,...}]`; an entry is an object with
// string members "path" and "hash" (others ignored) or the array of those two
// strings. A repeated entry key keeps its last value; "files" at the top and
// "path" or "hash" in the objects just beneath the files (or beneath a first
// member "0") must not repeat.
class InventoryReader {
 public:
  using number_integer_t = nlohmann::json::number_integer_t;
  using number_unsigned_t = nlohmann::json::number_unsigned_t;
  using number_float_t = nlohmann::json::number_float_t;
  using string_t = nlohmann::json::string_t;
  using binary_t = nlohmann::json::binary_t;

  bool null() { return scalar(Kind::other, nullptr); }
  bool boolean(bool) { return scalar(Kind::other, nullptr); }
  bool number_integer(number_integer_t) { return scalar(Kind::other, nullptr); }
  bool number_unsigned(number_unsigned_t) { return scalar(Kind::other, nullptr); }
  bool number_float(number_float_t, const string_t&) { return scalar(Kind::other, nullptr); }
  bool string(string_t& value) { return scalar(Kind::string, &value); }
  bool binary(binary_t&) { return scalar(Kind::other, nullptr); }
  bool start_object(std::size_t) { return open(Kind::object); }
  bool start_array(std::size_t) { return open(Kind::array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception&) {
    return false;
  }

  bool key(string_t& name) {
    Frame& frame = frames_.back();
    if (frame.role == Role::top_object && name == kFiles) {
      if (frame.seen_files) return false;
      frame.seen_files = true;
    }
    if (frame.guards_path_and_hash) {
      if (name == kPath && std::exchange(frame.seen_path, true)) return false;
      if (name == kHash && std::exchange(frame.seen_hash, true)) return false;
    }
    frame.key = std::move(name);
    return true;
  }

  std::optional<InstalledState> finish() && {
    if (!valid_ || !files_found_ || !invalid_.empty()) return std::nullopt;
    return std::move(inventory_);
  }

 private:
  enum class Kind { object, array, string, other };
  enum class Role { top_object, top_array, files, entry_object, entry_array, other };

  struct Frame {
    Role role = Role::other;
    std::string token;  // where a frame just beneath the top stands in it
    std::string key;    // objects: the member being read
    std::size_t count = 0;
    bool guards_path_and_hash = false;
    bool seen_files = false;
    bool seen_path = false;
    bool seen_hash = false;
    bool entry_good = true;
    bool has_path = false;
    bool has_hash = false;
    InstalledFile file;
  };

  // What a new value is, from where it stands; a string's text is taken
  // where an entry needs it.
  Role place(const Kind kind, string_t* const text) {
    if (frames_.empty()) {
      if (kind == Kind::object) return Role::top_object;
      if (kind == Kind::array) return Role::top_array;
      valid_ = false;
      return Role::other;
    }
    Frame& parent = frames_.back();
    switch (parent.role) {
      case Role::top_object:
        if (parent.key != kFiles) return Role::other;
        if (kind == Kind::object) return Role::files;
        valid_ = false;
        return Role::other;
      case Role::top_array:
        if (parent.count++ == 0 && kind == Kind::object) return Role::files;
        valid_ = false;
        return Role::other;
      case Role::files:
        if (kind == Kind::object) return Role::entry_object;
        if (kind == Kind::array) return Role::entry_array;
        record(parent.key, std::nullopt);
        return Role::other;
      case Role::entry_object:
        if (parent.key == kPath || parent.key == kHash) {
          const bool is_path = parent.key == kPath;
          if (kind == Kind::string) {
            (is_path ? parent.file.path : parent.file.hash) = std::move(*text);
            (is_path ? parent.has_path : parent.has_hash) = true;
          } else {
            parent.entry_good = false;
          }
        }
        return Role::other;
      case Role::entry_array: {
        const std::size_t index = parent.count++;
        if (index < 2 && kind == Kind::string) {
          (index == 0 ? parent.file.path : parent.file.hash) = std::move(*text);
        } else {
          parent.entry_good = false;
        }
        return Role::other;
      }
      case Role::other:
        return Role::other;
    }
    return Role::other;
  }

  bool scalar(const Kind kind, string_t* const text) {
    (void)place(kind, text);
    return true;
  }

  bool open(const Kind kind) {
    if (frames_.size() == kMaxJsonDepth) return false;
    Frame frame;
    if (frames_.size() == 1) {
      const Frame& top = frames_.front();
      frame.token = top.role == Role::top_array ? std::to_string(top.count) : top.key;
    }
    if (kind == Kind::object && frames_.size() == 2) {
      const std::string& token = frames_[1].token;
      frame.guards_path_and_hash = token == kFiles || token == "0";
    }
    frame.role = place(kind, nullptr);
    frames_.push_back(std::move(frame));
    return true;
  }

  bool close() {
    Frame frame = std::move(frames_.back());
    frames_.pop_back();
    switch (frame.role) {
      case Role::top_array:
        if (frame.count != 1) valid_ = false;
        break;
      case Role::files:
        files_found_ = true;
        break;
      case Role::entry_object:
        record(frames_.back().key, frame.entry_good && frame.has_path && frame.has_hash
                                       ? std::optional(std::move(frame.file))
                                       : std::nullopt);
        break;
      case Role::entry_array:
        record(frames_.back().key, frame.entry_good && frame.count == 2
                                       ? std::optional(std::move(frame.file))
                                       : std::nullopt);
        break;
      case Role::top_object:
      case Role::other:
        break;
    }
    return true;
  }

  // The last value of a key is the one that counts, good or not.
  void record(const std::string& key, std::optional<InstalledFile> file) {
    if (file) {
      invalid_.erase(key);
      inventory_.files.insert_or_assign(key, std::move(*file));
    } else {
      inventory_.files.erase(key);
      invalid_.insert(key);
    }
  }

  std::vector<Frame> frames_;
  InstalledState inventory_;
  std::unordered_set<std::string> invalid_;  // keys whose last value is no entry
  bool valid_ = true;
  bool files_found_ = false;
};

// The form this launcher writes, read without a general JSON reader:
// `{"files":{` then `"key":{"path":"…","hash":"…"}` entries, keys in
// strictly ascending byte order, `}}`, and no escapes in any string. Almost
// every inventory on disk is in this form; for it the result is exactly what
// the general reader gives, and the file is known to be exact without
// writing the whole text again to compare. Anything else: nothing, and the
// general reader decides.
class CanonicalInventoryReader {
 public:
  explicit CanonicalInventoryReader(const std::string_view text) : text_(text) {}

  std::optional<InstalledState> read() {
    if (!take("{\"files\":{")) return std::nullopt;
    InstalledState inventory;
    // About 130 bytes per entry; a close guess spares the map its rehashes.
    inventory.files.reserve(text_.size() / 128 + 1);
    std::string_view previous;
    bool first = true;
    while (!take("}}")) {
      if (!first && !take(",")) return std::nullopt;
      const auto key = string();
      if (!key || (!first && *key <= previous)) return std::nullopt;
      if (!take(":{\"path\":")) return std::nullopt;
      const auto path = string();
      if (!path || !take(",\"hash\":")) return std::nullopt;
      const auto hash = string();
      if (!hash || !take("}")) return std::nullopt;
      inventory.files.emplace(
          std::string(*key), InstalledFile{.path = std::string(*path), .hash = std::string(*hash)});
      previous = *key;
      first = false;
    }
    if (at_ != text_.size()) return std::nullopt;
    return inventory;
  }

 private:
  bool take(const std::string_view expected) {
    if (!text_.substr(at_).starts_with(expected)) return false;
    at_ += expected.size();
    return true;
  }

  // A string with nothing the writer would escape in it.
  std::optional<std::string_view> string() {
    if (!take("\"")) return std::nullopt;
    const std::size_t start = at_;
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (c == '"') {
        const std::string_view value = text_.substr(start, at_ - start);
        ++at_;
        return value;
      }
      if (c == '\\' || static_cast<unsigned char>(c) < 0x20) return std::nullopt;
      ++at_;
    }
    return std::nullopt;
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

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
  // Sorted as views held side by side, each next to its entry: far fewer
  // trips to scattered map nodes than sorting pointers to them.
  struct Entry {
    std::string_view key;
    const InstalledFile* file;
  };
  std::vector<Entry> entries;
  entries.reserve(inventory.files.size());
  std::size_t length = 16;
  for (const auto& [key, file] : inventory.files) {
    entries.push_back({.key = key, .file = &file});
    length += key.size() + file.path.size() + file.hash.size() + 32;
  }
  std::ranges::sort(entries, {}, &Entry::key);
  std::string out;
  out.reserve(length);
  JsonWriter json(out);
  json.begin_object().key(kFiles).begin_object();
  for (const auto& [key, file] : entries) {
    json.key(key).begin_object();
    json.key(kPath).string(file->path);
    json.key(kHash).string(file->hash);
    json.end_object();
  }
  json.end_object().end_object();
  return out;
}

std::optional<InstalledState> parse_inventory(const std::string_view text) {
  if (text.starts_with(kUtf8ByteOrderMark) || !is_valid_utf8(text)) return std::nullopt;
  try {
    InventoryReader reader;
    if (!nlohmann::json::sax_parse(text.data(), text.data() + text.size(), &reader,
                                   nlohmann::json::input_format_t::json, /*strict=*/true,
                                   /*ignore_comments=*/false)) {
      return std::nullopt;
    }
    return std::move(reader).finish();
  } catch (const std::exception&) {
    // Only a failed allocation gets here; the next check then hashes every
    // present file, as for any inventory that cannot be read.
    return std::nullopt;
  }
}

InstalledState read_inventory(const std::filesystem::path& app_data_dir,
                              const std::filesystem::path& canonical_game_folder) {
  return load_inventory(app_data_dir, canonical_game_folder).inventory;
}

StoredInventory load_inventory(const std::filesystem::path& app_data_dir,
                               const std::filesystem::path& canonical_game_folder) {
  const auto text = read_whole_file(inventory_path(app_data_dir, canonical_game_folder));
  if (!text) return {};
  if (is_valid_utf8(*text)) {
    try {
      if (auto canonical = CanonicalInventoryReader(*text).read()) {
        return {.inventory = std::move(*canonical), .exact = true};
      }
    } catch (const std::bad_alloc&) {
      return {};
    }
  }
  auto inventory = parse_inventory(*text);
  if (!inventory) return {};
  // Another form of the same entries (members in another order, extra ones,
  // the positional form) is rewritten by the next save even when nothing
  // changes, so that the file ends up in the one form this launcher writes.
  const bool exact = inventory_text(*inventory) == *text;
  return {.inventory = std::move(*inventory), .exact = exact};
}

std::expected<void, std::string> write_inventory(const std::filesystem::path& app_data_dir,
                                                 const std::filesystem::path& canonical_game_folder,
                                                 const InstalledState& inventory) {
  return write_inventory_text(app_data_dir, canonical_game_folder, inventory_text(inventory));
}

std::expected<void, std::string> write_inventory_text(
    const std::filesystem::path& app_data_dir, const std::filesystem::path& canonical_game_folder,
    const std::string& text) {
  const auto path = inventory_path(app_data_dir, canonical_game_folder);
  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);
  if (error) return std::unexpected(os_error_text(error));
  return replace_file_contents(path, text);
}

}  // namespace launcher::inline sync
