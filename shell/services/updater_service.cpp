/*
 * Finds, downloads and installs a newer build of the running program. check fetches the manifest,
 * compares its version with the current one and stores version, package address and signature in
 * pending_; download_and_install works from that stored entry, so a successful check has to come
 * first. Both fetch through http_get, which collects the body in memory up to a limit and can
 * report progress from curl's write callback. The package replaces the executable only after its
 * signature has been verified. The mutex guards pending_ and is not held during transfers, while
 * the installing_ flag admits one installation at a time.
 */
#include "shell/services/updater_service.hpp"

#include <curl/curl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <functional>
#include <mutex>
#include <vector>

#include "command/static_config.hpp"
#include "common/durable_write.hpp"
#include "shell/services/minisign.hpp"
#include "shell/services/service_support.hpp"

namespace shell_services {
namespace {

using support::reply_error;
using support::reply_null;
using support::reply_value;

constexpr std::string_view log_tag = "Updater";
constexpr std::string_view manifest_path = "/{{target}}/{{arch}}/latest.json";
// Progress is reported at most once per this many bytes (and at the start and the end), so a
// fast download does not flood the page with events.
constexpr std::uint64_t progress_step_bytes = 64 * 1024;

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // The search resumes behind the inserted text, so a replacement that itself contains the
  // placeholder cannot loop forever.
  for (std::size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
  return text;
}

struct Version {
  std::vector<std::uint64_t> core;      // major, minor, patch
  std::vector<std::string> prerelease;  // dot-separated identifiers
};

// Empty text is not numeric, so the empty segment in "1..2" is refused by number_of.
bool is_numeric(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

std::optional<std::uint64_t> number_of(std::string_view text) {
  // A leading zero is not a semantic version (and would compare ambiguously).
  if (!is_numeric(text) || (text.size() > 1 && text[0] == '0') || text.size() > 15) return std::nullopt;
  // At most 15 digits get this far, which fits 64 bits, so stoull cannot throw.
  return std::stoull(std::string(text));
}

// Keeps empty segments: "a..b" gives three, and empty text gives one empty segment. parse_version
// relies on this to refuse a trailing dot or dash.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> segments;
  std::size_t pos = 0;
  for (;;) {
    std::size_t next = text.find(sep, pos);
    segments.push_back(text.substr(pos, next == std::string_view::npos ? std::string_view::npos : next - pos));
    if (next == std::string_view::npos) return segments;
    pos = next + 1;
  }
}

// Reads "v1.2.3-rc.1+5" as core 1, 2, 3 and pre-release "rc", "1": the "v" goes first, then
// everything from "+", and the first "-" ends the core. Anything malformed gives none, as with
// "1.2" (two numbers), "1.02.3" (leading zero) or "1.2.3-" (empty identifier).
std::optional<Version> parse_version(std::string_view text) {
  if (!text.empty() && (text[0] == 'v' || text[0] == 'V')) text.remove_prefix(1);
  // Cut before the search for "-", because build metadata may itself contain one, as in
  // "1.2.3+a-b".
  text = text.substr(0, text.find('+'));  // build metadata does not order
  std::string_view core = text.substr(0, text.find('-'));
  Version version;
  for (std::string_view segment : split(core, '.')) {
    auto number = number_of(segment);
    if (!number) return std::nullopt;
    version.core.push_back(*number);
  }
  if (version.core.size() != 3) return std::nullopt;
  if (core.size() < text.size()) {
    for (std::string_view ident : split(text.substr(core.size() + 1), '.')) {
      if (ident.empty() ||
          ident.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-") !=
              std::string_view::npos) {
        return std::nullopt;
      }
      // An all-digit identifier must pass the limits of number_of, since compare_identifiers
      // converts it with stoull and no check of its own.
      if (is_numeric(ident) && !number_of(ident)) return std::nullopt;
      version.prerelease.emplace_back(ident);
    }
  }
  return version;
}

// Expects identifiers that parse_version accepted. Two numbers compare by value, so "9" comes
// before "10"; other text compares byte by byte, so "rc10" comes before "rc9".
int compare_identifiers(const std::string& a, const std::string& b) {
  const bool a_num = is_numeric(a);
  const bool b_num = is_numeric(b);
  if (a_num && b_num) {
    std::uint64_t x = std::stoull(a);
    std::uint64_t y = std::stoull(b);
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  if (a_num != b_num) return a_num ? -1 : 1;  // numeric identifiers sort first
  return a < b ? -1 : (a > b ? 1 : 0);
}

// --- HTTP -------------------------------------------------------------------------------------

struct Fetched {
  long status = 0;
  std::string body;
};

using Progress = std::function<void(std::uint64_t downloaded, std::optional<std::uint64_t> total)>;

// State shared between http_get and on_body for one transfer. It lives on the stack of http_get,
// and curl holds a plain pointer to it until curl_easy_perform returns.
struct Transfer {
  CURL* curl = nullptr;
  std::string body;
  std::size_t max_bytes = 0;
  bool too_large = false;
  const Progress* progress = nullptr;
  bool started = false;
  // Body size at the last progress report; the next one is due progress_step_bytes later.
  std::uint64_t reported = 0;
};

// curl gives -1 when the server states no length. That becomes none, and the page then sees a null
// total.
std::optional<std::uint64_t> content_length(CURL* curl) {
  curl_off_t length = -1;
  if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK || length < 0) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(length);
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  // Checked before appending, so the body stays within max_bytes; a body of exactly that size is
  // accepted.
  if (transfer->body.size() + bytes > transfer->max_bytes) {
    transfer->too_large = true;
    return 0;  // ends the transfer with CURLE_WRITE_ERROR
  }
  long status = 0;
  curl_easy_getinfo(transfer->curl, CURLINFO_RESPONSE_CODE, &status);
  // The body of an error answer is still collected, but it must not show up as download progress.
  const bool reportable = transfer->progress != nullptr && status >= 200 && status < 300;
  if (reportable && !transfer->started) {
    transfer->started = true;
    (*transfer->progress)(0, content_length(transfer->curl));
  }
  transfer->body.append(data, bytes);
  // A body of 150000 bytes arriving in 16384-byte pieces is reported at 0, 65536 and 131072 here,
  // and at 150000 by http_get once the transfer is over.
  if (reportable && transfer->body.size() - transfer->reported >= progress_step_bytes) {
    transfer->reported = transfer->body.size();
    (*transfer->progress)(transfer->reported, content_length(transfer->curl));
  }
  return bytes;
}

void init_curl_once() {
  // curl_global_init must finish before other curl calls, and transfers may start on several
  // threads at once; call_once makes the later callers wait for the first.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A GET that follows redirects over http and https only. Errors: "network error: <reason>" or
// "the download is larger than N bytes".
common::Result<Fetched, std::string> http_get(const std::string& url, std::size_t max_bytes,
                                              const Progress* progress) {
  init_curl_once();
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return common::err(std::string("network error: cannot start an HTTP transfer"));
  Transfer transfer;
  transfer.curl = curl;
  transfer.max_bytes = max_bytes;
  transfer.progress = progress;
  const std::string agent =
      std::string(command::config::display_name) + "/" + std::string(command::config::version);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  // Keeps curl from using signals for its timeouts, which is unsuitable in a process with several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);  // we run on pool threads
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
  // A stalled transfer (under 1 byte/s for a minute) ends instead of holding the job forever.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  const CURLcode code = curl_easy_perform(curl);
  Fetched fetched;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &fetched.status);
  // Status and length belong to the handle, so both are read before the cleanup frees it.
  const std::optional<std::uint64_t> total = content_length(curl);
  curl_easy_cleanup(curl);
  // Tested before the curl code, because on_body stops an oversized transfer with a write error
  // and the page would otherwise get that general text instead of the limit.
  if (transfer.too_large) {
    return common::err("the download is larger than " + std::to_string(max_bytes) + " bytes");
  }
  // curl's own texts ("Couldn't connect to server") carry no host or port, whose digits could
  // be mistaken for an HTTP status by the page.
  if (code != CURLE_OK) return common::err(std::string("network error: ") + curl_easy_strerror(code));
  // The closing report also covers bodies that end between two steps, and empty ones, for which
  // on_body may not have reported anything.
  if (progress != nullptr && fetched.status >= 200 && fetched.status < 300) {
    (*progress)(transfer.body.size(), total);
  }
  fetched.body = std::move(transfer.body);
  return fetched;
}

}  // namespace

// Chosen at compile time; a build for another processor stops with the error below. The text goes
// into both the manifest address and the platform key, so it has to match the feed's spelling.
std::string_view host_arch() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#else
#error "the update feed has packages for x86_64 and aarch64 only"
#endif
}

