/*
 * Lets WebKit accept server certificates that chain to extra authorities supplied as PEM text.
 * Each distinct https host and port is probed with a TLS connection. During the handshake,
 * on_client_event hooks on_accept_certificate, which checks the peer against each extra authority.
 * on_connected then allows an accepted certificate for that host in the web context. A shared
 * Round counts outstanding probes and calls `done` once when the count reaches zero.
 */
#include "shell/gtk/extra_authority_trust.hpp"

#include <gio/gio.h>

#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "shell/gtk/gtk_handles.hpp"

namespace launcher::inline shell {
namespace {

constexpr guint kProbeTimeoutSeconds = 5;
constexpr guint16 kHttpsPort = 443;
constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kEnd = "-----END CERTIFICATE-----";

using Certificates = std::vector<GObjectRef<GTlsCertificate>>;

// Every certificate of a PEM text; anything else in it is passed over.
Certificates parse_authorities(const std::string& pem) {
  // Each block runs from a BEGIN marker to the next END marker. A BEGIN with no END after it ends
  // the scan. Blocks GLib cannot parse are dropped with their error freed, and text between blocks
  // is never looked at.
  Certificates certificates;
  std::size_t at = 0;
  while ((at = pem.find(kBegin, at)) != std::string::npos) {
    const std::size_t end = pem.find(kEnd, at);
    if (end == std::string::npos) break;
    const std::string block = pem.substr(at, end + kEnd.size() - at);
    GError* raw_error = nullptr;
    GTlsCertificate* certificate = g_tls_certificate_new_from_pem(
        block.c_str(), static_cast<gssize>(block.size()), &raw_error);
    const GErrorPtr error(raw_error);
    if (certificate != nullptr) certificates.emplace_back(certificate);
    at = end + kEnd.size();
  }
  return certificates;
}

// Shared by every probe of one call. pending counts unfinished probes plus the call's own hold.
struct Round {
  GObjectRef<WebKitWebContext> context;
  Certificates authorities;
  std::function<void()> done;
  int pending = 0;

  void finish_one() {
    // done is swapped out before it runs, so it runs at most once and its captures are released
    // right away.
    if (--pending == 0 && done) std::exchange(done, nullptr)();
  }
};

// identity serves both as the address to connect to and as the name the certificate must match.
struct Probe {
  std::shared_ptr<Round> round;
  std::string host;  // as the web view compares it: IPv6 without brackets
  GObjectRef<GSocketConnectable> identity;
  GObjectRef<GTlsCertificate> accepted;
};

// GLib raises accept-certificate only when its own validation has failed, so a host whose
// certificate already chains to a system root never gets here. A zero result means the peer is
// valid for this identity under that authority, and the first such authority wins. Returning FALSE
// fails the handshake.
gboolean on_accept_certificate(GTlsConnection* /*connection*/, GTlsCertificate* peer,
                               GTlsCertificateFlags /*errors*/, gpointer data) {
  auto* probe = static_cast<Probe*>(data);
  for (const auto& authority : probe->round->authorities) {
    if (g_tls_certificate_verify(peer, probe->identity.get(), authority.get()) == 0) {
      // An extra reference is kept because the connection is closed before the certificate is
      // handed to WebKit.
      probe->accepted.reset(G_TLS_CERTIFICATE(g_object_ref(peer)));
      return TRUE;
    }
  }
  return FALSE;
}

void on_client_event(GSocketClient* /*client*/, GSocketClientEvent event,
                     GSocketConnectable* /*connectable*/, GIOStream* connection, gpointer data) {
  // The TLS connection object exists only from the handshake event onward, so the handler is
  // attached per connection here. data is the probe, which lives until on_connected.
  if (event != G_SOCKET_CLIENT_TLS_HANDSHAKING || !G_IS_TLS_CLIENT_CONNECTION(connection)) return;
  g_signal_connect(connection, "accept-certificate", G_CALLBACK(on_accept_certificate), data);
}

// Takes ownership of both the probe and the client reference handed over at connect time. The
// certificate is allowed only when the connection succeeded through an accepted certificate. A
// success with nothing accepted needs nothing, and only failures carrying an error are reported.
// finish_one runs on every path.
void on_connected(GObject* source, GAsyncResult* result, gpointer data) {
  const std::unique_ptr<Probe> probe(static_cast<Probe*>(data));
  const GObjectRef<GSocketClient> client(G_SOCKET_CLIENT(source));
  GError* raw_error = nullptr;
  const GObjectRef<GSocketConnection> connection(
      g_socket_client_connect_finish(client.get(), result, &raw_error));
  const GErrorPtr error(raw_error);
  if (connection && probe->accepted) {
    webkit_web_context_allow_tls_certificate_for_host(probe->round->context.get(),
                                                      probe->accepted.get(), probe->host.c_str());
  } else if (error) {
    std::fprintf(stderr, "the web host %s could not be checked against the extra authority: %s\n",
                 probe->host.c_str(), error->message);
  }
  if (connection) (void)g_io_stream_close(G_IO_STREAM(connection.get()), nullptr, nullptr);
  probe->round->finish_one();
}

}  // namespace

void trust_extra_authorities(WebKitWebContext* context, const std::string& authorities_pem,
                             const std::vector<std::string>& origins, std::function<void()> done) {
  auto round = std::make_shared<Round>();
  round->context.reset(WEBKIT_WEB_CONTEXT(g_object_ref(context)));
  round->authorities = parse_authorities(authorities_pem);
  round->done = std::move(done);
  // Because the call holds one count of its own, a probe finishing early cannot bring the count to
  // zero while probes are still being started.
  round->pending = 1;  // this call's own, so that `done` waits for every probe started

  if (!round->authorities.empty()) {
    std::set<std::string> asked;  // host:port, each asked once
    for (const std::string& origin : origins) {
      GError* raw_error = nullptr;
      GUri* const parsed = g_uri_parse(origin.c_str(), G_URI_FLAGS_NONE, &raw_error);
      const GErrorPtr error(raw_error);
      // Origins GLib cannot parse are skipped, as are non-https schemes and empty hosts.
      if (parsed == nullptr) continue;
      const std::unique_ptr<GUri, decltype(&g_uri_unref)> uri(parsed, g_uri_unref);
      const char* const scheme = g_uri_get_scheme(uri.get());
      const char* const host = g_uri_get_host(uri.get());
      if (scheme == nullptr || g_ascii_strcasecmp(scheme, "https") != 0 || host == nullptr ||
          *host == '\0') {
        continue;
      }
      const int port = g_uri_get_port(uri.get());
      const auto port_number = port > 0 ? static_cast<guint16>(port) : kHttpsPort;
      if (!asked.insert(std::string(host) + ":" + std::to_string(port_number)).second) continue;

      auto probe = std::make_unique<Probe>();
      probe->round = round;
      probe->host = host;
      probe->identity.reset(g_network_address_new(host, port_number));
      // The client's reference is released in on_connected rather than here.
      GSocketClient* const client = g_socket_client_new();
      g_socket_client_set_tls(client, TRUE);
      g_socket_client_set_timeout(client, kProbeTimeoutSeconds);
      g_signal_connect(client, "event", G_CALLBACK(on_client_event), probe.get());
      ++round->pending;
      GSocketConnectable* const address = probe->identity.get();
      // The client's reference passes to on_connected, which also owns the probe.
      g_socket_client_connect_async(client, address, nullptr, on_connected, probe.release());
    }
  }
  // Drops the call's own hold. With no authorities or no probes started, `done` runs here before
  // returning.
  round->finish_one();
}

}  // namespace launcher::inline shell
