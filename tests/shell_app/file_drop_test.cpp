/*
 * Checks how a file drop turns into an event payload: dropped URI text becomes local paths, and
 * type, paths and position become JSON. A test request has to pass its own checks before it yields
 * the same kind of payload.
 */
#include "shell/bridge/file_drop.hpp"

#include <gtest/gtest.h>

#include "shell/window/file_drop_gtk.hpp"

namespace {

using common::json::Value;

struct UriListCase {
  const char* label;
  const char* text;
  std::vector<std::string> paths;
};

TEST(FileDrop, UriListGivesOnlyLocalAbsolutePaths) {
  const UriListCase cases[] = {
      {"one file", "file:///home/u/report.pdf\r\n", {"/home/u/report.pdf"}},
      {"percent-encoded blank and UTF-8", "file:///home/u/My%20Notes/%E6%97%A5.md", {"/home/u/My Notes/日.md"}},
      {"localhost host, upper-case scheme", "FILE://localhost/tmp/a", {"/tmp/a"}},
      {"comments and blank lines skipped", "# from nautilus\n\nfile:///a\nfile:///b\n", {"/a", "/b"}},
      {"a remote host is no local path", "file://server/share/a", {}},
      {"web links are not paths", "https://example.org/a.pdf\nfile:///ok", {"/ok"}},
      {"an encoded NUL is refused", "file:///a%00b", {}},
      {"a broken escape is refused", "file:///a%4", {}},
      {"no path at all", "file://", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(shell::paths_from_uri_list(c.text), c.paths);
  }
}

// The dumped text is compared, so key order counts, and so does the coordinate 3 being written as
// 3.0.
TEST(FileDrop, PayloadKeepsThePageKeyOrder) {
  EXPECT_EQ(common::json::dump(shell::file_drop_payload("drop", {"/a"}, 3, 4.5)).value(),
            R"({"type":"drop","paths":["/a"],"x":3.0,"y":4.5})");
}

struct RequestCase {
  const char* label;
  const char* body;
  // The dumped payload of an accepted row or the error text of a refused one; null where only the
  // refusal is checked.
  const char* payload_or_error;
  bool ok;
};

// Paths and coordinates may be left out and become an empty list and 0.0, but the type may not.
TEST(FileDrop, TestRequestsAreCheckedBeforeAnyEvent) {
  const RequestCase cases[] = {
      {"a full drop", R"({"type":"drop","paths":["/tmp/r.pdf"],"x":10,"y":20})",
       R"({"type":"drop","paths":["/tmp/r.pdf"],"x":10.0,"y":20.0})", true},
      {"a leave with defaults", R"({"type":"leave"})", R"({"type":"leave","paths":[],"x":0.0,"y":0.0})", true},
      {"no type", R"({"paths":[]})", "drop request needs a type", false},
      {"an unknown type", R"({"type":"navigate"})",
       "drop type: invalid value: string \"navigate\", expected enter, over, drop or leave", false},
      {"a relative path", R"({"type":"drop","paths":["r.pdf"]})", "drop paths: not an absolute path: r.pdf",
       false},
      {"a non-string path", R"({"type":"drop","paths":[1]})", nullptr, false},
      {"a string coordinate", R"({"type":"over","x":"1"})", nullptr, false},
      {"not a map", R"([1])", nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Each body is well-formed JSON, even the one that is not a map, so a refusal comes from the
    // request check and not from the parser.
    auto read = shell::read_test_file_drop(common::json::parse(c.body).value());
    // ASSERT, because c.ok decides below whether the value or the error is read.
    ASSERT_EQ(read.ok(), c.ok);
    if (c.payload_or_error == nullptr) continue;
    if (c.ok)
      EXPECT_EQ(common::json::dump(read.value()).value(), c.payload_or_error);
    else
      EXPECT_EQ(read.error(), c.payload_or_error);
  }
}

}  // namespace
