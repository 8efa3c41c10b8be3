/*
 * Tests the shell's page message channel. read_channel_message accepts a message only while the
 * launcher's own page is in the top frame and the message carries the shell's token. It then reads
 * the kind, command and args. Further tests cover the reply and event texts sent to the page, the
 * generated token and injected script, and which addresses url_opener_allows permits. Every
 * foreign-sender row must give the single kForeignSenderError text.
 */
#include "shell/page_channel.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>

#include "shell/url_opener_scope.hpp"

namespace launcher::inline shell {
namespace {

// A 32-character lowercase hex token, the form the token test below requires of new_channel_token.
constexpr std::string_view kToken = "0123456789abcdef0123456789abcdef";
// Top-frame address of the launcher's own page. Every other address is refused.
constexpr std::string_view kOwnPage = "brackwater://localhost/index.html";

// One foreign sender: a label for output, the top frame's address and the raw message text.
struct SenderCase {
  std::string_view name;
  std::string_view top_uri;
  std::string_view message;
};

// Labels each row with its name instead of the long message text.
void PrintTo(const SenderCase& c, std::ostream* os) {
  *os << c.name;
}

class ForeignSenderTest : public ::testing::TestWithParam<SenderCase> {};

// Every sender but the launcher's own page with the shell's token is refused,
// with one clear text and without running anything.
TEST_P(ForeignSenderTest, IsRefused) {
  const SenderCase& c = GetParam();
  // The sender's token and the expected token are the same on every row. So each refusal comes
  // from the top address or from the message itself.
  const auto message =
      read_channel_message(c.message, {.token = kToken, .top_uri = c.top_uri}, kToken);
  ASSERT_FALSE(message.has_value());
  // Every row gives the same text, whichever check refused it.
  EXPECT_EQ(message.error(), kForeignSenderError);
}

// The rows cover foreign top pages, a host that only begins with localhost, and an empty address
// before any page. On the own page, they cover a missing, wrong or numeric token and bodies that
// are not a JSON object.
INSTANTIATE_TEST_SUITE_P(
    Senders, ForeignSenderTest,
    ::testing::Values(
        // The operator's page (or a loopback page) has replaced the launcher's
        // in the top frame: even a message with the right token is refused.
        SenderCase{
            "operator page on top", "https://www.brackwater.example/news",
            R"({"token":"0123456789abcdef0123456789abcdef","kind":"invoke","command":"launcher_close"})"},
        SenderCase{
            "loopback page on top", "http://127.0.0.1:8080/",
            R"({"token":"0123456789abcdef0123456789abcdef","kind":"invoke","command":"launcher_close"})"},
        SenderCase{
            "another host under the page's scheme", "brackwater://localhost.evil/index.html",
            R"({"token":"0123456789abcdef0123456789abcdef","kind":"invoke","command":"launcher_close"})"},
        SenderCase{
            "no page yet", "",
            R"({"token":"0123456789abcdef0123456789abcdef","kind":"invoke","command":"launcher_close"})"},
        // A frame inside the launcher's page never gets the token.
        SenderCase{"frame without the token", kOwnPage,
                   R"({"kind":"invoke","command":"launcher_close","args":{}})"},
        SenderCase{
            "frame with a guessed token", kOwnPage,
            R"({"token":"00000000000000000000000000000000","kind":"invoke","command":"launcher_close"})"},
        SenderCase{"token of another type", kOwnPage,
                   R"({"token":12345,"kind":"invoke","command":"launcher_close"})"},
        SenderCase{"not JSON", kOwnPage, "launcher_close"},
        SenderCase{"a JSON string", kOwnPage, R"("launcher_close")"}));

TEST(PageChannel, TheOwnPageWithTheTokenIsHeard) {
  const ChannelSender sender{.token = kToken, .top_uri = kOwnPage};

  // A valid invoke keeps its args object as given.
  const auto call = read_channel_message(
      R"({"token":"0123456789abcdef0123456789abcdef","kind":"invoke","command":"launcher_select_realm","args":{"realmId":"test"}})",
      sender, kToken);
  ASSERT_TRUE(call.has_value()) << call.error();
  EXPECT_EQ(call->kind, ChannelMessage::Kind::invoke);
  EXPECT_EQ(call->command, "launcher_select_realm");
  EXPECT_EQ(call->args, nlohmann::json({{"realmId", "test"}}));

  // Without args, the message reads as an empty object, not null.
  const auto without_args = read_channel_message(
      R"({"token":"0123456789abcdef0123456789abcdef","kind":"invoke","command":"launcher_get_state"})",
      sender, kToken);
  ASSERT_TRUE(without_args.has_value());
  EXPECT_EQ(without_args->args, nlohmann::json::object());

  // A drag message needs no command.
  const auto drag = read_channel_message(
      R"({"token":"0123456789abcdef0123456789abcdef","kind":"drag"})", sender, kToken);
  ASSERT_TRUE(drag.has_value());
  EXPECT_EQ(drag->kind, ChannelMessage::Kind::drag);
}

TEST(PageChannel, AMalformedMessageOfTheOwnPageSaysWhatIsWrong) {
  const ChannelSender sender{.token = kToken, .top_uri = kOwnPage};
  // Sender and token pass, so the error names the message's own fault: a command that is not a
  // string.
  const auto no_command = read_channel_message(
      R"({"token":"0123456789abcdef0123456789abcdef","kind":"invoke","command":7})", sender,
      kToken);
  ASSERT_FALSE(no_command.has_value());
  EXPECT_EQ(no_command.error(), "a command call needs the command's name");

  const auto unknown = read_channel_message(
      R"({"token":"0123456789abcdef0123456789abcdef","kind":"resize"})", sender, kToken);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error(), "the shell does not know this kind of message");
}

TEST(PageChannel, RepliesAndEventsAreJsonThePageScriptReads) {
  // The value text is embedded as JSON, not quoted. The error text is escaped as a JSON string,
  // quotes and newline included.
  EXPECT_EQ(channel_reply(true, R"({"status":"Ready"})"),
            R"({"ok":true,"value":{"status":"Ready"}})");
  EXPECT_EQ(channel_reply(false, "Launcher is busy \"now\"\n"),
            R"({"ok":false,"error":"Launcher is busy \"now\"\n"})");
  // The && means the event is delivered only once the page has defined the delivery function.
  EXPECT_EQ(
      event_delivery_script("launcher:update", R"({"a":1})"),
      R"(window.__launcherShellDeliver && window.__launcherShellDeliver("launcher:update", {"a":1});)");
}

