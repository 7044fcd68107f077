// The user-defaults document under input it cannot use: a change never writes its one key over a
// document it could not read, and a damaged document is kept aside before a new one is started.
#include "platform/user_defaults_file.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.hpp"

namespace platform {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

// Valid JSON, but beyond what the reader takes in.
std::string oversized_document() {
  return "{\"prismDeckLang\":\"fr\",\"filler\":\"" + std::string(5u << 20, 'x') + "\"}";
}

TEST(UserDefaultsFile, ChangeIsRefusedOverADocumentItCannotRead) {
  struct Case {
    const char* name;
    bool as_link;  // the document's name is a link to the real file
  };
  const Case cases[] = {{"too large", false}, {"a symbolic link", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path document = dir / "user-defaults.json";
    const fs::path real = dir / "elsewhere.json";
    const std::string before = c.as_link ? std::string(R"({"prismDeckLang":"fr"})") : oversized_document();
    write_file(c.as_link ? real : document, before);
    if (c.as_link) fs::create_symlink(real, document);

    UserDefaultsFile defaults(dir.path());
    defaults.set_string("uiLocale", "de");
    defaults.set_bool("prismLangUserOverride", true);
    defaults.remove("prismDeckLang");

    EXPECT_EQ(fs::is_symlink(document), c.as_link);
    EXPECT_EQ(read_file(c.as_link ? real : document), before);
    EXPECT_EQ(defaults.get_string("uiLocale"), std::nullopt);
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path())) ++entries;
    // The document (and its link target), and the lock file: no temporary file, no new document.
    EXPECT_EQ(entries, c.as_link ? 3u : 2u);
  }
}

TEST(UserDefaultsFile, DamagedDocumentIsKeptAsideBeforeAChangeStartsANewOne) {
  TempDir dir;
  const fs::path document = dir / "user-defaults.json";
  write_file(document, R"({"prismDeckLang":"fr",)");
  UserDefaultsFile defaults(dir.path());
  defaults.set_string("uiLocale", "de");

  EXPECT_EQ(defaults.get_string("uiLocale"), std::optional<std::string>("de"));
  std::string aside;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    if (entry.path().filename().string().starts_with("user-defaults.json.damaged-")) {
      aside = read_file(entry.path());
    }
  }
  EXPECT_EQ(aside, R"({"prismDeckLang":"fr",)");
}

}  // namespace
}  // namespace platform
