#pragma once

#include <atomic>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace launcher::inline shell {

// The one reply to a pending call of the page. The first resolve or reject
// answers and any later one is dropped; when the last holder lets go of a
// call nobody answered, it is rejected, so the page's promise always settles.
class Responder {
 public:
  // ok: `text` is the JSON of the value; otherwise it is the error text.
  using Deliver = std::function<void(bool ok, std::string text)>;

  explicit Responder(Deliver deliver);
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder();

  void resolve_json(std::string json_text);
  void reject(std::string error_text);

 private:
  void deliver(bool ok, std::string text);

  Deliver deliver_;
  std::atomic<bool> answered_ = false;
};

struct Invocation {
  std::string command;
  nlohmann::json args = nlohmann::json::object();
  std::optional<std::string> window;  // label of the calling window, if any
  std::shared_ptr<Responder> responder;
};

// The shell's conversion of named arguments. Errors are the shell's own texts.
[[nodiscard]] std::expected<std::string, std::string> string_argument(const Invocation& invocation,
                                                                      std::string_view name);
[[nodiscard]] std::expected<std::map<std::string, std::string>, std::string> string_map_argument(
    const Invocation& invocation, std::string_view name);

std::string unknown_command_error(std::string_view command);

}  // namespace launcher::inline shell
