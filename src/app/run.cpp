/*
 * Runs the launcher process. It either hands control to the self-update helper or starts the
 * application. To start it, it builds the application context on a thread with a large stack,
 * registers services, the command handler and setup, and runs the backend. A context or build
 * failure ends the process with the fatal exit code before any window runs.
 */
#include "app/run.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "app/app_context.hpp"
#include "app/fatal_stop.hpp"
#include "app/handle_invoke.hpp"
#include "platform/free_memory.hpp"
#include "self_update/update_helper.hpp"
#include "self_update/update_job.hpp"

namespace launcher::inline app {
namespace {

// 8 MiB, the size named in the message printed when the thread cannot be started.
constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

// The application context is made on a thread of its own with a large stack,
// and handed back to the main thread when that thread has ended.
std::expected<shell::AppContext, std::string> generate_context_on_large_stack(
    const std::string& config_text) {
  // The job is shared with the thread by address. The join below makes sure the thread has
  // finished writing `result` before it is read.
  struct Job {
    const std::string& config_text;
    std::optional<std::expected<shell::AppContext, std::string>> result;
  } job{.config_text = config_text, .result = std::nullopt};

  pthread_attr_t attributes;
  pthread_t thread;
  const bool started = pthread_attr_init(&attributes) == 0 &&
                       pthread_attr_setstacksize(&attributes, kContextThreadStack) == 0 &&
                       pthread_create(
                           &thread, &attributes,
                           [](void* arg) -> void* {
                             auto* self = static_cast<Job*>(arg);
                             // An exception must not leave the thread function, so it is turned
                             // into an error result instead.
                             try {
                               self->result = generate_app_context(self->config_text);
                             } catch (const std::exception& error) {
                               self->result = std::unexpected(std::string(error.what()));
                             }
                             return nullptr;
                           },
                           &job) == 0;
  pthread_attr_destroy(&attributes);
  if (!started) fatal_stop("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  if (!job.result) return std::unexpected(std::string("no result"));
  return std::move(*job.result);
}

}  // namespace

void run(RunOptions options) {
  platform::tune_allocator();
  const std::vector<std::string>& args = options.arguments;
  if (args.size() >= 2 && args[1] == kUpdateHelperSwitch) {
    // The helper switch without its argument returns at once and runs nothing.
    if (args.size() < 3) return;
    run_update_helper(args[2]);
    return;
  }

  auto context = generate_context_on_large_stack(options.environment.config_text);

  shell::AppBuilder builder;
  builder.service(shell::Service::url_opener).service(shell::Service::folder_dialog);
  builder.invoke_handler = handle_invoke;
  // The environment moves into the setup callback only after its `config_text` was used to build
  // the context above.
  builder.setup = [environment = std::move(options.environment)](const shell::AppHandle& app) {
    return setup(app, environment);
  };

  // The builder is prepared first, but a failed context still ends the process with the fatal code
  // before the backend builds anything.
  if (!context) {
    std::fprintf(stderr, "the generated application context failed during creation: %s\n",
                 context.error().c_str());
    std::fflush(stderr);
    std::_Exit(kFatalExitCode);
  }

  auto application = options.backend->build(std::move(builder), std::move(*context));
  if (!application) fatal_stop("error while running the application: " + application.error());
  (*application)->run();
}

}  // namespace launcher::inline app
