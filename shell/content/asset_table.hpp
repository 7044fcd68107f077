// The UI's files, stored gzip-compressed inside the executable, and how a request path finds
// one.
//
// The tables are generated at build time (embed_files.cpp) from ui/dist, or from a placeholder
// page when the UI was not built, so the C++ build never needs npm. Each table is sorted by
// path and constant-initialised (no start-up cost). Test pages live in a table of their own and
// are served under "__test/" only when the process was started with QUORVANTIS_TEST_PAGES=1.
//
// Paths are relative with "/" separators ("index.html", "assets/index-3f2a.js"). A request
// path is percent-decoded first; one with an empty, "." or ".." segment, a backslash or a NUL
// names nothing, so no spelling of a path can reach outside the table's own names.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shell/common/header_list.hpp"

namespace shell {

struct EmbeddedAsset {
  std::string_view path;
  std::string_view mime_type;
  const unsigned char* gzip_data = nullptr;
  std::size_t gzip_size = 0;
  std::size_t size = 0;  // bytes once inflated

  std::string_view gzip_bytes() const { return {reinterpret_cast<const char*>(gzip_data), gzip_size}; }
};

// Generated tables.
std::span<const EmbeddedAsset> ui_assets();
bool ui_assets_are_placeholder();
std::span<const EmbeddedAsset> test_page_assets();
// resources/icons: "quorvantis-256.png" and "quorvantis.svg".
std::span<const EmbeddedAsset> icon_assets();

inline constexpr std::string_view test_pages_prefix = "__test/";

struct AssetCatalog {
  std::span<const EmbeddedAsset> ui;
  std::span<const EmbeddedAsset> test_pages;  // empty unless test pages are enabled
};

// The catalog of this process: the UI, and the test pages when QUORVANTIS_TEST_PAGES is "1".
AssetCatalog process_asset_catalog();

// The table path a URL path names ("" and "/" name "index.html"); none when it names nothing.
std::optional<std::string> asset_path_from_url_path(std::string_view url_path);

// Binary search in a sorted table.
const EmbeddedAsset* find_asset(std::span<const EmbeddedAsset> table, std::string_view path);
const EmbeddedAsset* resolve_asset(const AssetCatalog& catalog, std::string_view url_path);

struct AppResponse {
  int status = 200;
  HeaderList headers;  // "Content-Type" and "Content-Security-Policy" always
  std::string body;
};

// The file inflated with status 200, or 404 "not found". Every response carries the
// content-security policy, so no page of the application origin runs without it.
AppResponse respond_to_app_request(const AssetCatalog& catalog, std::string_view url_path);

}  // namespace shell
