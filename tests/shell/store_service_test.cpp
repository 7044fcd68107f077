// The key-value store: one document per file for every window, memory until save, durable
// saves, damaged files set aside, and the paths and arguments it refuses.
#include "shell/services/store_service.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "service_test_support.hpp"
#include "support/temp_dir.hpp"

namespace shell_services {
namespace {

namespace fs = std::filesystem;
using common::json::Value;
using testing_support::call_value;
using testing_support::describe;
using testing_support::error_text;

// Each test gets its own temporary root and a service whose folder is `data` inside it. The level
// in between leaves room to check that nothing is written beside the data folder.
class StoreServiceTest : public ::testing::Test {
 protected:
  StoreServiceTest() : data_(root_.path() / "data"), service_(data_) {}

  // The label plays the part of the calling window. The sink is null because these tests look at
  // replies and files, not at events.
  ServiceReply run(std::string_view op, Value args, std::string label = "main") {
    return call_value(service_, op, args, CallContext{std::move(label), nullptr});
  }
  // Answers the resource id that the other operations need. A failed load is recorded as a test
  // failure and yields "", so the test continues with an id that came from no load.
  std::string load(const std::string& path) {
    auto rid = run("load", {{"path", path}});
    EXPECT_TRUE(rid.ok()) << describe(rid);
    return rid.ok() ? rid.value().get<std::string>() : "";
  }
  Value file_json(const std::string& rel) { return Value::parse(test_support::read_file(data_ / rel)); }
  std::vector<std::string> files_in_data() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(data_)) names.push_back(entry.path().filename());
    // directory_iterator gives no fixed order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    return names;
  }

  // Declaration order matters: data_ is built from root_ and service_ from data_. Destruction runs
  // the other way, so the service is gone before its folder is removed.
  test_support::TempDir root_;
  fs::path data_;
  StoreService service_;
};

TEST_F(StoreServiceTest, EveryWindowSharesOneDocumentPerFile) {
  const std::string main_rid = load("quorvantis-config.json");
  // The path is spelled with a leading "./" and comes from another window. Both differences must
  // still lead to the id that the first load gave.
  auto editor_rid = run("load", {{"path", "./quorvantis-config.json"}}, "editor-1");
  ASSERT_TRUE(editor_rid.ok());
  EXPECT_EQ(editor_rid.value(), main_rid);
  EXPECT_NE(load("other.json"), main_rid);

  ASSERT_TRUE(run("set", {{"rid", main_rid}, {"key", "theme"}, {"value", "light"}}).ok());
  // Nothing has been saved at this point, so the editor can see the value only through the shared
  // document in memory.
  auto seen = run("get", {{"rid", editor_rid.value()}, {"key", "theme"}}, "editor-1");
  ASSERT_TRUE(seen.ok());
  EXPECT_EQ(seen.value(), "light");
}

TEST_F(StoreServiceTest, MemoryUntilSaveThenADurableWholeFile) {
  const std::string rid = load("quorvantis-config.json");
  ASSERT_TRUE(run("set", {{"rid", rid}, {"key", "vaultPath"}, {"value", "/v"}}).ok());
  ASSERT_TRUE(run("set", {{"rid", rid}, {"key", "editorFontSize"}, {"value", 17}}).ok());
  ASSERT_TRUE(
      run("set", {{"rid", rid}, {"key", "vaultList"}, {"value", Value::parse(R"([{"path":"/v","name":"V"}])")}})
          .ok());
  EXPECT_FALSE(fs::exists(data_ / "quorvantis-config.json"));

  ASSERT_TRUE(run("save", {{"rid", rid}}).ok());
  const Value saved = file_json("quorvantis-config.json");
  // Comparing the dumped text also pins the key order, which is the order of the set calls, and
  // the compact form without spaces.
  EXPECT_EQ(saved.dump(), R"({"vaultPath":"/v","editorFontSize":17,"vaultList":[{"path":"/v","name":"V"}]})");
  // Listing the whole folder shows that the save left no helper file beside the document.
  EXPECT_EQ(files_in_data(), std::vector<std::string>{"quorvantis-config.json"});

  // reload drops what was not saved and takes what the file now says.
  ASSERT_TRUE(run("set", {{"rid", rid}, {"key", "unsaved"}, {"value", true}}).ok());
  // The file changes behind the store's back. reload must replace the document, not merge into it,
  // so vaultPath and the other saved keys disappear along with `unsaved`.
  test_support::write_file(data_ / "quorvantis-config.json", R"({"theme": "dark"})");
  ASSERT_TRUE(run("reload", {{"rid", rid}}).ok());
  auto keys = run("keys", {{"rid", rid}});
  ASSERT_TRUE(keys.ok());
  // Braces around one string build the array ["theme"], which is the shape keys answers with.
  EXPECT_EQ(keys.value(), Value{"theme"});
}

