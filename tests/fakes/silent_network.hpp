// A network whose name server reads every query and answers none, as the
// name server of a broken or captive network does.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "fakes/temp_folder.hpp"

namespace launcher::testing {

// A host name that only the silent name server is asked about.
inline const std::string kSilentHost = "updates.brackwater.test";

// The current test, run again in a child process of the test program inside
// a network and mount namespace of its own (`unshare -n -m`): its loopback
// brought up, a resolv.conf of its own mounted over /etc/resolv.conf there
// alone, and the silent name server on port 53 of 127.0.0.1. The machine's
// own files are never touched.
//
//   const auto network = testing::SilentNetwork::enter();
//   if (!network) return;
class SilentNetwork {
 public:
  // In the test program's own process: runs the current test in the child
  // and reports its failures, or skips the test, saying why, where the
  // namespace cannot be made; gives nothing, and the caller returns. In the
  // child: the network, set up (nothing where that failed, which it reports).
  static std::unique_ptr<SilentNetwork> enter();

  SilentNetwork(const SilentNetwork&) = delete;
  SilentNetwork& operator=(const SilentNetwork&) = delete;
  ~SilentNetwork();

  // Waits until the name server has read a query; false after `timeout`.
  bool wait_for_query(std::chrono::milliseconds timeout) const;

  // Whether a name lookup still waits for the name server: a socket of this
  // network is connected to it. Its resolver gives up only minutes after
  // the first query, so a job that ended at once leaves its lookup waiting,
  // while one that ended only once the lookup gave up does not.
  static bool lookup_waiting();

 private:
  SilentNetwork() = default;
  void read_queries();

  TempFolder folder_;
  bool mounted_ = false;  // its resolv.conf over /etc/resolv.conf
  int socket_ = -1;
  int stop_[2] = {-1, -1};  // a pipe: written to end the reading thread
  std::thread reader_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  int queries_ = 0;
};

}  // namespace launcher::testing
