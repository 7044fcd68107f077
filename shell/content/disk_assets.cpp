/*
 * Builds an asset table from a folder in one pass. The walk reads and compresses each accepted
 * file into entries_, then entries_ is sorted, and only then is assets_ filled with views into it.
 * That order matters: sorting moves the strings, which would leave earlier views pointing at the
 * wrong bytes.
 */
#include "shell/content/disk_assets.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "shell/content/gzip.hpp"
#include "shell/content/mime_types.hpp"

namespace shell {

common::Result<std::unique_ptr<DiskAssetTable>, std::string> DiskAssetTable::load(const std::string& root) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return common::err(root + " is not a folder");
  if (!fs::is_regular_file(fs::path(root) / "index.html", ec)) return common::err(root + " holds no index.html");

  auto table = std::unique_ptr<DiskAssetTable>(new DiskAssetTable());
  fs::recursive_directory_iterator walk(root, fs::directory_options::none, ec);
  if (ec) return common::err(root + ": " + ec.message());
  for (auto it = walk; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) return common::err(root + ": " + ec.message());
    const fs::path name = it->path().filename();
    if (!name.empty() && name.string().front() == '.') {
      // Skipping the name alone would not stop the walk from descending, so the files inside a
      // hidden folder would still be taken.
      if (it->is_directory(ec)) it.disable_recursion_pending();
      continue;
    }
    // The symlink test is separate because is_regular_file follows a link and would accept one
    // that leads to a file outside the folder.
    if (it->is_symlink(ec) || !it->is_regular_file(ec)) continue;
    std::ifstream in(it->path(), std::ios::binary);
    std::ostringstream bytes;
    // For an empty file this sets the fail bit on bytes, not on in, so the check below lets it
    // through as empty content.
    bytes << in.rdbuf();
    if (!in.good() && !in.eof()) return common::err(it->path().string() + " cannot be read");
    std::string content = std::move(bytes).str();
    auto packed = gzip_compress(content);
    if (!packed.ok()) return common::err(it->path().string() + ": " + packed.error());
    std::string relative = fs::relative(it->path(), root, ec).generic_string();
    if (ec) return common::err(it->path().string() + ": " + ec.message());
    table->entries_.push_back(
        Entry{relative, std::string(mime_type_for_path(relative)), std::move(packed).value(), content.size()});
  }
  // The same byte order that find_asset's binary search compares by.
  std::sort(table->entries_.begin(), table->entries_.end(),
            [](const Entry& a, const Entry& b) { return a.path < b.path; });
  table->assets_.reserve(table->entries_.size());
  for (const Entry& entry : table->entries_) {
    table->assets_.push_back(EmbeddedAsset{entry.path, entry.mime_type,
                                           reinterpret_cast<const unsigned char*>(entry.gzip.data()),
                                           entry.gzip.size(), entry.size});
  }
  return table;
}

}  // namespace shell
