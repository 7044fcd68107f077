/*
 * Checks which page messages are accepted. The page's URI has to be of the application's origin,
 * and the raw text has to be framed as nonce, colon, page key, colon, body. One table drives the
 * URI check alone and another the whole acceptance, where refused rows mostly spoil a single part
 * of a good frame. Further tests look at what an accepted message carries, at an empty nonce and
 * at the generator of nonces. The tests share nothing but constants, so their order does not
 * matter.
 */
#include "shell/bridge/bridge_origin.hpp"

#include <gtest/gtest.h>

#include <set>

namespace {

constexpr const char* nonce = "0123456789abcdef0123456789abcdef";
constexpr const char* app_page = "quorvantis://app/index.html";
constexpr const char* json = R"({"id":1,"kind":"invoke","cmd":"test_ping","args":{}})";

// Nothing is checked or escaped here, so the same helper also builds frames that must be refused.
// Key "beef" and body "{}" give the nonce followed by ":beef:{}".
std::string framed(const std::string& prefix_nonce, const std::string& key, const std::string& body = json) {
  return prefix_nonce + ":" + key + ":" + body;
}

struct UriCase {
  const char* label;
  const char* uri;
  bool app_origin;
};

const UriCase uri_cases[] = {
    {"entry page", "quorvantis://app/index.html", true},
    {"page with a query", "quorvantis://app/index.html?mode=editor&file=a.md", true},
    {"test page", "quorvantis://app/__test/iframe.html", true},
    {"another host", "quorvantis://apps/index.html", false},
    {"a host that extends ours", "quorvantis://app.example/index.html", false},
    {"user info in front of another host", "quorvantis://app@example/index.html", false},
    {"a port", "quorvantis://app:8080/index.html", false},
    {"host without a path", "quorvantis://app", false},
    {"another scheme", "https://app/index.html", false},
    {"a web page", "https://example.com/", false},
    {"blank", "about:blank", false},
    {"empty (nothing loaded)", "", false},
};

TEST(BridgeOrigin, OnlyTheApplicationOriginCounts) {
  for (const UriCase& c : uri_cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(shell::is_app_page_uri(c.uri), c.app_origin);
  }
}

struct MessageCase {
  const char* label;
  std::string page_uri;
  std::string raw;
  bool accepted;
};

// The rows mark the limits of the page key: 1, 16 and 32 lower-case hex digits pass, while 0 and
// 33 do not.
TEST(BridgeOrigin, AcceptsOnlyFramedMessagesOfTheTopFrameOnOurOrigin) {
  const MessageCase cases[] = {
      {"top frame of the entry page", app_page, framed(nonce, "a1b2c3d4e5f60718"), true},
      {"a one-digit page key", app_page, framed(nonce, "0"), true},
      {"a 32-digit page key", app_page, framed(nonce, std::string(32, 'f')), true},
      // What an iframe can send: the handler's plain postMessage, without the top frame's nonce.
      {"plain JSON, as any frame can post it", app_page, json, false},
      {"a guessed nonce", app_page, framed("00000000000000000000000000000000", "0"), false},
      {"the nonce with one digit changed", app_page, framed("0123456789abcdef0123456789abcdee", "1"), false},
      {"a nonce cut short", app_page, framed("0123456789abcdef", "1"), false},
      {"right nonce from a page of another origin", "https://example.com/", framed(nonce, "1"), false},
      {"right nonce while nothing is loaded", "", framed(nonce, "1"), false},
      {"no separator after the nonce", app_page, std::string(nonce) + "1:" + json, false},
      {"empty page key", app_page, framed(nonce, ""), false},
      {"page key of 33 digits", app_page, framed(nonce, std::string(33, 'a')), false},
      {"page key with upper-case hex", app_page, framed(nonce, "ABCDEF"), false},
      {"page key with a non-hex letter", app_page, framed(nonce, "12g4"), false},
      {"no body separator", app_page, std::string(nonce) + ":abcdef", false},
      {"the nonce alone", app_page, nonce, false},
      {"empty message", app_page, "", false},
  };
  for (const MessageCase& c : cases) {
    SCOPED_TRACE(c.label);
    auto accepted = shell::accept_page_message(c.page_uri, nonce, c.raw);
    EXPECT_EQ(accepted.has_value(), c.accepted);
  }
}

TEST(BridgeOrigin, AcceptedMessageCarriesPageKeyAndBodyExactly) {
  // The body has a colon of its own, so only the first two colons of the frame may separate;
  // splitting at the last one would cut the JSON.
  const std::string raw = framed(nonce, "beef", "{\"a\":\":\"}");  // the answer views into it
  auto accepted = shell::accept_page_message(app_page, nonce, raw);
  ASSERT_TRUE(accepted.has_value());
  EXPECT_EQ(accepted->page_key, "beef");
  EXPECT_EQ(accepted->json, "{\"a\":\":\"}");
}

TEST(BridgeOrigin, AnEmptyNonceAcceptsNothing) {
  // The text begins with a colon, so its nonce part is empty and equals the expected one. A plain
  // comparison of the two would let it through.
  EXPECT_FALSE(shell::accept_page_message(app_page, "", ":1:" + std::string(json)).has_value());
}

TEST(BridgeOrigin, NoncesAreFreshHex) {
  std::set<std::string> seen;
  for (int round = 0; round < 16; ++round) {
    std::string fresh = shell::new_bridge_nonce();
    ASSERT_EQ(fresh.size(), 32u);
    EXPECT_EQ(fresh.find_first_not_of("0123456789abcdef"), std::string::npos) << fresh;
    // insert gives false in second for a value already in the set, so sixteen rounds need sixteen
    // different nonces.
    EXPECT_TRUE(seen.insert(fresh).second) << "a nonce repeated";
  }
}

}  // namespace
