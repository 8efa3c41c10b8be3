#pragma once

namespace launcher::inline support {

// Whether the debug form of a text writes this character as a \u{...} escape:
// it would not show by itself (a control or format character, a separator
// other than the blank, a private-use, surrogate or unassigned code point),
// or it is a mark that extends the character before it.
bool escaped_in_debug_form(char32_t code);

}  // namespace launcher::inline support
