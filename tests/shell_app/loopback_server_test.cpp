#include "shell/loopback/loopback_server.hpp"

#include <gtest/gtest.h>

namespace {

struct HostCase {
  const char* host;
  bool admitted;
};

const HostCase host_cases[] = {
    {"127.0.0.1:4000", true},
    {"127.9.9.9:4000", true},
    {"localhost:4000", true},
    {"LocalHost:4000", true},
    {"[::1]:4000", true},
    {"127.0.0.1:4001", false},
    {"127.0.0.1", false},
    {"evil.example:4000", false},
    {"localhost.evil.example:4000", false},
    {"10.0.0.1:4000", false},
    {"::1:4000", false},
    {"", false},
};

TEST(LoopbackServer, HostHeaderMustNameThisLoopbackPort) {
  for (const HostCase& c : host_cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(shell::is_loopback_host(c.host, 4000), c.admitted);
  }
}

struct InjectCase {
  const char* label;
  const char* html;
  const char* expected;
};

#define QV_SCRIPT R"(<script>window.__QUORVANTIS_BRIDGE__={"transport":"http","token":"ab","label":"main"};</script>)"
const InjectCase inject_cases[] = {
    {"after <head>", "<!doctype html><html><head><script src=a.js></script></head></html>",
     "<!doctype html><html><head>" QV_SCRIPT "<script src=a.js></script></head></html>"},
    {"head with attributes and capitals", "<HTML><HEAD lang=en><title>t</title></HEAD>",
     "<HTML><HEAD lang=en>" QV_SCRIPT "<title>t</title></HEAD>"},
    {"not fooled by <header>", "<html><header></header><head></head>",
     "<html><header></header><head>" QV_SCRIPT "</head>"},
    {"no head: after <html>", "<html lang=en><body></body></html>", "<html lang=en>" QV_SCRIPT "<body></body></html>"},
    {"neither: first", "<p>x</p>", QV_SCRIPT "<p>x</p>"},
};
#undef QV_SCRIPT

TEST(LoopbackServer, BridgeConfigGoesBeforeThePageScripts) {
  for (const InjectCase& c : inject_cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(shell::inject_bridge_config(c.html, "ab", "main"), c.expected);
  }
}

TEST(LoopbackServer, ResponsesAreFramedByTheServerAlone) {
  std::string text = shell::http_response_text(
      206, {{"Content-Range", "bytes 0-1/10"}, {"Content-Length", "999"}, {"Transfer-Encoding", "chunked"}}, "ab",
      true);
  EXPECT_EQ(text,
            "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-1/10\r\nContent-Length: 2\r\n"
            "Connection: keep-alive\r\n\r\nab");
  EXPECT_EQ(shell::http_response_text(403, {}, "", false),
            "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
}

}  // namespace
