// One certificate authority for every loopback server of these tests, trusted
// by the launcher's HTTPS clients of this process.
#pragma once

#include "fakes/https_test_server.hpp"
#include "support/extra_root_certificates.hpp"

namespace launcher::testing {

inline const TestCertificates& loopback_certificates() {
  static const TestCertificates made = [] {
    TestCertificates certificates = make_test_certificates();
    set_extra_root_certificates(certificates.ca_pem);
    return certificates;
  }();
  return made;
}

}  // namespace launcher::testing
