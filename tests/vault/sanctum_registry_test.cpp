/*
 * Checks the two records that make a folder private: a `.sanctum` marker with an id inside the
 * folder, and a registry in the vault's `.quorvantis` folder that lists the ids it accepts.
 * resolve_roots joins them by walking down the vault, and lies_in_private_folder asks the same
 * question upwards from one folder. The tests build real trees with damaged files, links and
 * killed writes, and compare exact bytes and messages. Throughout, an unreadable record has to end
 * in an error or in more protection, never in a folder that quietly stops being private.
 */
#include "vault/sanctum_registry.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <functional>

#include "common/durable_write.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using sanctum_registry::SanctumRegistry;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

// Gives the exact bytes write_marker produces, without a final newline. The id goes in unescaped,
// so a caller can put JSON escapes into it, as the "blank id" case does.
std::string marker_text(std::string_view id, int version = 1) {
  return "{\n  \"version\": " + std::to_string(version) + ",\n  \"id\": \"" + std::string(id) + "\"\n}";
}

// Directory iteration has no fixed order, so the names are sorted before they are compared. Hidden
// names are included, which lets callers notice leftover temporaries.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Replaces the whole registry, not just its ids, since it starts from a default one. A failing
// ASSERT returns from this helper only; the calling test goes on.
void save_ids(const fs::path& vault, std::vector<std::string> ids) {
  SanctumRegistry registry;
  registry.sanctum_ids = std::move(ids);
  ASSERT_TRUE(sanctum_registry::save(vault, registry).ok());
}

TEST(SanctumMarker, WrittenOnceThenAnsweredAsItIs) {
  TempDir vault;
  const fs::path folder = vault / "Private";
  fs::create_directories(folder);
  // A folder without a marker is a success holding no value, which callers have to tell apart from
  // an error.
  EXPECT_EQ(sanctum_registry::read_marker(folder).value(), std::nullopt);

  auto written = sanctum_registry::write_marker(folder);
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_EQ(written.value().version, 1u);
  EXPECT_EQ(read_file(folder / ".sanctum"), marker_text(written.value().id));
  EXPECT_EQ(names_in(folder), std::vector<std::string>{".sanctum"});

  // A second write finds the existing marker and answers with its id; a new id would cut the
  // folder off from a registry that lists the old one.
  auto again = sanctum_registry::write_marker(folder);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.value().id, written.value().id);
  auto read = sanctum_registry::read_marker(folder);
  // Two checks in one: the read succeeded, and it found a marker. The next line dereferences the
  // inner optional.
  ASSERT_TRUE(read.ok() && read.value());
  EXPECT_EQ(read.value()->id, written.value().id);

  ASSERT_TRUE(sanctum_registry::remove_marker(folder).ok());
  EXPECT_FALSE(fs::exists(folder / ".sanctum"));
  // Removing a marker that is already gone counts as success, so the call can be repeated.
  EXPECT_TRUE(sanctum_registry::remove_marker(folder).ok());
}

TEST(SanctumMarker, AnUntrimmedIdIsKeptAsWritten) {
  TempDir vault;
  // The fields may come in either order, and an unknown one is ignored.
  write_file(vault / "P" / ".sanctum", R"({"id":"  spaced  ","version":1,"other":true})");
  auto read = sanctum_registry::read_marker(vault / "P");
  ASSERT_TRUE(read.ok() && read.value());
  EXPECT_EQ(read.value()->id, "  spaced  ");
}