UpdaterOptions default_updater_options(const command::EnvLookup& env) {
  UpdaterOptions options;
  options.endpoint = std::string(command::config::update_endpoint);
  if (auto custom = env("QUORVANTIS_UPDATE_ENDPOINT")) {
    // An override with the target placeholder is taken as a full template. Anything else is a
    // base: one ending in "/feed//" loses both slashes and becomes
    // "/feed/{{target}}/{{arch}}/latest.json".
    if (custom->find("{{target}}") != std::string::npos) {
      options.endpoint = *custom;
    } else {
      std::string base = *custom;
      while (!base.empty() && base.back() == '/') base.pop_back();
      options.endpoint = base + std::string(manifest_path);
    }
  }
  options.public_key = std::string(command::config::update_public_key);
  options.current_version = std::string(command::config::version);
  options.arch = std::string(host_arch());
  std::error_code ec;
  // Resolved once and kept, because after the file has been renamed over, Linux shows this link
  // with " (deleted)" appended. On failure the path is empty, and the stat in download_and_install
  // then refuses the installation.
  options.executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  return options;
}

// Negative when a is older, positive when it is newer, 0 when they rank equal, and none when
// either is not a version. "1.0.0-rc.1" is older than "1.0.0", and "1.0.0+5" equals "1.0.0".
std::optional<int> compare_versions(std::string_view a, std::string_view b) {
  auto x = parse_version(a);
  auto y = parse_version(b);
  if (!x || !y) return std::nullopt;
  for (std::size_t segment_idx = 0; segment_idx < 3; ++segment_idx) {
    if (x->core[segment_idx] != y->core[segment_idx]) return x->core[segment_idx] < y->core[segment_idx] ? -1 : 1;
  }
  // A pre-release comes before its release.
  if (x->prerelease.empty() || y->prerelease.empty()) {
    if (x->prerelease.empty() == y->prerelease.empty()) return 0;
    return x->prerelease.empty() ? 1 : -1;
  }
  for (std::size_t ident_idx = 0; ident_idx < x->prerelease.size() && ident_idx < y->prerelease.size();
       ++ident_idx) {
    int order = compare_identifiers(x->prerelease[ident_idx], y->prerelease[ident_idx]);
    if (order != 0) return order;
  }
  // All shared identifiers are equal, so the shorter list comes first: "1.0.0-alpha" is older than
  // "1.0.0-alpha.1".
  if (x->prerelease.size() == y->prerelease.size()) return 0;
  return x->prerelease.size() < y->prerelease.size() ? -1 : 1;
}

