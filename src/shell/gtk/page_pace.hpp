#pragma once

#include <glib.h>

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace launcher::inline shell {

// The events on their way to the page, at the window's pace. A busy launcher
// sends thousands of whole-state snapshots a second, far more than a page
// can take in; one that a newer snapshot has overtaken before it left would
// never be seen. So an event that supersedes its predecessor of the same name
// waits for the next frame, and a newer one takes its place meanwhile. Every
// other event goes out at once, behind whatever waits, so the order of
// events stays the order they were sent in. The object lives as long as
// the main loop that sends for it.
class PagePace {
 public:
  // Hands one event's delivery script to the page. Main thread.
  using Send = std::function<void(const std::string& script)>;

  PagePace(std::set<std::string, std::less<>> superseding, Send send);
  PagePace(const PagePace&) = delete;
  PagePace& operator=(const PagePace&) = delete;
  ~PagePace();

  // Any thread.
  void emit(std::string_view event, std::string script);

  // Sends everything that waits, now. Main thread: before a reply to the
  // page, which must not overtake a snapshot taken before it.
  void flush();

 private:
  struct Waiting {
    std::string event;
    std::string script;
  };

  static int on_timer(void* self);
  static int on_idle(void* self);
  // The flush of a timer or idle source that has fired, `source` its id.
  void flush_from(guint PagePace::*source);
  // Called with the lock held.
  void schedule(bool now);

  const std::set<std::string, std::less<>> superseding_;
  const Send send_;
  std::mutex mutex_;
  std::deque<Waiting> waiting_;
  guint timer_ = 0;  // a flush at the next frame
  guint idle_ = 0;   // a flush as soon as the main loop is free
  std::chrono::steady_clock::time_point last_sent_{};
};

}  // namespace launcher::inline shell