// A damaged marker is an error for the marker commands and is never replaced.
TEST(SanctumMarker, DamagedMarkersAreErrorsAndAreNeverOverwritten) {
  struct Case {
    const char* name;
    std::string text;
    std::string message;  // "{}" stands for the marker's path
  };
  // The doubled backslashes write the escapes \t and \n into the file, so that id becomes blank
  // only once the JSON is parsed. A blank id counts as empty, although an id with spaces around it
  // is kept as it stands.
  const Case cases[] = {
      {"newer version", marker_text("abc", 2), "Unsupported sanctum marker version 2 at {} (expected 1)"},
      {"blank id", marker_text(" \\t\\n "), "Sanctum marker at {} has empty id"},
      {"missing id", R"({"version":1})", "Corrupt sanctum marker at {}: missing field `id`"},
      {"id given twice", R"({"version":1,"id":"a","id":"b"})",
       "Corrupt sanctum marker at {}: duplicate field `id`"},
      {"negative version", R"({"version":-1,"id":"a"})",
       "Corrupt sanctum marker at {}: invalid value: integer `-1`, expected u32"},
  };
  TempDir vault;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = vault / c.name;
    write_file(folder / ".sanctum", c.text);
    std::string expected = c.message;
    // Every message above contains the placeholder, and a new case needs it too: without it find
    // returns npos and replace throws.
    expected.replace(expected.find("{}"), 2, (folder / ".sanctum").string());
    auto read = sanctum_registry::read_marker(folder);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error(), expected);
    // The write reports the same error as the read, and the bytes are compared afterwards to show
    // that the damaged marker stayed in place.
    auto written = sanctum_registry::write_marker(folder);
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error(), expected);
    EXPECT_EQ(read_file(folder / ".sanctum"), c.text);
  }

  write_file(vault / "not-json" / ".sanctum", "{");
  auto corrupt = sanctum_registry::write_marker(vault / "not-json");
  ASSERT_FALSE(corrupt.ok());
  // Only the start is compared, because the rest is the JSON parser's own wording.
  EXPECT_EQ(
      corrupt.error().rfind("Corrupt sanctum marker at " + (vault / "not-json" / ".sanctum").string() + ": ", 0),
      0u);

  fs::create_directories(vault / "linked");
  write_file(vault / "target.json", marker_text("abc"));
  // The target is a well-formed marker, so the link itself is the one thing that can be refused.
  fs::create_symlink(vault / "target.json", vault / "linked" / ".sanctum");
  auto link = sanctum_registry::read_marker(vault / "linked");
  ASSERT_FALSE(link.ok());
  EXPECT_EQ(link.error(),
            "Failed to read marker " + (vault / "linked" / ".sanctum").string() + ": is a symbolic link");
}

// A name planted where an older writer put its fixed temporary file must not redirect the write.
TEST(SanctumMarker, APlantedLinkAtTheOldTemporaryNameIsNotFollowed) {
  TempDir vault;
  const fs::path folder = vault / "Private";
  fs::create_directories(folder);
  write_file(vault / "outside.txt", "untouched");
  // Opening this name for writing would pass through the link and change outside.txt. The second
  // link does the same for the registry, so both writers are covered.
  fs::create_symlink(vault / "outside.txt", folder / ".sanctum.tmp");
  fs::create_directories(vault / ".quorvantis");
  fs::create_symlink(vault / "outside.txt", vault / ".quorvantis" / "sanctum_registry.json.tmp");

  ASSERT_TRUE(sanctum_registry::write_marker(folder).ok());
  save_ids(vault.path(), {"x"});
  EXPECT_EQ(read_file(vault / "outside.txt"), "untouched");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folder / ".sanctum")));
  // The planted link is left where it was, and the writer leaves no temporary of its own beside
  // the new marker.
  EXPECT_EQ(names_in(folder), (std::vector<std::string>{".sanctum", ".sanctum.tmp"}));
}

TEST(SanctumMarker, RelativeFoldersAreRefusedBeforeAnyWrite) {
  for (const char* folder : {"", "relative"}) {
    SCOPED_TRACE(folder);
    auto written = sanctum_registry::write_marker(folder);
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error(), "Sanctum folder path is not absolute: " + std::string(folder));
    // Reading and removing refuse the same paths, so none of the three calls depends on the
    // working directory.
    EXPECT_FALSE(sanctum_registry::read_marker(folder).ok());
    EXPECT_FALSE(sanctum_registry::remove_marker(folder).ok());
  }
  // A relative path would have been taken from the working directory, so this looks there for a
  // stray marker.
  EXPECT_FALSE(fs::exists(".sanctum"));
}