UpdaterService::UpdaterService(UpdaterOptions options) : options_(std::move(options)) {}

// Answers null when there is nothing newer and a record when there is. Those two outcomes clear or
// replace pending_; an error leaves an entry from an earlier check as it was.
ServiceReply UpdaterService::check() {
  auto failed = [](const std::string& why) { return reply_error("updater.check failed: " + why); };
  auto invalid = [&](const std::string& why) { return failed("invalid update manifest: " + why); };
  const std::string url =
      replace_all(replace_all(options_.endpoint, "{{target}}", options_.target), "{{arch}}", options_.arch);
  auto fetched = http_get(url, options_.max_manifest_bytes, nullptr);
  if (!fetched.ok()) return failed(fetched.error());
  const long status = fetched.value().status;
  auto forget = [&] {
    auto guard = mutex_.lock_recovering(log_tag);
    pending_.reset();
  };
  // Must come before the range test, which 204 would pass, sending an empty body to the JSON
  // parser.
  if (status == 204) {
    forget();
    return reply_null();
  }
  if (status < 200 || status >= 300) return failed("the update server answered HTTP " + std::to_string(status));

  auto manifest = common::json::parse(fetched.value().body);
  if (!manifest.ok()) return invalid(manifest.error());
  const common::json::Value& root = manifest.value();
  if (!root.is_object()) return invalid("not a JSON object");
  const auto* version = common::json::find_last(root, "version");
  if (version == nullptr || !version->is_string()) return invalid("no version");
  const std::string version_text = version->get<std::string>();
  auto order = compare_versions(version_text, options_.current_version);
  if (!order) return invalid("the version " + version_text + " is not a semantic version");
  // An equal or older version counts as no update, so the feed cannot lead this service to a
  // downgrade through a check.
  if (*order <= 0) {
    forget();
    return reply_null();
  }
  // Absent and null both become null in the answer; a value of another type makes the whole
  // manifest invalid.
  auto optional_text = [&](std::string_view key) -> common::Result<common::json::Value, std::string> {
    const auto* value = common::json::find_last(root, key);
    if (value == nullptr || value->is_null()) return common::json::Value(nullptr);
    if (!value->is_string()) return common::err(std::string(key) + " is not a string");
    return *value;
  };
  auto notes = optional_text("notes");
  if (!notes.ok()) return invalid(notes.error());
  auto date = optional_text("pub_date");
  if (!date.ok()) return invalid(date.error());

  const std::string platform_key = options_.target + "-" + options_.arch;
  const auto* platforms = common::json::find_last(root, "platforms");
  const common::json::Value* platform =
      platforms != nullptr && platforms->is_object() ? common::json::find_last(*platforms, platform_key) : nullptr;
  if (platform == nullptr || !platform->is_object()) return invalid("no entry for " + platform_key);
  const auto* package_url = common::json::find_last(*platform, "url");
  const auto* signature = common::json::find_last(*platform, "signature");
  if (package_url == nullptr || !package_url->is_string()) return invalid("no package url for " + platform_key);
  if (signature == nullptr || !signature->is_string()) return invalid("no signature for " + platform_key);

  {
    auto guard = mutex_.lock_recovering(log_tag);
    // Stored only after every field has been checked, so download_and_install can count on all
    // three being present.
    pending_ = Pending{version_text, package_url->get<std::string>(), signature->get<std::string>()};
  }
  common::json::Value answer = common::json::Value::object();
  answer["available"] = true;
  answer["version"] = version_text;
  answer["notes"] = notes.value();
  answer["date"] = date.value();
  return reply_value(std::move(answer));
}

