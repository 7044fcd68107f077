// The downloadable speech models: a fixed catalogue, plain files in one device-local folder,
// resumable downloads with live progress, and deletion.
//
// The model files live in "<app data>/Models"; an unfinished download is the file name plus
// ".part" beside it, from which the next download resumes. The final file appears only by the
// rename at the end of a download whose length matched the catalogue, so a present model file is
// always a whole one. Deleting a model cancels its running download first.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command/paths.hpp"
#include "common/json.hpp"
#include "common/result.hpp"

namespace local_models {

struct CatalogueEntry {
  std::string id;
  std::string family;
  std::string label;
  std::string file_name;
  std::uint64_t size_bytes = 0;
  std::string tier;
  bool desktop_only = false;
  std::string url;
};

inline constexpr std::string_view recommended_tier = "large_v3_turbo";
inline constexpr std::string_view default_hub_url = "https://huggingface.co";
// The whisper.cpp model repository's file-resolve path on its main branch.
inline constexpr std::string_view repository_path = "/ggerganov/whisper.cpp/resolve/main/";

// The catalogue in its fixed order. QUORVANTIS_MODEL_HUB_URL replaces the hub's base URL and
// QUORVANTIS_MODEL_SIZES ("whisper-small=1000,whisper-large-v3-turbo=2000") the sizes, so tests
// can point downloads at a local server with small files.
std::vector<CatalogueEntry> catalogue(const command::EnvLookup& env);
// The catalogue of this process, read from its environment once.
const std::vector<CatalogueEntry>& process_catalogue();

struct LocalModelInfo {
  std::string id;
  std::string family;
  std::string label;
  std::uint64_t size_bytes = 0;
  bool installed = false;
  std::optional<std::uint64_t> installed_bytes;
  std::optional<std::uint64_t> partial_bytes;
  bool desktop_only = false;
  bool recommended = false;
};
common::json::Value encode_info(const LocalModelInfo& info);

// "<data root>/Models", created with its parents.
common::Result<std::filesystem::path, std::string> models_dir(
    const common::Result<std::filesystem::path, std::string>& data_root);

std::vector<LocalModelInfo> list_models(const std::vector<CatalogueEntry>& entries,
                                        const std::filesystem::path& dir);

struct Progress {
  std::uint64_t downloaded_bytes = 0;
  std::uint64_t total_bytes = 0;
};
using ProgressSink = std::function<void(const Progress&)>;
common::json::Value encode_progress(std::string_view model_id, const Progress& progress);

struct DownloadOptions {
  // Seconds without a received byte after which the transfer fails as a read failure.
  long stall_seconds = 60;
};

// Downloads one model into `dir`; the answer is the model file's path as text.
common::Result<std::string, std::string> download_model(const std::vector<CatalogueEntry>& entries,
                                                        const std::filesystem::path& dir,
                                                        std::string_view model_id, const ProgressSink& progress,
                                                        const DownloadOptions& options = {});

// Removes the model file and its partial file, cancelling a running download of that model.
common::Result<void, std::string> delete_model(const std::vector<CatalogueEntry>& entries,
                                               const std::filesystem::path& dir, std::string_view model_id);

}  // namespace local_models
