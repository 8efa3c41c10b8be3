/*
 * Tests handle_invoke, which routes a shell invocation to a launcher command, against a headless
 * app that holds a registered LauncherContext and a hidden "main" window. Each call's responder
 * feeds a ReplyBox that records every answer and the thread that gave it. An EventLog catches what
 * the context's page publisher broadcasts. The tests split commands into those answered before
 * handle_invoke returns, on the test thread, and those answered later from another thread. They
 * also check that unknown names are left unhandled and that bad arguments are refused without
 * broadcasting anything.
 */
#include "app/handle_invoke.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/setup.hpp"
#include "fakes/temp_folder.hpp"
#include "fakes/test_config.hpp"
#include "shell/headless/headless_backend.hpp"
#include "state/launcher_state.hpp"
#include "unit/app/hidden_main_window.hpp"

namespace launcher {
namespace {

using namespace std::chrono_literals;

// A bound against a hang, not a measure of speed.
constexpr auto kReplyBound = 30s;

// thread tells a synchronous answer (the test's own thread) from one given by a background job.
struct Reply {
  bool ok = false;
  std::string text;
  std::thread::id thread;
};

// Where a command's one answer lands, from whichever thread gives it.
class ReplyBox : public std::enable_shared_from_this<ReplyBox> {
 public:
  // The callback holds a shared_ptr to the box, so a late answer from a worker thread still finds
  // it alive after the test has let go; shared_from_this needs the box to be owned by a shared_ptr
  // already, which make_box ensures.
  shell::Responder::Deliver deliver() {
    return [self = shared_from_this()](bool ok, std::string text) {
      {
        const std::lock_guard lock(self->mutex_);
        // Answers are appended, not replaced, so count() can reveal a second answer or one that
        // should not exist; now() and wait() report only the first.
        self->replies_.push_back({ok, std::move(text), std::this_thread::get_id()});
      }
      self->arrived_.notify_all();
    };
  }

  // The answer given so far, without waiting.
  std::optional<Reply> now() const {
    const std::lock_guard lock(mutex_);
    if (replies_.empty()) return std::nullopt;
    return replies_.front();
  }

  std::optional<Reply> wait() const {
    std::unique_lock lock(mutex_);
    // The predicate covers an answer that arrived before the wait began and spurious wakeups;
    // nullopt means kReplyBound passed with no answer.
    if (!arrived_.wait_for(lock, kReplyBound, [this] { return !replies_.empty(); })) {
      return std::nullopt;
    }
    return replies_.front();
  }

  std::size_t count() const {
    const std::lock_guard lock(mutex_);
    return replies_.size();
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::vector<Reply> replies_;
};

// ReplyBox must be created this way: deliver() calls shared_from_this, which throws
// std::bad_weak_ptr on a box not owned by a shared_ptr.
std::shared_ptr<ReplyBox> make_box() {
  return std::make_shared<ReplyBox>();
}

// Events may be recorded from job threads while the test reads them, hence the lock on every
// access.
class EventLog {
 public:
  void record(std::string_view event, const std::string& payload) {
    const std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(event), payload);
  }
  std::size_t count() const {
    const std::lock_guard lock(mutex_);
    return events_.size();
  }
  std::vector<std::pair<std::string, std::string>> all() const {
    const std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> events_;
};

using testing::hidden_main_window;
using testing::test_config;

// A headless application as the start-up hook leaves it: the context
// registered and the window "main" created.
class HandleInvokeTest : public ::testing::Test {
 protected:
  // events_ is declared before app_, so it is already built when the on_event lambda captures it;
  // only the URL opener and folder dialog services are offered.
  HandleInvokeTest()
      : events_(std::make_shared<EventLog>()),
        app_(std::make_shared<shell::HeadlessApp>(
            std::vector<shell::Service>{shell::Service::url_opener, shell::Service::folder_dialog},
            "fail.morrowgate.launcher",
            shell::HeadlessOptions{
                .on_event = [events = events_](
                                std::string_view event,
                                const std::string& payload) { events->record(event, payload); },
                .on_started = {},
                .before_exit = {}})) {}

