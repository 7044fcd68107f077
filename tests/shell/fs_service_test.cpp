// The file service: scope checks before any file call, whole-file and appending writes, reads
// that refuse what is not a regular file, stat and listing records, folder operations, and
// the argument errors a page can see.
#include "shell/services/fs_service.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "service_test_support.hpp"
#include "shell/services/service_support.hpp"
#include "support/temp_dir.hpp"

namespace shell_services {
namespace {

namespace fs = std::filesystem;
using common::json::Value;
using testing_support::call;
using testing_support::call_value;
using testing_support::describe;
using testing_support::error_text;

// Each test gets its own temporary folder, a scope built from paths under it and a service that
// uses that scope. C++ initialises members in declaration order, whatever order the constructor
// lists, so root_, paths_, scope_ and service_ must stay declared in this order: each one's
// initialiser reads the one before it. Destruction runs in reverse, so the service goes while its
// scope and the folder still exist.
class FsServiceTest : public ::testing::Test {
 protected:
  FsServiceTest() : paths_(testing_support::temp_app_paths(root_.path())), scope_(paths_), service_(scope_) {}

  std::string at(std::string_view rel) const { return (root_.path() / rel).string(); }
  // Calls the service as the caller "main" with the fixture's sink attached, so events from a
  // watch started here land in sink_. Tests that need raw JSON text or a caller without a sink go
  // round this helper and build their own CallContext.
  ServiceReply run(std::string_view op, Value args) {
    return call_value(service_, op, args, CallContext{"main", &sink_});
  }

