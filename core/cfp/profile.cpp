// yaml-cpp keeps every scalar as text; the core-schema typing decides what a plain scalar is,
// while a quoted or tagged scalar is always text. Texts are read through the bounded reader:
// a profile comes from a file anyone can write, or from a command's caller.
#include "cfp/profile.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <system_error>

#include <yaml-cpp/yaml.h>

#include "common/durable_write.hpp"
#include "common/file_lock.hpp"
#include "common/yaml.hpp"

namespace cfp::profile {
namespace {

// Turns YAML profile texts into checked Profile values, builds the set of profiles for a vault and
// stores new ones. A text enters through parse_profile_str, which loads its first document, has
// profile_from_yaml read it field by field, then checks weights, access scope and locator kinds.
// Folder loading, the built-ins and write_profile all pass through that one function, so a stored
// text meets the same checks when it is read back. The built-ins are plain texts too, and once
// parsed they are the only profiles kept in memory between calls.
constexpr std::string_view default_search_text =
    "profile_id: default_search\n"
    "layer_weights:\n  bm25: 0.50\n  crystal: 0.30\n  vec: 0.20\n"
    "filters:\n  access_scope: internal\n"
    "response_fields:\n  include:\n    - file_path\n    - filename\n    - snippet\n"
    "    - trust_evidence\n"
    "locator_preferences:\n  - text\n  - pdf\n  - whole_file\n"
    "modality_quota:\n  text: 30\n  image: 15\n  pdf: 15\n  audio: 10\n  video: 10\n";

// A layer that plays no part still needs its key: layer_weights_from_yaml rejects a missing
// weight, so crystal is written as 0.00 here rather than left out.
constexpr std::string_view search_images_text =
    "profile_id: search_images\n"
    "layer_weights:\n  bm25: 0.20\n  crystal: 0.00\n  vec: 0.80\n"
    "filters:\n  access_scope: internal\n"
    "  file_ext:\n    - png\n    - jpg\n    - jpeg\n    - webp\n    - heic\n    - heif\n"
    "response_fields:\n  include:\n    - file_path\n    - filename\n    - snippet\n"
    "    - trust_evidence\n"
    "locator_preferences:\n  - whole_file\n"
    "modality_quota:\n  image: 50\n";

constexpr std::string_view search_audio_text =
    "profile_id: search_audio\n"
    "layer_weights:\n  bm25: 0.35\n  crystal: 0.00\n  vec: 0.65\n"
    "filters:\n  access_scope: internal\n"
    "  file_ext:\n    - mp3\n    - m4a\n    - wav\n    - aac\n    - flac\n    - ogg\n"
    "response_fields:\n  include:\n    - file_path\n    - filename\n    - snippet\n"
    "    - trust_evidence\n"
    "locator_preferences:\n  - whole_file\n"
    "modality_quota:\n  audio: 50\n";

constexpr std::string_view search_video_text =
    "profile_id: search_video\n"
    "layer_weights:\n  bm25: 0.25\n  crystal: 0.00\n  vec: 0.75\n"
    "filters:\n  access_scope: internal\n"
    "  file_ext:\n    - mp4\n    - mov\n    - webm\n    - avi\n"
    "response_fields:\n  include:\n    - file_path\n    - filename\n    - snippet\n"
    "    - trust_evidence\n"
    "locator_preferences:\n  - whole_file\n"
    "modality_quota:\n  video: 50\n";

constexpr std::string_view search_documents_text =
    "profile_id: search_documents\n"
    "layer_weights:\n  bm25: 0.45\n  crystal: 0.30\n  vec: 0.25\n"
    "filters:\n  access_scope: internal\n"
    "  file_ext:\n    - md\n    - txt\n    - pdf\n    - docx\n    - doc\n    - rtf\n    - csv\n"
    "    - xlsx\n    - pptx\n"
    "response_fields:\n  include:\n    - file_path\n    - filename\n    - snippet\n"
    "    - trust_evidence\n"
    "locator_preferences:\n  - text\n  - pdf\n  - whole_file\n"
    "modality_quota:\n  text: 35\n  pdf: 15\n";

// The order must match `builtin_ids`: profile_set_for_vault pairs the two arrays by index, so a
// text out of place would be filed under another profile's id.
constexpr std::string_view builtin_texts[] = {default_search_text, search_images_text, search_audio_text,
                                              search_video_text, search_documents_text};

// Every failed rule about a profile's content is reported through this helper; errors from the
// YAML loader and the file system carry the other two kinds.
ProfileError validation(std::string message) {
  return ProfileError{ProfileErrorKind::validation, std::move(message)};
}

// ---- YAML 1.2 core schema typing of scalars ----

using PlainKind = common::yaml::PlainScalar::Kind;

// yaml-cpp gives a plain untagged scalar the tag "?", while a quoted one gets "!" and an explicit
// tag is kept as written. This is the only trace left of how the scalar was written.
bool is_plain(const YAML::Node& node) { return node.Tag() == "?"; }

// The core-schema reading of a scalar node: a quoted or tagged scalar is always text.
common::yaml::PlainScalar scalar_of(const YAML::Node& node) {
  // The null test comes first because a null node is not a scalar with a text to resolve.
  if (node.IsNull()) return common::yaml::PlainScalar{.kind = PlainKind::null};
  if (!is_plain(node)) return common::yaml::PlainScalar{.kind = PlainKind::text};
  return common::yaml::resolve_plain_scalar(node.Scalar());
}

// Testing IsDefined and IsScalar first means an absent key, a list or a map answers false here, so
// callers can pass on whatever child() returned.
bool is_scalar_of_kind(const YAML::Node& node, PlainKind kind) {
  return node.IsDefined() && node.IsScalar() && scalar_of(node).kind == kind;
}

bool is_text(const YAML::Node& node) { return is_scalar_of_kind(node, PlainKind::text); }

bool is_null_or_absent(const YAML::Node& node) {
  return !node.IsDefined() || node.IsNull() || is_scalar_of_kind(node, PlainKind::null);
}

// A real such as 30.0 is not accepted as an integer, and neither is a quoted "30", which is text.
std::optional<std::int64_t> integer_of(const YAML::Node& node) {
  if (!is_scalar_of_kind(node, PlainKind::integer)) return std::nullopt;
  return scalar_of(node).integer;
}

std::optional<double> number_of(const YAML::Node& node) {
  if (!node.IsDefined() || !node.IsScalar()) return std::nullopt;
  const common::yaml::PlainScalar scalar = scalar_of(node);
  // Integers are widened, so a weight written as `1` or `0` is accepted just like `1.0` or `0.0`.
  if (scalar.kind == PlainKind::integer) return static_cast<double>(scalar.integer);
  if (scalar.kind == PlainKind::real) return scalar.real;
  return std::nullopt;
}

// Looks a key up without adding it to the map. A parent that is not a map gives an undefined node,
// so lookups can be chained: with no `response_fields`, child(fields, "include") is simply absent.
// Keys are compared by their text, quoted or not, and the first match wins.
YAML::Node child(const YAML::Node& map, std::string_view key) {
  if (!map.IsMap()) return YAML::Node(YAML::NodeType::Undefined);
  for (auto it = map.begin(); it != map.end(); ++it) {
    if (it->first.IsScalar() && it->first.Scalar() == key) return it->second;
  }
  return YAML::Node(YAML::NodeType::Undefined);
}

// Has three outcomes: an error, no list (key absent or null), or a list that may be empty. Callers
// must keep the last two apart, since an absent filter means no restriction and an empty one does
// not.
common::Result<std::optional<std::vector<std::string>>, ProfileError> optional_text_list(
    const YAML::Node& node, std::string_view key_path) {
  if (is_null_or_absent(node)) return std::optional<std::vector<std::string>>{};
  if (!node.IsSequence()) {
    return common::err(validation("'" + std::string(key_path) + "' must be an array"));
  }
  std::vector<std::string> items;
  for (const auto& item : node) {
    // Items are typed like any other scalar, so an unquoted `- 2024` is an integer and fails the
    // whole list, while `- "2024"` is accepted.
    if (!is_text(item)) {
      return common::err(validation("'" + std::string(key_path) + "' items must be strings"));
    }
    items.push_back(item.Scalar());
  }
  return std::optional<std::vector<std::string>>(std::move(items));
}

// Reads the weights in the fixed order bm25, crystal, vec, so the first bad one names the error. A
// node that is not a map has no children and is reported as a missing bm25. Range and sum are left
// to parse_profile_str.
common::Result<LayerWeights, ProfileError> layer_weights_from_yaml(const YAML::Node& node) {
  LayerWeights weights;
  const std::pair<const char*, float*> slots[] = {
      {"bm25", &weights.bm25}, {"crystal", &weights.crystal}, {"vec", &weights.vec}};
  for (const auto& [key, slot] : slots) {
    auto value = number_of(child(node, key));
    if (!value) {
      return common::err(
          validation("missing or invalid 'layer_weights." + std::string(key) + "' (expected number)"));
    }
    *slot = static_cast<float>(*value);
  }
  return weights;
}

// The whole section is optional: an undefined or non-map node leaves all the filters absent. Only
// the two lists can produce an error; an access_scope that is not text and a date_range that is
// not a map are passed over.
common::Result<Filters, ProfileError> filters_from_yaml(const YAML::Node& node) {
  Filters filters;
  auto vault_scope = optional_text_list(child(node, "vault_scope"), "filters.vault_scope");
  if (!vault_scope.ok()) return common::err(vault_scope.error());
  filters.vault_scope = std::move(vault_scope).value();
  if (YAML::Node access = child(node, "access_scope"); is_text(access)) {
    filters.access_scope = access.Scalar();
  }
  auto file_ext = optional_text_list(child(node, "file_ext"), "filters.file_ext");
  if (!file_ext.ok()) return common::err(file_ext.error());
  filters.file_ext = std::move(file_ext).value();
  // A map with neither bound still sets date_range, with both ends empty, so a present date_range
  // does not prove there is a bound.
  if (YAML::Node range = child(node, "date_range"); range.IsDefined() && range.IsMap()) {
    DateRange date_range;
    if (YAML::Node from = child(range, "from"); is_text(from)) date_range.from = from.Scalar();
    if (YAML::Node to = child(range, "to"); is_text(to)) date_range.to = to.Scalar();
    filters.date_range = std::move(date_range);
  }
  return filters;
}

// Reads the fields and checks their types; rules on their values, apart from the quota's sign,
// belong to parse_profile_str. Required are profile_id, layer_weights and locator_preferences.
// Moving a check changes which error is given for a text with several mistakes.
common::Result<Profile, ProfileError> profile_from_yaml(const YAML::Node& root) {
  Profile profile;
  YAML::Node id = child(root, "profile_id");
  if (!is_text(id)) return common::err(validation("missing or invalid 'profile_id' (expected string)"));
  profile.profile_id = id.Scalar();

  YAML::Node weights_node = child(root, "layer_weights");
  if (!weights_node.IsDefined()) return common::err(validation("missing 'layer_weights' (required)"));
  auto weights = layer_weights_from_yaml(weights_node);
  if (!weights.ok()) return common::err(weights.error());
  profile.layer_weights = weights.value();

  auto filters = filters_from_yaml(child(root, "filters"));
  if (!filters.ok()) return common::err(filters.error());
  profile.filters = std::move(filters).value();

  YAML::Node fields = child(root, "response_fields");
  auto include = optional_text_list(child(fields, "include"), "response_fields.include");
  if (!include.ok()) return common::err(include.error());
  profile.response_fields.include = std::move(include).value();
  auto exclude = optional_text_list(child(fields, "exclude"), "response_fields.exclude");
  if (!exclude.ok()) return common::err(exclude.error());
  profile.response_fields.exclude = std::move(exclude).value();

  YAML::Node prefs = child(root, "locator_preferences");
  // The key must be there, but an empty list passes.
  if (!prefs.IsDefined() || !prefs.IsSequence()) {
    return common::err(validation("missing or invalid 'locator_preferences' (expected array of strings)"));
  }
  for (const auto& item : prefs) {
    if (!is_text(item)) return common::err(validation("'locator_preferences' items must be strings"));
    profile.locator_preferences.push_back(item.Scalar());
  }

  // Without this map the quota list stays empty, which modality_quota_to_vec in the recall code
  // replaces with its own defaults. Entries are appended to a vector rather than put in a map,
  // which keeps document order.
  if (YAML::Node quota = child(root, "modality_quota"); quota.IsDefined() && quota.IsMap()) {
    for (auto it = quota.begin(); it != quota.end(); ++it) {
      if (!is_text(it->first)) {
        return common::err(validation("'modality_quota' keys must be strings (media_type)"));
      }
      auto top_k = integer_of(it->second);
      if (!top_k) return common::err(validation("'modality_quota' values must be integers (top_k)"));
      // Must come before the cast to unsigned, which would turn -1 into 18446744073709551615.
      if (*top_k < 0) return common::err(validation("'modality_quota' top_k must be >= 0"));
      profile.modality_quota.emplace_back(it->first.Scalar(), static_cast<std::uint64_t>(*top_k));
    }
  }
  return profile;
}

// Gives the shortest digits that read back to the same float, so a sum of 1.1f shows as "1.1" and
// not "1.100000". The fallback is for a conversion that does not fit the buffer.
std::string shortest_f32(float value) {
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return ec == std::errc() ? std::string(buffer, end) : std::to_string(value);
}

// The id as a double-quoted literal with backslash escapes.
std::string quoted_id(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escaped[12];
          std::snprintf(escaped, sizeof escaped, "\\u{%x}", static_cast<unsigned>(c));
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

// The id becomes a file name in write_profile, so separators and dots are refused: "../x" fails on
// its first character. The limit of 64 counts bytes. The lambda takes unsigned char because
// std::isalnum is undefined for negative values.
bool is_safe_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  return std::all_of(id.begin(), id.end(),
                     [](unsigned char c) { return std::isalnum(c) != 0 || c == '_' || c == '-'; });
}

ProfileError io_error(const std::error_code& ec) { return {ProfileErrorKind::io, ec.message()}; }

}  // namespace

// The validation case breaks out to the final return, so every path through the function returns a
// string.
std::string ProfileError::display() const {
  switch (kind) {
    case ProfileErrorKind::io: return "ProfileError::Io: " + message;
    case ProfileErrorKind::parse: return "ProfileError::Parse: " + message;
    case ProfileErrorKind::validation: break;
  }
  return "ProfileError::Validation: " + message;
}

// The index is not checked; it must be below the number of entries in `builtin_ids`.
std::string_view builtin_text(std::size_t index) { return builtin_texts[index]; }

// The single entry point for profile text. Structure and types are checked first, then the weight
// sum, each weight's range, the access scope and the locator kinds, and the first failure is
// returned.
common::Result<Profile, ProfileError> parse_profile_str(std::string_view text) {
  // Only the first document counts, so nothing after it is parsed.
  auto document = common::yaml::load_first_document(text);
  if (!document.ok()) return common::err(ProfileError{ProfileErrorKind::parse, document.error()});
  // A load can succeed and still hold no document; this must be caught before the value is
  // dereferenced below.
  if (!document.value()) return common::err(ProfileError{ProfileErrorKind::parse, "empty yaml document"});
  auto read = profile_from_yaml(*document.value());
  if (!read.ok()) return read;
  const Profile& profile = read.value();
  const LayerWeights& w = profile.layer_weights;
  const float sum = w.bm25 + w.crystal + w.vec;
  // The tolerance absorbs float rounding and thirds written short: three weights of 0.3333 sum to
  // about 0.9999 and pass, while three of 0.33 sum to 0.99 and fail.
  if (std::fabs(sum - 1.0f) > 0.001f) {
    return common::err(validation("layer_weights sum must be 1.0, got " + shortest_f32(sum)));
  }
  for (float weight : {w.bm25, w.crystal, w.vec}) {
    // The sum alone is not enough, since 1.5, -0.5 and 0 add up to 1. The condition is written as
    // a negated range so that NaN, which slips past the sum test because its comparisons are
    // false, is rejected here.
    if (!(weight >= 0.0f && weight <= 1.0f)) {
      return common::err(validation("each layer_weight must be in [0.0, 1.0]"));
    }
  }
  // The text "null" gets here only when quoted or tagged; a plain null is not text, so
  // filters_from_yaml leaves the scope absent.
  if (profile.filters.access_scope && *profile.filters.access_scope != "internal" &&
      *profile.filters.access_scope != "null") {
    return common::err(
        validation("access_scope must be 'null' or 'internal', got '" + *profile.filters.access_scope + "'"));
  }
  static constexpr std::string_view kinds[] = {"text", "pdf", "image", "audio", "video", "whole_file"};
  for (const auto& kind : profile.locator_preferences) {
    if (std::find(std::begin(kinds), std::end(kinds), kind) == std::end(kinds)) {
      return common::err(validation("locator_preferences contains unknown kind: '" + kind + "'"));
    }
  }
  return read;
}

std::filesystem::path profiles_folder(const std::filesystem::path& vault_path) {
  return vault_path / ".quorvantis" / "cfp-profiles";
}

// Profiles are keyed by the id inside the text, not by file name. Directory order is unspecified,
// so when two files share an id, which one wins is not fixed.
common::Result<std::map<std::string, Profile>, ProfileError> load_all_profiles(
    const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);  // a failure shows up at the listing
  std::map<std::string, Profile> profiles;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return common::err(io_error(ec));
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return common::err(io_error(ec));
    const std::filesystem::path& path = it->path();
    // The match is exact, so "a.yml" and "a.YAML" are skipped without an error.
    if (path.extension() != ".yaml") continue;
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    if (in) buffer << in.rdbuf();
    // Some platforms let a directory be opened as a stream, so a folder named like a profile is
    // tested for explicitly. It fails the load rather than being skipped.
    if (!in || std::filesystem::is_directory(path)) {
      return common::err(ProfileError{ProfileErrorKind::io, "cannot read " + path.string()});
    }
    auto parsed = parse_profile_str(buffer.str());
    if (!parsed.ok()) return common::err(parsed.error());
    // The id is copied out first because the next statement moves the profile it lives in.
    std::string id = parsed.value().profile_id;
    profiles.insert_or_assign(std::move(id), std::move(parsed).value());
  }
  // A failed increment turns the iterator into the end iterator, which ends the loop before the
  // check inside it can run; without this test a partial listing would pass as complete.
  if (ec) return common::err(io_error(ec));
  return profiles;
}