TEST(PageChannel, TheInjectedScriptCarriesItsTokenAndGuardsItsDocument) {
  // A second call gives a different token, so tokens are not fixed.
  const std::string token = new_channel_token();
  EXPECT_EQ(token.size(), 32u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(new_channel_token(), token);

  const std::string script = page_shell_script(token);
  // The token must appear as a quoted string, and the script must check its document's scheme and
  // host.
  EXPECT_NE(script.find('"' + token + '"'), std::string::npos);
  EXPECT_NE(script.find(R"(location.protocol !== "brackwater:" || location.host !== "localhost")"),
            std::string::npos);
  // The injected script must have no @ left in it. The test treats a remaining @ as a placeholder
  // that was never filled.
  EXPECT_EQ(script.find('@'), std::string::npos) << "a placeholder was left unfilled";
}

TEST(UrlOpenerScope, OpensOnlyMailTelephoneAndWebAddresses) {
  // Scheme matching ignores case, and the rest of a web address is not checked, as the host with a
  // ! shows.
  for (const std::string_view url :
       {"mailto:support@brackwater.example", "tel:+15551234", "http://example.com/",
        "HTTPS://example.com/a?b", "https://ev!l.example/"}) {
    EXPECT_TRUE(url_opener_allows(url)) << url;
  }
  // Refused: any other scheme, a bare path, an empty string and a string with an empty scheme.
  for (const std::string_view url :
       {"file:///etc/passwd", "javascript:alert(1)", "smb://host/share", "x-scheme-handler:run",
        "/usr/bin/xterm", "", ":no-scheme", "ssh://host"}) {
    EXPECT_FALSE(url_opener_allows(url)) << url;
  }
}

}  // namespace
}  // namespace launcher::inline shell
