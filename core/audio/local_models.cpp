/*
 * Keeps the list of downloadable speech models and fetches, lists and deletes their files in one
 * folder. A download writes to a `.part` file beside the model, resumes it with a range request,
 * and is renamed to the model's name only when its size equals the catalogue size exactly. The
 * HTTP callbacks share one `Transfer`: headers fill in the response, the first body bytes make
 * `prepare` judge it and open the file, and `download_model` sorts out the outcome afterwards.
 * Downloads and deletes meet in a process-wide registry whose mutex covers both the final rename
 * and the whole delete.
 */
#include "audio/local_models.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>

#include "audio/audio_internal.hpp"
#include "audio/http/http_get.h"
#include "common/durable_write.hpp"
#include "common/unique_fd.hpp"
#include "common/utf8.hpp"

namespace local_models {
namespace {

using common::err;
namespace fs = std::filesystem;
// Paths in messages are in quoted debug form.
std::string quote_path(const fs::path& path) { return audio_internal::quoted(path.native()); }

std::string unknown_id(std::string_view id) { return "local_models: 未知模型 id: " + std::string(id); }

// The pointer refers into `entries`, so the vector must stay unchanged while the result is in use.
const CatalogueEntry* find_entry(const std::vector<CatalogueEntry>& entries, std::string_view id) {
  for (const CatalogueEntry& entry : entries) {
    if (entry.id == id) return &entry;
  }
  return nullptr;
}

// None means missing, unreadable by `stat` or not a regular file; an empty regular file gives 0.
// `stat` follows symbolic links, so a link to a regular file counts.
std::optional<std::uint64_t> regular_file_size(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(info.st_size);
}

// The downloads running in this process, by partial-file path. Deleting a model cancels its
// download under the same lock that guards the download's final rename, so a cancelled download
// can never publish a model file after the delete removed it.
struct ActiveDownload {
  // Atomic because the transfer polls it from its own thread without taking the registry's mutex.
  std::atomic<bool> cancelled{false};
};
struct ActiveDownloads {
  std::mutex mutex;
  std::multimap<std::string, std::shared_ptr<ActiveDownload>> by_part;  // guarded by mutex
};
ActiveDownloads& active_downloads() {
  static ActiveDownloads downloads;
  return downloads;
}

// Holds a download in the registry for as long as the object lives. Both constructor and
// destructor take the registry's mutex, which is not recursive, so none may be created or
// destroyed while that mutex is held.
class Registration {
 public:
  explicit Registration(std::string part) : part_(std::move(part)), active_(std::make_shared<ActiveDownload>()) {
    std::lock_guard lock(active_downloads().mutex);
    active_downloads().by_part.emplace(part_, active_);
  }
  ~Registration() {
    std::lock_guard lock(active_downloads().mutex);
    auto& map = active_downloads().by_part;
    // Several downloads of one model share the same key, so the entry is found by the identity of
    // its flag; erasing by key would also unregister the others. The loop stops at once because
    // the iterator is invalid after the erase.
    for (auto it = map.lower_bound(part_); it != map.end() && it->first == part_; ++it) {
      if (it->second == active_) {
        map.erase(it);
        break;
      }
    }
  }
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;
  bool cancelled() const { return active_->cancelled.load(); }

 private:
  std::string part_;
  std::shared_ptr<ActiveDownload> active_;
};

// The standard reason phrase of a status, whatever the server wrote on its status line, so the
// message is the same for every hub ("HTTP 404 Not Found").
std::string reason_phrase(long status) {
  switch (status) {
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 421: return "Misdirected Request";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 507: return "Insufficient Storage";
    case 511: return "Network Authentication Required";
    default: return {};
  }
}

// Strips CR, LF and spaces at the end and spaces at the start. The owned copy also ends in a NUL,
// which the C number parsers need and libcurl's header data does not promise.
std::string trim_line(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' '))
    line.remove_suffix(1);
  while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
  return std::string(line);
}

// Changes ASCII letters only, which is enough for header names; those are case-insensitive and
// arrive as `Content-Length` or `content-length` depending on server and protocol version.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// One transfer's state, shared by the HTTP callbacks.
struct Transfer {
  const CatalogueEntry* entry = nullptr;
  fs::path part;
  // Size of the partial file when the download began, and the start of the requested range; 0
  // means that no range was asked for.
  std::uint64_t resume = 0;
  const ProgressSink* progress = nullptr;
  const Registration* registration = nullptr;

