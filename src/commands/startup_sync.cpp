#include "commands/startup_sync.hpp"

#include "sync/sync_runner.hpp"

namespace launcher::inline commands {

void startup_sync(const std::shared_ptr<LauncherContext>& context) {
  // Its realm is read and its job asked for in a turn of the choice order
  // like a choice's, so a choice made meanwhile is never undone by it.
  const runtime::TurnOrder::Turn turn = context->choice_order.take();
  run_sync(turn.run([&] {
    const std::string realm =
        context->state.with([](const LauncherState& state) { return state.selected_realm; });
    return request_sync(context, realm, false);
  }));
}

}  // namespace launcher::inline commands
