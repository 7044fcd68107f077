/*
 * Runs the shell commands (locale, opening links, clipboard, welcome files and a few that do
 * nothing) inside a TestApp, whose launcher and clipboard record what reaches them. Most tests go
 * through app.call with JSON, as a page would, and then look at the recorded effect or the files
 * on disk. The helpers in command::shell_commands are also called directly where the command would
 * hide their error text or typed result.
 */
#include "command/shell_commands.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "support/test_app.hpp"

namespace {

namespace fs = std::filesystem;
using common::json::Value;
using test_support::read_file;
using test_support::TestApp;
using test_support::write_file;

// The locale is not checked against a list: "xx" is stored like any other. Before the first set,
// the answer is null.
TEST(UiLocale, StoredAsGivenAndReadBack) {
  TestApp app;
  EXPECT_EQ(app.call("get_ui_locale", "{}").json, "null");
  for (const char* locale : {"ja", "xx", "zh-Hant"}) {
    SCOPED_TRACE(locale);
    // The JSON is joined by hand, which works only for locales that need no escaping.
    auto set = app.call("set_ui_locale", std::string(R"({"locale":")") + locale + "\"}");
    EXPECT_TRUE(set.ok);
    EXPECT_EQ(set.json, "null");
    EXPECT_EQ(app.value_of(app.call("get_ui_locale", "{}")), Value(locale));
  }
}

TEST(UiLocale, BadArgumentsStoreNothing) {
  TestApp app;
  auto missing = app.call("set_ui_locale", "{}");
  EXPECT_EQ(app.value_of(missing),
            Value("invalid args `locale` for command `set_ui_locale`: command set_ui_locale "
                  "missing required key locale"));
  auto number = app.call("set_ui_locale", R"({"locale":7})");
  EXPECT_EQ(app.value_of(number),
            Value("invalid args `locale` for command `set_ui_locale`: invalid type: integer `7`, "
                  "expected a string"));
  EXPECT_EQ(app.call("get_ui_locale", "{}").json, "null");
}

TEST(UiLocale, SurvivesANewProcessOnTheSameFolders) {
  TestApp app;
  ASSERT_TRUE(app.call("set_ui_locale", R"({"locale":"de"})").ok);
  // A second store opened on the same folder has only the file to go by, so this shows that the
  // value was written to disk and under which key.
  platform::UserDefaultsFile reopened(app.paths.config_root);
  EXPECT_EQ(reopened.get_string("uiLocale"), std::optional<std::string>("de"));
}

TEST(UserDefaults, TypedAccessors) {
  TestApp app;
  auto& defaults = *app.user_defaults;
  EXPECT_FALSE(command::shell_commands::ns_user_defaults_get_bool(defaults, "prismLangUserOverride"));
  command::shell_commands::ns_user_defaults_set_bool(defaults, "prismLangUserOverride", true);
  EXPECT_TRUE(command::shell_commands::ns_user_defaults_get_bool(defaults, "prismLangUserOverride"));
  // A key holding another type answers as absent for the other accessor.
  EXPECT_EQ(command::shell_commands::ns_user_defaults_get_string(defaults, "prismLangUserOverride"), std::nullopt);
  command::shell_commands::ns_user_defaults_set_string(defaults, "prismDeckLang", "fr");
  // The reverse of the check above: a string read as a bool gives false, the same as an unset key.
  EXPECT_FALSE(command::shell_commands::ns_user_defaults_get_bool(defaults, "prismDeckLang"));
}

TEST(UserDefaults, DamagedDocumentIsSetAsideNotLost) {
  TestApp app;
  fs::path file = app.paths.config_root / "user-defaults.json";
  // Written after the app was built, so the damage has to be noticed when a value is read.
  write_file(file, "{not json");
  EXPECT_EQ(app.user_defaults->get_string("uiLocale"), std::nullopt);
  bool aside = false;
  for (const auto& entry : fs::directory_iterator(app.paths.config_root)) {
    // Only the start of the name is fixed; what follows "damaged-" is left open. The old bytes
    // must survive unchanged in that file.
    if (entry.path().filename().string().rfind("user-defaults.json.damaged-", 0) == 0) {
      aside = read_file(entry.path()) == "{not json";
    }
  }
  EXPECT_TRUE(aside);
  // After the damaged file has been moved away, the store must accept new values again.
  app.user_defaults->set_string("uiLocale", "en");
  EXPECT_EQ(app.user_defaults->get_string("uiLocale"), std::optional<std::string>("en"));
}

TEST(OpenExternal, OnlyAbsoluteHttpUrlsReachTheLauncher) {
  TestApp app;
  struct Case {
    const char* url;
    bool opened;
  };
  const Case cases[] = {
      {"https://example.com/a?b=c", true},
      {"http://localhost:8080/", true},
      {"ftp://example.com/file", false},
      {"file:///etc/passwd", false},
      {"mailto:someone@example.com", false},
      {"javascript:alert(1)", false},
      {"https://", false},
      {"https:///path-without-host", false},
      {"/relative/path", false},
      {"-https://example.com", false},
      {"https://example.com/with space", false},
      {"HTTPS://EXAMPLE.COM", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // The launcher's list grows over the loop, so each case compares against the length just
    // before its own call.
    auto before = app.launcher.opened().size();
    auto answer = app.call("open_external", Value::object({{"url", c.url}}).dump());
    EXPECT_EQ(answer.ok, c.opened);
    EXPECT_EQ(app.launcher.opened().size(), before + (c.opened ? 1 : 0));
  }
}

TEST(OpenExternal, LauncherFailureIsReported) {
  TestApp app;
  // Makes the fake launcher fail with this text, which must reach the page unchanged.
  app.launcher.fail_with = "failed to start xdg-open: No such file or directory";
  auto answer = app.call("open_external", R"({"url":"https://example.com"})");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(app.value_of(answer), Value("failed to start xdg-open: No such file or directory"));
}

TEST(Clipboard, TextIsWrittenAndANulEmptiesIt) {
  TestApp app;
  EXPECT_TRUE(app.call("write_clipboard_text", R"({"text":"héllo"})").ok);
  EXPECT_EQ(app.clipboard.text(), "héllo");
  // The JSON escape decodes to a real NUL inside the text. The result is empty, not cut to "a",
  // and the earlier write ensures there was something to clear.
  EXPECT_TRUE(app.call("write_clipboard_text", R"({"text":"a\u0000b"})").ok);
  EXPECT_EQ(app.clipboard.text(), "");
}

TEST(LivenessAndNoOps, AnswerWithoutTouchingAnything) {
  TestApp app;
  // The command reads no arguments, so even an array payload is accepted.
  EXPECT_EQ(app.call("test_ping", "[\"any payload\"]").json, "\"pong\"");
  EXPECT_EQ(app.call("haptic_feedback", "{}").json, "null");
  EXPECT_EQ(app.call("haptic_feedback", R"({"style":null})").json, "null");
  EXPECT_EQ(app.call("haptic_feedback", R"({"style":-3})").json, "null");
  // A style may be absent, null or a negative integer, but a fraction is still an argument error.
  EXPECT_FALSE(app.call("haptic_feedback", R"({"style":1.5})").ok);
  EXPECT_EQ(app.call("pick_folder_ios", "{}").json, "null");
  auto greeting = app.value_of(app.call("greet", R"({"name":"Ada"})")).get<std::string>();
  EXPECT_NE(greeting.find("Ada"), std::string::npos);
  // None of the calls above may create the data folder as a side effect.
  EXPECT_FALSE(fs::exists(app.paths.data_root));
}

// The vault path lies inside the test's own root and is not created here, so the first copy has to
// make it.
class WelcomeBundle : public ::testing::Test {
 protected:
  fs::path vault() const { return app_.root / "vault"; }
  TestApp app_;
};

TEST_F(WelcomeBundle, CopiedIntoANewVaultOnce) {
  // gtest allows one stderr capture at a time, so each capture is read back before the next one
  // starts.
  testing::internal::CaptureStderr();
  auto first = app_.call("copy_welcome_bundle", Value::object({{"vaultPath", vault().string()}}).dump());
  std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(first.ok) << first.json;
  EXPECT_EQ(first.json, "true");
  EXPECT_TRUE(fs::is_regular_file(vault() / "QUORVANTIS" / "Welcome.md"));
  EXPECT_NE(log.find("[WelcomeBundle] Copying \""), std::string::npos);
  EXPECT_NE(log.find("[WelcomeBundle] Copy complete\n"), std::string::npos);

  testing::internal::CaptureStderr();
  auto second = app_.call("copy_welcome_bundle", Value::object({{"vaultPath", vault().string()}}).dump());
  log = testing::internal::GetCapturedStderr();
  // A second copy is not an error: it answers false and logs why it was skipped.
  EXPECT_EQ(second.json, "false");
  EXPECT_EQ(log, "[WelcomeBundle] QUORVANTIS/ already exists, skipping copy\n");
}

// Presence goes by name alone, so a plain file there also stops the copy and keeps its contents.
TEST_F(WelcomeBundle, AFileNamedLikeTheFolderCountsAsPresent) {
  write_file(vault() / "QUORVANTIS", "not a folder");
  auto answer = app_.call("copy_welcome_bundle", Value::object({{"vaultPath", vault().string()}}).dump());
  EXPECT_EQ(answer.json, "false");
  EXPECT_EQ(read_file(vault() / "QUORVANTIS"), "not a folder");
}

TEST_F(WelcomeBundle, MissingBundleNamesEveryCandidate) {
  auto paths = app_.paths;
  paths.resource_dir = app_.root / "no-resources";
  // A second application with only the resource folder changed. It borrows the fakes of app_ by
  // pointer, so app_ has to outlive it.
  app::Application other(paths, command::Platform{&app_.clipboard, app_.user_defaults.get(), &app_.launcher,
                                                  &app_.fs_scope, &app_.events});
  auto copied = command::shell_commands::copy_welcome_bundle(other.handle(), vault().string());
  ASSERT_FALSE(copied.ok());
  // The message lists the candidates in order, resources/welcome-bundle before welcome-bundle.
  EXPECT_EQ(copied.error(), "Welcome bundle not found. Tried:\n" +
                                (app_.root / "no-resources/resources/welcome-bundle").string() + "\n" +
                                (app_.root / "no-resources/welcome-bundle").string());
  EXPECT_FALSE(fs::exists(vault() / "QUORVANTIS"));

  // Without a resource folder there are no candidates, and only the heading with its line break is
  // left.
  auto none = command::shell_commands::resolve_welcome_bundle_dir(std::nullopt);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "Welcome bundle not found. Tried:\n");
}

TEST(CopyDirRecursive, SkipsFinderLitterAtEveryDepthAndKeepsOtherHiddenFiles) {
  test_support::TempDir dir;
  write_file(dir / "src/a.md", "a");
  write_file(dir / "src/.DS_Store", "x");
  write_file(dir / "src/._a.md", "x");
  write_file(dir / "src/.hidden", "h");
  write_file(dir / "src/sub/b.md", "b");
  write_file(dir / "src/sub/.DS_Store", "x");
  write_file(dir / "src/sub/._b.md", "x");
  // The target already exists with an older a.md, so the copy has to merge into it and overwrite.
  write_file(dir / "dst/a.md", "old");
  ASSERT_TRUE(command::shell_commands::copy_dir_recursive(dir / "src", dir / "dst").ok());
  EXPECT_EQ(read_file(dir / "dst/a.md"), "a");
  EXPECT_EQ(read_file(dir / "dst/.hidden"), "h");
  EXPECT_EQ(read_file(dir / "dst/sub/b.md"), "b");
  for (const char* skipped : {"dst/.DS_Store", "dst/._a.md", "dst/sub/.DS_Store", "dst/sub/._b.md"}) {
    EXPECT_FALSE(fs::exists(dir / skipped)) << skipped;
  }
}

TEST(CopyDirRecursive, ErrorsNameTheirPaths) {
  test_support::TempDir dir;
  auto not_dir = command::shell_commands::copy_dir_recursive(dir / "missing", dir / "dst");
  ASSERT_FALSE(not_dir.ok());
  EXPECT_EQ(not_dir.error(), "Source is not a directory: \"" + (dir / "missing").string() + "\"");

  write_file(dir / "src/a.md", "a");
  // A plain file where the parent folder should be makes creating the target fail.
  write_file(dir / "blocker", "file in the way");
  auto mkdir_failed = command::shell_commands::copy_dir_recursive(dir / "src", dir / "blocker/dst");
  ASSERT_FALSE(mkdir_failed.ok());
  // Only the prefix is compared, because the rest is left to the underlying error.
  EXPECT_EQ(mkdir_failed.error().rfind("mkdir \"" + (dir / "blocker/dst").string() + "\": ", 0), 0u);
}

TEST(NsString, NulMakesTheTextEmpty) {
  EXPECT_EQ(command::shell_commands::ns_string_from_utf8("plain"), "plain");
  // The length is given explicitly; built from the bare literal, the view would stop at the NUL
  // and hold just "a".
  EXPECT_EQ(command::shell_commands::ns_string_from_utf8(std::string_view("a\0b", 3)), "");
}

}  // namespace
