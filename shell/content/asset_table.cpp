/*
 * Answers a URL path with an embedded file. The path is split and decoded into a table name, the
 * name selects the UI table or the test-page table, a binary search finds the entry, and its gzip
 * bytes are inflated afresh for each request. A path that names nothing, a missing entry and a
 * damaged entry all end in the same 404. The tables are only read here, and they must be sorted by
 * path for the search to work.
 */
#include "shell/content/asset_table.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "command/static_config.hpp"
#include "shell/content/gzip.hpp"

namespace shell {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes "%41" to "A" and leaves "+" alone, since that means a space only in form data. A "%"
// without two hex digits after it fails the whole text instead of passing through.
std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    int high = hex_value(text[i + 1]);
    int low = hex_value(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return out;
}

AppResponse not_found() {
  return AppResponse{404,
                     {{"Content-Type", "text/plain; charset=utf-8"},
                      {"Content-Security-Policy", std::string(command::config::content_security_policy())}},
                     "not found"};
}

}  // namespace

AssetCatalog process_asset_catalog() {
  const char* flag = std::getenv("QUORVANTIS_TEST_PAGES");
  bool test_pages = flag != nullptr && std::string_view(flag) == "1";
  return AssetCatalog{ui_assets(), test_pages ? test_page_assets() : std::span<const EmbeddedAsset>()};
}

std::optional<std::string> asset_path_from_url_path(std::string_view url_path) {
  if (url_path.empty() || url_path == "/") return std::string("index.html");
  if (url_path.front() != '/') return std::nullopt;
  std::string_view rest = url_path.substr(1);
  std::string out;
  std::size_t start = 0;
  // Segments are split before they are decoded: "%2F" is part of a name, not a separator, and a
  // name holding "/", "\" or NUL once decoded names nothing.
  while (start <= rest.size()) {
    std::size_t end = rest.find('/', start);
    if (end == std::string_view::npos) end = rest.size();
    auto segment = percent_decode(rest.substr(start, end - start));
    // The length 3 is spelled out because a string_view made from the literal alone would stop
    // before the NUL.
    if (!segment || segment->empty() || *segment == "." || *segment == ".." ||
        segment->find_first_of(std::string_view("/\\\0", 3)) != std::string::npos) {
      return std::nullopt;
    }
    if (!out.empty()) out.push_back('/');
    out += *segment;
    // After the last segment start lies beyond rest.size() and the loop ends. After a trailing
    // slash it equals rest.size(), so one more pass sees an empty segment and "/a/" is refused.
    start = end + 1;
  }
  return out;
}

const EmbeddedAsset* find_asset(std::span<const EmbeddedAsset> table, std::string_view path) {
  auto found = std::lower_bound(table.begin(), table.end(), path,
                                [](const EmbeddedAsset& asset, std::string_view key) { return asset.path < key; });
  // lower_bound gives the first entry not less than the path, which may be another name, so
  // equality is checked too.
  if (found == table.end() || found->path != path) return nullptr;
  return &*found;
}

const EmbeddedAsset* resolve_asset(const AssetCatalog& catalog, std::string_view url_path) {
  auto path = asset_path_from_url_path(url_path);
  if (!path) return nullptr;
  std::string_view name = *path;
  if (name.substr(0, test_pages_prefix.size()) == test_pages_prefix) {
    // Names in the test table lack the prefix: "/__test/a.html" looks up "a.html". With test pages
    // disabled the span is empty and the result is null; the UI table is not tried.
    return find_asset(catalog.test_pages, name.substr(test_pages_prefix.size()));
  }
  return find_asset(catalog.ui, name);
}

AppResponse respond_to_app_request(const AssetCatalog& catalog, std::string_view url_path) {
  const EmbeddedAsset* asset = resolve_asset(catalog, url_path);
  if (asset == nullptr) return not_found();
  auto body = gzip_decompress(asset->gzip_bytes(), asset->size);
  if (!body.ok()) {
    // Only a broken build gets here; the page sees a missing file and the log says why.
    std::fprintf(stderr, "[Shell] embedded file %.*s is damaged: %s\n", static_cast<int>(asset->path.size()),
                 asset->path.data(), body.error().c_str());
    return not_found();
  }
  return AppResponse{200,
                     {{"Content-Type", std::string(asset->mime_type)},
                      {"Content-Security-Policy", std::string(command::config::content_security_policy())}},
                     std::move(body).value()};
}

}  // namespace shell
