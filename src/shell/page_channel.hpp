#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace launcher::inline shell {

// Where the window's page lives: the embedded files are served under this
// scheme and host, and only a page there may use the command channel.
inline constexpr std::string_view kPageScheme = "brackwater";
inline constexpr std::string_view kPageOrigin = "brackwater://localhost";

// The error every other sender gets. Pages of the operator's host, loopback
// pages and the frames inside the launcher's page can all end up in the web
// view; none of them may run the launcher's commands.
inline constexpr std::string_view kForeignSenderError =
    "the launcher's commands answer only the launcher's own page";

// One message of the page-side script to the shell.
struct ChannelMessage {
  enum class Kind { invoke, drag };
  Kind kind = Kind::invoke;
  std::string command;  // invoke only
  nlohmann::json args = nlohmann::json::object();
};

struct ChannelSender {
  std::string_view token;    // the secret that the shell gave the script it injected
  std::string_view top_uri;  // the address of the web view's top document
};

// True when `uri` is a document of the embedded page.
bool is_launcher_page_uri(std::string_view uri);

// Reads a message text from the page. It is accepted only with the shell's
// token, while the top document is the launcher's own page; anything else is
// kForeignSenderError, and a malformed message says what is wrong with it.
[[nodiscard]] std::expected<ChannelMessage, std::string> read_channel_message(
    std::string_view text, const ChannelSender& sender, std::string_view expected_token);

// The reply envelope the page-side script unpacks: {"ok":true,"value":V} with
// `text` the JSON of V, or {"ok":false,"error":TEXT}.
std::string channel_reply(bool ok, std::string_view text);

// The script the shell injects before the page's own scripts: it defines
// window.__LAUNCHER_SHELL__ (invoke, listen), receives the shell's events and
// reports presses in the page's window-drag regions. `token` goes into every
// message it sends.
std::string page_shell_script(std::string_view token);

// The expression that hands one event to the page's listeners.
std::string event_delivery_script(std::string_view event, std::string_view payload_json);

// A fresh random token (128 bits, hexadecimal).
std::string new_channel_token();

}  // namespace launcher::inline shell