TEST_F(StoreServiceTest, DocumentOperations) {
  // The key "a" appears twice on purpose. The loaded document must hold it once, in its first
  // place but with its last value, 3.
  test_support::write_file(data_ / "s.json", R"({"a": 1, "b": [2], "a": 3})");
  const std::string rid = load("s.json");
  struct Case {
    const char* name;
    const char* op;
    Value extra;
    Value expected;
  };
  // The rows run in order against one document, so each depends on those before it. "length" is 2
  // only before n is set, and "keys after delete" needs both the set of n and the delete of a. get
  // answers null both for an absent key and for a held null, so has is what tells the two apart.
  const Case cases[] = {
      {"a repeated key keeps its place and last value", "entries", Value::object(),
       Value::parse(R"([["a",3],["b",[2]]])")},
      {"get", "get", {{"key", "b"}}, Value::parse("[2]")},
      {"get of an absent key", "get", {{"key", "zz"}}, nullptr},
      {"has", "has", {{"key", "a"}}, true},
      {"has not", "has", {{"key", "zz"}}, false},
      {"length", "length", Value::object(), 2},
      {"values", "values", Value::object(), Value::parse("[3,[2]]")},
      {"set null is a value", "set", {{"key", "n"}, {"value", nullptr}}, nullptr},
      {"null is held", "has", {{"key", "n"}}, true},
      {"delete", "delete", {{"key", "a"}}, true},
      {"delete again", "delete", {{"key", "a"}}, false},
      {"keys after delete", "keys", Value::object(), Value::parse(R"(["b","n"])")},
      {"clear", "clear", Value::object(), nullptr},
      {"empty after clear", "length", Value::object(), 0},
      {"set after clear", "set", {{"key", "c"}, {"value", "x"}}, nullptr},
      {"reset", "reset", Value::object(), nullptr},
      {"empty after reset", "entries", Value::object(), Value::array()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Value args = c.extra;
    // The rows leave the id out because it is known only at run time; it is added to a copy, as
    // the table is const.
    args["rid"] = rid;
    auto reply = run(c.op, args);
    ASSERT_TRUE(reply.ok()) << describe(reply);
    EXPECT_EQ(reply.value(), c.expected);
  }
  // None of that touched the file.
  EXPECT_EQ(test_support::read_file(data_ / "s.json"), R"({"a": 1, "b": [2], "a": 3})");
}

TEST_F(StoreServiceTest, ADamagedFileIsSetAsideNeverOverwritten) {
  const std::pair<const char*, std::string> cases[] = {
      {"not JSON", "{\"theme\": \"da"},
      {"JSON but not an object", "[1, 2]"},
  };
  for (const auto& [name, damaged] : cases) {
    SCOPED_TRACE(name);
    // Each round starts from an empty folder, since the check below expects exactly one file in
    // it.
    fs::remove_all(data_);
    // A fresh service per round has nothing loaded yet. With the shared one, the second round
    // could be answered from the document of the first, and the new damaged file would go unread.
    StoreService service(data_);
    test_support::write_file(data_ / "quorvantis-config.json", damaged);

    // Capturing covers just the load, which is where the damage is found and logged.
    testing::internal::CaptureStderr();
    auto rid = call_value(service, "load", {{"path", "quorvantis-config.json"}});
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(rid.ok()) << describe(rid);
    auto length = call_value(service, "length", {{"rid", rid.value()}});
    EXPECT_EQ(length.value(), 0);

    std::vector<std::string> names = files_in_data();
    ASSERT_EQ(names.size(), 1u);
    // rfind with position 0 is a starts-with test. What follows "damaged-" is chosen by the
    // service, so the real name is taken from the folder listing and reused below.
    EXPECT_EQ(names[0].rfind("quorvantis-config.json.damaged-", 0), 0u) << names[0];
    EXPECT_EQ(test_support::read_file(data_ / names[0]), damaged);
    EXPECT_EQ(log.rfind("[Store] " + (data_ / "quorvantis-config.json").string() + " is damaged (", 0), 0u) << log;
    EXPECT_NE(log.find("set aside as " + (data_ / names[0]).string()), std::string::npos) << log;

    // A set and a save after the damage must create a new file under the original name, while the
    // copy set aside keeps its bytes.
    ASSERT_TRUE(call_value(service, "set", {{"rid", rid.value()}, {"key", "theme"}, {"value", "dark"}}).ok());
    ASSERT_TRUE(call_value(service, "save", {{"rid", rid.value()}}).ok());
    EXPECT_EQ(file_json("quorvantis-config.json"), Value({{"theme", "dark"}}));
    EXPECT_EQ(test_support::read_file(data_ / names[0]), damaged);
  }
}

TEST_F(StoreServiceTest, RefusedPathsAndArguments) {
  struct Case {
    const char* name;
    const char* op;
    Value args;
    std::string expected;
  };
  // A real id lets the "key missing" and "value missing" rows fail on the argument they name and
  // not on an unknown id.
  const std::string rid = load("ok.json");
  // a/../b.json would end up inside the data folder, yet it is refused: a ".." segment is enough,
  // wherever the path leads. A "./" prefix is accepted elsewhere, but "./" alone is refused
  // because it names no file.
  const Case cases[] = {
      {"absolute path",
       "load",
       {{"path", "/etc/passwd"}},
       "store.load failed for /etc/passwd: the path must be relative to the application data folder"},
      {"climbing path",
       "load",
       {{"path", "../outside.json"}},
       "store.load failed for ../outside.json: the path must not leave the application data folder"},
      {"climbing back in",
       "load",
       {{"path", "a/../b.json"}},
       "store.load failed for a/../b.json: the path must not leave the application data folder"},
      {"empty path", "load", {{"path", ""}}, "store.load failed for : the path names no file"},
      {"dot path", "load", {{"path", "./"}}, "store.load failed for ./: the path names no file"},
      {"path missing", "load", Value::object(),
       "invalid args `path` for `store.load`: missing required key `path`"},
      {"unknown resource id",
       "get",
       {{"rid", "nope"}, {"key", "a"}},
       "store.get failed: no store is loaded with resource id `nope`"},
      {"resource id of the wrong type",
       "keys",
       {{"rid", 1}},
       "invalid args `rid` for `store.keys`: invalid type: integer `1`, expected a string"},
      {"key missing", "get", {{"rid", rid}}, "invalid args `key` for `store.get`: missing required key `key`"},
      {"value missing",
       "set",
       {{"rid", rid}, {"key", "a"}},
       "invalid args `value` for `store.set`: missing required key `value`"},
      {"unknown operation", "flush", {{"rid", rid}}, "unknown operation `store.flush`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_text(run(c.op, c.args)), c.expected);
  }
  // From <root>/data, ../outside.json would land here.
  EXPECT_FALSE(fs::exists(root_.path() / "outside.json"));

  // With no data folder the service still constructs, and load fails with the reason given here.
  // The message names no path, unlike the refusals above.
  StoreService homeless({}, "neither XDG_DATA_HOME nor HOME is set to an absolute path");
  EXPECT_EQ(error_text(call_value(homeless, "load", {{"path", "a.json"}})),
            "store.load failed: neither XDG_DATA_HOME nor HOME is set to an absolute path");
}

// Saves run one at a time, each with a snapshot taken inside its turn, so the last file holds
// every key whose set came before any save finished.
TEST_F(StoreServiceTest, ConcurrentSetsAndSavesLoseNothing) {
  // Nothing in this test creates the folder `nested`; the service has to do it.
  const std::string rid = load("nested/concurrent.json");
  std::vector<std::thread> threads;
  for (int thread_idx = 0; thread_idx < 16; ++thread_idx) {
    // thread_idx is captured by value because the loop changes it while the threads run. The rest
    // can be captured by reference, since the threads are joined before those variables go away.
    threads.emplace_back([&, thread_idx] {
      const std::string key = "k" + std::to_string(thread_idx);
      auto set = call_value(service_, "set", {{"rid", rid}, {"key", key}, {"value", thread_idx}});
      auto saved = call_value(service_, "save", {{"rid", rid}});
      EXPECT_TRUE(set.ok() && saved.ok());
    });
  }
  for (auto& thread : threads) thread.join();
  const Value saved = file_json("nested/concurrent.json");
  // Each thread finishes its set before it asks for its save, so by the time the last save takes
  // its turn all 16 sets are done and its snapshot holds them all. A snapshot taken before waiting
  // for the turn could be older than the file it replaces, and keys would be lost.
  EXPECT_EQ(saved.size(), 16u);
  for (int thread_idx = 0; thread_idx < 16; ++thread_idx) {
    EXPECT_EQ(saved["k" + std::to_string(thread_idx)], thread_idx);
  }
}

}  // namespace
}  // namespace shell_services
