/*
 * Covers the token a loopback HTTP request has to carry: its form, its comparison, the places it
 * may travel in and the cookie that holds it. The central check takes a request, the expected
 * token and a bit mask of places, and a right token outside those places does not count. Requests
 * are built in memory, so no server is needed.
 */
#include "shell/loopback/bridge_token.hpp"

#include <gtest/gtest.h>

#include <set>

namespace {

// Both have the length and digits of a generated token, so other is wrong by its value alone.
const std::string token(64, 'a');
const std::string other(64, 'b');

// Method and path are the same for every case, leaving headers and query as the only differences.
// The query goes in without its question mark.
shell::HttpRequest request_with(shell::HeaderList headers, std::string query = {}) {
  shell::HttpRequest request;
  request.method = "GET";
  request.path = "/";
  request.query = std::move(query);
  request.headers = std::move(headers);
  return request;
}

TEST(BridgeToken, TokensAre64FreshHexDigits) {
  std::set<std::string> seen;
  for (int round = 0; round < 16; ++round) {
    std::string fresh = shell::new_bridge_token();
    ASSERT_EQ(fresh.size(), 64u);
    EXPECT_EQ(fresh.find_first_not_of("0123456789abcdef"), std::string::npos) << fresh;
    EXPECT_TRUE(seen.insert(fresh).second) << "a token repeated";
  }
}

// The 63- and 65-character values agree with the token as far as both reach, so a comparison over
// the shorter length would wrongly match them.
TEST(BridgeToken, MatchingIsExact) {
  EXPECT_TRUE(shell::token_matches(token, token));
  EXPECT_FALSE(shell::token_matches(token, other));
  EXPECT_FALSE(shell::token_matches(token, token.substr(0, 63)));
  EXPECT_FALSE(shell::token_matches(token, token + "a"));
  EXPECT_FALSE(shell::token_matches(token, ""));
  EXPECT_FALSE(shell::token_matches("", "")) << "no token configured must admit nobody";
}

struct PlaceCase {
  const char* label;
  shell::HttpRequest request;
  // One or more of the token_in_ bits, joined with or.
  unsigned places;
  bool admitted;
};

TEST(BridgeToken, EachRouteAcceptsOnlyItsPlaces) {
  using shell::token_in_cookie;
  using shell::token_in_header;
  using shell::token_in_query;
  // For the row with an empty request: opening all three places still admits nothing without a
  // token.
  const unsigned everywhere = token_in_header | token_in_query | token_in_cookie;
  // Header names match in either case, but a cookie's name must match whole: xquorvantis_token
  // ends in the right name and is still refused. In the last row the right token in the query must
  // not make up for the wrong one in the header.
  const PlaceCase cases[] = {
      {"header where a header is accepted", request_with({{"X-Quorvantis-Token", token}}), token_in_header, true},
      {"header name in another case", request_with({{"x-quorvantis-token", token}}), token_in_header, true},
      {"wrong header token", request_with({{"X-Quorvantis-Token", other}}), token_in_header, false},
      {"query where only a header is accepted", request_with({}, "token=" + token), token_in_header, false},
      {"cookie where only a header is accepted", request_with({{"Cookie", "quorvantis_token=" + token}}),
       token_in_header, false},
      {"query where a query is accepted", request_with({}, "label=main&token=" + token), token_in_query, true},
      {"wrong query token", request_with({}, "token=" + other), token_in_query, false},
      {"cookie among others", request_with({{"Cookie", "a=1; quorvantis_token=" + token + "; b=2"}}),
       token_in_cookie, true},
      {"cookie in a second Cookie header",
       request_with({{"Cookie", "a=1"}, {"Cookie", "quorvantis_token=" + token}}), token_in_cookie, true},
      {"cookie of another name", request_with({{"Cookie", "xquorvantis_token=" + token}}), token_in_cookie, false},
      {"nothing at all", request_with({}), everywhere, false},
      {"right token in a wrong place, wrong one in the right place",
       request_with({{"X-Quorvantis-Token", other}}, "token=" + token), token_in_header, false},
  };
  for (const PlaceCase& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(shell::request_carries_token(c.request, token, c.places), c.admitted);
  }
}

TEST(BridgeToken, TheCookieStaysWithThisSite) {
  EXPECT_EQ(shell::token_cookie_header_value("ab"), "quorvantis_token=ab; Path=/; HttpOnly; SameSite=Strict");
  // Blanks around the list, and none after the semicolon, must not hide the cookie or end up in
  // its value.
  EXPECT_EQ(shell::cookie_value(" x=1;quorvantis_token=ab ", "quorvantis_token"), "ab");
  EXPECT_EQ(shell::cookie_value("x=1", "quorvantis_token"), std::nullopt);
}

}  // namespace
