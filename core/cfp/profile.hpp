// Recall profiles: how one recall weighs its three layers and which files and vectors they may
// use. Five built-ins are fixed texts parsed by the same reader as the user's files in
// `.quorvantis/cfp-profiles`; the folder is read again at every recall, so nothing is cached.
//
// Scalars are typed by the YAML 1.2 core schema (a quoted "0.5" is text, a plain 0.5 a real), and
// the checks run in a fixed order because the first failing one names the error the caller sees.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"

namespace cfp::profile {

struct LayerWeights {
  float bm25 = 0.0f;  // [0, 1]; the three sum to 1 within 0.001
  float crystal = 0.0f;
  float vec = 0.0f;
};

struct DateRange {
  std::optional<std::string> from;  // kept as written
  std::optional<std::string> to;
};

// An absent list means no restriction; an empty one stays empty.
struct Filters {
  std::optional<std::vector<std::string>> vault_scope;
  std::optional<std::string> access_scope;  // "internal" or "null"
  std::optional<std::vector<std::string>> file_ext;
  std::optional<DateRange> date_range;
};

struct ResponseFields {
  std::optional<std::vector<std::string>> include;
  std::optional<std::vector<std::string>> exclude;
};

struct Profile {
  std::string profile_id;
  LayerWeights layer_weights;
  Filters filters;
  ResponseFields response_fields;
  std::vector<std::string> locator_preferences;
  // In document order; the vector layer's quotas follow this order.
  std::vector<std::pair<std::string, std::uint64_t>> modality_quota;
};

enum class ProfileErrorKind { io, parse, validation };

struct ProfileError {
  ProfileErrorKind kind = ProfileErrorKind::validation;
  std::string message;

  // "ProfileError::Io: {}", "ProfileError::Parse: {}" or "ProfileError::Validation: {}".
  std::string display() const;
};

inline constexpr std::string_view builtin_ids[] = {"default_search", "search_images", "search_audio",
                                                   "search_video", "search_documents"};

// The fixed text of a built-in profile, in `builtin_ids` order.
std::string_view builtin_text(std::size_t index);

[[nodiscard]] common::Result<Profile, ProfileError> parse_profile_str(std::string_view text);

// Every "*.yaml" of the folder (created when missing) by profile id, a later listed file winning;
// the first failing file fails the whole load.
[[nodiscard]] common::Result<std::map<std::string, Profile>, ProfileError> load_all_profiles(
    const std::filesystem::path& folder);

// The profile set of one recall: the vault's files, then each built-in whose id is free. A folder
// that fails to load is reported on standard error and leaves only the built-ins.
std::map<std::string, Profile> profile_set_for_vault(const std::filesystem::path& vault_path);

// Validates and stores one profile text byte for byte as `<id>.yaml`; answers the id. Writers of
// one folder are serialised by a waiting lock on a lock file beside the folder.
[[nodiscard]] common::Result<std::string, ProfileError> write_profile(const std::filesystem::path& folder,
                                                                      std::string_view text);

std::filesystem::path profiles_folder(const std::filesystem::path& vault_path);

}  // namespace cfp::profile
