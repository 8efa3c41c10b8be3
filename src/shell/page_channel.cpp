/*
 * Builds and checks the messages that pass between the shell and the launcher's page.
 * page_shell_script fills the channel token and the page's scheme and host into the injected
 * script, which posts messages of kind "invoke" or "drag" that carry the token.
 * read_channel_message accepts a message only while the top document is the launcher's page and
 * its token matches. channel_reply wraps each answer in the envelope the script unpacks, and
 * event_delivery_script builds the call that hands an event to the page's listeners.
 * new_channel_token makes the secret the other functions share.
 */
#include "shell/page_channel.hpp"

#include <fmt/format.h>
#include <sys/random.h>

#include <array>
#include <random>

#include "support/json_writer.hpp"

namespace launcher::inline shell {
namespace {

// Injected at document start into the top frame only. It captures what it
// relies on before any of the page's scripts run, and does nothing at all in
// a document that is not the launcher's page, so a foreign page never learns
// the token.
constexpr std::string_view kPageShellScript = R"JS((() => {
  "use strict";
  if (window.top !== window || location.protocol !== "@SCHEME@:" || location.host !== "@HOST@") {
    return;
  }
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.launcher;
  if (!channel) return;
  const token = "@TOKEN@";
  const post = channel.postMessage.bind(channel);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const listeners = new Map();

  const invoke = (command, args) => {
    let message;
    try {
      message = stringify({
        token,
        kind: "invoke",
        command: String(command),
        args: args === undefined ? {} : args,
      });
    } catch (error) {
      return Promise.reject(String(error));
    }
    return post(message).then(
      (reply) => {
        const envelope = parse(reply);
        if (envelope.ok) return envelope.value;
        throw envelope.error;
      },
      (error) => {
        throw String((error && error.message) || error);
      });
  };

  const listen = (event, handler) => {
    if (typeof handler !== "function") {
      return Promise.reject("the event handler is not a function");
    }
    const name = String(event);
    const entry = { handler };
    if (!listeners.has(name)) listeners.set(name, new Set());
    listeners.get(name).add(entry);
    return Promise.resolve(() => {
      const entries = listeners.get(name);
      if (entries) entries.delete(entry);
    });
  };

  const deliver = (event, payload) => {
    const entries = listeners.get(event);
    if (!entries) return;
    for (const entry of [...entries]) {
      try {
        entry.handler(payload);
      } catch (error) {
        console.error(error);
      }
    }
  };

  // The web view does not honour the app-region property; the style sheet
  // mirrors it in --app-region, and a press there moves the window.
  window.addEventListener("mousedown", (event) => {
    if (event.button !== 0 || !(event.target instanceof Element)) return;
    const region = getComputedStyle(event.target).getPropertyValue("--app-region").trim();
    if (region !== "drag") return;
    event.preventDefault();
    post(stringify({ token, kind: "drag" })).catch(() => {});
  }, true);

  const constant = (value) => ({ value, enumerable: false, writable: false, configurable: false });
  Object.defineProperty(window, "__LAUNCHER_SHELL__", constant(Object.freeze({ invoke, listen })));
  Object.defineProperty(window, "__launcherShellDeliver", constant(deliver));
})();
)JS";

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement that itself contains `from` is
  // not searched again.
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

std::string page_host() {
  // Drops the scheme and the three characters of "://" from the origin, leaving only the host.
  return std::string(kPageOrigin.substr(kPageScheme.size() + 3));
}

}  // namespace

bool is_launcher_page_uri(std::string_view uri) {
  // The origin must be followed by '/'. The origin plus "/index.html" passes, while the bare
  // origin, or the origin followed by ":8080" or ".example", fails, so a host that merely begins
  // the same way does not pass.
  return uri.size() > kPageOrigin.size() && uri.starts_with(kPageOrigin) &&
         uri[kPageOrigin.size()] == '/';
}

std::expected<ChannelMessage, std::string> read_channel_message(std::string_view text,
                                                                const ChannelSender& sender,
                                                                std::string_view expected_token) {
  const auto foreign = std::unexpected(std::string(kForeignSenderError));
  // The sender's document and the token are checked before the text is parsed. An empty expected
  // token refuses everything, so no message can match an unset secret.
  if (!is_launcher_page_uri(sender.top_uri) || expected_token.empty()) return foreign;
  // Parsing without exceptions yields a discarded value on bad JSON. That value is not an object,
  // so it counts as foreign.
  const nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
  if (!message.is_object()) return foreign;
  const auto token = message.find("token");
  if (token == message.end() || !token->is_string() ||
      token->get_ref<const std::string&>() != expected_token) {
    return foreign;
  }

  const auto kind = message.find("kind");
  // A drag needs nothing beyond the token, so it is accepted before the checks that apply only to
  // invocations.
  if (kind != message.end() && *kind == "drag") {
    ChannelMessage drag;
    drag.kind = ChannelMessage::Kind::drag;
    return drag;
  }
  if (kind == message.end() || *kind != "invoke") {
    return std::unexpected(std::string("the shell does not know this kind of message"));
  }
  const auto command = message.find("command");
  if (command == message.end() || !command->is_string()) {
    return std::unexpected(std::string("a command call needs the command's name"));
  }
  ChannelMessage call;
  call.command = command->get<std::string>();
  // args is taken as sent, whatever its JSON type. If it is missing, it stays the default empty
  // object.
  if (const auto args = message.find("args"); args != message.end()) call.args = *args;
  return call;
}

std::string channel_reply(bool ok, std::string_view text) {
  std::string out;
  JsonWriter json(out);
  json.begin_object().key("ok").boolean(ok);
  if (ok) {
    // `text` goes in unescaped, so it must already be JSON: ok with "42" gives
    // {"ok":true,"value":42}. Error text is escaped as a string instead.
    json.key("value").raw(text);
  } else {
    json.key("error").string(text);
  }
  json.end_object();
  return out;
}

std::string page_shell_script(std::string_view token) {
  std::string script(kPageShellScript);
  replace_all(script, "@SCHEME@", kPageScheme);
  replace_all(script, "@HOST@", page_host());
  replace_all(script, "@TOKEN@", token);
  return script;
}

std::string event_delivery_script(std::string_view event, std::string_view payload_json) {
  std::string script = "window.__launcherShellDeliver && window.__launcherShellDeliver(";
  // The event name is escaped as a JSON string, but the payload is inserted as written and must be
  // valid JSON. For "progress" and {"n":1} the result is window.__launcherShellDeliver &&
  // window.__launcherShellDeliver("progress", {"n":1});. The guard makes it a no-op in a page
  // where the script set nothing up.
  JsonWriter(script).string(event);
  script += ", ";
  script += payload_json;
  script += ");";
  return script;
}

std::string new_channel_token() {
  std::array<unsigned char, 16> bytes{};
  // If the read fails or is short, all 16 bytes are taken from std::random_device instead.
  if (getrandom(bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
    std::random_device device;
    for (auto& byte : bytes) byte = static_cast<unsigned char>(device());
  }
  std::string token;
  // Two hex digits per byte give a 32-character token.
  for (const unsigned char byte : bytes) token += fmt::format("{:02x}", byte);
  return token;
}

}  // namespace launcher::inline shell