  // The context is registered before the window is created, the order the start-up hook uses;
  // page_publisher(app_) makes the context's broadcasts reach on_event and so the EventLog.
  void SetUp() override {
    LauncherState state;
    state.install_dir = data_folder_ / "game";
    context_ = std::make_shared<LauncherContext>(test_config(), data_folder_.path(),
                                                 std::move(state), page_publisher(app_));
    ASSERT_TRUE(app_->managed_state().manage(context_));
    ASSERT_TRUE(app_->create_window(hidden_main_window()));
  }

  // Hands the command to the dispatcher; the box receives its answer.
  struct Sent {
    bool handled = false;
    std::shared_ptr<ReplyBox> box;
    // Kept, as the shell keeps it: dropping an unanswered call answers it.
    shell::Invocation invocation;
  };
  // The box is made first so its deliver callback can be wrapped in the responder; every call
  // defaults to coming from the window "main".
  Sent send(std::string command, nlohmann::json args = nlohmann::json::object(),
            std::optional<std::string> window = "main") {
    Sent sent{.handled = false, .box = make_box(), .invocation = {}};
    sent.invocation = {.command = std::move(command),
                       .args = std::move(args),
                       .window = std::move(window),
                       .responder = std::make_shared<shell::Responder>(sent.box->deliver())};
    const shell::AppHandle handle = app_;
    sent.handled = handle_invoke(handle, sent.invocation);
    return sent;
  }

