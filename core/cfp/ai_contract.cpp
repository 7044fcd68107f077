/*
 * Turns a recall answer into the form handed to the assistant. `project_for_ai` checks the vault
 * root first, then sends each hit path and file-path lineage reference through
 * `project_vault_path`, which leans on `has_safe_components` to judge the text. Rejected hits are
 * tallied in a `ProjectionDiagnostics` local to the call, and the tally decides whether the answer
 * passes, passes with an added error, or fails. Errors already in the response go through
 * `project_error_for_ai`, which the command layer also calls directly for recalls that fail before
 * projection.
 */
#include "cfp/ai_contract.hpp"

#include <algorithm>
#include <iostream>

#include "cfp/recall.hpp"

namespace cfp::ai_contract {
namespace {

using schema::ProtocolError;

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Needs the slash after the colon: "C:/notes" matches, while "C:notes" does not and is caught
// later by the letter-colon test in `has_safe_components`.
bool is_drive_form(std::string_view text) {
  return text.size() >= 3 && is_ascii_letter(text[0]) && text[1] == ':' && text[2] == '/';
}

bool is_absolute(std::string_view text) { return (!text.empty() && text[0] == '/') || is_drive_form(text); }

// Shared by the unusable root and the loss of every hit, so the caller sees one error for both;
// the counters on standard error tell them apart.
ProtocolError failed_projection() {
  return ProtocolError::make("projection_rejected", "Recall result failed safety projection");
}

// A version text the model may see: 1..64 bytes of [A-Za-z0-9-./_], not absolute.
bool is_plain_version_text(const common::json::Value& value) {
  if (!value.is_string()) return false;
  const std::string& text = value.get_ref<const std::string&>();
  // The absolute test is needed because '/' is in the allowed set: "v1/beta" passes, "/etc" does
  // not.
  if (text.empty() || text.size() > 64 || is_absolute(text)) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return is_ascii_letter(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '/' || c == '_';
  });
}

// Called once per dropped hit, with the first reason found, so the three reason counters add up to
// `dropped_hits`.
void count(ProjectionDiagnostics& diagnostics, Rejection reason) {
  switch (reason) {
    case Rejection::outside_vault: ++diagnostics.outside_vault; break;
    case Rejection::empty_path: ++diagnostics.empty_path; break;
    case Rejection::unsafe_segment: ++diagnostics.unsafe_segment; break;
  }
  ++diagnostics.dropped_hits;
}

}  // namespace

void ProjectionDiagnostics::log() const {
  // Writes counts only; the rejected paths themselves stay out of the log.
  std::cerr << "[CFP][AI projection] invalid_root=" << invalid_root << " outside_vault=" << outside_vault
            << " empty_path=" << empty_path << " unsafe_segment=" << unsafe_segment
            << " dropped_hits=" << dropped_hits << "\n";
}

