// The path service: folders from the application's paths, and Node's path.posix arithmetic.
#include "shell/services/path_service.hpp"

#include <gtest/gtest.h>

#include <string>

#include "service_test_support.hpp"

namespace shell_services {
namespace {

using common::json::Value;
using testing_support::call_value;
using testing_support::describe;
using testing_support::error_text;

// The expected strings show which variable feeds which folder. The data and cache folders get the
// application id appended, so XDG_DATA_HOME=/r/data becomes /r/data/com.quorvantis.desktop. The
// resource folder is taken as given, and Desktop, Documents and Downloads hang under HOME.
TEST(PathService, Folders) {
  PathService service(testing_support::temp_app_paths("/r"));
  const std::pair<const char*, std::string> cases[] = {
      {"appDataDir", "/r/data/com.quorvantis.desktop"},
      {"appCacheDir", "/r/cache/com.quorvantis.desktop"},
      {"resourceDir", "/r/resources"},
      {"homeDir", "/r/home"},
      {"desktopDir", "/r/home/Desktop"},
      {"documentDir", "/r/home/Documents"},
      {"downloadDir", "/r/home/Downloads"},
  };
  for (const auto& [op, expected] : cases) {
    SCOPED_TRACE(op);
    auto reply = call_value(service, op, Value::object());
    // Must be an assertion: the next line reads value(), which an error reply does not have.
    ASSERT_TRUE(reply.ok()) << describe(reply);
    EXPECT_EQ(reply.value(), expected);
  }
}

TEST(PathService, UnknownFoldersAreErrorsNotEmptyPaths) {
  // The lookup answers nullopt whatever the name, so a HOME set on the test machine cannot supply
  // a folder and hide a missing error.
  PathService service(command::resolve_app_paths([](std::string_view) { return std::nullopt; }, std::nullopt));
  const std::pair<const char*, std::string> cases[] = {
      {"appDataDir", "path.appDataDir failed: neither XDG_DATA_HOME nor HOME is set to an absolute path"},
      {"appCacheDir", "path.appCacheDir failed: no cache folder is known"},
      {"resourceDir", "path.resourceDir failed: no resource folder is known"},
      {"homeDir", "path.homeDir failed: no home folder is known"},
      {"downloadDir", "path.downloadDir failed: no downloads folder is known"},
  };
  for (const auto& [op, expected] : cases) {
    SCOPED_TRACE(op);
    EXPECT_EQ(error_text(call_value(service, op, Value::object())), expected);
  }
}

// Expected values are what Node's path.posix answers.
TEST(PathService, PosixArithmetic) {
  PathService service(testing_support::temp_app_paths("/r"));
  // args is the whole argument object, so one table can serve join, which takes a list in `parts`,
  // and the other operations, which take `path`.
  struct Case {
    const char* op;
    Value args;
    Value expected;
  };
  // The first row joins to /a/b/../c/d.md, where ".." removes b. Leading ".." segments survive in
  // a relative path: in ../a/../../b the second ".." cancels a and the third has nothing left to
  // cancel, giving ../../b. At the root they are dropped. join and normalize keep a trailing
  // slash, while basename and dirname ignore it.
  const Case cases[] = {
      {"join", {{"parts", {"/a", "b", "../c", "d.md"}}}, "/a/c/d.md"},
      {"join", {{"parts", {"a", "", "/b/"}}}, "a/b/"},
      {"join", {{"parts", {"a", ".."}}}, "."},
      {"join", {{"parts", Value::array()}}, "."},
      {"join", {{"parts", {"", ""}}}, "."},
      {"normalize", {{"path", "/a//b/./c/../d"}}, "/a/b/d"},
      {"normalize", {{"path", "/../a"}}, "/a"},
      {"normalize", {{"path", "../a/../../b"}}, "../../b"},
      {"normalize", {{"path", "a/b/"}}, "a/b/"},
      {"normalize", {{"path", "a/.."}}, "."},
      {"normalize", {{"path", "./"}}, "./"},
      {"normalize", {{"path", "//"}}, "/"},
      {"normalize", {{"path", ""}}, "."},
      {"basename", {{"path", "/v/notes/a.md"}}, "a.md"},
      {"basename", {{"path", "/v/notes/"}}, "notes"},
      {"basename", {{"path", "/"}}, ""},
      {"basename", {{"path", "a.md"}}, "a.md"},
      {"dirname", {{"path", "/v/notes/a.md"}}, "/v/notes"},
      {"dirname", {{"path", "/v"}}, "/"},
      {"dirname", {{"path", "/v/notes/"}}, "/v"},
      {"dirname", {{"path", "a.md"}}, "."},
      {"dirname", {{"path", "/"}}, "/"},
      {"extname", {{"path", "/v/a.md"}}, ".md"},
      {"extname", {{"path", "/v/a.tar.gz"}}, ".gz"},
      {"extname", {{"path", "/v/.bashrc"}}, ""},
      {"extname", {{"path", "/v/a."}}, "."},
      {"extname", {{"path", "/v.d/a"}}, ""},
      {"isAbsolute", {{"path", "/v"}}, true},
      {"isAbsolute", {{"path", "v"}}, false},
      {"isAbsolute", {{"path", ""}}, false},
  };
  for (const auto& c : cases) {
    // The operation name alone repeats across rows, so the arguments are needed to identify the
    // failing one.
    SCOPED_TRACE(std::string(c.op) + " " + c.args.dump());
    auto reply = call_value(service, c.op, c.args);
    ASSERT_TRUE(reply.ok()) << describe(reply);
    EXPECT_EQ(reply.value(), c.expected);
  }
  // A lone string is refused, not treated as a list of one part.
  EXPECT_EQ(error_text(call_value(service, "join", {{"parts", "a"}})),
            "invalid args `parts` for `path.join`: invalid type: string \"a\", expected a sequence");
  // A missing path is an error, unlike the empty path, which normalize answers with "." above.
  EXPECT_EQ(error_text(call_value(service, "basename", Value::object())),
            "invalid args `path` for `path.basename`: missing required key `path`");
  // Node's path.posix has resolve, but this service does not offer it.
  EXPECT_EQ(error_text(call_value(service, "resolve", Value::object())), "unknown operation `path.resolve`");
}

}  // namespace
}  // namespace shell_services
