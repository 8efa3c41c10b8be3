// demo-update-server --root DIR --certs DIR [--port N] [--pause-ms MS]
//
// Serves DIR over HTTPS on 127.0.0.1 until it is stopped. The certificate
// authority and the server's certificate live in the certs folder; they are
// made there on the first run (ca.pem is the authority the demo hands its
// launcher).
// --pause-ms holds back each 64 KiB of a body that long before it is sent:
// a file of a few KiB waits once, as from a slow server.
#include <fmt/format.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "fakes/https_test_server.hpp"
#include "fakes/temp_folder.hpp"
#include "support/read_file.hpp"

namespace {

namespace fs = std::filesystem;
using launcher::testing::TestCertificates;

[[noreturn]] void usage(const std::string& message) {
  std::fprintf(
      stderr,
      "demo-update-server: %s\nusage: demo-update-server --root DIR --certs DIR [--port N] "
      "[--pause-ms MS]\n",
      message.c_str());
  std::exit(2);
}

TestCertificates certificates_in(const fs::path& folder) {
  const fs::path ca = folder / "ca.pem";
  const fs::path certificate = folder / "server.pem";
  const fs::path key = folder / "server.key";
  if (!fs::exists(ca) || !fs::exists(certificate) || !fs::exists(key)) {
    const TestCertificates made = launcher::testing::make_test_certificates();
    launcher::testing::write_file(key, made.server_key_pem);
    fs::permissions(key, fs::perms::owner_read | fs::perms::owner_write);
    launcher::testing::write_file(certificate, made.server_cert_pem);
    launcher::testing::write_file(ca, made.ca_pem);
  }
  TestCertificates loaded;
  for (auto [path, text] :
       {std::pair{ca, &loaded.ca_pem}, std::pair{certificate, &loaded.server_cert_pem},
        std::pair{key, &loaded.server_key_pem}}) {
    auto bytes = launcher::read_whole_file(path);
    if (!bytes) usage("cannot read " + path.string());
    *text = std::move(*bytes);
  }
  return loaded;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<fs::path> root;
  std::optional<fs::path> certs;
  int port = 0;
  int pause_ms = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) usage("missing value after " + arg);
    if (arg == "--root") {
      root = argv[++i];
    } else if (arg == "--certs") {
      certs = argv[++i];
    } else if (arg == "--port") {
      port = std::atoi(argv[++i]);
    } else if (arg == "--pause-ms") {
      pause_ms = std::atoi(argv[++i]);
      if (pause_ms < 0) usage("--pause-ms needs a count of milliseconds");
    } else {
      usage("unknown option " + arg);
    }
  }
  if (!root || !certs) usage("--root and --certs are required");

  // Wait for the end in sigwait, on this thread, with the signals blocked
  // before the server's threads start so that none of them takes one.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  try {
    const launcher::testing::HttpsTestServer server(
        certificates_in(*certs), {.root = *root,
                                  .pause_per_chunk = std::chrono::milliseconds(pause_ms),
                                  .port = port,
                                  .index_file = "index.html"});
    std::printf("Serving %s at %s/\n", root->c_str(), server.base_url().c_str());
    std::fflush(stdout);
    int received = 0;
    sigwait(&stop_signals, &received);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "demo-update-server: %s\n", error.what());
    return 1;
  }
  return 0;
}