  // Headers of the latest response (redirects start a new one).
  long status = 0;
  std::string status_reason;
  std::optional<std::uint64_t> content_length;
  std::optional<std::string> content_range;

  bool prepared = false;
  bool already_whole = false;          // a 416 to a range that starts at the catalogue size
  std::optional<std::string> failure;  // set when a callback stopped the transfer
  common::UniqueFd fd;
  // Position in the file where this response's body begins: `resume` for a 206, otherwise 0.
  // `downloaded` and `total` both include it, so progress counts the whole file and not just this
  // transfer.
  std::uint64_t offset = 0;
  std::uint64_t total = 0;
  std::uint64_t downloaded = 0;
  std::uint64_t step = 1048576;
  std::uint64_t last_event = 0;

  void emit(std::uint64_t downloaded_bytes, std::uint64_t total_bytes) const {
    if (progress != nullptr && *progress) (*progress)({downloaded_bytes, total_bytes});
  }

  // Runs once, when the body begins (or at the end for an empty body): checks the status, opens
  // the partial file and sends the first event. Nothing touches the partial file before this.
  bool prepare() {
    // Set before any check, so a refused response is not prepared a second time. False without a
    // `failure` text happens only for the partial file that is already whole.
    prepared = true;
    // A whole partial file asked for its remaining bytes: nothing remains, so it is complete.
    if (status == 416 && resume > 0 && resume == entry->size_bytes) {
      already_whole = true;
      return false;
    }
    if (status < 200 || status > 299) {
      // The server's own phrase is used only for a status missing from the table; if it sent none
      // either, the message ends after the number.
      std::string reason = reason_phrase(status);
      if (reason.empty()) reason = status_reason;
      failure = "local_models: 下载失败 · HTTP " + std::to_string(status) + (reason.empty() ? "" : " " + reason);
      return false;
    }
    // A 200 to a range request means that the server ignored the range and sends the file from its
    // start, so the bytes already held are given up and the file is truncated below.
    offset = status == 206 ? resume : 0;
    if (status == 206 && resume > 0) {
      // A range that does not start where the partial file ends would corrupt it.
      const std::string expected = "bytes " + std::to_string(resume) + "-";
      // The dash belongs to the match: with 1000 bytes held, "bytes 1000-4999/5000" fits, while
      // "bytes 10000-" does not pass as a longer number with the same beginning.
      if (!content_range || !content_range->starts_with(expected)) {
        failure = "local_models: 续传位置不符: " + quote_path(part);
        return false;
      }
    }
    // For a 206, Content-Length covers only the remainder: 1000000 bytes held plus 486601967
    // announced give 487601967. Without the header the total is just the offset; it serves
    // progress only, as `finish` checks the size against the catalogue.
    total = content_length.value_or(0) + offset;
    if (status == 206 && resume > 0) {
      // Neither O_CREAT nor O_TRUNC: the held bytes must stay, and if the file has been deleted
      // since its size was taken, the open fails instead of making a new file with a gap at its
      // start.
      fd.reset(::open(part.c_str(), O_WRONLY | O_CLOEXEC));
      if (!fd.valid()) {
        failure = "local_models: 打开 " + quote_path(part) + " 续传失败: " + audio_internal::os_error(errno);
        return false;
      }
      if (::lseek(fd.get(), static_cast<off_t>(offset), SEEK_SET) < 0) {
        failure = "local_models: seek " + quote_path(part) + " 失败: " + audio_internal::os_error(errno);
        return false;
      }
    } else {
      fd.reset(::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
      if (!fd.valid()) {
        failure = "local_models: 创建 " + quote_path(part) + " 失败: " + audio_internal::os_error(errno);
        return false;
      }
    }
    // Spaces the events at one 200th of the total but at least 1 MiB. A total of 487601967 gives a
    // step of 2438009 bytes, while anything up to 200 MiB uses 1048576.
    step = total / 200 > 1048576 ? total / 200 : 1048576;
    downloaded = offset;
    last_event = offset;
    // The first event reports the resumed bytes, so a continued download starts from its old
    // position and not from zero.
    emit(offset, total);
    return true;
  }
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // With redirects followed, the headers of each hop pass through here. Clearing them at each
    // status line keeps a redirect's length or range from being taken for that of the final
    // response.
    t.status = 0;
    t.status_reason.clear();
    t.content_length.reset();
    t.content_range.reset();
    const std::string text = trim_line(line);
    const auto first_space = text.find(' ');
    // "HTTP/1.1 404 Not Found" gives 404 and "Not Found"; "HTTP/2 200" has no second space and
    // leaves the phrase empty.
    if (first_space != std::string::npos) {
      t.status = std::strtol(text.c_str() + first_space + 1, nullptr, 10);
      const auto second_space = text.find(' ', first_space + 1);
      if (second_space != std::string::npos) t.status_reason = trim_line(text.substr(second_space + 1));
    }
    return size * count;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return size * count;
  const std::string name = lower(line.substr(0, colon));
  const std::string value = trim_line(line.substr(colon + 1));
  if (name == "content-length") {
    char* end = nullptr;
    const unsigned long long parsed = std::strtoull(value.c_str(), &end, 10);
    // Taken only when the whole value was read as a number; otherwise the length stays unknown.
    if (end != value.c_str() && *end == '\0') t.content_length = parsed;
  } else if (name == "content-range") {
    t.content_range = value;
  }
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  // Any count other than the one offered makes libcurl abort, so the 0 here ends the transfer as
  // failed. The real reason is in `failure` or `already_whole`, which `download_model` reads
  // before it looks at the outcome.
  if (!t.prepared && !t.prepare()) return 0;
  if (bytes == 0) return 0;
  if (!common::durable::write_all(t.fd.get(), std::string_view(data, bytes))) {
    t.failure = "local_models: 写入 " + quote_path(t.part) + " 失败: " + audio_internal::os_error(errno);
    return 0;
  }
  t.downloaded += bytes;
  // Bytes past the last multiple of the step raise no event here; `finish` sends the closing one.
  if (t.downloaded - t.last_event >= t.step) {
    t.last_event = t.downloaded;
    t.emit(t.downloaded, t.total);
  }
  return bytes;
}

// Polled through libcurl's progress callback, so a cancelled download also ends while no data
// arrives.
int stop_transfer(void* user) {
  const auto& t = *static_cast<Transfer*>(user);
  return t.registration->cancelled() ? 1 : 0;
}

std::string cancelled_message(const CatalogueEntry& entry) { return "local_models: 下载已取消: " + entry.id; }

// The end of a download: the partial file must hold exactly the catalogue size; then it becomes
// the model file, unless the model was deleted meanwhile.
common::Result<std::string, std::string> finish(const CatalogueEntry& entry, const fs::path& part,
                                                const fs::path& model, const Registration& registration,
                                                const ProgressSink& progress) {
  // Measures the file on disk instead of trusting the counters; a missing partial file counts as 0
  // bytes and is refused like a short one.
  const std::uint64_t got = regular_file_size(part).value_or(0);
  if (got != entry.size_bytes) {
    // A short file can still be resumed; a longer one can never become right.
    if (got > entry.size_bytes) ::unlink(part.c_str());
    return err("local_models: 下载大小不符 " + quote_path(part) + ": " + std::to_string(got) + " / " +
               std::to_string(entry.size_bytes));
  }
  {
    std::lock_guard lock(active_downloads().mutex);
    // The flag is tested under the lock that `delete_model` holds while setting it. Either the
    // delete came first and the rename is skipped, or the rename came first and the delete then
    // finds the model file and removes it.
    if (registration.cancelled()) return err(cancelled_message(entry));
    std::error_code ec;
    fs::rename(part, model, ec);
    if (ec) {
      return err("local_models: rename " + quote_path(part) + " → " + quote_path(model) +
                 " 失败: " + audio_internal::os_error(ec.value()));
    }
  }
  const std::uint64_t length = regular_file_size(model).value_or(0);
  // Sent after the lock is released, so a sink may take its time or call into the registry without
  // blocking other downloads and deletes.
  if (progress) progress({length, length});
  return common::utf8::lossy_utf8(model.native());
}

// Accepts ASCII digits only: no sign, no spaces, and an empty text is none, not 0.
std::optional<std::uint64_t> parse_u64(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

}  // namespace

std::vector<CatalogueEntry> catalogue(const command::EnvLookup& env) {
  std::string hub(default_hub_url);
  // A configured hub replaces the default. Slashes at its end are dropped, so an address written
  // with or without them gives the same model URLs.
  if (auto configured = env("QUORVANTIS_MODEL_HUB_URL")) hub = *configured;
  while (!hub.empty() && hub.back() == '/') hub.pop_back();
  std::vector<CatalogueEntry> entries = {
      {"whisper-small", "transcription", "Small", "ggml-small.bin", 487601967, "small", false, {}},
      {"whisper-large-v3-turbo",
       "transcription",
       "Large v3 Turbo",
       "ggml-large-v3-turbo.bin",
       1624555275,
       "large_v3_turbo",
       false,
       {}},
  };
  for (CatalogueEntry& entry : entries) entry.url = hub + std::string(repository_path) + entry.file_name;
  // Overrides catalogue sizes from a list such as
  // "whisper-small=1000,whisper-large-v3-turbo=2000". Unknown ids and values that are not plain
  // digits leave the entries as they are. The size set here is the one `finish` demands exactly.
  if (auto sizes = env("QUORVANTIS_MODEL_SIZES")) {
    std::string_view rest = *sizes;
    while (!rest.empty()) {
      const auto comma = rest.find(',');
      const std::string_view item = rest.substr(0, comma);
      // Moves on before the item is examined, so the `continue` for an item without "=" cannot
      // loop on the same text.
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      const auto equals = item.find('=');
      if (equals == std::string_view::npos) continue;
      const auto size = parse_u64(item.substr(equals + 1));
      for (CatalogueEntry& entry : entries) {
        if (size && entry.id == item.substr(0, equals)) entry.size_bytes = *size;
      }
    }
  }
  return entries;
}

const std::vector<CatalogueEntry>& process_catalogue() {
  // Built once, on first use, so later changes to the environment have no effect. The reference
  // stays valid for the rest of the process, which the background download relies on.
  static const std::vector<CatalogueEntry> entries = catalogue(command::process_environment());
  return entries;
}

common::json::Value encode_info(const LocalModelInfo& info) {
  common::json::Value out = common::json::Value::object();
  out["id"] = info.id;
  out["family"] = info.family;
  out["label"] = info.label;
  out["sizeBytes"] = info.size_bytes;
  out["installed"] = info.installed;
  // Absent sizes are written as an explicit null, so each row has the same keys.
  out["installedBytes"] = info.installed_bytes ? common::json::Value(*info.installed_bytes)
                                               : common::json::Value(nullptr);
  out["partialBytes"] = info.partial_bytes ? common::json::Value(*info.partial_bytes)
                                           : common::json::Value(nullptr);
  out["desktopOnly"] = info.desktop_only;
  out["recommended"] = info.recommended;
  return out;
}

common::json::Value encode_progress(std::string_view model_id, const Progress& progress) {
  common::json::Value out = common::json::Value::object();
  out["modelId"] = std::string(model_id);
  out["downloadedBytes"] = progress.downloaded_bytes;
  out["totalBytes"] = progress.total_bytes;
  return out;
}

// Takes the data root as a result, so a failure to find it is worded here once for all callers. A
// folder that already exists is no error.
common::Result<fs::path, std::string> models_dir(const common::Result<fs::path, std::string>& data_root) {
  if (!data_root.ok()) return err("local_models: 解析 app_data_dir 失败: " + data_root.error());
  const fs::path dir = data_root.value() / "Models";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return err("local_models: mkdir " + quote_path(dir) + " 失败: " + audio_internal::os_error(ec.value()));
  return dir;
}

std::vector<LocalModelInfo> list_models(const std::vector<CatalogueEntry>& entries, const fs::path& dir) {
  std::vector<LocalModelInfo> rows;
  for (const CatalogueEntry& entry : entries) {
    LocalModelInfo info;
    info.id = entry.id;
    info.family = entry.family;
    info.label = entry.label;
    info.size_bytes = entry.size_bytes;
    info.installed_bytes = regular_file_size(dir / entry.file_name);
    // Presence alone makes a model installed; its size is reported but not compared with the
    // catalogue.
    info.installed = info.installed_bytes.has_value();
    if (!info.installed) {
      auto partial = regular_file_size(dir / (entry.file_name + ".part"));
      // Reported only while the model is not installed, and an empty partial file counts as none
      // because there is nothing to resume.
      if (partial && *partial > 0) info.partial_bytes = partial;
    }
    info.desktop_only = entry.desktop_only;
    info.recommended = entry.tier == recommended_tier;
    rows.push_back(std::move(info));
  }
  return rows;
}

common::Result<std::string, std::string> download_model(const std::vector<CatalogueEntry>& entries,
                                                        const fs::path& dir, std::string_view model_id,
                                                        const ProgressSink& progress,
                                                        const DownloadOptions& options) {
  const CatalogueEntry* entry = find_entry(entries, model_id);
  if (entry == nullptr) return err(unknown_id(model_id));
  const fs::path model = dir / entry->file_name;
  // An existing model file ends the call at once with its path: no request is made and no progress
  // event is sent.
  if (regular_file_size(model)) return common::utf8::lossy_utf8(model.native());
  const fs::path part = dir / (entry->file_name + ".part");
  // Registered before the partial file's size is read, so a delete from here on reaches this
  // download. It must outlive `t` and the transfer, both of which refer to it.
  const Registration registration(part.native());
  Transfer t;
  t.entry = entry;
  t.part = part;
  t.resume = regular_file_size(part).value_or(0);
  t.progress = &progress;
  t.registration = &registration;

  const std::string range = "Range: bytes=" + std::to_string(t.resume) + "-";
  // The callbacks get only this pointer to `t`. `range` and the entry's URL are passed as raw
  // pointers and have to live until `qv_http_get` returns.
  const qv_http_get_request request{.url = entry->url.c_str(),
                                    .header = t.resume > 0 ? range.c_str() : nullptr,
                                    .stall_seconds = options.stall_seconds,
                                    .on_header = &on_header,
                                    .on_body = &on_body,
                                    .stop = &stop_transfer,
                                    .user = &t};
  char error_text[QV_HTTP_ERROR_SIZE] = {};
  const int32_t outcome = qv_http_get(&request, error_text);
  if (outcome == QV_HTTP_NO_HANDLE) return err("local_models: 请求失败: " + std::string(error_text));

  // Asked first, because a stopped transfer also comes back as failed and would otherwise be
  // reported as a broken stream.
  if (registration.cancelled()) return err(cancelled_message(*entry));
  // Covers both ways a 416 shows that the file is whole: with a body, `prepare` noted it and broke
  // off the transfer; without one, `prepare` never ran. It has to precede the outcome check, since
  // the first way ends as failed.
  if (t.already_whole || (!t.prepared && t.status == 416 && t.resume == entry->size_bytes && t.resume > 0)) {
    return finish(*entry, part, model, registration, progress);
  }
  if (t.failure) return err(*t.failure);
  if (outcome != QV_HTTP_DONE) {
    // Status 0 means that no status line was read, so the request itself failed; with a status,
    // the data broke off later. The partial file is kept, and the next call resumes from its size.
    if (t.status == 0) return err("local_models: 请求失败: " + std::string(error_text));
    return err("local_models: 读取数据流失败: " + std::string(error_text));
  }
  // Reached without `prepared` when the response had no body. The status is then still judged
  // here, and `failure` is set whenever this returns false, as the whole-file case has already
  // been handled.
  if (!t.prepared && !t.prepare()) return err(*t.failure);
  // The bytes are flushed before `finish` renames the file, so the model's name is not given to
  // data that was never flushed.
  if (auto flushed = common::durable::full_flush(t.fd.get()); !flushed.ok()) {
    return err("local_models: flush " + quote_path(part) + " 失败: " + audio_internal::os_error(flushed.error()));
  }
  t.fd.reset();
  return finish(*entry, part, model, registration, progress);
}

common::Result<void, std::string> delete_model(const std::vector<CatalogueEntry>& entries, const fs::path& dir,
                                               std::string_view model_id) {
  const CatalogueEntry* entry = find_entry(entries, model_id);
  if (entry == nullptr) return err(unknown_id(model_id));
  const fs::path model = dir / entry->file_name;
  const fs::path part = dir / (entry->file_name + ".part");
  // Held to the end of the function, so no download can publish between the cancel marks and the
  // removal of the files.
  std::lock_guard lock(active_downloads().mutex);
  auto& map = active_downloads().by_part;
  // Marks each download of this model, as several can be registered under one path. They are not
  // waited for; they notice the flag at their next poll or in `finish`.
  for (auto it = map.lower_bound(part.native()); it != map.end() && it->first == part.native(); ++it) {
    it->second->cancelled.store(true);
  }
  if (regular_file_size(model)) {
    if (::unlink(model.c_str()) != 0) {
      return err("local_models: 删除 " + quote_path(model) + " 失败: " + audio_internal::os_error(errno));
    }
  }
  // A model that was never installed is no error, and a partial file that cannot be removed is not
  // reported.
  if (regular_file_size(part)) ::unlink(part.c_str());
  return {};
}

}  // namespace local_models
