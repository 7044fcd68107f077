/*
 * Follows a request for one of the app's files from URL path to response: the path is decoded and
 * checked, looked up in a sorted table, and the entry is inflated and sent with its type and the
 * content policy. The steps are tested one by one, then together through `respond_to_app_request`.
 * Small tables built in memory stand for the embedded ones, whose own order and entry page are
 * checked separately. The last tests load a table from a folder on disk and expect the same
 * answers from it. Catalogs only refer to their tables, so each table has to outlive the catalogs
 * made from it.
 */
#include "shell/content/asset_table.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command/static_config.hpp"
#include "shell/content/disk_assets.hpp"
#include "shell/content/gzip.hpp"
#include "shell/content/mime_types.hpp"
#include "support/temp_dir.hpp"

namespace {

// A small table built the way the generator builds one: sorted by path, gzip bytes and sizes.
using Files = std::vector<std::pair<std::string, std::string>>;

// Owns the bytes its table entries point to. A copy's entries would still point into the original,
// so pass the `table()` span around and keep the fixture in place.
class FixtureTable {
 public:
  explicit FixtureTable(Files files) {
    // Pairs compare by path first, which gives the order the binary search in the lookup needs.
    std::sort(files.begin(), files.end());
    for (auto& [path, bytes] : files) {
      paths_.push_back(path);
      gzips_.push_back(shell::gzip_compress(bytes).value());
      // The size before compression is recorded, because inflating checks the result against it.
      // An empty file has size 0 although its gzip bytes are not empty.
      sizes_.push_back(bytes.size());
    }
    // Pointers are taken in a second pass, once the vectors have stopped growing. During the
    // first, a `push_back` could move the strings and leave earlier entries dangling.
    for (std::size_t file_idx = 0; file_idx < paths_.size(); ++file_idx) {
      const std::string& gzip = gzips_[file_idx];
      table_.push_back({paths_[file_idx], shell::mime_type_for_path(paths_[file_idx]),
                        reinterpret_cast<const unsigned char*>(gzip.data()), gzip.size(), sizes_[file_idx]});
    }
  }
  std::span<const shell::EmbeddedAsset> table() const { return table_; }

