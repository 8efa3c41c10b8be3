#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <vector>

namespace launcher::inline shell {

// WebKit's network process trusts the system's roots and nothing else; a
// build for a server with an authority of its own (the demo's) would show
// that server's pages as failed loads. Each address in `origins` (https;
// other schemes are skipped) is asked for its certificate, and a certificate
// that chains to one of the authorities in `authorities_pem` for that very
// host is allowed for the host in `context`. Nothing else is relaxed: a
// certificate that fails any check, or a host not named here, meets the
// web view's own verification as before.
//
// Runs on the main loop without blocking it; `done` is called there once
// every address has answered, failed or timed out (at once when there is
// nothing to ask).
void trust_extra_authorities(WebKitWebContext* context, const std::string& authorities_pem,
                             const std::vector<std::string>& origins, std::function<void()> done);

}  // namespace launcher::inline shell
