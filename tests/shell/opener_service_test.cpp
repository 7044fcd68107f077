// The opener: the URL scope, scoped and existing paths, the reveal request on D-Bus and its
// fallback. Programs are never started: the launcher is a fake, and the D-Bus test runs a
// private bus with a fake file manager in this process.
#include "shell/services/opener_service.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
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

// Stands in for the launcher and starts nothing. It records the URL or path before it looks at
// fail_with, so a failed attempt still shows up in opened. Once set, fail_with makes each later
// call fail until it is reset.
class FakeLauncher final : public command::UrlLauncher {
 public:
  common::Result<void, std::string> open_url(std::string_view url) override {
    opened.emplace_back(url);
    if (fail_with) return common::err(*fail_with);
    return {};
  }
  std::vector<std::string> opened;
  std::optional<std::string> fail_with;
};

// Records one entry per call, so shown.size() counts the requests and each inner list holds the
// URIs of one request.
class FakeRevealer final : public ItemRevealer {
 public:
  common::Result<void, std::string> show_items(const std::vector<std::string>& uris) override {
    shown.push_back(uris);
    if (fail_with) return common::err(*fail_with);
    return {};
  }
  std::vector<std::vector<std::string>> shown;
  std::optional<std::string> fail_with;
};

// Builds the service over a temporary folder and two fakes. Members are constructed in the order
// they are declared: the scope needs the folder's path, and the service calls the launcher and
// revealer, so it comes last and is destroyed first.
class OpenerServiceTest : public ::testing::Test {
 protected:
  OpenerServiceTest()
      : scope_(testing_support::temp_app_paths(root_.path())), service_(scope_, launcher_, revealer_) {}
  // Pass a relative path: joining an absolute one would replace the temporary folder.
  std::string at(std::string_view rel) const { return (root_.path() / rel).string(); }
  ServiceReply run(std::string_view op, Value args) { return call_value(service_, op, args); }

  test_support::TempDir root_;
  platform::FsScope scope_;
  FakeLauncher launcher_;
  FakeRevealer revealer_;
  OpenerService service_;
};

TEST_F(OpenerServiceTest, UrlsOutsideTheOpenerScopeAreRefused) {
  // The flag says whether the URL may be opened. The scheme match is literal: a leading space,
  // upper-case letters or a missing "//" after "https:" are each enough for a refusal.
  const std::pair<std::string, bool> cases[] = {
      {"mailto:team@example.com", true},
      {"tel:+41000000", true},
      {"http://example.com/a?b=c", true},
      {"https://example.com/docs#x", true},
      {"file:///srv/vault/a.md", true},
      {"ftp://example.com/file", false},
      {"javascript:alert(1)", false},
      {"https:example.com", false},
      {" https://example.com", false},
      {"HTTPS://EXAMPLE.COM", false},
      {"", false},
  };
  for (const auto& [url, allowed] : cases) {
    SCOPED_TRACE(url);
    // Cleared for each row, so an URL left from the row before cannot satisfy or spoil the checks.
    launcher_.opened.clear();
    auto reply = run("openUrl", {{"url", url}});
    if (allowed) {
      EXPECT_TRUE(reply.ok()) << describe(reply);
      // The launcher must get the URL exactly once and unchanged.
      EXPECT_EQ(launcher_.opened, std::vector<std::string>{url});
    } else {
      EXPECT_EQ(error_text(reply), "URL not allowed by the opener scope: " + url);
      EXPECT_TRUE(launcher_.opened.empty());
    }
  }
  // A file URL opens a file, so it must name a local path the file-access scope admits.
  const std::pair<std::string, std::string> file_urls[] = {
      {"file:///srv/.ssh/id_rsa", "path not allowed by the file-access scope: /srv/.ssh/id_rsa"},
      {"file:///srv/a%2F..%2F.ssh/id_rsa", "path not allowed by the file-access scope: /srv/a/../.ssh/id_rsa"},
      {"file://localhost/srv/.git/config", "path not allowed by the file-access scope: /srv/.git/config"},
      {"file://server/share/a.md", "URL not allowed by the opener scope: file://server/share/a.md"},
      {"file:///srv/a%2", "URL not allowed by the opener scope: file:///srv/a%2"},
      {"file:///srv/a%zz", "URL not allowed by the opener scope: file:///srv/a%zz"},
  };
  // The path is percent-decoded before the scope check: "%2F..%2F" becomes "/../", and the message
  // shows the decoded path. The host "localhost" counts as local, while another host is refused as
  // an URL. An escape that is cut short ("%2") or not hexadecimal ("%zz") is refused as well,
  // before any path is judged.
  for (const auto& [url, expected] : file_urls) {
    SCOPED_TRACE(url);
    launcher_.opened.clear();
    EXPECT_EQ(error_text(run("openUrl", {{"url", url}})), expected);
    EXPECT_TRUE(launcher_.opened.empty());
  }
  // A query and a fragment do not stop a local file URL from being accepted.
  ASSERT_TRUE(run("openUrl", {{"url", "file://localhost/srv/a%20b.md?x#y"}}).ok());

  // The URL itself is allowed here, so the error comes from the launcher and gains the operation's
  // name as a prefix.
  launcher_.fail_with = "failed to start xdg-open: No such file or directory";
  EXPECT_EQ(error_text(run("openUrl", {{"url", "https://example.com"}})),
            "opener.openUrl failed: failed to start xdg-open: No such file or directory");
}