 private:
  std::vector<std::string> paths_;
  std::vector<std::string> gzips_;
  std::vector<std::size_t> sizes_;
  std::vector<shell::EmbeddedAsset> table_;
};

struct MimeCase {
  const char* path;
  const char* type;
};

// Only the last extension counts, in either letter case: `app.js.map` is JSON and `logo.SVG` is an
// SVG image. A leading dot, as in `.hidden`, or a dot in a folder name starts no extension, and
// whatever is unknown falls back to `application/octet-stream`.
const MimeCase mime_cases[] = {
    {"index.html", "text/html; charset=utf-8"},
    {"assets/index-3f2a.js", "text/javascript; charset=utf-8"},
    {"assets/pdf.worker.min.mjs", "text/javascript; charset=utf-8"},
    {"assets/index-DweAtkWV.css", "text/css; charset=utf-8"},
    {"assets/app.js.map", "application/json"},
    {"icons/logo.SVG", "image/svg+xml"},
    {"fonts/inter.woff2", "font/woff2"},
    {"wasm/whisper.wasm", "application/wasm"},
    {"img/a.jpeg", "image/jpeg"},
    {"cmaps/UniGB-UCS2-H.bcmap", "application/octet-stream"},
    {"LICENSE", "application/octet-stream"},
    {"assets/.hidden", "application/octet-stream"},
    {"dir.d/file", "application/octet-stream"},
};

TEST(AssetTable, MimeTypesFollowTheExtension) {
  for (const MimeCase& c : mime_cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(shell::mime_type_for_path(c.path), c.type);
  }
}

struct PathCase {
  const char* url_path;
  // Empty when the path is refused outright.
  std::optional<std::string> table_path;
};

// Escapes are decoded before the checks, so `%2e%2e` is refused like `..`, while `%20` becomes a
// plain space. An encoded slash, backslash or NUL is refused, as are broken escapes such as `%zz`
// and a cut `%2`. Only the empty path and `/` stand for `index.html`: a folder path gets no index
// page, and a name without its leading slash is refused.
const PathCase path_cases[] = {
    {"", "index.html"},
    {"/", "index.html"},
    {"/index.html", "index.html"},
    {"/assets/index-3f2a.js", "assets/index-3f2a.js"},
    {"/assets/with%20space.png", "assets/with space.png"},
    {"/assets/", std::nullopt},
    {"//index.html", std::nullopt},
    {"/assets//a.js", std::nullopt},
    {"/../index.html", std::nullopt},
    {"/assets/../index.html", std::nullopt},
    {"/assets/%2e%2e/index.html", std::nullopt},
    {"/./index.html", std::nullopt},
    {"/a%2fb", std::nullopt},
    {"/a%5cb", std::nullopt},
    {"/a%00b", std::nullopt},
    {"/bad%zz", std::nullopt},
    {"/cut%2", std::nullopt},
    {"index.html", std::nullopt},
};

TEST(AssetTable, RequestPathsNameOnlyTableEntries) {
  for (const PathCase& c : path_cases) {
    SCOPED_TRACE(c.url_path);
    // No table is involved here: the result is only a well-formed name, and whether an entry has
    // it is decided by the later lookup.
    EXPECT_EQ(shell::asset_path_from_url_path(c.url_path), c.table_path);
  }
}

TEST(AssetTable, ServesInflatedFilesWithTypeAndPolicy) {
  // The script is 100,003 bytes long but compresses to very little, so its inflated form is far
  // larger than its input. The closing "end" would be missing if the output were cut short.
  FixtureTable ui(Files{{"index.html", "<!doctype html><p>hi</p>"},
                        {"assets/app.js", std::string(100000, 'x') + "end"},
                        {"assets/empty.css", ""}});
  FixtureTable pages(Files{{"iframe.html", "<p>test</p>"}});
  const std::string policy(command::config::content_security_policy());
  const shell::AssetCatalog with_tests{ui.table(), pages.table()};
  // An empty second table is what turns the `/__test/` pages off.
  const shell::AssetCatalog without_tests{ui.table(), {}};

  struct Case {
    const char* label;
    const shell::AssetCatalog* catalog;
    // The `/__test/` prefix selects the second table and is not part of the name:
    // `/__test/iframe.html` finds `iframe.html` there. `/__test/index.html` is a 404 even though
    // the UI table has an `index.html`.
    const char* url_path;
    int status;
    std::string body;
    const char* type;
  } cases[] = {
      {"entry page", &without_tests, "/", 200, "<!doctype html><p>hi</p>", "text/html; charset=utf-8"},
      {"large script", &without_tests, "/assets/app.js", 200, std::string(100000, 'x') + "end",
       "text/javascript; charset=utf-8"},
      {"empty file", &without_tests, "/assets/empty.css", 200, "", "text/css; charset=utf-8"},
      {"unknown file", &without_tests, "/assets/missing.js", 404, "not found", "text/plain; charset=utf-8"},
      {"climbing out", &without_tests, "/assets/../index.html", 404, "not found", "text/plain; charset=utf-8"},
      {"test page when enabled", &with_tests, "/__test/iframe.html", 200, "<p>test</p>",
       "text/html; charset=utf-8"},
      {"test page when disabled", &without_tests, "/__test/iframe.html", 404, "not found",
       "text/plain; charset=utf-8"},
      {"test prefix does not reach the UI table", &with_tests, "/__test/index.html", 404, "not found",
       "text/plain; charset=utf-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    shell::AppResponse response = shell::respond_to_app_request(*c.catalog, c.url_path);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.body, c.body);
    const std::string* type = shell::find_header(response.headers, "Content-Type");
    // The type is dereferenced next, so a missing header has to stop the test first.
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(*type, c.type);
    const std::string* csp = shell::find_header(response.headers, "content-security-policy");
    ASSERT_NE(csp, nullptr) << "every response carries the policy, 404 included";
    EXPECT_EQ(*csp, policy);
  }
}

TEST(AssetTable, DamagedEntriesAreErrorsNotShortFiles) {
  std::string bytes = "hello, embedded world";
  std::string gzip = shell::gzip_compress(bytes).value();
  // The undamaged data must inflate first; otherwise the refusals below could have some other
  // cause.
  EXPECT_EQ(shell::gzip_decompress(gzip, bytes.size()).value(), bytes);

  struct Case {
    const char* label;
    // The truncated case loses 6 bytes of gzip's 8-byte trailer, so the compressed data is whole
    // and only its checksum and length are cut. The corrupted case keeps the first 12 bytes,
    // enough for the fixed 10-byte header, and overwrites the rest.
    std::string data;
    // The size has to match exactly: the text is 21 bytes long, and both 20 and 22 are refused.
    std::size_t size;
  } cases[] = {
      {"recorded size too small", gzip, bytes.size() - 1},
      {"recorded size too large", gzip, bytes.size() + 1},
      {"truncated data", gzip.substr(0, gzip.size() - 6), bytes.size()},
      {"trailing bytes", gzip + "x", bytes.size()},
      {"not gzip at all", bytes, bytes.size()},
      {"corrupted deflate stream", gzip.substr(0, 12) + std::string(gzip.size() - 12, '\x7f'), bytes.size()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_FALSE(shell::gzip_decompress(c.data, c.size).ok());
  }

  FixtureTable ui(Files{{"index.html", "<p>x</p>"}});
  // The copied entry still points at the bytes held by `ui`. With its size one too large the
  // lookup succeeds but inflating fails, and the page gets a 404 instead of a partial file.
  shell::EmbeddedAsset damaged = ui.table()[0];
  damaged.size += 1;
  shell::AppResponse response = shell::respond_to_app_request(shell::AssetCatalog{{&damaged, 1}, {}}, "/");
  EXPECT_EQ(response.status, 404);
}

TEST(AssetTable, EmbeddedTablesAreSortedAndHoldTheEntryPage) {
  for (auto table : {shell::ui_assets(), shell::test_page_assets()}) {
    // Starts at 1 to compare each entry with the one before it. Strictly less also rules out two
    // entries with the same path.
    for (std::size_t file_idx = 1; file_idx < table.size(); ++file_idx) {
      EXPECT_LT(table[file_idx - 1].path, table[file_idx].path) << "binary search needs a sorted table";
    }
  }
  const shell::EmbeddedAsset* index = shell::find_asset(shell::ui_assets(), "index.html");
  ASSERT_NE(index, nullptr) << "the UI (or its placeholder) has an entry page";
  EXPECT_EQ(index->mime_type, "text/html; charset=utf-8");
  shell::AppResponse entry = shell::respond_to_app_request(shell::AssetCatalog{shell::ui_assets(), {}}, "/");
  EXPECT_EQ(entry.status, 200);
  // The tag is left open so that a `<head>` with attributes matches too.
  EXPECT_NE(entry.body.find("<head"), std::string::npos);
  ASSERT_NE(shell::find_asset(shell::test_page_assets(), "iframe.html"), nullptr);
}

// The --serve bridge can serve a UI folder from disk; it must answer as the embedded table does
// and name only the build's own files.
TEST(DiskAssetTable, ServesTheFolderLikeTheEmbeddedTable) {
  test_support::TempDir dir;
  test_support::write_file(dir / "index.html", "<head></head><p>disk</p>");
  test_support::write_file(dir / "assets/app-1.js", "export {};");
  test_support::write_file(dir / ".vite/manifest.json", "{}");
  test_support::write_file(dir / "assets/.hidden", "no");
  // This file has to lie outside the served folder, so it sits beside it under a name made from
  // the folder's own, which keeps it apart from other runs.
  test_support::write_file(dir.path().parent_path() / (dir.path().filename().string() + "-outside.txt"), "secret");
  std::filesystem::create_symlink(dir.path().parent_path() / (dir.path().filename().string() + "-outside.txt"),
                                  dir / "assets/link.txt");

  auto loaded = shell::DiskAssetTable::load(dir.path().string());
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  std::vector<std::string> names;
  for (const auto& asset : loaded.value()->assets()) names.emplace_back(asset.path);
  // Of the five paths only two are listed: names under a dot folder, dot files and the symbolic
  // link are left out. The result is sorted by path, as the lookup requires.
  EXPECT_EQ(names, (std::vector<std::string>{"assets/app-1.js", "index.html"}));

  shell::AssetCatalog catalog{loaded.value()->assets(), {}};
  shell::AppResponse entry = shell::respond_to_app_request(catalog, "/");
  EXPECT_EQ(entry.status, 200);
  EXPECT_EQ(entry.body, "<head></head><p>disk</p>");
  shell::AppResponse script = shell::respond_to_app_request(catalog, "/assets/app-1.js");
  const std::string* type = shell::find_header(script.headers, "Content-Type");
  ASSERT_NE(type, nullptr);
  EXPECT_EQ(*type, "text/javascript; charset=utf-8");
  EXPECT_EQ(shell::respond_to_app_request(catalog, "/assets/link.txt").status, 404);
  EXPECT_EQ(shell::respond_to_app_request(catalog, "/assets/../../x").status, 404);
  // The file lies outside the temporary folder, so it has to be removed by hand.
  std::filesystem::remove(dir.path().parent_path() / (dir.path().filename().string() + "-outside.txt"));
}

// A folder without an entry page is refused at load time, even though it holds a script, and so is
// one that does not exist. The caller thus learns of it before any request is answered.
TEST(DiskAssetTable, RefusesAFolderThatCannotServe) {
  test_support::TempDir dir;
  test_support::write_file(dir / "assets/app.js", "export {};");
  auto no_entry = shell::DiskAssetTable::load(dir.path().string());
  ASSERT_FALSE(no_entry.ok());
  EXPECT_NE(no_entry.error().find("holds no index.html"), std::string::npos);
  auto missing = shell::DiskAssetTable::load((dir / "absent").string());
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().find("is not a folder"), std::string::npos);
}

}  // namespace