// Purely textual: the file system is not consulted. In absolute mode the leading slashes or the
// "C:/" prefix are skipped before the parts are tested.
bool has_safe_components(std::string_view path, PathMode mode) {
  std::string_view rest = path;
  if (mode == PathMode::absolute) {
    if (!rest.empty() && rest[0] == '/') {
      while (!rest.empty() && rest[0] == '/') rest.remove_prefix(1);
    } else if (is_drive_form(rest)) {
      rest.remove_prefix(3);
    }
  }
  // A bare "/" or "C:/" ends up empty here and is refused, which is why `project_for_ai` accepts
  // those two roots without calling this.
  if (rest.empty()) return false;
  // Refuses "C:notes.md", which is not absolute by `is_absolute` yet still names a drive. A
  // relative path starting with any letter and a colon is refused with it.
  if (mode == PathMode::relative && rest.size() > 1 && is_ascii_letter(rest[0]) && rest[1] == ':') {
    return false;
  }
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = rest.find('/', start);
    const std::string_view part = rest.substr(start, slash == std::string_view::npos ? rest.npos : slash - start);
    // An empty part comes from a doubled or trailing slash, so "a//b" and "a/" both fail; ".."
    // would let a path climb out of the vault after its prefix had matched.
    if (part.empty() || part == "." || part == ".." || part.find('\0') != std::string_view::npos) {
      return false;
    }
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

common::Result<std::string, Rejection> project_vault_path(std::string_view root, std::string_view path) {
  const std::string normalized = recall::normalize_path_for_match(path);
  if (normalized.empty()) return common::err(Rejection::empty_path);
  // A path that is not absolute is taken as already relative to the vault, so it is returned in
  // normal form without being compared with `root`.
  if (!is_absolute(normalized)) {
    if (has_safe_components(normalized, PathMode::relative)) return normalized;
    return common::err(Rejection::unsafe_segment);
  }
  // Must come before the prefix test: "/vault/../other" starts with "/vault/" and would otherwise
  // count as inside.
  if (!has_safe_components(normalized, PathMode::absolute)) return common::err(Rejection::unsafe_segment);
  std::string remainder;
  if (root == "/") {
    if (is_drive_form(normalized)) return common::err(Rejection::outside_vault);
    remainder = normalized.substr(1);
  } else {
    // The byte after the root must be a slash. With root "/vault", "/vault/a.md" gives "a.md",
    // while "/vault2/a.md" has '2' there and is outside. A path equal to the root is outside too.
    if (normalized.size() <= root.size() || normalized.compare(0, root.size(), root) != 0 ||
        normalized[root.size()] != '/') {
      return common::err(Rejection::outside_vault);
    }
    remainder = normalized.substr(root.size() + 1);
  }
  if (remainder.empty()) return common::err(Rejection::empty_path);
  if (!has_safe_components(remainder, PathMode::relative)) return common::err(Rejection::unsafe_segment);
  return remainder;
}

common::Result<schema::RecallResponse, ProtocolError> project_for_ai(std::string_view vault_path,
                                                                     schema::RecallResponse response) {
  ProjectionDiagnostics diagnostics;
  std::string root = recall::normalize_path_for_match(vault_path);
  bool usable = !root.empty() && is_absolute(root);
  // "/" and a drive root such as "C:/" have no components to test, so they skip the component
  // check.
  if (usable && root != "/" && !(root.size() == 3 && is_drive_form(root))) {
    std::string_view tested = root;
    // Forgives one trailing slash: "/vault/" is tested as "/vault", while "/vault//" still ends in
    // a slash and makes the root unusable.
    if (tested.back() == '/') tested.remove_suffix(1);
    usable = !tested.empty() && tested.back() != '/' && has_safe_components(tested, PathMode::absolute);
  }
  if (!usable) {
    diagnostics.invalid_root = 1;
    diagnostics.log();
    return common::err(failed_projection());
  }
  // `project_vault_path` expects a root without a trailing slash, as it looks for the slash
  // itself. "C:/" becomes "C:", so "C:/a.md" matches with its slash at index 2. "/" is kept
  // because that function handles it apart.
  if (root != "/") {
    while (!root.empty() && root.back() == '/') root.pop_back();
  }

  bool had_hits = false;
  for (auto& group : response.groups) {
    // Read before `group.hits` is replaced below, since the failure test needs to know whether
    // there were hits to lose.
    had_hits = had_hits || !group.hits.empty();
    std::vector<schema::Hit> kept;
    for (auto& hit : group.hits) {
      auto projected = project_vault_path(root, hit.file_path);
      if (!projected.ok()) {
        count(diagnostics, projected.error());
        continue;
      }
      std::optional<Rejection> lineage_rejection;
      std::vector<schema::LineageRef> lineage = hit.trust_evidence.lineage;
      for (auto& ref : lineage) {
        // Other kinds, such as "crystal_id", hold no path and are passed on as they are.
        if (ref.kind != "file_path") continue;
        auto projected_ref = project_vault_path(root, ref.ref);
        if (!projected_ref.ok()) {
          // One bad reference drops the whole hit, rather than leaving it with part of its
          // lineage.
          lineage_rejection = projected_ref.error();
          break;
        }
        ref.ref = std::move(projected_ref).value();
      }
      if (lineage_rejection) {
        count(diagnostics, *lineage_rejection);
        continue;
      }
      hit.file_path = std::move(projected).value();
      hit.trust_evidence.lineage = std::move(lineage);
      kept.push_back(std::move(hit));
    }
    group.hits = std::move(kept);
  }
  if (response.errors) {
    for (auto& error : *response.errors) error = project_error_for_ai(error);
  }
  if (diagnostics.dropped_hits > 0) {
    diagnostics.log();
    // With 5 hits and 2 dropped, the answer succeeds and gains an error with `dropped_hits` 2;
    // with 2 hits and both dropped, the call fails.
    const bool any_left = std::any_of(response.groups.begin(), response.groups.end(),
                                      [](const auto& group) { return !group.hits.empty(); });
    // Only a projection that took every hit away fails; one that had none to begin with passes.
    if (had_hits && !any_left) return common::err(failed_projection());
    ProtocolError dropped =
        ProtocolError::make("projection_rejected", "Recall result was rejected by safety projection.");
    // Added after the loop that projects the existing errors, because `project_error_for_ai` would
    // strip these details.
    dropped.details = common::json::Value::object();
    dropped.details["dropped_hits"] = diagnostics.dropped_hits;
    if (!response.errors) response.errors.emplace();
    response.errors->push_back(std::move(dropped));
  }
  return response;
}

ProtocolError project_error_for_ai(const ProtocolError& error) {
  static const std::pair<std::string_view, std::string_view> sentences[] = {
      {"query_too_large", "Recall query exceeds the supported length."},
      {"partial_failure", "One or more recall profiles failed."},
      {"profile_not_found", "Requested recall profile was not found."},
      {"engine_unavailable", "Recall engine is unavailable."},
      {"vault_scope_invalid", "Recall scope is invalid."},
      {"projection_rejected", "Recall result was rejected by safety projection."},
      {"protocol_version_unsupported", "Unsupported CFP protocol version."},
  };
  // Stays in place for a code that the table lacks. The code itself is passed on unchanged; only
  // the message is replaced.
  std::string message = "Recall failed.";
  for (const auto& [code, sentence] : sentences) {
    if (error.error_code == code) message = std::string(sentence);
  }
  ProtocolError projected = ProtocolError::make(error.error_code, std::move(message));
  // Version mismatch is the one error whose details survive, and then just the two fields checked
  // below; other keys are left behind.
  if (error.error_code != "protocol_version_unsupported" || !error.details.is_object()) return projected;
  common::json::Value details = common::json::Value::object();
  if (const auto* received = common::json::find_last(error.details, "received_version");
      received && is_plain_version_text(*received)) {
    details["received_version"] = *received;
  }
  // All or nothing: one entry that is not plain version text, an empty list or more than 8 entries
  // leaves the field out.
  if (const auto* supported = common::json::find_last(error.details, "supported_versions");
      supported && supported->is_array() && !supported->empty() && supported->size() <= 8 &&
      std::all_of(supported->begin(), supported->end(), is_plain_version_text)) {
    details["supported_versions"] = *supported;
  }
  if (!details.empty()) projected.details = std::move(details);
  return projected;
}

}  // namespace cfp::ai_contract