// Files go in first and built-ins only fill the gaps, so a file carrying a built-in id replaces
// that built-in. One bad file costs the vault all of its own profiles for this call, but the call
// still returns a usable set.
std::map<std::string, Profile> profile_set_for_vault(const std::filesystem::path& vault_path) {
  const std::filesystem::path folder = profiles_folder(vault_path);
  std::map<std::string, Profile> set;
  auto loaded = load_all_profiles(folder);
  if (loaded.ok()) {
    set = std::move(loaded).value();
  } else {
    std::cerr << "[CFP-BUILD-15] load_all_profiles(" << folder.string() << ") failed: " << loaded.error().display()
              << "; continuing with built-in profiles only\n";
  }
  // The built-in texts never change, so they are parsed once for the process: parsing them took
  // a tenth of a recall, which reads the set on every call.
  static const std::vector<Profile> builtins = [] {
    std::vector<Profile> parsed;
    for (const std::string_view text : builtin_texts) {
      auto builtin = parse_profile_str(text);
      if (!builtin.ok()) {
        std::cerr << "[CFP] built-in profile failed to parse: " << builtin.error().display() << "\n";
        // The texts are compiled in, so a failure here can only come from a change to them or to
        // the parser's rules, and it stops the process at the first call.
        std::abort();
      }
      parsed.push_back(std::move(builtin).value());
    }
    return parsed;
  }();
  for (std::size_t index = 0; index < std::size(builtin_ids); ++index) {
    if (set.contains(std::string(builtin_ids[index]))) continue;
    set.emplace(std::string(builtin_ids[index]), builtins[index]);
  }
  return set;
}

