// The file-access scope: configured patterns over the application's folders, the hidden-name
// rule, lexical normalisation, literal folder names, and run-time widening.
#include "platform/fs_scope.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform {
namespace {

// The data root lies below the hidden .local folder on purpose: a scope has to admit it while
// still refusing its hidden neighbours. The home parameter lets a test put pattern characters into
// every folder value at once.
command::AppPaths sample_paths(const std::string& home = "/r/home") {
  command::AppPaths paths;
  paths.home = home;
  paths.desktop = home + "/Desktop";
  paths.documents = home + "/Documents";
  paths.data_root = home + "/.local/share/com.quorvantis.desktop";
  return paths;
}

struct Case {
  const char* name;
  std::string path;
  bool allowed;
};

// The paths are judged after lexical normalisation: "/r/home/notes/../.ssh/id_rsa" becomes
// "/r/home/.ssh/id_rsa" and is refused, while "/srv/.git/../vault/a.md" loses its hidden component
// and is admitted. The NUL case passes the length 8 explicitly, since a plain literal would end at
// the NUL and test "/srv/a" instead.
TEST(FsScope, ConfiguredPatterns) {
  const Case cases[] = {
      // the user's folders
      {"home itself", "/r/home", true},
      {"a note in home", "/r/home/notes/a.md", true},
      {"a hidden folder in home", "/r/home/.ssh/id_rsa", false},
      {"home's hidden folder itself", "/r/home/.ssh", false},
      {"app data below a hidden folder", "/r/home/.local/share/com.quorvantis.desktop/quorvantis-config.json",
       true},
      {"app data folder itself", "/r/home/.local/share/com.quorvantis.desktop", true},
      {"hidden child of app data", "/r/home/.local/share/com.quorvantis.desktop/.cache/x", false},
      {"beside app data", "/r/home/.local/share/other/x", false},
      // anywhere on disk
      {"root", "/", true},
      {"a plain path", "/srv/vault/a.md", true},
      {"hidden file at the top", "/.profile", false},
      // the vault's hidden folders
      {"vault identity file", "/srv/vault/.quorvantis/vault.json", true},
      {"vault hidden folder itself", "/srv/vault/.quorvantis", true},
      {"deep in the vault hidden folder", "/srv/vault/.quorvantis/projects/p.yaml", true},
      {"hidden inside the vault hidden folder", "/srv/vault/.quorvantis/.tmp/x", false},
      {"system folder", "/srv/vault/.quorvantis_sys/foundry-recovery/r.json", true},
      {"another hidden folder", "/srv/vault/.git/config", false},
      {"a name that only begins the same", "/srv/vault/.quorvantisX/a", false},
      // normalisation
      {"dot dot climbs into a hidden folder", "/r/home/notes/../.ssh/id_rsa", false},
      {"dot dot climbs out of a hidden folder", "/srv/.git/../vault/a.md", true},
      {"dot dot above the root", "/../../srv/a", true},
      {"dot and empty components", "/srv/./vault//a.md/", true},
      {"relative", "srv/a", false},
      {"empty", "", false},
      {"NUL byte", std::string("/srv/a\0b", 8), false},
  };
  FsScope scope(sample_paths());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(scope.is_allowed(c.path), c.allowed) << c.path;
  }
}

TEST(FsScope, GlobSemantics) {
  struct GlobCase {
    const char* name;
    // The views point at string literals, which outlive every scope built from them.
    std::vector<std::string_view> patterns;
    std::string path;
    bool allowed;
  };
  const GlobCase cases[] = {
      {"star within a component", {"/srv/*.md"}, "/srv/a.md", true},
      {"star stops at a slash", {"/srv/*.md"}, "/srv/x/a.md", false},
      {"star refuses a hidden name", {"/srv/*.md"}, "/srv/.a.md", false},
      {"written dot admits a hidden name", {"/srv/.*"}, "/srv/.git", true},
      {"double star takes no component", {"/a/**/b"}, "/a/b", true},
      {"double star takes several", {"/a/**/b"}, "/a/x/y/b", true},
      {"double star refuses a hidden one", {"/a/**/b"}, "/a/x/.y/b", false},
      {"literal pattern is exact", {"/a/b"}, "/a/bc", false},
      {"unknown folder drops the pattern", {"$DESKTOP/**"}, "/srv/a", false},
      {"unknown variable name is literal text", {"$NOPE/**"}, "/srv/a", false},
  };
  command::AppPaths paths = sample_paths();
  paths.desktop.clear();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs its own scope, because a pattern left over from an earlier case could admit
    // the path.
    FsScope scope(c.patterns, paths);
    EXPECT_EQ(scope.is_allowed(c.path), c.allowed) << c.path;
  }
}