  // Members are destroyed in reverse order, so context_ and app_ go before the temporary folder
  // that holds the install directory.
  const testing::TempFolder data_folder_;
  const std::shared_ptr<EventLog> events_;
  const std::shared_ptr<shell::HeadlessApp> app_;
  std::shared_ptr<LauncherContext> context_;
};

class CommandNameTest : public HandleInvokeTest,
                        public ::testing::WithParamInterface<std::string_view> {};

TEST_P(CommandNameTest, IsALauncherCommand) {
  // Both realmId and selections are passed so any command that reads arguments finds them; the
  // test demands only that some answer comes within the bound.
  const Sent sent = send(std::string(GetParam()),
                         {{"realmId", "test"}, {"selections", nlohmann::json::object()}});
  EXPECT_TRUE(sent.handled);
  EXPECT_TRUE(sent.box->wait()) << "no reply";
}

INSTANTIATE_TEST_SUITE_P(Names, CommandNameTest,
                         ::testing::Values("launcher_get_state", "launcher_download_update",
                                           "launcher_select_realm", "launcher_choose_install_dir",
                                           "launcher_full_check", "launcher_stop_sync",
                                           "launcher_apply_modifications", "launcher_play",
                                           "launcher_minimize", "launcher_close"));

class UnknownNameTest : public HandleInvokeTest,
                        public ::testing::WithParamInterface<std::string_view> {};

TEST_P(UnknownNameTest, IsLeftToTheShell) {
  const Sent sent = send(std::string(GetParam()));
  // Names match exactly: a change of case, surrounding whitespace, a trailing newline, a shorter
  // or longer name or an empty string all fall through.
  EXPECT_FALSE(sent.handled);
  // The shell answers with its own not-found error; the launcher does not.
  EXPECT_EQ(sent.box->count(), 0U);
}

INSTANTIATE_TEST_SUITE_P(Names, UnknownNameTest,
                         ::testing::Values("LAUNCHER_GET_STATE", "Launcher_Get_State",
                                           " launcher_get_state", "launcher_get_state ",
                                           "launcher_get_state\n", "launcher_getstate",
                                           "launcher_get_state_now", "get_state", "launcher_", ""));

TEST_F(HandleInvokeTest, GetStateAnswersWithTheSnapshotAtOnce) {
  // The selected realm is set directly in the shared state, then must show up in the snapshot the
  // command returns.
  context_->state.with([](LauncherState& state) { state.selected_realm = "test"; });

  const Sent sent = send("launcher_get_state");

  // now() does not wait, so this proves the answer was given inside handle_invoke, before it
  // returned.
  const std::optional<Reply> reply = sent.box->now();
  ASSERT_TRUE(reply) << "no reply before handle_invoke returned";
  ASSERT_TRUE(reply->ok) << reply->text;
  EXPECT_EQ(reply->thread, std::this_thread::get_id());
  const nlohmann::json value = nlohmann::json::parse(reply->text);
  EXPECT_EQ(value.at("selectedRealm"), "test");
  EXPECT_EQ(value.at("installDir"), (data_folder_ / "game").string());
  // Reading the state broadcasts nothing.
  EXPECT_EQ(events_->count(), 0U);
}

TEST_F(HandleInvokeTest, StopSyncAnswersAtOnce) {
  // Stop must cancel whatever token sync_control holds at that moment and broadcast exactly one
  // "Stopping..." update; the reply's text is JSON null.
  const runtime::CancellationToken token;
  context_->sync_control.with([&token](SyncControl& control) { control.cancel_token = token; });

  const Sent sent = send("launcher_stop_sync");

  const std::optional<Reply> reply = sent.box->now();
  ASSERT_TRUE(reply) << "no reply before handle_invoke returned";
  EXPECT_TRUE(reply->ok);
  EXPECT_EQ(reply->text, "null");
  EXPECT_TRUE(token.is_cancelled());
  ASSERT_EQ(events_->count(), 1U);
  EXPECT_EQ(nlohmann::json::parse(events_->all().front().second).at("status"), "Stopping...");
}

TEST_F(HandleInvokeTest, MinimizeAnswersAtOnce) {
  const Sent sent = send("launcher_minimize");

  const std::optional<Reply> reply = sent.box->now();
  ASSERT_TRUE(reply) << "no reply before handle_invoke returned";
  EXPECT_TRUE(reply->ok);
  EXPECT_EQ(reply->text, "null");
  ASSERT_TRUE(app_->window("main"));
  EXPECT_TRUE(app_->window("main")->minimized);
}

TEST_F(HandleInvokeTest, CloseAnswersAtOnceAndEndsTheLauncher) {
  const Sent sent = send("launcher_close");

  const std::optional<Reply> reply = sent.box->now();
  ASSERT_TRUE(reply) << "no reply before handle_invoke returned";
  EXPECT_TRUE(reply->ok);
  EXPECT_FALSE(app_->window("main"));
  // Closing removes the "main" window and asks the app to exit with code 0.
  EXPECT_EQ(app_->requested_exit(), 0);
}

TEST_F(HandleInvokeTest, WindowCommandsFromNoWindowAreRefused) {
  for (const std::string_view command : {"launcher_minimize", "launcher_close"}) {
    // An invocation with no window is refused with a non-empty error for both window commands, and
    // neither minimizes nor exits anything.
    const Sent sent = send(std::string(command), nlohmann::json::object(), std::nullopt);
    const std::optional<Reply> reply = sent.box->now();
    ASSERT_TRUE(reply) << command;
    EXPECT_FALSE(reply->ok) << command;
    EXPECT_FALSE(reply->text.empty()) << command;
  }
  EXPECT_TRUE(app_->window("main"));
  EXPECT_FALSE(app_->requested_exit());
}

TEST_F(HandleInvokeTest, BeforeTheContextExistsEveryCommandIsRefused) {
  // A bare app with nothing managed: the command is still claimed as handled but refused at once
  // with the start-up message.
  const auto bare = std::make_shared<shell::HeadlessApp>(
      std::vector<shell::Service>{}, "fail.morrowgate.launcher", shell::HeadlessOptions{});
  auto box = make_box();
  shell::Invocation invocation{.command = "launcher_get_state",
                               .args = nlohmann::json::object(),
                               .window = "main",
                               .responder = std::make_shared<shell::Responder>(box->deliver())};

  EXPECT_TRUE(handle_invoke(bare, invocation));

  const std::optional<Reply> reply = box->now();
  ASSERT_TRUE(reply);
  EXPECT_FALSE(reply->ok);
  EXPECT_EQ(reply->text, "The launcher is still starting.");
}

struct TaskCase {
  std::string_view command;
  std::string_view args_json;
  bool ok;
  // Matched against either end of the reply, since a value is checked by its start and an error
  // may carry a prefix.
  std::string_view text;  // the reply's error text, or the start of its value
};

void PrintTo(const TaskCase& c, std::ostream* os) {
  *os << c.command << " " << c.args_json;
}

class TaskCommandTest : public HandleInvokeTest, public ::testing::WithParamInterface<TaskCase> {};

TEST_P(TaskCommandTest, AnswersLaterFromAnotherThread) {
  const Sent sent =
      send(std::string(GetParam().command), nlohmann::json::parse(GetParam().args_json));
  ASSERT_TRUE(sent.handled);

  const std::optional<Reply> reply = sent.box->wait();
  ASSERT_TRUE(reply) << "no reply";
  // Task commands must not answer on the calling thread.
  EXPECT_NE(reply->thread, std::this_thread::get_id());
  EXPECT_EQ(reply->ok, GetParam().ok) << reply->text;
  EXPECT_TRUE(reply->text.starts_with(GetParam().text) || reply->text.ends_with(GetParam().text))
      << reply->text;
}

INSTANTIATE_TEST_SUITE_P(
    Commands, TaskCommandTest,
    ::testing::Values(
        TaskCase{"launcher_download_update", "{}", false,
                 "Wait for the current update to finish first."},
        TaskCase{"launcher_select_realm", R"({"realmId":"test"})", true, R"({"updatingLauncher")"},
        TaskCase{"launcher_select_realm", R"({"realmId":"Test"})", false, "Unknown realm."},
        TaskCase{"launcher_choose_install_dir", "{}", true, R"({"updatingLauncher")"},
        TaskCase{"launcher_full_check", "{}", true, "null"},
        // The state starts out syncing, as at start-up.
        TaskCase{"launcher_apply_modifications", R"({"selections":{"interface":"classic"}})", false,
                 "Wait for the current update to finish first."},
        TaskCase{"launcher_apply_modifications", R"({"selections":{}})", false,
                 "Wait for the current update to finish first."},
        TaskCase{"launcher_play", "{}", false,
                 "Wait for the client update to finish before playing."}));

struct BadArgumentsCase {
  std::string_view command;
  std::string_view args_json;
  std::string_view argument;  // named in the error
};

void PrintTo(const BadArgumentsCase& c, std::ostream* os) {
  *os << c.command << " " << c.args_json;
}

class BadArgumentsTest : public HandleInvokeTest,
                         public ::testing::WithParamInterface<BadArgumentsCase> {};

// A refused argument must be named in the error, must not be reported as an unavailable command,
// and must leave no broadcast behind.
TEST_P(BadArgumentsTest, AreRefusedWithoutAnyChange) {
  const Sent sent =
      send(std::string(GetParam().command), nlohmann::json::parse(GetParam().args_json));
  ASSERT_TRUE(sent.handled);

  const std::optional<Reply> reply = sent.box->wait();
  ASSERT_TRUE(reply) << "no reply";
  EXPECT_FALSE(reply->ok);
  EXPECT_NE(reply->text.find(GetParam().argument), std::string::npos) << reply->text;
  EXPECT_FALSE(reply->text.ends_with("is not available yet.")) << reply->text;
  EXPECT_EQ(events_->count(), 0U);
}

// Covers a missing key, a key in the wrong case, wrong types, null, a non-object argument list,
// and selections whose values are not all strings.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadArgumentsTest,
    ::testing::Values(
        BadArgumentsCase{"launcher_select_realm", "{}", "realmId"},
        BadArgumentsCase{"launcher_select_realm", R"({"realmid":"test"})", "realmId"},
        BadArgumentsCase{"launcher_select_realm", R"({"realmId":7})", "realmId"},
        BadArgumentsCase{"launcher_select_realm", R"({"realmId":null})", "realmId"},
        BadArgumentsCase{"launcher_select_realm", R"(["test"])", "realmId"},
        BadArgumentsCase{"launcher_apply_modifications", "{}", "selections"},
        BadArgumentsCase{"launcher_apply_modifications", R"({"selections":"classic"})",
                         "selections"},
        BadArgumentsCase{"launcher_apply_modifications", R"({"selections":["classic"]})",
                         "selections"},
        BadArgumentsCase{"launcher_apply_modifications", R"({"selections":null})", "selections"},
        BadArgumentsCase{"launcher_apply_modifications", R"({"selections":{"interface":null}})",
                         "selections"},
        BadArgumentsCase{"launcher_apply_modifications", R"({"selections":{"interface":3}})",
                         "selections"},
        BadArgumentsCase{"launcher_apply_modifications",
                         R"({"selections":{"interface":"classic","sound":{"x":"y"}}})",
                         "selections"}));

}  // namespace
}  // namespace launcher