TEST(SanctumRegistryFile, AbsentOrBlankIsTheDefaultAndEnsureCreatesIt) {
  TempDir vault;
  auto absent = sanctum_registry::load(vault.path());
  ASSERT_TRUE(absent.ok());
  EXPECT_EQ(absent.value().version, 1u);
  EXPECT_TRUE(absent.value().sanctum_roots.empty() && absent.value().sanctum_ids.empty());
  // Loading only reads; creating the file is left to ensure.
  EXPECT_FALSE(fs::exists(vault / ".quorvantis"));

  // A file of nothing but whitespace is treated like an absent one. It is removed again so that
  // ensure starts without a file.
  write_file(vault / ".quorvantis" / "sanctum_registry.json", "\n  \n\t\n");
  ASSERT_TRUE(sanctum_registry::load(vault.path()).ok());
  fs::remove(vault / ".quorvantis" / "sanctum_registry.json");

  auto ensured = sanctum_registry::ensure(vault.path());
  ASSERT_TRUE(ensured.ok());
  // Fixes the layout byte for byte: two spaces of indentation, empty lists on one line and no
  // newline at the end.
  EXPECT_EQ(read_file(vault / ".quorvantis" / "sanctum_registry.json"),
            "{\n  \"version\": 1,\n  \"sanctum_roots\": [],\n  \"sanctum_ids\": []\n}");
  EXPECT_EQ(names_in(vault / ".quorvantis"), std::vector<std::string>{"sanctum_registry.json"});

  SanctumRegistry registry;
  registry.sanctum_roots = {"/carried/as/is"};
  registry.sanctum_ids = {"id-1", "id-2"};
  ASSERT_TRUE(sanctum_registry::save(vault.path(), registry).ok());
  EXPECT_EQ(read_file(vault / ".quorvantis" / "sanctum_registry.json"),
            "{\n  \"version\": 1,\n  \"sanctum_roots\": [\n    \"/carried/as/is\"\n  ],\n"
            "  \"sanctum_ids\": [\n    \"id-1\",\n    \"id-2\"\n  ]\n}");
  // On an existing registry ensure answers what is stored and does not reset it to the default.
  auto ensured_again = sanctum_registry::ensure(vault.path());
  ASSERT_TRUE(ensured_again.ok());
  EXPECT_EQ(ensured_again.value().sanctum_ids, registry.sanctum_ids);
}

// A damaged registry is an error, never an empty registry.
TEST(SanctumRegistryFile, DamagedRegistriesAreErrors) {
  // The three escaped bytes are an em dash in UTF-8. `{}` is replaced by the registry's path
  // further down.
  const std::string corrupt_prefix =
      "Corrupt sanctum registry at {} \xE2\x80\x94 refusing to treat as empty "
      "(would silently unprotect Sanctum): ";
  struct Case {
    const char* name;
    std::string text;
    std::string message;
  };
  // An empty message marks a registry that has to load: sanctum_ids may be absent, but
  // sanctum_roots may not. A repeated field is an error, because picking either copy could drop
  // ids that protect folders.
  const Case cases[] = {
      {"no sanctum_ids is fine", R"({"version":1,"sanctum_roots":[]})", ""},
      {"no sanctum_roots", R"({"version":1,"sanctum_ids":["a"]})",
       corrupt_prefix + "missing field `sanctum_roots`"},
      {"ids given twice", R"({"version":1,"sanctum_roots":[],"sanctum_ids":[],"sanctum_ids":["a"]})",
       corrupt_prefix + "duplicate field `sanctum_ids`"},
      {"ids not a list", R"({"version":1,"sanctum_roots":[],"sanctum_ids":"a"})",
       corrupt_prefix + "invalid type: string \"a\", expected a sequence"},
      {"newer version", R"({"version":2,"sanctum_roots":[]})",
       "Unsupported sanctum registry version 2 at {} (expected 1)"},
  };
  TempDir vault;
  const fs::path file = vault / ".quorvantis" / "sanctum_registry.json";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(file, c.text);
    auto loaded = sanctum_registry::load(vault.path());
    // Run on the damaged file before anything is checked, so that the byte comparison at the end
    // of the loop would notice if ensure had put a default registry in its place.
    auto ensured = sanctum_registry::ensure(vault.path());
    auto roots = sanctum_registry::resolve_roots(vault.path());
    if (c.message.empty()) {
      EXPECT_TRUE(loaded.ok() && ensured.ok() && roots.ok());
      continue;
    }
    std::string expected = c.message;
    expected.replace(expected.find("{}"), 2, file.string());
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error(), expected);
    EXPECT_FALSE(ensured.ok());
    // The walk has to fail along with the registry. An empty list of roots would read as a vault
    // without private folders.
    ASSERT_FALSE(roots.ok());
    EXPECT_EQ(roots.error(), expected);
    EXPECT_EQ(read_file(file), c.text);
  }
  fs::remove(file);
  // The target does not exist, so a check that follows links would take the registry for absent
  // and create a default one. It has to be an error instead, and the link has to stay.
  fs::create_symlink(vault / "elsewhere.json", file);
  auto linked = sanctum_registry::load(vault.path());
  ASSERT_FALSE(linked.ok());
  EXPECT_EQ(linked.error(), "Failed to read " + file.string() + ": is a symbolic link");
  EXPECT_FALSE(sanctum_registry::ensure(vault.path()).ok());
  EXPECT_TRUE(fs::is_symlink(file));
}