ServiceReply UpdaterService::download_and_install(const CallContext& context) {
  auto failed = [](const std::string& why) { return reply_error("updater.downloadAndInstall failed: " + why); };
  std::optional<Pending> pending;
  {
    auto guard = mutex_.lock_recovering(log_tag);
    // Works on a copy, so the lock is free during the download and a check running meanwhile may
    // replace pending_.
    pending = pending_;
  }
  if (!pending) return failed("no update is pending; check for updates first");

  // Everything that can refuse the package is settled before a byte is downloaded.
  auto key_text = support::base64_decode(options_.public_key);
  if (!key_text) return failed("the built-in update key is not Base64");
  auto key = minisign::parse_public_key(*key_text);
  if (!key.ok()) return failed("the built-in update key is unusable: " + key.error());
  auto signature_text = support::base64_decode(pending->signature);
  if (!signature_text) return failed("invalid signature: the manifest's signature is not Base64");
  struct stat installed {};
  // Confirms that there is a program to replace, and supplies the file mode used for the new one.
  if (::stat(options_.executable.c_str(), &installed) != 0) {
    return failed("cannot find the installed program " + options_.executable.string() + ": " +
                  support::errno_text(errno));
  }

  // Runs inside http_get on this same thread, so capturing context by reference holds for as long
  // as it is used.
  const Progress progress = [&](std::uint64_t downloaded, std::optional<std::uint64_t> total) {
    if (context.events == nullptr) return;
    common::json::Value payload = common::json::Value::object();
    payload["downloaded"] = downloaded;
    payload["total"] = total ? common::json::Value(*total) : common::json::Value(nullptr);
    context.events->emit_all("updater:progress", payload);
  };
  auto fetched = http_get(pending->url, options_.max_package_bytes, &progress);
  if (!fetched.ok()) return failed(fetched.error());
  if (fetched.value().status < 200 || fetched.value().status >= 300) {
    return failed("the update server answered HTTP " + std::to_string(fetched.value().status));
  }
  const std::string& package = fetched.value().body;
  // Verification needs the whole package, which is why it is held in memory; on failure the
  // installed file has not been touched.
  auto verified = minisign::verify(key.value(), *signature_text, package);
  if (!verified.ok()) return failed(verified.error());

  // Written beside the program and renamed over it: the running process keeps its old image,
  // the next start runs the new one, and a crash leaves one or the other, never a mix.
  common::durable::WriteOptions write;
  // Keeps the permission bits and drops the file type: 0100755 becomes 0755. Without the execute
  // bits the next start would fail.
  write.mode = installed.st_mode & 07777;
  auto written = common::durable::write_file(options_.executable, package, write);
  if (!written.ok()) {
    return failed("cannot replace " + options_.executable.string() + ": " +
                  support::errno_text(written.error().sys_errno));
  }
  {
    auto guard = mutex_.lock_recovering(log_tag);
    // If a check stored 1.4.0 while 1.3.0 was downloading, the newer entry stays. Failed
    // installations return earlier and keep pending_, so they can be retried without another
    // check.
    if (pending_ && pending_->version == pending->version) pending_.reset();
  }
  return reply_null();
}

void UpdaterService::call(std::string_view op, const common::json::Value&, const CallContext& context,
                          ReplyFn done) {
  if (op != "check" && op != "downloadAndInstall") {
    return done(reply_error(support::unknown_operation(name(), op)));
  }
  ServiceReply reply = reply_null();
  if (op == "check") {
    try {
      reply = check();
    } catch (const std::exception& ex) {
      reply = reply_error(std::string("updater.check failed: ") + ex.what());
    }
    return done(std::move(reply));
  }
  bool expected = false;
  // The exchange succeeds only if the flag was false, so of two simultaneous requests one proceeds
  // and the other is refused at once instead of waiting. A check is not held back by the flag.
  if (!installing_.compare_exchange_strong(expected, true)) {
    return done(reply_error("updater.downloadAndInstall failed: an update is already being installed"));
  }
  try {
    reply = download_and_install(context);
  } catch (const std::exception& ex) {
    reply = reply_error(std::string("updater.downloadAndInstall failed: ") + ex.what());
  }
  // Reached after success, after an error reply and after a caught exception. It is cleared before
  // done, so a page that retries on receiving the answer is not refused.
  installing_ = false;
  done(std::move(reply));
}

}  // namespace shell_services
