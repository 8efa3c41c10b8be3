#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace launcher::testing {

// A forward proxy on 127.0.0.1 that knows only CONNECT: it opens a tunnel to
// the named host and port (loopback only) and relays bytes both ways, as an
// office proxy does for https.
class ConnectProxy {
 public:
  ConnectProxy();  // throws std::runtime_error when it cannot listen
  ~ConnectProxy();
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  std::string url() const;  // "http://127.0.0.1:{port}"
  int tunnels() const;      // CONNECT requests answered with a tunnel

 private:
  void accept_loop();
  void serve(int client);

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> tunnels_{0};
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<std::thread> connections_;
};

}  // namespace launcher::testing
