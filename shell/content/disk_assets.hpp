// The UI read from a folder on disk instead of the table inside the executable, for the --serve
// test bridge only: a developer or a browser test can serve a freshly built ui/dist without
// relinking the shell (QUORVANTIS_SERVE_UI_DIR names the folder).
//
// The folder is read once, at start: every regular file below it is compressed into a table of
// the same form as the embedded one, so the loopback server answers both alike (the same path
// rules, the same content-security policy). Symbolic links and hidden names are left out, so the
// table names only what the UI build wrote.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "shell/content/asset_table.hpp"

namespace shell {

class DiskAssetTable {
 public:
  // Error: why the folder cannot serve (not a folder, no index.html, a file that cannot be read).
  [[nodiscard]] static common::Result<std::unique_ptr<DiskAssetTable>, std::string> load(const std::string& root);

  std::span<const EmbeddedAsset> assets() const { return assets_; }

 private:
  struct Entry {
    std::string path;
    std::string mime_type;
    std::string gzip;
    std::size_t size = 0;
  };
  std::vector<Entry> entries_;         // owns the bytes `assets_` points into; never resized after load
  std::vector<EmbeddedAsset> assets_;  // sorted by path
};

}  // namespace shell
