/*
 * Queues delivery scripts and hands them to send_ on the main loop. emit appends each script, or
 * replaces the last waiting one of the same superseding event. Other events get an idle flush;
 * superseding ones get a timer one frame after the last send. flush swaps out the whole queue and
 * sends it outside the lock.
 */
#include "shell/gtk/page_pace.hpp"

#include <cstdio>
#include <exception>

namespace launcher::inline shell {
namespace {

// A frame of a 60 Hz display: the page paints no more often, so it needs no
// snapshot more often.
constexpr std::chrono::milliseconds kFrame{16};

}  // namespace

PagePace::PagePace(std::set<std::string, std::less<>> superseding, Send send)
    : superseding_(std::move(superseding)), send_(std::move(send)) {}

PagePace::~PagePace() {
  const std::lock_guard lock(mutex_);
  if (timer_ != 0) g_source_remove(timer_);
  if (idle_ != 0) g_source_remove(idle_);
}

void PagePace::emit(std::string_view event, std::string script) {
  const std::lock_guard lock(mutex_);
  const bool supersedes = superseding_.contains(event);
  // Only the newest waiting entry is replaced, so a snapshot queued behind some other event is
  // appended, keeping the order.
  if (supersedes && !waiting_.empty() && waiting_.back().event == event) {
    waiting_.back().script = std::move(script);
  } else {
    waiting_.push_back({.event = std::string(event), .script = std::move(script)});
  }
  schedule(!supersedes);
}

void PagePace::schedule(bool now) {
  if (now) {
    if (idle_ == 0) idle_ = g_idle_add_full(G_PRIORITY_DEFAULT, &PagePace::on_idle, this, nullptr);
    return;
  }
  // A pending idle flush sends the snapshot too, and one timer covers any number of snapshots.
  if (timer_ != 0 || idle_ != 0) return;
  const auto since = std::chrono::steady_clock::now() - last_sent_;
  // E.g. 5 ms after the last send, the wait is 16 − 5 = 11 ms; after 20 ms, it is 0.
  const auto wait = since >= kFrame ? std::chrono::milliseconds(0)
                                    : std::chrono::ceil<std::chrono::milliseconds>(kFrame - since);
  timer_ = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(wait.count()),
                              &PagePace::on_timer, this, nullptr);
}

void PagePace::flush() {
  std::deque<Waiting> batch;
  {
    const std::lock_guard lock(mutex_);
    if (waiting_.empty()) return;
    batch.swap(waiting_);
    last_sent_ = std::chrono::steady_clock::now();
  }
  for (const Waiting& event : batch) {
    // Nothing may unwind into GLib's C frames.
    try {
      send_(event.script);
    } catch (const std::exception& error) {
      std::fprintf(stderr, "an event for the page was not sent: %s\n", error.what());
    } catch (...) {
      std::fprintf(stderr, "an event for the page was not sent\n");
    }
  }
}

int PagePace::on_timer(void* self) {
  static_cast<PagePace*>(self)->flush_from(&PagePace::timer_);
  return G_SOURCE_REMOVE;
}

int PagePace::on_idle(void* self) {
  static_cast<PagePace*>(self)->flush_from(&PagePace::idle_);
  return G_SOURCE_REMOVE;
}

void PagePace::flush_from(guint PagePace::*source) {
  {
    const std::lock_guard lock(mutex_);
    // Zeroed first because the source is removed on return, so the destructor must not remove it
    // again.
    this->*source = 0;
  }
  flush();
}

}  // namespace launcher::inline shell