TEST_F(OpenerServiceTest, PathsMustBeInScopeAndExist) {
  test_support::write_file(at("vault/a b.md"), "x");
  // This file exists, so its refusal below can come only from the scope and not from a failed
  // lookup.
  test_support::write_file(at("vault/.git/config"), "x");
  struct Case {
    const char* name;
    const char* op;
    std::string path;
    std::string expected;
  };
  // The scope is checked before existence. Hidden and relative paths get the scope message, while
  // the missing file lies inside the scope and so reaches the lookup that reports ENOENT.
  const Case cases[] = {
      {"open a hidden file", "openPath", at("vault/.git/config"),
       "path not allowed by the file-access scope: " + at("vault/.git/config")},
      {"reveal a hidden file", "revealItemInDir", at("vault/.git/config"),
       "path not allowed by the file-access scope: " + at("vault/.git/config")},
      {"open a relative path", "openPath", "vault/a b.md",
       "path not allowed by the file-access scope: vault/a b.md"},
      {"open a missing file", "openPath", at("vault/missing.md"),
       "opener.openPath failed: " + at("vault/missing.md") + ": No such file or directory (ENOENT)"},
      {"reveal a missing file", "revealItemInDir", at("vault/missing.md"),
       "opener.revealItemInDir failed: " + at("vault/missing.md") + ": No such file or directory (ENOENT)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_text(run(c.op, {{"path", c.path}})), c.expected);
  }
  // Checked once after the loop: no refused row may have reached either fake.
  EXPECT_TRUE(launcher_.opened.empty());
  EXPECT_TRUE(revealer_.shown.empty());

  // The folder "x" does not exist, so the path has to be cleaned as text: "vault/./x/../a b.md"
  // becomes "vault/a b.md". Resolving it step by step on disk would fail at "x". The launcher is
  // given the cleaned form.
  ASSERT_TRUE(run("openPath", {{"path", at("vault/./x/../a b.md")}}).ok());
  EXPECT_EQ(launcher_.opened, std::vector<std::string>{at("vault/a b.md")});
  EXPECT_EQ(error_text(run("openPath", Value::object())),
            "invalid args `path` for `opener.openPath`: missing required key `path`");
}

TEST_F(OpenerServiceTest, RevealAsksTheFileManagerThenFallsBackToTheFolder) {
  // The name has a space and a percent sign, the two characters whose escaping is tested: "a
  // b%.md" has to become "a%20b%25.md" in the URI.
  test_support::write_file(at("vault/a b%.md"), "x");
  ASSERT_TRUE(run("revealItemInDir", {{"path", at("vault/a b%.md")}}).ok());
  ASSERT_EQ(revealer_.shown.size(), 1u);
  // The temporary folder's name holds only letters, digits, "-" and "/", none of them escaped.
  EXPECT_EQ(revealer_.shown[0], std::vector<std::string>{"file://" + at("vault/a%20b%25.md")});
  EXPECT_TRUE(launcher_.opened.empty());

  // From here the file manager request fails, yet the operation must still succeed by opening the
  // folder.
  revealer_.fail_with = "The name org.freedesktop.FileManager1 was not provided by any .service files";
  // Capturing surrounds just this one call, so the log text holds what the fallback wrote.
  testing::internal::CaptureStderr();
  ASSERT_TRUE(run("revealItemInDir", {{"path", at("vault/a b%.md")}}).ok());
  const std::string log = testing::internal::GetCapturedStderr();
  // The fallback passes the parent folder as a plain path, not as a file URI.
  EXPECT_EQ(launcher_.opened, std::vector<std::string>{at("vault")});
  // rfind with position 0 can match only at the start, so this tests that the log begins with the
  // text.
  EXPECT_EQ(log.rfind("[Opener] the file manager could not show " + at("vault/a b%.md"), 0), 0u) << log;
}

// A fake org.freedesktop.FileManager1 on a private session bus, served by its own thread.
class FakeFileManager {
 public:
  explicit FakeFileManager(const std::string& address) {
    // Started in the body and not in the initialiser list, because thread_ is declared before the
    // mutex and condition variable that serve() uses.
    thread_ = std::thread([this, address] { serve(address); });
    std::unique_lock<std::mutex> lock(mutex_);
    // Returns when serve() has finished its setup, successful or not, or when the guard time runs
    // out. ready() then tells whether the name was obtained.
    changed_.wait_for(lock, testing_support::failure_guard, [&] { return ready_; });
  }
  ~FakeFileManager() {
    if (loop_ != nullptr) g_main_loop_quit(loop_);
    thread_.join();
  }
  bool ready() {
    std::lock_guard<std::mutex> lock(mutex_);
    return owned_;
  }
  std::vector<std::string> wait_for_items() {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate also covers a call that arrived before the wait began. On a timeout the list
    // is returned empty, so the caller's comparison fails and the test does not hang.
    changed_.wait_for(lock, testing_support::failure_guard, [&] { return !items_.empty(); });
    return items_;
  }

 private:
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self_ptr) {
    auto* self = static_cast<FakeFileManager*>(self_ptr);
    if (g_strcmp0(method, "ShowItems") == 0) {
      GVariantIter* iter = nullptr;
      const gchar* startup_id = nullptr;
      // "as" allocates an iterator that must be freed here, while "&s" borrows its text from
      // parameters. The URIs are borrowed in the same way, so they are copied into strings.
      g_variant_get(parameters, "(as&s)", &iter, &startup_id);
      std::vector<std::string> items;
      const gchar* uri = nullptr;
      while (g_variant_iter_next(iter, "&s", &uri)) items.emplace_back(uri);
      g_variant_iter_free(iter);
      // The items are stored before the reply is sent, and the lock is released at the end of this
      // block, ahead of the reply.
      std::lock_guard<std::mutex> lock(self->mutex_);
      self->items_ = items;
      self->changed_.notify_all();
    }
    // An invocation must be answered, or the caller waits until its timeout. Null stands for an
    // empty reply.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  void serve(const std::string& address) {
    GMainContext* context = g_main_context_new();
    // GDBus delivers calls through the context that is the thread's default when the object is
    // registered. This must come first, so that on_call() runs on this thread's loop.
    g_main_context_push_thread_default(context);
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    GError* error = nullptr;
    // The message bus flag makes the connection introduce itself to the daemon, which is needed
    // before it can own a name.
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    bool owned = false;
    guint registration = 0;
    GDBusNodeInfo* node = nullptr;
    if (connection != nullptr) {
      node = g_dbus_node_info_new_for_xml(
          "<node><interface name='org.freedesktop.FileManager1'>"
          "<method name='ShowItems'><arg type='as' direction='in'/><arg type='s' direction='in'/></method>"
          "</interface></node>",
          nullptr);
      static const GDBusInterfaceVTable vtable = {&FakeFileManager::on_call, nullptr, nullptr, {}};
      // The object is registered before the name is requested, so it is already in place when a
      // client can first find the name.
      registration = g_dbus_connection_register_object(connection, "/org/freedesktop/FileManager1",
                                                       node->interfaces[0], &vtable, this, nullptr, nullptr);
      GVariant* reply = g_dbus_connection_call_sync(
          connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.freedesktop.FileManager1", 4u /* DO_NOT_QUEUE */), G_VARIANT_TYPE("(u)"),
          G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      // A failed or timed-out request leaves reply null and owned false.
      if (reply != nullptr) {
        guint32 code = 0;
        g_variant_get(reply, "(u)", &code);
        owned = code == 1;  // primary owner
        g_variant_unref(reply);
      }
    }
    g_clear_error(&error);
    {
      // Reached on failure too, so the constructor wakes at once and does not sit out the guard
      // time. The fields are set together under the lock, so the woken constructor sees them all.
      std::lock_guard<std::mutex> lock(mutex_);
      owned_ = owned;
      loop_ = loop;
      ready_ = true;
      changed_.notify_all();
    }
    // Blocks while calls are served, until the destructor quits the loop. Without the name there
    // is nothing to serve, and the cleanup follows directly.
    if (owned) g_main_loop_run(loop);
    // Undone in reverse: the object goes before its connection, and the context is popped on the
    // thread that pushed it, before its last reference is dropped.
    if (registration != 0) g_dbus_connection_unregister_object(connection, registration);
    if (node != nullptr) g_dbus_node_info_unref(node);
    if (connection != nullptr) {
      g_dbus_connection_close_sync(connection, nullptr, nullptr);
      g_object_unref(connection);
    }
    g_main_loop_unref(loop);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool ready_ = false;              // guarded by mutex_
  bool owned_ = false;              // guarded by mutex_
  GMainLoop* loop_ = nullptr;       // guarded by mutex_ until ready_
  std::vector<std::string> items_;  // guarded by mutex_
};

TEST(FileManagerRevealer, CallsShowItemsOnTheSessionBus) {
  gchar* daemon = g_find_program_in_path("dbus-daemon");
  const bool have_daemon = daemon != nullptr;
  g_free(daemon);
  // A machine without the daemon skips the test and does not fail it.
  if (!have_daemon) GTEST_SKIP() << "dbus-daemon is not installed";
  GTestDBus* bus = g_test_dbus_new(G_TEST_DBUS_NONE);
  // Starts the private daemon and points the session bus address in the environment at it, so this
  // must come before the revealer connects.
  g_test_dbus_up(bus);
  const std::string address = g_test_dbus_get_bus_address(bus);
  {
    // The inner block destroys the fake file manager and the revealer before the bus they use is
    // shut down.
    FileManagerRevealer revealer;
    // Nobody owns the name yet: the call fails, naming the missing service.
    auto unanswered = revealer.show_items({"file:///srv/a.md"});
    ASSERT_FALSE(unanswered.ok());
    EXPECT_NE(unanswered.error().find("org.freedesktop.FileManager1"), std::string::npos) << unanswered.error();

    FakeFileManager file_manager(address);
    // Fatal, since without the name the next request would have nobody to answer it.
    ASSERT_TRUE(file_manager.ready());
    // The same revealer is used again, so the earlier failure must not stick.
    auto shown = revealer.show_items({"file:///srv/a%20b.md"});
    EXPECT_TRUE(shown.ok()) << (shown.ok() ? "" : shown.error());
    // The URI must arrive still escaped, with "%20" and not a space.
    EXPECT_EQ(file_manager.wait_for_items(), std::vector<std::string>{"file:///srv/a%20b.md"});
  }
  g_test_dbus_down(bus);
  g_object_unref(bus);
}

}  // namespace
}  // namespace shell_services
