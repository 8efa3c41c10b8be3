// Reports how it was started, then ends the way it is told to, for the tests
// of the detached start.
//
//   process_probe REPORT-FILE ACTION [ARGUMENT...]
//
// The report (JSON) holds the whole argument list, the working folder, the
// open descriptors, whether the probe leads its own session, its blocked
// signals and what SIGPIPE does. It is written to REPORT-FILE.tmp and renamed
// into place, so a reader sees all of it or nothing. ACTION is one of
//   exit=N       exit with code N
//   signal=N     die of signal N, its default action restored first
//   await=PATH   wait (at most a minute) until PATH exists, then exit 0
//
// Started without arguments (as a restarted launcher is), it writes its
// report to $PROCESS_PROBE_REPORT and exits with 0.

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (byte < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(byte));
      out += escaped;
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
  return out;
}

std::string json_int_list(const std::vector<int>& values) {
  std::string out = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ",";
    out += std::to_string(values[i]);
  }
  return out + "]";
}

std::string working_folder() {
  std::vector<char> buffer(4096);
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return "";
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}

std::vector<int> open_descriptors() {
  std::vector<int> result;
  DIR* const listing = opendir("/proc/self/fd");
  if (listing == nullptr) return result;
  const int own = dirfd(listing);
  while (const dirent* entry = readdir(listing)) {
    if (entry->d_name[0] == '.') continue;
    const int fd = std::atoi(entry->d_name);
    if (fd != own) result.push_back(fd);
  }
  closedir(listing);
  std::sort(result.begin(), result.end());
  return result;
}

std::vector<int> blocked_signals() {
  std::vector<int> result;
  sigset_t mask;
  sigemptyset(&mask);
  if (sigprocmask(SIG_BLOCK, nullptr, &mask) != 0) return result;
  for (int signal = 1; signal < NSIG; ++signal) {
    if (sigismember(&mask, signal) == 1) result.push_back(signal);
  }
  return result;
}

std::string sigpipe_disposition() {
  struct sigaction current {};
  if (sigaction(SIGPIPE, nullptr, &current) != 0) return "unknown";
  if ((current.sa_flags & SA_SIGINFO) != 0) return "handled";
  if (current.sa_handler == SIG_DFL) return "default";
  if (current.sa_handler == SIG_IGN) return "ignored";
  return "handled";
}

bool write_report(const std::string& path, const std::string& text) {
  const std::string temporary = path + ".tmp";
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::string_view rest = text;
  while (!rest.empty()) {
    const ssize_t written = write(fd, rest.data(), rest.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      close(fd);
      return false;
    }
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
  if (close(fd) != 0) return false;
  return std::rename(temporary.c_str(), path.c_str()) == 0;
}

[[noreturn]] void die_of_signal(int signal) {
  // No core file: the test only needs the death, and a core dump handler
  // could take its time.
  const rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  sigaction(signal, &default_action, nullptr);
  sigset_t just_this;
  sigemptyset(&just_this);
  sigaddset(&just_this, signal);
  sigprocmask(SIG_UNBLOCK, &just_this, nullptr);
  kill(getpid(), signal);
  std::_Exit(125);  // the signal was not fatal after all
}

}  // namespace

int main(int argc, char** argv) {
  const char* report_from_environment = std::getenv("PROCESS_PROBE_REPORT");
  const bool without_arguments = argc == 1 && report_from_environment != nullptr;
  if (argc < 3 && !without_arguments) {
    std::fputs("usage: process_probe REPORT-FILE ACTION [ARGUMENT...]\n", stderr);
    return 126;
  }
  // Gathered before anything of our own is opened.
  const std::vector<int> descriptors = open_descriptors();

  std::string report = "{\"argv\":[";
  for (int i = 0; i < argc; ++i) {
    if (i > 0) report += ",";
    report += json_string(argv[i]);
  }
  report += "],\"cwd\":" + json_string(working_folder());
  report += ",\"fds\":" + json_int_list(descriptors);
  report += ",\"pid\":" + std::to_string(getpid());
  report += ",\"sid\":" + std::to_string(getsid(0));
  report += ",\"pgid\":" + std::to_string(getpgid(0));
  report += ",\"blocked_signals\":" + json_int_list(blocked_signals());
  report += ",\"sigpipe\":" + json_string(sigpipe_disposition());
  report += "}\n";
  if (!write_report(without_arguments ? report_from_environment : argv[1], report)) {
    std::perror("process_probe: cannot write the report");
    return 126;
  }

  if (without_arguments) return 0;
  const std::string_view action = argv[2];
  const auto value = [&](std::string_view prefix) -> std::optional<std::string> {
    if (!action.starts_with(prefix)) return std::nullopt;
    return std::string(action.substr(prefix.size()));
  };
  if (const auto code = value("exit=")) return std::atoi(code->c_str());
  if (const auto signal = value("signal=")) die_of_signal(std::atoi(signal->c_str()));
  if (const auto path = value("await=")) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (access(path->c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
  }
  std::fprintf(stderr, "process_probe: unknown action %s\n", argv[2]);
  return 126;
}
