#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace launcher::inline support {

// U+FEFF encoded as UTF-8, as some editors put it at the start of a file.
inline constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

bool is_valid_utf8(std::string_view bytes);

// Where bytes that are not UTF-8 become U+FFFD: one for each such byte, or one
// for each longest start of a sequence that no character completes (so a
// character cut short counts once). The stored state file has always been
// written with the second.
enum class Utf8Replacement { per_byte, per_maximal_subpart };

// The bytes as UTF-8, with U+FFFD for whatever does not decode.
std::string lossy_utf8(std::string_view bytes,
                       Utf8Replacement replacement = Utf8Replacement::per_byte);

// A path as text for the page and for stored files: its bytes decoded as
// UTF-8 with U+FFFD for whatever does not decode; case and separators kept.
std::string path_to_text(const std::filesystem::path& path);

// `text` in double quotes with quotation marks and reverse solidi escaped,
// tab, CR, LF and NUL as \t, \r, \n and \0, and every other character that
// would not show by itself (a control, format, separator or unassigned
// character, or a mark that joins the one before it) as \u{hex}, so that a
// quoted error or value shows exactly what was seen. Bytes that are no UTF-8
// stay as they are.
std::string debug_quoted(std::string_view text);

// Only the ASCII letters A to Z are changed.
std::string ascii_lowercase(std::string_view text);

// The name among `names` that Windows takes for `name`: one equal to it but
// for the case of the ASCII letters (other letters stay distinct), the least
// in byte order when there are several. None: no name is.
std::optional<std::string> same_name_but_for_case(const std::vector<std::string>& names,
                                                  std::string_view name);

}  // namespace launcher::inline support