  test_support::TempDir root_;
  command::AppPaths paths_;
  platform::FsScope scope_;
  // The watcher's thread may still be sending when a test ends, so the sink outlives the service.
  testing_support::RecordingSink sink_;
  FsService service_;
};

// Directory iteration has no defined order, so the names are sorted to compare equal to a literal
// list. Dot files are included and subfolders are not entered. A missing folder makes the iterator
// throw, which fails the test.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// The hidden file really exists, so a refusal can't be confused with a missing-file error. Scope
// refusals also lack the "fs.<operation> failed" prefix that errors from the file calls carry in
// the other tests.
TEST_F(FsServiceTest, EveryPathIsCheckedBeforeAnyFileCall) {
  const std::string hidden = at(".secret/key.txt");
  const std::string plain = at("plain.txt");
  test_support::write_file(hidden, "secret");
  test_support::write_file(plain, "plain");
  struct Case {
    const char* name;
    const char* op;
    Value args;
    std::string refused;  // the path named in the refusal
  };
  // Valid Base64, so the writeFile rows can only fail on the scope and not on decoding their data.
  const std::string b64 = support::base64_encode("x");
  // Operations with two paths appear once for each side, and the refusal must name the side that
  // is out of scope. The watch row puts an allowed path before a hidden one: one bad path refuses
  // the whole call. The dot-dot row expects its path quoted as it was passed, with "x/.." still in
  // it.
  const Case cases[] = {
      {"exists", "exists", {{"path", hidden}}, hidden},
      {"stat", "stat", {{"path", hidden}}, hidden},
      {"lstat", "lstat", {{"path", hidden}}, hidden},
      {"readFile", "readFile", {{"path", hidden}}, hidden},
      {"readTextFile", "readTextFile", {{"path", hidden}}, hidden},
      {"writeFile", "writeFile", {{"path", hidden}, {"data", b64}}, hidden},
      {"writeFile append", "writeFile", {{"path", hidden}, {"data", b64}, {"append", true}}, hidden},
      {"writeTextFile", "writeTextFile", {{"path", hidden}, {"contents", "x"}}, hidden},
      {"writeTextFile append", "writeTextFile", {{"path", hidden}, {"contents", "x"}, {"append", true}}, hidden},
      {"mkdir", "mkdir", {{"path", at(".secret/new")}, {"recursive", true}}, at(".secret/new")},
      {"readDir", "readDir", {{"path", at(".secret")}}, at(".secret")},
      {"copyFile out of hiding", "copyFile", {{"from", hidden}, {"to", at("copy.txt")}}, hidden},
      {"copyFile into hiding",
       "copyFile",
       {{"from", plain}, {"to", at(".secret/copy.txt")}},
       at(".secret/copy.txt")},
      {"rename out of hiding", "rename", {{"from", hidden}, {"to", at("moved.txt")}}, hidden},
      {"rename into hiding",
       "rename",
       {{"from", plain}, {"to", at(".secret/moved.txt")}},
       at(".secret/moved.txt")},
      {"remove", "remove", {{"path", at(".secret")}, {"recursive", true}}, at(".secret")},
      {"watch", "watch", {{"paths", {plain, at(".secret")}}, {"recursive", true}}, at(".secret")},
      {"dot dot into hiding", "readFile", {{"path", at("x/../.secret/key.txt")}}, at("x/../.secret/key.txt")},
      {"relative path", "readFile", {{"path", "plain.txt"}}, "plain.txt"},
  };
  for (const auto& c : cases) {
    // All rows share one expectation, so the trace is what tells which row failed.
    SCOPED_TRACE(c.name);
    auto reply = run(c.op, c.args);
    EXPECT_EQ(error_text(reply), "path not allowed by the file-access scope: " + c.refused);
  }
  // Nothing was touched: same files, same bytes.
  EXPECT_EQ(test_support::read_file(hidden), "secret");
  EXPECT_EQ(test_support::read_file(plain), "plain");
  // A mkdir, copy or rename that slipped through would show up here as "new", "copy.txt" or
  // "moved.txt".
  EXPECT_EQ(names_in(root_.path() / ".secret"), std::vector<std::string>{"key.txt"});
  // Covers the other direction: a copy or move out of the hidden folder would have left "copy.txt"
  // or "moved.txt" in the root.
  EXPECT_EQ(names_in(root_.path()), (std::vector<std::string>{".secret", "plain.txt"}));
  EXPECT_TRUE(sink_.events().empty());
}

TEST_F(FsServiceTest, WritesAndReadsWholeFiles) {
  const std::string path = at("notes/a.bin");
  fs::create_directories(root_.path() / "notes");
  // The length is passed explicitly because the data starts with a NUL byte, and a plain C-string
  // constructor would stop there and give an empty string.
  const std::string bytes("\x00\xff\x01 binary\n", 10);

  // File bytes travel as Base64 because a JSON string holds Unicode text, and a byte such as 0xff
  // is not valid UTF-8.
  auto written = run("writeFile", {{"path", path}, {"data", support::base64_encode(bytes)}});
  ASSERT_TRUE(written.ok()) << describe(written);
  EXPECT_EQ(test_support::read_file(path), bytes);
  auto read = run("readFile", {{"path", path}});
  ASSERT_TRUE(read.ok()) << describe(read);
  EXPECT_EQ(support::base64_decode(read.value().get<std::string>()), bytes);

  // The appended data is decoded on its own before it is added, so the file ends in the four bytes
  // "tail" and not in their Base64 form.
  auto appended = run("writeFile", {{"path", path}, {"data", support::base64_encode("tail")}, {"append", true}});
  ASSERT_TRUE(appended.ok()) << describe(appended);
  EXPECT_EQ(test_support::read_file(path), bytes + "tail");

  const std::string text_path = at("notes/a.md");
  ASSERT_TRUE(run("writeTextFile", {{"path", text_path}, {"contents", "héllo\n"}}).ok());
  ASSERT_TRUE(run("writeTextFile", {{"path", text_path}, {"contents", "more"}, {"append", true}}).ok());
  // Appending to a file that does not exist yet creates it, so a first log line needs no separate
  // create call.
  ASSERT_TRUE(run("writeTextFile", {{"path", at("notes/new.log")}, {"contents", "first"}, {"append", true}}).ok());
  auto text = run("readTextFile", {{"path", text_path}});
  ASSERT_TRUE(text.ok()) << describe(text);
  EXPECT_EQ(text.value(), "héllo\nmore");
  EXPECT_EQ(test_support::read_file(at("notes/new.log")), "first");

  // Whole writes are durable: no temporary file is left beside the targets.
  EXPECT_EQ(names_in(root_.path() / "notes"), (std::vector<std::string>{"a.bin", "a.md", "new.log"}));
}

// Replacing a file by renaming a new one over it would lose the old file's mode and turn a link
// into a regular file. This test pins both, then checks that following links does not open a way
// round the scope.
TEST_F(FsServiceTest, ReplacingAFileKeepsItsModeAndWritesThroughLinks) {
  const std::string script = at("run.sh");
  test_support::write_file(script, "old");
  ::chmod(script.c_str(), 0750);
  ASSERT_TRUE(run("writeTextFile", {{"path", script}, {"contents", "new"}}).ok());
  // The struct keyword is required here: the function stat has the same name and hides the type.
  struct stat info {};
  ASSERT_EQ(::stat(script.c_str(), &info), 0);
  // The mask drops the file-type bits of st_mode and keeps the permission, set-id and sticky bits,
  // so the comparison is with exactly 0750.
  EXPECT_EQ(info.st_mode & 07777, 0750u);

  // A link in scope to a file in scope: the link stays, the target changes.
  const std::string target = at("real/target.md");
  test_support::write_file(target, "before");
  fs::create_symlink(target, at("link.md"));
  auto through = run("writeTextFile", {{"path", at("link.md")}, {"contents", "after"}});
  ASSERT_TRUE(through.ok()) << describe(through);
  // is_symlink looks at the link itself, so it turns false if the write replaced the link instead
  // of its target.
  EXPECT_TRUE(fs::is_symlink(at("link.md")));
  EXPECT_EQ(test_support::read_file(target), "after");

  // A link in scope to a hidden file: the write is refused and the file keeps its bytes.
  const std::string hidden = at(".secret/key.txt");
  test_support::write_file(hidden, "secret");
  fs::create_symlink(hidden, at("sneaky.md"));
  auto sneaky = run("writeTextFile", {{"path", at("sneaky.md")}, {"contents", "overwritten"}});
  // The refusal names the hidden target, not sneaky.md: the link's own path is within scope, and
  // it is the resolved path that fails the check.
  EXPECT_EQ(error_text(sneaky), "path not allowed by the file-access scope: " + hidden);
  // The source is allowed here, so the refusal can only come from resolving the destination link.
  auto copied = run("copyFile", {{"from", target}, {"to", at("sneaky.md")}});
  EXPECT_EQ(error_text(copied), "path not allowed by the file-access scope: " + hidden);
  EXPECT_EQ(test_support::read_file(hidden), "secret");
}

// Opening a FIFO for reading normally blocks until a writer appears, so a read that opened it the
// plain way would hang this test rather than fail it.
TEST_F(FsServiceTest, ReadsRefuseWhatIsNotARegularFile) {
  const std::string fifo = at("pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directories(root_.path() / "folder");
  struct Case {
    const char* name;
    const char* op;
    Value args;
    std::string expected;
  };
  // The append row expects ENXIO, which is what a non-blocking open for writing gives when a FIFO
  // has no reader; a blocking open would wait for one. The copy row must name the source, since
  // that is the side at fault.
  const Case cases[] = {
      {"read a FIFO", "readFile", {{"path", fifo}}, "fs.readFile failed for " + fifo + ": not a regular file"},
      {"read a FIFO as text",
       "readTextFile",
       {{"path", fifo}},
       "fs.readTextFile failed for " + fifo + ": not a regular file"},
      {"append to a FIFO without reader",
       "writeTextFile",
       {{"path", fifo}, {"contents", "x"}, {"append", true}},
       "fs.writeTextFile failed for " + fifo + ": No such device or address (ENXIO)"},
      {"read a folder",
       "readFile",
       {{"path", at("folder")}},
       "fs.readFile failed for " + at("folder") + ": not a regular file"},
      {"read a missing file",
       "readFile",
       {{"path", at("missing")}},
       "fs.readFile failed for " + at("missing") + ": No such file or directory (ENOENT)"},
      {"copy a FIFO",
       "copyFile",
       {{"from", fifo}, {"to", at("copy")}},
       "fs.copyFile failed for " + fifo + ": not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_text(run(c.op, c.args)), c.expected);
  }
  // The source must be rejected before the destination is created, or a failed copy would leave an
  // empty file behind.
  EXPECT_FALSE(fs::exists(at("copy")));
}

TEST_F(FsServiceTest, TextThatIsNotUtf8IsReplacedNotRefused) {
  const std::string path = at("latin1.txt");
  // 0xe9 opens a three-byte sequence but a space follows, so it becomes one replacement character.
  // f0 9f 98 80 is a valid four-byte character and passes unchanged. ed a0 80 would encode the
  // surrogate U+D800; a0 may not follow ed, so none of the three bytes joins another and three
  // replacements result.
  test_support::write_file(path, "caf\xe9 ok \xf0\x9f\x98\x80 \xed\xa0\x80!");
  auto text = run("readTextFile", {{"path", path}});
  ASSERT_TRUE(text.ok()) << describe(text);
  // One U+FFFD per maximal ill-formed segment; a surrogate's three bytes are three segments.
  EXPECT_EQ(text.value(), "caf\xef\xbf\xbd ok \xf0\x9f\x98\x80 \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd!");
}

TEST_F(FsServiceTest, StatRecords) {
  const std::string file = at("a.md");
  test_support::write_file(file, "12345");
  fs::create_symlink(file, at("link"));
  fs::create_directories(root_.path() / "dir");
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // Whole milliseconds, rounded down: 987654321 ns adds 987. The cast comes before the
  // multiplication so that the product is computed in 64 bits even where time_t is narrower.
  const std::int64_t mtime_ms =
      static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;

  auto of_file = run("stat", {{"path", file}});
  ASSERT_TRUE(of_file.ok()) << describe(of_file);
  EXPECT_EQ(of_file.value()["isFile"], true);
  EXPECT_EQ(of_file.value()["isDirectory"], false);
  EXPECT_EQ(of_file.value()["isSymlink"], false);
  EXPECT_EQ(of_file.value()["size"], 5);
  EXPECT_EQ(of_file.value()["mtimeMs"], mtime_ms);
  // Only the type is checked, because struct stat holds no birth time to compare with.
  EXPECT_TRUE(of_file.value()["birthtimeMs"].is_number_integer());

  // stat reports on the link's target, so the link looks like a plain file and isSymlink is false.
  // lstat on the same path below must give the opposite for both fields.
  auto followed = run("stat", {{"path", at("link")}});
  ASSERT_TRUE(followed.ok());
  EXPECT_EQ(followed.value()["isFile"], true);
  EXPECT_EQ(followed.value()["isSymlink"], false);
  auto not_followed = run("lstat", {{"path", at("link")}});
  ASSERT_TRUE(not_followed.ok());
  EXPECT_EQ(not_followed.value()["isFile"], false);
  EXPECT_EQ(not_followed.value()["isSymlink"], true);
  auto of_dir = run("stat", {{"path", at("dir")}});
  ASSERT_TRUE(of_dir.ok());
  EXPECT_EQ(of_dir.value()["isDirectory"], true);

  EXPECT_EQ(error_text(run("stat", {{"path", at("missing")}})),
            "fs.stat failed for " + at("missing") + ": No such file or directory (ENOENT)");
}

TEST_F(FsServiceTest, ExistsFollowsLinks) {
  test_support::write_file(at("a.md"), "x");
  fs::create_symlink(at("gone"), at("dangling"));
  // "a.md/below" treats a file as a folder and "dangling" points to a path that was never created.
  // Both must come back as a successful false, not as an error, so callers can probe paths freely.
  const std::pair<std::string, bool> cases[] = {
      {at("a.md"), true}, {at("missing"), false}, {at("a.md/below"), false}, {at("dangling"), false}};
  for (const auto& [path, expected] : cases) {
    SCOPED_TRACE(path);
    auto reply = run("exists", {{"path", path}});
    ASSERT_TRUE(reply.ok()) << describe(reply);
    EXPECT_EQ(reply.value(), expected);
  }
}

TEST_F(FsServiceTest, ReadDirListsSortedWithoutFollowingLinks) {
  test_support::write_file(at("list/b.md"), "bravo");
  test_support::write_file(at("list/.hidden"), "h");
  fs::create_directories(root_.path() / "list/a-dir");
  fs::create_directory_symlink(root_.path() / "list/a-dir", root_.path() / "list/c-link");
  // A time with nanoseconds: the listing gives whole milliseconds, as stat does.
  const struct timespec times[2] = {{1'700'000'000, 123'456'789}, {1'700'000'000, 987'654'321}};
  ASSERT_EQ(::utimensat(AT_FDCWD, at("list/b.md").c_str(), times, 0), 0);
  // Without AT_SYMLINK_NOFOLLOW the call would change the time of a-dir, which the link points to,
  // and leave c-link's own time alone.
  ASSERT_EQ(::utimensat(AT_FDCWD, at("list/c-link").c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  auto listed = run("readDir", {{"path", at("list")}});
  ASSERT_TRUE(listed.ok()) << describe(listed);
  // Records are expected in byte order of their names, so ".hidden" comes first: a dot sorts
  // before letters. c-link points to a folder, yet isDirectory is false because the listing
  // describes the link itself.
  Value expected = Value::parse(R"([
    {"name": ".hidden", "isFile": true, "isDirectory": false, "isSymlink": false, "size": 1, "mtimeMs": null},
    {"name": "a-dir", "isFile": false, "isDirectory": true, "isSymlink": false, "size": null, "mtimeMs": null},
    {"name": "b.md", "isFile": true, "isDirectory": false, "isSymlink": false, "size": 5, "mtimeMs": 1700000000987},
    {"name": "c-link", "isFile": false, "isDirectory": false, "isSymlink": true, "size": null, "mtimeMs": 1700000000987}
  ])");
  // The nulls are what the test did not fix: the entry's own status, a link's not followed.
  for (auto& record : expected) {
    struct stat info {};
    // For c-link this gives the link's own size, which is the length of the target path it stores.
    // That depends on the temporary folder's name, so it can't be written into the literal above.
    ASSERT_EQ(::lstat(at("list/" + record["name"].get<std::string>()).c_str(), &info), 0);
    if (record["size"].is_null()) record["size"] = static_cast<std::uint64_t>(info.st_size);
    if (record["mtimeMs"].is_null()) {
      record["mtimeMs"] = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
    }
  }
  EXPECT_EQ(listed.value(), expected);
}

// The steps build on each other: each one uses the tree left by those before it, so they can't be
// reordered or run alone.
TEST_F(FsServiceTest, FolderOperations) {
  EXPECT_EQ(error_text(run("mkdir", {{"path", at("a/b")}})),
            "fs.mkdir failed for " + at("a/b") + ": No such file or directory (ENOENT)");
  ASSERT_TRUE(run("mkdir", {{"path", at("a/b")}, {"recursive", true}}).ok());
  EXPECT_TRUE(fs::is_directory(at("a/b")));
  // Creating a folder that is already there succeeds with recursive set, whereas the plain form
  // below reports EEXIST.
  EXPECT_TRUE(run("mkdir", {{"path", at("a/b")}, {"recursive", true}}).ok());
  EXPECT_EQ(error_text(run("mkdir", {{"path", at("a/b")}})),
            "fs.mkdir failed for " + at("a/b") + ": File exists (EEXIST)");

  test_support::write_file(at("a/b/note.md"), "n");
  ::chmod(at("a/b/note.md").c_str(), 0640);
  ASSERT_TRUE(run("copyFile", {{"from", at("a/b/note.md")}, {"to", at("a/copy.md")}}).ok());
  EXPECT_EQ(test_support::read_file(at("a/copy.md")), "n");
  // The source was set to 0640, so a copy created with only the process's default permissions
  // would usually differ from it.
  EXPECT_EQ(fs::status(at("a/copy.md")).permissions(), fs::status(at("a/b/note.md")).permissions());

  ASSERT_TRUE(run("rename", {{"from", at("a/copy.md")}, {"to", at("a/renamed.md")}}).ok());
  EXPECT_FALSE(fs::exists(at("a/copy.md")));
  EXPECT_EQ(test_support::read_file(at("a/renamed.md")), "n");

  // At this point "a" still holds the folder "b" and renamed.md, so a remove without recursive
  // must refuse and leave both in place.
  EXPECT_EQ(error_text(run("remove", {{"path", at("a")}})),
            "fs.remove failed for " + at("a") + ": Directory not empty (ENOTEMPTY)");
  ASSERT_TRUE(run("remove", {{"path", at("a/renamed.md")}}).ok());
  EXPECT_FALSE(fs::exists(at("a/renamed.md")));

  // A recursive remove takes a link inside, never what it points to.
  test_support::write_file(at("keep/kept.md"), "k");
  // If the recursive remove followed this link, it would delete kept.md, which lies outside the
  // removed tree.
  fs::create_directory_symlink(root_.path() / "keep", root_.path() / "a/b/to-keep");
  ASSERT_TRUE(run("remove", {{"path", at("a")}, {"recursive", true}}).ok());
  EXPECT_FALSE(fs::exists(at("a")));
  EXPECT_EQ(test_support::read_file(at("keep/kept.md")), "k");
}

TEST_F(FsServiceTest, ArgumentErrorsNameTheOperationAndKey) {
  struct Case {
    const char* name;
    const char* op;
    // Raw JSON text, passed to call() as it stands.
    std::string args;
    std::string expected;
  };
  const std::string path = at("a.md");
  // The path is spliced between raw string pieces, giving text such as {"path": "/tmp/x/a.md"}, so
  // it must contain nothing that JSON would need escaped. Types are not converted: the number 1
  // does not count as true, nor "yes" as a boolean. When the arguments are no map at all, the
  // error still names `path`, the first key the operation wants.
  const Case cases[] = {
      {"missing path", "readFile", "{}", "invalid args `path` for `fs.readFile`: missing required key `path`"},
      {"path of the wrong type", "stat", R"({"path": 5})",
       "invalid args `path` for `fs.stat`: invalid type: integer `5`, expected a string"},
      {"arguments not a map", "exists", "[1]",
       "invalid args `path` for `fs.exists`: invalid type: sequence, expected a map"},
      {"data missing", "writeFile", R"({"path": ")" + path + R"("})",
       "invalid args `data` for `fs.writeFile`: missing required key `data`"},
      {"data not Base64", "writeFile", R"({"path": ")" + path + R"(", "data": "a b"})",
       "invalid args `data` for `fs.writeFile`: not valid Base64"},
      {"append not a boolean", "writeTextFile", R"({"path": ")" + path + R"(", "contents": "", "append": "yes"})",
       "invalid args `append` for `fs.writeTextFile`: invalid type: string \"yes\", expected a boolean"},
      {"recursive not a boolean", "mkdir", R"({"path": ")" + path + R"(", "recursive": 1})",
       "invalid args `recursive` for `fs.mkdir`: invalid type: integer `1`, expected a boolean"},
      {"copy without target", "copyFile", R"({"from": ")" + path + R"("})",
       "invalid args `to` for `fs.copyFile`: missing required key `to`"},
      {"watch without recursive", "watch", R"({"paths": [")" + path + R"("]})",
       "invalid args `recursive` for `fs.watch`: missing required key `recursive`"},
      {"watch of nothing", "watch", R"({"paths": [], "recursive": true})",
       "invalid args `paths` for `fs.watch`: no path to watch"},
      {"watch id of the wrong type", "unwatch", R"({"watchId": "one"})",
       "invalid args `watchId` for `fs.unwatch`: invalid type: string \"one\", expected u64"},
      {"unknown operation", "truncate", "{}", "unknown operation `fs.truncate`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_text(call(service_, c.op, c.args, CallContext{"main", &sink_})), c.expected);
  }
  // Several rows name this path in a write or mkdir with one bad argument, so finding it here
  // would mean that an operation acted before checking all its arguments.
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(FsServiceTest, WatchReportsThroughTheCallersEvents) {
  fs::create_directories(root_.path() / "vault");
  auto id = run("watch", {{"paths", {at("vault")}}, {"recursive", true}});
  ASSERT_TRUE(id.ok()) << describe(id);
  ASSERT_TRUE(id.value().is_number_unsigned());
  test_support::write_file(at("vault/new.md"), "x");
  // The whole payload is compared, so a missing or extra key fails the match, as does an id other
  // than the one watch returned.
  const Value expected = {{"watchId", id.value()}, {"kind", "create"}, {"paths", {at("vault/new.md")}}};
  // Events come from the watcher's thread, so the test has to wait for them. It searches the list
  // rather than comparing it whole, since one file write can also produce other events, such as a
  // modify.
  EXPECT_TRUE(sink_.wait_until([&](const auto& events) {
    for (const auto& [name, payload] : events) {
      if (name == "fs:watch" && payload == expected) return true;
    }
    return false;
  }));
  EXPECT_TRUE(run("unwatch", {{"watchId", id.value()}}).ok());
  // Releasing an id a second time still succeeds, so a caller need not track whether it has
  // already unwatched.
  EXPECT_TRUE(run("unwatch", {{"watchId", id.value()}}).ok());

  EXPECT_EQ(error_text(run("watch", {{"paths", {at("missing")}}, {"recursive", false}})),
            "fs.watch failed for " + at("missing") + ": No such file or directory (ENOENT)");
  // run() always supplies a sink, so this call builds its own context with a null one. The folder
  // exists and is in scope, which leaves the missing channel as the only reason to fail, and the
  // message therefore names no path.
  EXPECT_EQ(error_text(call_value(service_, "watch", {{"paths", {at("vault")}}, {"recursive", false}},
                                  CallContext{"main", nullptr})),
            "fs.watch failed: no event channel");
}

}  // namespace
}  // namespace shell_services
