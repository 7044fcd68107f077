// The privacy settings' view of the device-local stores: one redacted status word per store and
// nothing else (no path, size, count or message), answered only to a caller whose maintenance
// token is current.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "common/result.hpp"

namespace crystal_index {
class CrystalIndexState;
}
namespace embedding_local {
class EmbeddingState;
}
namespace search {
class SearchState;
}
namespace settings_embedding_maintenance {
class EmbeddingMaintenanceAuthorityState;
struct EmbeddingMaintenanceAuthorityToken;
}  // namespace settings_embedding_maintenance
namespace facet_catalog_index {
class FacetCatalogIndexState;
}

namespace settings_privacy_index_status {

enum class RedactedIndexStatus { ready, not_open, missing, corrupt, permission_denied, unavailable };

std::string_view status_text(RedactedIndexStatus status);
// Exact comparison with the six words; anything else (other case, a new word) is "unavailable".
RedactedIndexStatus decode_status(std::string_view text);

struct PrivacyIndexStatus {
  std::string expected_vault_id;
  std::uint64_t context_generation = 0;
  RedactedIndexStatus search = RedactedIndexStatus::unavailable;
  RedactedIndexStatus embedding = RedactedIndexStatus::unavailable;
  RedactedIndexStatus crystal = RedactedIndexStatus::unavailable;
  RedactedIndexStatus facet = RedactedIndexStatus::unavailable;
};

// {schemaVersion 1, expectedVaultId, contextGeneration, search, embedding, crystal, facet}, each
// store as {status}.
nlohmann::ordered_json encode_status(const PrivacyIndexStatus& status);

// Fails only on the token: the maintenance authority's "embedding-maintenance-unavailable" or
// "vault-context-stale", unchanged. Each store is asked under its own lock, one at a time.
[[nodiscard]] common::Result<PrivacyIndexStatus, std::string> settings_privacy_index_status(
    settings_embedding_maintenance::EmbeddingMaintenanceAuthorityState& authority, search::SearchState& search,
    embedding_local::EmbeddingState& embedding, crystal_index::CrystalIndexState& crystal,
    facet_catalog_index::FacetCatalogIndexState& facet,
    const settings_embedding_maintenance::EmbeddingMaintenanceAuthorityToken& token);

}  // namespace settings_privacy_index_status
