/*
 * Answers path questions from the page: known folders come from the AppPaths held since
 * construction, and path arithmetic works on text alone. normalize and join share resolve_dots,
 * while basename, dirname and extname rest on strip_trailing. PathService::call picks a reply by
 * operation name and sends it at one point at the end. No call changes the service's state.
 */
#include "shell/services/path_service.hpp"

#include <vector>

#include "shell/services/service_support.hpp"

namespace shell_services {

namespace posix_path {
namespace {

// Node's normalizeString: resolves "." and ".." in a path without its leading "/".
std::string resolve_dots(std::string_view path, bool absolute) {
  // The views point into `path`, so the result is built as a new string. A leading "/" only yields
  // an empty segment, which is skipped; normalize can pass the path whole and puts the slash back
  // itself.
  std::vector<std::string_view> kept;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t next = path.find('/', pos);
    if (next == std::string_view::npos) next = path.size();
    std::string_view segment = path.substr(pos, next - pos);
    pos = next + 1;
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") {
      // ".." cancels a kept name but not a kept "..", so "../.." stays as it is. "a/../../b" drops
      // "a", keeps the second ".." and gives "../b"; with a leading "/" that ".." is dropped and
      // "b" remains.
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
      } else if (!absolute) {
        kept.push_back(segment);  // a relative path may climb; an absolute one stops at the root
      }
      continue;
    }
    kept.push_back(segment);
  }
  std::string out;
  for (std::size_t segment_idx = 0; segment_idx < kept.size(); ++segment_idx) {
    if (segment_idx > 0) out += '/';
    out += kept[segment_idx];
  }
  return out;
}

// The path without trailing slashes, keeping a lone root.
std::string_view strip_trailing(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

}  // namespace

std::string normalize(std::string_view path) {
  if (path.empty()) return ".";
  const bool absolute = path.front() == '/';
  const bool trailing = path.back() == '/';
  std::string out = resolve_dots(path, absolute);
  // The "." must be filled in before the trailing slash is added, so "./" stays "./". For an
  // absolute path `out` stays empty, which keeps "/.." from becoming "//". In full,
  // "/a/./b//../c/" gives "/a/c/".
  if (out.empty() && !absolute) out = ".";
  if (!out.empty() && trailing) out += '/';
  return absolute ? "/" + out : out;
}

// A later segment with a leading "/" does not start afresh: "/a" and "/b" join to "/a//b", which
// normalizes to "/a/b". Empty segments add no slash, and if nothing is left the answer is ".".
std::string join(const std::vector<std::string>& segments) {
  std::string joined;
  for (const auto& segment : segments) {
    if (segment.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += segment;
  }
  return joined.empty() ? "." : normalize(joined);
}

// Trailing slashes do not count, so "/a/b/" gives "b". The root has no name and gives an empty
// string.
std::string basename(std::string_view path) {
  std::string_view stripped = strip_trailing(path);
  if (stripped == "/") return "";
  auto slash = stripped.rfind('/');
  return std::string(slash == std::string_view::npos ? stripped : stripped.substr(slash + 1));
}

std::string dirname(std::string_view path) {
  if (path.empty()) return ".";
  std::string_view stripped = strip_trailing(path);
  auto slash = stripped.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // Stripping again removes doubled separators: "a//b" is cut to "a/" and then to "a". For "/a"
  // nothing is left before the slash, which means the root.
  std::string_view folder = strip_trailing(stripped.substr(0, slash));
  if (folder.empty()) return "/";
  return std::string(folder);
}

std::string extname(std::string_view path) {
  std::string name = basename(path);
  auto dot = name.rfind('.');
  // A leading dot names a hidden file, not an extension (".bashrc", "..").
  if (dot == std::string::npos || dot == 0) return "";
  // The last dot of ".." is at index 1, so the test for index 0 misses it and this one catches it.
  if (name.find_first_not_of('.') == std::string::npos) return "";
  // Only the last dot counts: "a.tar.gz" gives ".gz", and "a." gives ".".
  return name.substr(dot);
}

}  // namespace posix_path

namespace {
using support::ArgReader;
using support::reply_error;
using support::reply_value;
}  // namespace

PathService::PathService(command::AppPaths paths) : paths_(std::move(paths)) {}

// An empty path means the folder is unknown. The error is put together from both texts, as in
// "path.homeDir failed: no home folder is known".
ServiceReply PathService::folder(std::string_view op, const std::filesystem::path& path,
                                 std::string_view what) const {
  if (path.empty()) {
    return reply_error("path." + std::string(op) + " failed: no " + std::string(what) + " is known");
  }
  return reply_value(path.string());
}

void PathService::call(std::string_view op, const common::json::Value& args, const CallContext&, ReplyFn done) {
  ArgReader reader(name(), op, args);
  // Reads the "path" argument for the operations that map one text to another, so they share one
  // error for a missing or mistyped path.
  auto with_path = [&](std::string (*fn)(std::string_view)) -> ServiceReply {
    auto path = reader.string("path");
    if (!path.ok()) return reply_error(path.error());
    return reply_value(fn(path.value()));
  };
  // Starts as the error for an unknown operation; a branch that matches replaces it, so a name
  // without a branch needs no case of its own.
  ServiceReply reply = reply_error(support::unknown_operation(name(), op));
  // Does not go through folder(), because AppPaths carries a specific reason for a missing data
  // folder.
  if (op == "appDataDir") {
    reply = paths_.data_root.empty() ? reply_error("path.appDataDir failed: " + paths_.data_root_error)
                                     : reply_value(paths_.data_root.string());
  } else if (op == "appCacheDir") {
    reply = folder(op, paths_.cache_root, "cache folder");
  } else if (op == "resourceDir") {
    // A missing optional becomes an empty path, which folder() reports as unknown.
    reply = folder(op, paths_.resource_dir.value_or(std::filesystem::path()), "resource folder");
  } else if (op == "homeDir") {
    reply = folder(op, paths_.home, "home folder");
  } else if (op == "desktopDir") {
    reply = folder(op, paths_.desktop, "desktop folder");
  } else if (op == "documentDir") {
    reply = folder(op, paths_.documents, "documents folder");
  } else if (op == "downloadDir") {
    reply = folder(op, paths_.downloads, "downloads folder");
  } else if (op == "join") {
    auto segments = reader.string_list("parts");
    reply = segments.ok() ? reply_value(posix_path::join(segments.value())) : reply_error(segments.error());
  } else if (op == "normalize") {
    reply = with_path(&posix_path::normalize);
  } else if (op == "basename") {
    reply = with_path(&posix_path::basename);
  } else if (op == "dirname") {
    reply = with_path(&posix_path::dirname);
  } else if (op == "extname") {
    reply = with_path(&posix_path::extname);
  } else if (op == "isAbsolute") {
    auto path = reader.string("path");
    reply = path.ok() ? reply_value(!path.value().empty() && path.value()[0] == '/') : reply_error(path.error());
  }
  done(std::move(reply));
}

}  // namespace shell_services
