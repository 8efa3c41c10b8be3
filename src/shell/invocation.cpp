/*
 * Holds the one-shot reply object for a page call and converts named arguments. Responder sends at
 * most one answer through its Deliver callback: an atomic flag lets the first resolve or reject
 * win on any thread, and the destructor rejects a call that was never answered. string_argument
 * and string_map_argument look a key up in the invocation's args and turn wrong types into errors
 * that name the argument and the command.
 */
#include "shell/invocation.hpp"

#include <fmt/format.h>

#include "support/try.hpp"

namespace launcher::inline shell {
namespace {

std::string argument_error(const Invocation& invocation, std::string_view name,
                           std::string_view reason) {
  // E.g. "invalid args `path` for command `open`: missing required key path".
  return fmt::format("invalid args `{}` for command `{}`: {}", name, invocation.command, reason);
}

const char* json_type_name(const nlohmann::json& value) {
  return value.type_name();
}

std::expected<nlohmann::json::const_iterator, std::string> find_argument(
    const Invocation& invocation, std::string_view name) {
  // If args is not a JSON object, such as an array or null, every key counts as missing and
  // nothing is looked up.
  const auto it = invocation.args.is_object() ? invocation.args.find(name) : invocation.args.end();
  if (it == invocation.args.end()) {
    return std::unexpected(
        argument_error(invocation, name, fmt::format("missing required key {}", name)));
  }
  return it;
}

}  // namespace

Responder::Responder(Deliver deliver) : deliver_(std::move(deliver)) {}

Responder::~Responder() {
  // Runs after every holder has let go, so the page never waits forever on a call no one answered.
  if (!answered_.load()) deliver(false, "the command ended without a reply");
}

void Responder::resolve_json(std::string json_text) {
  deliver(true, std::move(json_text));
}

void Responder::reject(std::string error_text) {
  deliver(false, std::move(error_text));
}

void Responder::deliver(bool ok, std::string text) {
  // exchange both reads and sets the flag, so only one caller gets through even when two threads
  // answer at once.
  if (answered_.exchange(true)) return;
  if (deliver_) deliver_(ok, std::move(text));
}

std::expected<std::string, std::string> string_argument(const Invocation& invocation,
                                                        std::string_view name) {
  LAUNCHER_ASSIGN_OR_RETURN(const auto it, find_argument(invocation, name));
  if (!it->is_string()) {
    return std::unexpected(argument_error(
        invocation, name, fmt::format("invalid type: {}, expected a string", json_type_name(*it))));
  }
  return it->get<std::string>();
}

std::expected<std::map<std::string, std::string>, std::string> string_map_argument(
    const Invocation& invocation, std::string_view name) {
  LAUNCHER_ASSIGN_OR_RETURN(const auto it, find_argument(invocation, name));
  if (!it->is_object()) {
    return std::unexpected(argument_error(
        invocation, name, fmt::format("invalid type: {}, expected a map", json_type_name(*it))));
  }
  std::map<std::string, std::string> values;
  for (const auto& [key, value] : it->items()) {
    // One value that is not a string rejects the whole map. No partial map is returned.
    if (!value.is_string()) {
      return std::unexpected(argument_error(
          invocation, name,
          fmt::format("invalid type: {}, expected a string", json_type_name(value))));
    }
    values[key] = value.get<std::string>();
  }
  return values;
}

std::string unknown_command_error(std::string_view command) {
  return fmt::format("command {} not found", command);
}

}  // namespace launcher::inline shell