// A "*" or a leading dot inside a folder value is text, not a pattern.
TEST(FsScope, FolderValuesAreLiteral) {
  // This home holds both special characters. Read as a glob, "/r/.home*" would also match
  // "/r/.homeX", so the two refusals below show that the star is compared as text.
  FsScope scope(sample_paths("/r/.home*"));
  EXPECT_TRUE(scope.is_allowed("/r/.home*"));
  EXPECT_TRUE(scope.is_allowed("/r/.home*/notes/a.md"));
  EXPECT_FALSE(scope.is_allowed("/r/.homeX"));
  EXPECT_FALSE(scope.is_allowed("/r/.homeX/notes/a.md"));
}

TEST(FsScope, CheckAnswersTheNormalPathOrTheRefusal) {
  FsScope scope(sample_paths());
  // "." is dropped and "notes/.." cancels out, so the caller gets the path that was really judged
  // and can open that one.
  auto allowed = scope.check("/srv/vault/./notes/../a.md");
  // A fatal assertion, so value() is not read from a refusal.
  ASSERT_TRUE(allowed.ok());
  EXPECT_EQ(allowed.value(), "/srv/vault/a.md");

  auto refused = scope.check("/r/home/x/../.ssh/id_rsa");
  ASSERT_FALSE(refused.ok());
  // The message quotes the path as it was given, with its "..", although the decision was made on
  // "/r/home/.ssh/id_rsa".
  EXPECT_EQ(refused.error(), "path not allowed by the file-access scope: /r/home/x/../.ssh/id_rsa");
  EXPECT_FALSE(scope.check("notes/a.md").ok());
}

TEST(FsScope, WideningAtRunTime) {
  // With an empty pattern list the scope admits nothing, so every path allowed below owes it to an
  // allow_directory call.
  FsScope scope({}, sample_paths());
  command::FsScope& core_view = scope;  // the core widens through the platform interface
  EXPECT_FALSE(core_view.is_allowed("/srv/v"));

  // false admits the folder and its direct children only: "/srv/v/a.md" passes, "/srv/v/a/b.md"
  // does not.
  core_view.allow_directory("/srv/v", false);
  core_view.allow_directory("/srv/w/", true);
  // The folder is normalised to "/srv/a*b" before it is added, and its star must stay literal, or
  // "/srv/aXb/c" would match too.
  core_view.allow_directory("/srv/x/../a*b", true);
  const Case cases[] = {
      {"the folder itself", "/srv/v", true},
      {"a child", "/srv/v/a.md", true},
      {"a grandchild of a flat folder", "/srv/v/a/b.md", false},
      {"a hidden child", "/srv/v/.git", false},
      {"a sibling sharing the prefix", "/srv/vx", false},
      {"deep in a recursive folder", "/srv/w/a/b/c.md", true},
      {"hidden in a recursive folder", "/srv/w/a/.git/config", false},
      {"a star in a folder name is literal", "/srv/aXb/c", false},
      {"the starred folder itself", "/srv/a*b/c", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Asked through the concrete object, which shows that widening through the interface reference
    // changed this same scope.
    EXPECT_EQ(scope.is_allowed(c.path), c.allowed) << c.path;
  }
}

TEST(FsScope, RefusesToWidenIntoHiddenOrRelativeFolders) {
  FsScope scope({}, sample_paths());
  // Comparing the whole pattern list afterwards also catches an added pattern that none of the
  // probed paths would hit.
  const auto before = scope.patterns();
  // Capture has to start before the calls, as the refusals are reported only on stderr and the
  // calls' results are not examined here.
  testing::internal::CaptureStderr();
  scope.allow_directory("/srv/.hidden/v", true);
  // The configured patterns admit a vault's .quorvantis folder, but widening at run time may not
  // name it.
  scope.allow_directory("/srv/v/.quorvantis", true);
  scope.allow_directory("relative/v", true);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(scope.patterns(), before);
  EXPECT_FALSE(scope.is_allowed("/srv/.hidden/v/a.md"));
  EXPECT_FALSE(scope.is_allowed("/srv/v/.quorvantis/vault.json"));
  EXPECT_NE(log.find("[FsScope] refused to widen the scope to a hidden folder: /srv/.hidden/v"), std::string::npos)
      << log;
  EXPECT_NE(log.find("[FsScope] refused to widen the scope to a relative folder: relative/v"), std::string::npos)
      << log;
}

}  // namespace
}  // namespace platform
