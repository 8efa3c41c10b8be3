#include "fakes/silent_network.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>
#include <system_error>
#include <vector>

#include "fakes/child_process.hpp"

namespace launcher::testing {
namespace {

namespace fs = std::filesystem;

// Set in the child only: the namespaces of the process that started it,
// which the child must not share before it mounts anything.
constexpr const char* kOutsideVariable = "LAUNCHER_SILENT_NETWORK_OUTSIDE";

// The resolver gives up only after five tries of 30 seconds each (the most
// the system's resolver takes), far longer than a job ending at once needs.
constexpr std::string_view kResolverSettings =
    "nameserver 127.0.0.1\noptions timeout:30 attempts:5\n";

constexpr std::uint16_t kNameServerPort = 53;

// A failed read gives an empty string rather than throwing.
std::string namespace_of(const char* kind) {
  std::error_code error;
  return fs::read_symlink(fs::path("/proc/self/ns") / kind, error).string();
}

// Two names joined by one space, which in_namespaces_of_its_own splits again with >>.
std::string own_namespaces() {
  return namespace_of("mnt") + " " + namespace_of("net");
}

// Searches PATH as a shell does, falling back to "/usr/bin:/bin" when PATH is unset; empty entries
// are skipped rather than meaning the current folder.
std::optional<std::string> program_on_path(const std::string& name) {
  const char* const path = std::getenv("PATH");
  std::istringstream folders(path != nullptr ? path : "/usr/bin:/bin");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    const fs::path candidate = fs::path(folder) / name;
    if (!folder.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return std::nullopt;
}

std::string current_test_name() {
  const ::testing::TestInfo* const test = ::testing::UnitTest::GetInstance()->current_test_info();
  return std::string(test->test_suite_name()) + "." + test->name();
}

// The test again, in the child; its failures become this test's.
void run_in_child() {
  const auto unshare = program_on_path("unshare");
  if (!unshare) GTEST_SKIP() << "no unshare program: a network of the test's own cannot be made";
  const std::vector<std::string> in_namespace = {*unshare,        "--net",   "--mount",
                                                 "--propagation", "private", "--"};
  // Running "true" first tells an environment where namespaces cannot be made (a skip) from a test
  // that fails inside one.
  ChildOptions probe;
  probe.arguments = in_namespace;
  probe.arguments.emplace_back("true");
  const ChildResult probed = run_child(probe);
  if (probed.exit_code != 0) {
    GTEST_SKIP() << "no network and mount namespace of the test's own can be made here: "
                 << probed.err;
  }
  const std::string name = current_test_name();
  ChildOptions again;
  again.arguments = in_namespace;
  // Reruns this same program, filtered to this one test; colour is off so the outcome markers
  // searched below are plain text.
  again.arguments.insert(again.arguments.end(), {fs::read_symlink("/proc/self/exe").string(),
                                                 "--gtest_filter=" + name, "--gtest_color=no"});
  // The variable both marks the child's role and carries the parent's namespace names for
  // comparison.
  again.environment = {{kOutsideVariable, own_namespaces()}};
  again.time_limit = std::chrono::minutes(10);
  const ChildResult run = run_child(again);
  const std::string output = run.out + run.err;
  // Checked in this order: timeout, non-zero exit, a child that skipped (skipped here too), and
  // finally no OK line, e.g. when the filter matched nothing.
  if (run.timed_out) {
    ADD_FAILURE() << "the test did not end in its own network:\n" << output;
  } else if (run.exit_code != 0) {
    ADD_FAILURE() << "the test failed in its own network:\n" << output;
  } else if (output.find("[  SKIPPED ] " + name) != std::string::npos) {
    GTEST_SKIP() << output;
  } else if (output.find("[       OK ] " + name) == std::string::npos) {
    ADD_FAILURE() << "the test did not run in its own network:\n" << output;
  }
}

// Where the child shares either namespace with the process that started it,
// mounting over /etc/resolv.conf would change the machine's own.
bool in_namespaces_of_its_own(const std::string& outside) {
  std::istringstream names(outside);
  std::string mount_namespace;
  std::string network_namespace;
  names >> mount_namespace >> network_namespace;
  // Both namespaces must differ, and a missing field counts as not separate.
  return !mount_namespace.empty() && !network_namespace.empty() &&
         namespace_of("mnt") != mount_namespace && namespace_of("net") != network_namespace;
}

// A fresh network namespace has its loopback interface down.
std::optional<std::string> bring_loopback_up() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::string("socket: ") + std::strerror(errno);
  ifreq request{};
  // The last byte of ifr_name stays zero from the value-initialisation, so the name is terminated.
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  std::optional<std::string> failure;
  if (::ioctl(fd, SIOCGIFFLAGS, &request) != 0) {
    failure = std::string("reading the loopback's flags: ") + std::strerror(errno);
  } else {
    // The current flags are read first and only IFF_UP is added, so the other flags are kept.
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    if (::ioctl(fd, SIOCSIFFLAGS, &request) != 0) {
      failure = std::string("bringing the loopback up: ") + std::strerror(errno);
    }
  }
  ::close(fd);
  return failure;
}

sockaddr_in name_server_address() {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(kNameServerPort);
  address.sin_addr.s_addr = htonl(0x7f000001U);
  return address;
}

// How /proc/net/udp writes the name server's address: the address's bytes
// and the port, each as one hexadecimal number.
std::string name_server_in_socket_table() {
  const sockaddr_in address = name_server_address();
  char text[16];
  std::snprintf(text, sizeof text, "%08X:%04X", static_cast<unsigned>(address.sin_addr.s_addr),
                static_cast<unsigned>(kNameServerPort));
  return text;
}

}  // namespace

std::unique_ptr<SilentNetwork> SilentNetwork::enter() {
  const char* const outside = std::getenv(kOutsideVariable);
  if (outside == nullptr) {
    run_in_child();
    return nullptr;
  }
  // Without separate namespaces, nothing is mounted or bound.
  if (!in_namespaces_of_its_own(outside)) {
    ADD_FAILURE() << "not in a network and mount namespace of its own; nothing was changed";
    return nullptr;
  }
  std::unique_ptr<SilentNetwork> network(new SilentNetwork());
  if (const auto failure = bring_loopback_up()) {
    ADD_FAILURE() << *failure;
    return nullptr;
  }
  const fs::path settings = network->folder_ / "resolv.conf";
  write_file(settings, kResolverSettings);
  // The unshare option "--propagation private" keeps this bind mount inside the child's mount
  // namespace.
  if (::mount(settings.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0) {
    ADD_FAILURE() << "mounting a resolv.conf over /etc/resolv.conf: " << std::strerror(errno);
    return nullptr;
  }
  // Set at once, so every early return below destroys the object and unmounts.
  network->mounted_ = true;
  network->socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const sockaddr_in address = name_server_address();
  // errno names whichever of socket, pipe2 or bind failed first.
  if (network->socket_ < 0 || ::pipe2(network->stop_, O_CLOEXEC) != 0 ||
      ::bind(network->socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ADD_FAILURE() << "starting the name server: " << std::strerror(errno);
    return nullptr;
  }
  // The destructor joins this thread before the members it reads are destroyed.
  network->reader_ = std::thread([raw = network.get()] { raw->read_queries(); });
  return network;
}

// The byte on the pipe wakes the thread's poll. Joining happens before the descriptors are closed,
// so the thread never polls a closed descriptor. MNT_DETACH unmounts even while the file is still
// in use.
SilentNetwork::~SilentNetwork() {
  if (reader_.joinable()) {
    const char stop = 0;
    static_cast<void>(::write(stop_[1], &stop, 1));
    reader_.join();
  }
  for (const int fd : {socket_, stop_[0], stop_[1]}) {
    if (fd >= 0) ::close(fd);
  }
  if (mounted_) ::umount2("/etc/resolv.conf", MNT_DETACH);
}

// poll waits without a timeout; EINTR retries, and other errors end the thread. The stop pipe is
// checked first, so a query pending at stop is not counted. Query bytes are discarded and nothing
// is sent back.
void SilentNetwork::read_queries() {
  for (;;) {
    pollfd waits[2] = {{socket_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    if (::poll(waits, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (waits[1].revents != 0) return;
    char query[4096];
    if ((waits[0].revents & POLLIN) != 0 && ::recv(socket_, query, sizeof query, 0) >= 0) {
      const std::lock_guard lock(mutex_);
      ++queries_;
      changed_.notify_all();
    }
  }
}

bool SilentNetwork::wait_for_query(const std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // With the predicate, a query read before the call returns true at once, and spurious wake-ups
  // are ignored.
  return changed_.wait_for(lock, timeout, [this] { return queries_ > 0; });
}

// /proc/net/udp lists only this network namespace's sockets. The third field is the remote
// address, so only a connected lookup socket matches; the name server's own socket is bound, not
// connected, and matches by its local field instead.
bool SilentNetwork::lookup_waiting() {
  std::ifstream table("/proc/net/udp");
  const std::string name_server = name_server_in_socket_table();
  std::string line;
  std::getline(table, line);  // the column names
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot;
    std::string local;
    std::string remote;
    fields >> slot >> local >> remote;
    if (remote == name_server) return true;
  }
  return false;
}

}  // namespace launcher::testing