TEST(SanctumRegistryFile, ASaveThatLoadWouldRefuseWritesNothing) {
  TempDir vault;
  save_ids(vault.path(), {"kept"});
  const std::string before = read_file(vault / ".quorvantis" / "sanctum_registry.json");
  SanctumRegistry newer;
  // Version 2 is what load refuses, so save refuses it with the same message and the previous
  // registry stays readable.
  newer.version = 2;
  auto saved = sanctum_registry::save(vault.path(), newer);
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), "Unsupported sanctum registry version 2 at " +
                               (vault / ".quorvantis" / "sanctum_registry.json").string() + " (expected 1)");
  EXPECT_EQ(read_file(vault / ".quorvantis" / "sanctum_registry.json"), before);

  // A regular file occupies the name of the folder that save has to create. Only the start of the
  // message is compared, since the system's error text follows it.
  write_file(vault / "blocked" / ".quorvantis", "a file");
  auto blocked = sanctum_registry::save(vault / "blocked", SanctumRegistry{});
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error().rfind("Failed to mkdir " + (vault / "blocked" / ".quorvantis").string() + ": ", 0),
            0u);
}

TEST(ResolveRoots, TrustedAndUnreadableMarkersMakeRoots) {
  TempDir vault;
  const std::string trusted = "11111111-1111-4111-8111-111111111111";
  const std::string foreign = "22222222-2222-4222-8222-222222222222";
  // Only one of the two ids is registered. A readable marker with the other id does not make its
  // folder a root.
  save_ids(vault.path(), {trusted});
  write_file(vault / "Private" / ".sanctum", marker_text(trusted));
  write_file(vault / "Private" / "Inner" / ".sanctum", marker_text(trusted));  // covered by the outer root
  write_file(vault / "Copy of Private" / ".sanctum", marker_text(trusted));
  write_file(vault / "Imported" / ".sanctum", marker_text(foreign));
  // The walk goes on below a folder with a foreign marker, so this one is still found although
  // "Imported" is not a root.
  write_file(vault / "Imported" / "Deep" / ".sanctum", marker_text(trusted));
  // Version 2 and the empty id below cannot be read as valid markers. Since it is unknown what
  // they protect, their folders count as roots.
  write_file(vault / "Broken" / ".sanctum", marker_text(trusted, 2));
  write_file(vault / "Empty id" / ".sanctum", marker_text(""));
  // This folder, node_modules and Thumbs.db are not walked, so the registered id in them has no
  // effect.
  write_file(vault / ".hidden" / ".sanctum", marker_text(trusted));
  write_file(vault / "node_modules" / "pkg" / ".sanctum", marker_text(trusted));
  write_file(vault / "Thumbs.db" / ".sanctum", marker_text(trusted));
  write_file(vault / "Plain" / "note.md", "text");
  write_file(vault / ".sanctum", marker_text(trusted));  // the vault itself is never a root
  // Names that differ only in case are two folders and two roots, which needs a file system that
  // tells them apart.
  write_file(vault / "case" / "rootb" / ".sanctum", marker_text(trusted));
  write_file(vault / "case" / "rootB" / ".sanctum", marker_text(trusted));

  auto roots = sanctum_registry::resolve_roots(vault.path());
  ASSERT_TRUE(roots.ok()) << roots.error();
  const std::string v = vault.path().string();
  // Roots come in byte order, so capitals sort before small letters: "Private" precedes "case",
  // and "rootB" precedes "rootb".
  EXPECT_EQ(roots.value(),
            (std::vector<std::string>{v + "/Broken", v + "/Copy of Private", v + "/Empty id", v + "/Imported/Deep",
                                      v + "/Private", v + "/case/rootB", v + "/case/rootb"}));
}

TEST(ResolveRoots, TheVaultMustBeAFolder) {
  TempDir dir;
  write_file(dir / "file", "x");
  auto roots = sanctum_registry::resolve_roots(dir / "file");
  // Without this error a wrong path would look like a vault that has no private folders.
  ASSERT_FALSE(roots.ok());
  EXPECT_EQ(roots.error(), "Vault path is not a directory: " + (dir / "file").string());
}