// All checks on the text and its id run before the disk is touched, so a rejected profile leaves
// no folder, lock file or partial file behind.
common::Result<std::string, ProfileError> write_profile(const std::filesystem::path& folder,
                                                        std::string_view text) {
  auto parsed = parse_profile_str(text);
  if (!parsed.ok()) return common::err(parsed.error());
  const std::string id = parsed.value().profile_id;
  if (!is_safe_id(id)) {
    return common::err(
        validation("unsafe profile_id " + quoted_id(id) +
                   ": allowed [a-zA-Z0-9_-], 1..=64 chars (CFP-INV-3: profile_id must equal filename stem)"));
  }
  // The reserved check compares whole ids, so "search_images" is refused while "search_images2" is
  // allowed.
  if (std::find(std::begin(builtin_ids), std::end(builtin_ids), id) != std::end(builtin_ids)) {
    return common::err(validation("profile_id " + quoted_id(id) +
                                  " is reserved (built-in SSOT); override it via the settings "
                                  "flow, not this write capability"));
  }
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return common::err(io_error(ec));
  // Waits rather than answering busy: a profile write is short and the caller has no retry.
  auto lock = common::FileLock::acquire(folder.parent_path() / (folder.filename().string() + ".lock"),
                                        common::LockWait::block);
  // The lock is a local held until return, so it covers the write below. Its file sits beside the
  // folder, as `cfp-profiles.lock` for `cfp-profiles`, and is never listed among the profiles.
  if (!lock.ok()) return common::err(ProfileError{ProfileErrorKind::io, lock.error().message});
  common::durable::WriteOptions options;
  // Profiles are rewritable settings, not records that must survive a power cut.
  options.flush_file = false;
  options.flush_folder = false;
  // Writes the caller's text rather than the parsed profile, so comments and keys the reader
  // ignores are kept.
  auto written = common::durable::write_file(folder / (id + ".yaml"), text, options);
  if (!written.ok()) return common::err(ProfileError{ProfileErrorKind::io, written.error().message});
  return id;
}

}  // namespace cfp::profile
