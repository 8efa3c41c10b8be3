/*
 * Routes each page command by name through a fixed table and sends the body's result back to the
 * page. A body has one of three shapes. An immediate body runs on the calling thread with plain
 * references and replies before `handle_invoke` returns. A task body runs later through
 * `runtime::spawn` with the shared context and the app handle. A choice body runs as a task too,
 * but it carries a turn from the context's choice order, taken when the message arrives. Every
 * body answers through `reply`.
 */
#include "app/handle_invoke.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <variant>

#include "app/setup.hpp"
#include "commands/immediate_commands.hpp"
#include "commands/launcher_update_command.hpp"
#include "commands/play_command.hpp"
#include "commands/task_commands.hpp"
#include "runtime/tasks.hpp"
#include "runtime/turn_order.hpp"
#include "support/try.hpp"

namespace launcher::inline app {
namespace {

using ContextPtr = std::shared_ptr<LauncherContext>;

// Runs on the main thread and answers at once.
using ImmediateBody = CommandResult (*)(shell::App&, LauncherContext&, const shell::Invocation&);
// Runs as a task; converts its own arguments first.
using TaskBody = CommandResult (*)(const shell::AppHandle&, const ContextPtr&,
                                   const shell::Invocation&);
// Runs as a task too, with its turn in the choice order taken here.
using ChoiceBody = CommandResult (*)(const ContextPtr&, const shell::Invocation&,
                                     const runtime::TurnOrder::Turn&);

// One table entry: the name the page invokes, and a body whose alternative chooses how it is run.
struct Command {
  std::string_view name;
  std::variant<ImmediateBody, TaskBody, ChoiceBody> body;
};

// Searched from the front for an exact name, so if a name were listed twice only its first entry
// could be reached.
constexpr std::array kCommands{
    Command{"launcher_get_state", ImmediateBody{[](shell::App&, LauncherContext& context,
                                                   const shell::Invocation&) -> CommandResult {
              return launcher_get_state(context);
            }}},
    Command{"launcher_download_update",
            TaskBody{[](const shell::AppHandle& app, const ContextPtr& context,
                        const shell::Invocation&) {
              // The callback holds its own copy of the app handle, which lets the update end the
              // application with an exit code it chooses.
              return launcher_download_update(context, [app](int code) { app->exit(code); });
            }}},
    Command{"launcher_select_realm",
            ChoiceBody{[](const ContextPtr& context, const shell::Invocation& invocation,
                          const runtime::TurnOrder::Turn& turn) -> CommandResult {
              LAUNCHER_ASSIGN_OR_RETURN(const auto realm_id,
                                        shell::string_argument(invocation, "realmId"));
              return launcher_select_realm(context, realm_id, turn);
            }}},
    Command{"launcher_choose_install_dir",
            TaskBody{[](const shell::AppHandle& app, const ContextPtr& context,
                        const shell::Invocation&) {
              return launcher_choose_install_dir(
                  context,
                  [app](std::string_view title, const std::optional<std::filesystem::path>& start) {
                    // The title and the starting folder come from `launcher_choose_install_dir`;
                    // the dialog's result is returned to it unchanged.
                    return app->pick_folder(title, start);
                  });
            }}},
    Command{"launcher_full_check",
            ChoiceBody{[](const ContextPtr& context, const shell::Invocation&,
                          const runtime::TurnOrder::Turn& turn) {
              return launcher_full_check(context, turn);
            }}},
    Command{"launcher_stop_sync", ImmediateBody{[](shell::App&, LauncherContext& context,
                                                   const shell::Invocation&) -> CommandResult {
              launcher_stop_sync(context);
              // Stopping a sync has no value to report, so the page receives JSON null.
              return kJsonNull;
            }}},
    Command{"launcher_apply_modifications",
            ChoiceBody{[](const ContextPtr& context, const shell::Invocation& invocation,
                          const runtime::TurnOrder::Turn& turn) -> CommandResult {
              LAUNCHER_ASSIGN_OR_RETURN(const auto selections,
                                        shell::string_map_argument(invocation, "selections"));
              return launcher_apply_modifications(context, selections, turn);
            }}},
    Command{"launcher_play",
            TaskBody{[](const shell::AppHandle&, const ContextPtr& context,
                        const shell::Invocation&) { return launcher_play(context); }}},
    Command{"launcher_minimize", ImmediateBody{[](shell::App& app, LauncherContext&,
                                                  const shell::Invocation& invocation) {
              // The minimize result is discarded, and the command acts on the window that sent the
              // invocation.
              return launcher_minimize(
                  [&app](std::string_view label) { (void)app.minimize_window(label); },
                  invocation.window);
            }}},
    Command{
        "launcher_close",
        ImmediateBody{[](shell::App& app, LauncherContext&, const shell::Invocation& invocation) {
          // As with minimizing, the close result is ignored and the target is the invoking window.
          return launcher_close([&app](std::string_view label) { (void)app.close_window(label); },
                                invocation.window);
        }}},
};

// Resolves with the JSON value or rejects with the error text. Either branch moves out of
// `result`.
void reply(shell::Responder& responder, CommandResult result) {
  if (result) {
    responder.resolve_json(std::move(*result));
  } else {
    responder.reject(std::move(result.error()));
  }
}

}  // namespace

bool handle_invoke(const shell::AppHandle& app, shell::Invocation& invocation) {
  const auto command = std::find_if(kCommands.begin(), kCommands.end(),
                                    [&](const Command& c) { return c.name == invocation.command; });
  // An unknown name is left to the caller, which learns it from the false result.
  if (command == kCommands.end()) return false;

  const ContextPtr context = launcher_context(*app);
  // Before a context exists the command is refused, yet it still counts as handled so that the
  // page gets an answer.
  if (!context) {
    invocation.responder->reject("The launcher is still starting.");
    return true;
  }

  if (const auto* immediate = std::get_if<ImmediateBody>(&command->body)) {
    // The reply is sent on this thread before `handle_invoke` returns.
    reply(*invocation.responder, (*immediate)(*app, *context, invocation));
    return true;
  }
  // Nothing waits for or cancels the task: it answers the page when it ends.
  if (const auto* choice = std::get_if<ChoiceBody>(&command->body)) {
    // Taken here because the page's messages arrive here one after another,
    // in the order the page sent them; the tasks may start in any order.
    runtime::spawn(std::string(command->name),
                   [context, body = *choice, invocation = std::move(invocation),
                    turn = context->choice_order.take()] {
                     // The task holds its own shared pointer to the context, so the context stays
                     // alive for as long as the task runs.
                     reply(*invocation.responder, body(context, invocation, turn));
                   });
    return true;
  }
  // As in the choice branch, the invocation is moved into the task, so after either spawning
  // branch the caller's `invocation` is left moved-from.
  const TaskBody body = std::get<TaskBody>(command->body);
  runtime::spawn(std::string(command->name),
                 [app, context, body, invocation = std::move(invocation)] {
                   // The app handle is copied in as well, because task bodies call back into the
                   // application.
                   reply(*invocation.responder, body(app, context, invocation));
                 });
  return true;
}

}  // namespace launcher::inline app