// Links are walked like folders; a cycle ends and a folder reached twice gets one verdict.
TEST(ResolveRoots, LinkCyclesEndAndAFolderReachedTwiceIsJudgedAlike) {
  TempDir vault;
  const std::string trusted = "11111111-1111-4111-8111-111111111111";
  save_ids(vault.path(), {trusted});
  write_file(vault / "A" / "Secret" / ".sanctum", marker_text(trusted));
  write_file(vault / "A" / "Broken" / ".sanctum", "{");
  // Following this link or the next would enter a folder that is already on the current path, so
  // neither adds a root. "Alias" repeats nothing and gives both folders a second name.
  fs::create_directory_symlink(vault / "A", vault / "A" / "loop");       // its own ancestor
  fs::create_directory_symlink(vault.path(), vault / "A" / "to-vault");  // the vault itself
  fs::create_directory_symlink(vault / "A", vault / "Alias");            // a second name
  // The capture has to enclose just the walk, and GetCapturedStderr ends it, so the log holds
  // nothing but what resolve_roots wrote.
  testing::internal::CaptureStderr();
  auto roots = sanctum_registry::resolve_roots(vault.path());
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(roots.ok());
  const std::string v = vault.path().string();
  EXPECT_EQ(roots.value(), (std::vector<std::string>{v + "/A/Broken", v + "/A/Secret", v + "/Alias/Broken",
                                                     v + "/Alias/Secret"}));
  // One line for the one damaged marker, however many names reach it.
  const std::string line =
      "[SanctumRegistry] unreadable marker \xE2\x86\x92 treating as sanctum (fail toward "
      "protection): Corrupt sanctum marker at ";
  // The line has to stand at position 0, and the search from position 1 must find no further copy.
  // Together that means one report for "Broken", though it is listed under two names.
  EXPECT_EQ(log.find(line), 0u) << log;
  EXPECT_EQ(log.find(line, 1), std::string::npos) << log;
}

// Every path to a marked folder that repeats no folder is a root, whichever way the walk meets
// the folders first. Listings are walked in byte order of names, so each pair of cases below
// puts the marked side first in one and second in the other.
TEST(ResolveRoots, EveryLinkedPathToAMarkedFolderIsARootInEitherOrder) {
  struct LinkCase {
    std::string label;
    std::vector<std::pair<std::string, std::string>> links;  // link -> target, vault-relative
    std::vector<std::string> marked;
    std::vector<std::string> roots;
  };
  // In the first case "X/toY/Z" and "Y/Z" are roots, but "Y/toX/toY/Z" is not, as it enters Y
  // twice. In the last one "P/home" leads back to the vault, which is already on every path, so
  // nothing beyond that link is listed.
  const std::vector<LinkCase> cases = {
      {"two folders linking to each other, the marked one listed second",
       {{"X/toY", "Y"}, {"Y/toX", "X"}},
       {"Y/Z"},
       {"X/toY/Z", "Y/Z"}},
      {"two folders linking to each other, the marked one listed first",
       {{"A/toB", "B"}, {"B/toA", "A"}},
       {"A/Z"},
       {"A/Z", "B/toA/Z"}},
      {"a ring of three entered at each folder",
       {{"A/toB", "B"}, {"B/toC", "C"}, {"C/toA", "A"}},
       {"C/M"},
       {"A/toB/toC/M", "B/toC/M", "C/M"}},
      {"a ring whose way out is shared by every folder of it",
       {{"A/toB", "B"}, {"B/toA", "A"}, {"A/out", "Out"}, {"B/out", "Out"}},
       {"Out/M"},
       {"A/out/M", "A/toB/out/M", "B/out/M", "B/toA/out/M", "Out/M"}},
      {"a folder reached through the vault's own link and through its parent",
       {{"P/home", ""}, {"Q/deep", "P/S"}},
       {"P/S/M"},
       {"P/S/M", "Q/deep/M"}},
  };
  const std::string trusted = "11111111-1111-4111-8111-111111111111";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir vault;
    save_ids(vault.path(), {trusted});
    for (const auto& folder : c.marked) write_file(vault / folder / ".sanctum", marker_text(trusted));
    for (const auto& [link, target] : c.links) {
      // Targets are created even if no marker lies in them, so that no link is left dangling. An
      // empty target stands for the vault itself.
      fs::create_directories(vault / target);
      fs::create_directories((vault / link).parent_path());
      fs::create_directory_symlink(target.empty() ? vault.path() : vault / target, vault / link);
    }
    auto roots = sanctum_registry::resolve_roots(vault.path());
    ASSERT_TRUE(roots.ok()) << roots.error();
    std::vector<std::string> expected;
    // The lists are compared in order, so the roots of a case have to be written in byte order.
    for (const auto& root : c.roots) expected.push_back((vault / root).string());
    EXPECT_EQ(roots.value(), expected);
  }
}

// Links can make exponentially many paths: folders that all link to each other (a mesh), or a
// ladder of rungs each linking to both folders of the next (no cycle, the paths double at each
// rung). Without a marked folder beyond them the walk ends at once with no roots; with one it is
// refused instead of answered with a partial list.
TEST(ResolveRoots, ExponentiallyManyLinkedPathsAreWalkedOnceOrRefused) {
  const std::string trusted = "11111111-1111-4111-8111-111111111111";
  auto folder = [](const std::string& prefix, int number) { return prefix + std::to_string(number); };
  auto build_mesh = [&](const fs::path& vault) {
    // Each folder links to the 11 others. Counting only paths that repeat no folder, there are
    // already more than 100 million ways to arrive at F0, far too many to try one by one.
    constexpr int mesh_size = 12;
    for (int from = 0; from < mesh_size; ++from) fs::create_directories(vault / folder("F", from));
    for (int from = 0; from < mesh_size; ++from) {
      for (int to = 0; to < mesh_size; ++to) {
        if (from == to) continue;
        fs::create_directory_symlink(vault / folder("F", to), vault / folder("F", from) / folder("to", to));
      }
    }
    // Only the path is returned; the folder comes into being when a marker is written to it.
    // Without one the mesh has nothing to find.
    return vault / "F0" / "M";
  };
  auto build_ladder = [&](const fs::path& vault) {
    // Rungs 0 to 24 exist, and each but the last links to both sides of the next. From L0 that
    // gives 2^23 = 8388608 ways to reach L24, where the marked folder would go.
    constexpr int rungs = 24;
    for (int rung = 0; rung <= rungs; ++rung) {
      for (const char* side : {"L", "R"}) fs::create_directories(vault / folder(side, rung));
    }
    for (int rung = 0; rung < rungs; ++rung) {
      for (const char* side : {"L", "R"}) {
        fs::create_directory_symlink(vault / folder("L", rung + 1), vault / folder(side, rung) / "l");
        fs::create_directory_symlink(vault / folder("R", rung + 1), vault / folder(side, rung) / "r");
      }
    }
    return vault / folder("L", rungs) / "M";
  };
  struct MeshCase {
    std::string label;
    std::function<fs::path(const fs::path&)> build;  // answers where a marked folder would go
    bool with_marker;
  };
  const std::vector<MeshCase> cases = {{"mesh without a marked folder", build_mesh, false},
                                       {"mesh with a marked folder", build_mesh, true},
                                       {"ladder without a marked folder", build_ladder, false},
                                       {"ladder with a marked folder", build_ladder, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir vault;
    save_ids(vault.path(), {trusted});
    const fs::path marked = c.build(vault.path());
    if (c.with_marker) write_file(marked / ".sanctum", marker_text(trusted));
    auto roots = sanctum_registry::resolve_roots(vault.path());
    if (!c.with_marker) {
      // An empty list is right here only because no marker can be reached. The walk has to
      // establish that without trying each path, or the test would not end in reasonable time.
      ASSERT_TRUE(roots.ok()) << roots.error();
      EXPECT_TRUE(roots.value().empty());
      continue;
    }
    ASSERT_FALSE(roots.ok());
    // A shortened list would leave out names under which private files can be reached, so the call
    // fails as a whole.
    EXPECT_EQ(roots.error(), "Folder links in " + vault.path().string() +
                                 " lead to private folders along too many paths to list; refusing a partial "
                                 "list of private folders");
  }
}

// ---- Temporaries of killed writes ----

void make_stale(const fs::path& path) {
  // One minute past the limit, so that a small difference between clock and file times cannot
  // leave the file fresh.
  const std::time_t then = std::time(nullptr) - common::durable::stale_temporary_seconds - 60;
  const struct timespec times[2] = {{then, 0}, {then, 0}};
  // AT_SYMLINK_NOFOLLOW ages the entry itself, even if it is a link, and not what it points to.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

TEST(SanctumRecordTemporaries, OnlyTheExactNamesAreOurs) {
  const std::string uuid = "67e55044-10b1-426f-9247-bb680e5fe0c8";
  struct Case {
    std::string name;
    bool ours;
  };
  // A name is ours only if the whole of it is a dot, the record name, a dot, a lower-case version
  // 4 UUID and ".tmp". Anything looser could lead to the removal of files that this writer did not
  // make.
  const Case cases[] = {
      {".sanctum_registry.json." + uuid + ".tmp", true},
      {"sanctum_registry.json." + uuid + ".tmp", false},  // not hidden
      {".sanctum_registry.json." + uuid + ".tmp.bak", false},
      {".sanctum_registry.json.67E55044-10B1-426F-9247-BB680E5FE0C8.tmp", false},
      {".sanctum_registry.json.67e55044-10b1-126f-9247-bb680e5fe0c8.tmp", false},  // version 1
      {".sanctum_registry.jsonx" + uuid + ".tmp", false},
      {".other.json." + uuid + ".tmp", false},
      {".sanctum_registry.json.tmp", false},  // the fixed name of older writers: not this writer's
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sanctum_registry::is_record_temporary_name("sanctum_registry.json", c.name), c.ours) << c.name;
  }
}

// A registry save or a marker write killed between staging and its rename leaves its temporary
// beside the record. The record is untouched; the next write of that record (and `ensure`, run when
// a vault opens, for the registry) keeps the temporary while it is fresh, since it may be another
// process's live write, and removes it once stale. Look-alike names are never touched.
TEST(SanctumRecordTemporaries, KilledWritesLeaveTemporariesThatTheNextUseRemovesOnceStale) {
  // The four calls that clear old temporaries: two for the registry and two for the marker.
  enum class Record { registry_by_save, registry_by_ensure, marker_by_write, marker_by_remove };
  const Record records[] = {Record::registry_by_save, Record::registry_by_ensure, Record::marker_by_write,
                            Record::marker_by_remove};
  for (const Record record : records) {
    const bool registry = record == Record::registry_by_save || record == Record::registry_by_ensure;
    SCOPED_TRACE(static_cast<int>(record));
    TempDir vault;
    const fs::path folder = vault / "Private";
    fs::create_directories(folder);
    // Gives the registry its content before the killed write, so that there is something that
    // could be lost.
    save_ids(vault.path(), {"kept-id"});
    const std::string record_name = registry ? "sanctum_registry.json" : ".sanctum";
    const fs::path record_folder = registry ? vault / ".quorvantis" : folder;
    // In the marker cases no marker exists yet, so there is no earlier text to compare.
    const std::string before = registry ? read_file(record_folder / record_name) : "";
    // The write runs in a child process because the hook ends the process. _exit skips destructors
    // and cleanup, so the temporary stays behind as it would after a kill, and the returned status
    // proves that the hook was reached.
    const int status = test_support::run_in_child([&] {
      sanctum_registry::RecordWriteHooks hooks;
      hooks.staged = [] { ::_exit(test_support::killed_status); };
      if (registry) {
        SanctumRegistry changed;
        changed.sanctum_ids = {"new-id"};
        (void)sanctum_registry::save(vault.path(), changed, hooks);
      } else {
        (void)sanctum_registry::write_marker(folder, hooks);
      }
    });
    ASSERT_EQ(status, test_support::killed_status);
    std::vector<std::string> left;
    for (const std::string& name : names_in(record_folder)) {
      if (sanctum_registry::is_record_temporary_name(record_name, name)) left.push_back(name);
    }
    // The killed write must leave exactly one temporary with a name that is recognised. Had it
    // left none, the removal checked below would prove nothing.
    ASSERT_EQ(left.size(), 1u);
    const fs::path temporary = record_folder / left.front();
    if (registry) {
      // The new content went to the temporary, and only the rename would have put it into the
      // record. So the registry is unchanged, and in the other branch there is no marker at all.
      EXPECT_EQ(read_file(record_folder / record_name), before);
    } else {
      EXPECT_FALSE(fs::exists(folder / ".sanctum"));
    }
    // Same shape, but with capital hex digits, so the name test rejects it.
    const std::string look_alike = "." + record_name + ".67E55044-10B1-426F-9247-BB680E5FE0C8.tmp";
    write_file(record_folder / look_alike, "not ours");

    // An ASSERT inside the lambda leaves only the lambda; the test continues with the checks after
    // the call.
    const auto use_again = [&] {
      switch (record) {
        case Record::registry_by_save: save_ids(vault.path(), {"kept-id"}); break;
        case Record::registry_by_ensure: ASSERT_TRUE(sanctum_registry::ensure(vault.path()).ok()); break;
        // By the second use the marker already exists and is not written again, yet the stale
        // temporary still has to go.
        case Record::marker_by_write: ASSERT_TRUE(sanctum_registry::write_marker(folder).ok()); break;
        // There is no marker to remove here. The call succeeds all the same, and clearing
        // temporaries does not depend on finding one.
        case Record::marker_by_remove: ASSERT_TRUE(sanctum_registry::remove_marker(folder).ok()); break;
      }
    };
    use_again();
    EXPECT_TRUE(fs::exists(temporary)) << "a fresh temporary may be another process's live write";
    make_stale(temporary);
    // Aged like the real temporary, so the name alone decides which of the two is removed.
    make_stale(record_folder / look_alike);
    use_again();
    EXPECT_FALSE(fs::exists(temporary));
    EXPECT_EQ(read_file(record_folder / look_alike), "not ours");
    // Holds in all four cases: the "new-id" of the killed save never reached the registry, and the
    // marker calls leave it alone.
    EXPECT_EQ(sanctum_registry::load(vault.path()).value().sanctum_ids, std::vector<std::string>{"kept-id"});
  }
}

// ---- Private folders around a folder ----

// Which folders lie in a private folder of a vault around them, as the vault-root argument of every
// command asks.
TEST(LiesInPrivateFolder, MarkersTrustedByARegistryAboveThem) {
  TempDir top;
  const fs::path vault = top / "Vault";
  const std::string trusted = "0b7e1a52-3c4d-4e5f-8a9b-0c1d2e3f4a5b";
  fs::create_directories(vault / "Private" / "Inner");
  fs::create_directories(vault / "Foreign");
  fs::create_directories(vault / ".hidden" / "Marked");
  fs::create_directories(vault / "Broken");
  fs::create_directories(vault / "Plain");
  fs::create_directories(top / "Loose");
  write_file(vault / "Private" / ".sanctum", marker_text(trusted));
  // This id is not in the vault's registry, so the folder is not private as long as that registry
  // can be read.
  write_file(vault / "Foreign" / ".sanctum", marker_text("copied-in-from-another-vault"));
  write_file(vault / ".hidden" / "Marked" / ".sanctum", marker_text(trusted));
  write_file(vault / "Broken" / ".sanctum", "{ not json");
  write_file(vault / ".sanctum", marker_text(trusted));          // the vault's own folder: ignored
  write_file(top / "Loose" / ".sanctum", marker_text(trusted));  // no vault around it
  // Gives "Vault" its registry, which makes it the vault around the folders under it. "Loose" lies
  // beside it and has none above, so the same id means nothing there.
  save_ids(vault, {trusted});
  struct Case {
    const char* name;
    fs::path folder;
    bool private_folder;
  };
  // "Inner" has no marker of its own and is private through its parent. The hidden folder is not,
  // although its id is registered, which agrees with resolve_roots, where hidden folders are not
  // walked. "Broken" is private because its marker cannot be read.
  const Case cases[] = {
      {"a trusted private folder", vault / "Private", true},
      {"inside it", vault / "Private" / "Inner", true},
      {"a folder with a foreign marker", vault / "Foreign", false},
      {"a marker the walk never reaches", vault / ".hidden" / "Marked", false},
      {"an unreadable marker", vault / "Broken", true},
      {"a plain folder", vault / "Plain", false},
      {"the vault itself, marked", vault, false},
      {"a marked folder outside any vault", top / "Loose", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sanctum_registry::lies_in_private_folder(c.folder), c.private_folder) << c.name;
  }
  // A registry that cannot be read trusts every marker.
  write_file(vault / ".quorvantis" / "sanctum_registry.json", "{ damaged");
  // The same folder was not private a moment ago. With the list of ids unreadable there is no
  // telling which markers are foreign, so the answer turns to protection.
  EXPECT_TRUE(sanctum_registry::lies_in_private_folder(vault / "Foreign"));
}

}  // namespace
