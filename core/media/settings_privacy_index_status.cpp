/*
 * Gathers one status word from each of four stores into a single record and writes that record as
 * JSON. The token is checked first, then each store's word is decoded into the enum; encoding is a
 * separate step that maps the enum back through the same word table. A store's own text is never
 * copied into the record, so an unexpected word cannot reach the JSON.
 */
#include "media/settings_privacy_index_status.hpp"

#include <array>
#include <utility>

#include "common/json.hpp"
#include "embeddings/embedding_local.hpp"
#include "embeddings/settings_embedding_maintenance.hpp"
#include "indexes/crystal_index.hpp"
#include "indexes/search.hpp"
#include "media/facet_catalog_index.hpp"

namespace settings_privacy_index_status {

namespace {

// Both directions search this table, so a new enum value needs a row here and a larger array size.
// Without its row the value would encode as "unavailable", and its word would decode to that too.
constexpr std::array<std::pair<RedactedIndexStatus, std::string_view>, 6> words = {{
    {RedactedIndexStatus::ready, "ready"},
    {RedactedIndexStatus::not_open, "not-open"},
    {RedactedIndexStatus::missing, "missing"},
    {RedactedIndexStatus::corrupt, "corrupt"},
    {RedactedIndexStatus::permission_denied, "permission-denied"},
    {RedactedIndexStatus::unavailable, "unavailable"},
}};

// A store that reported "corrupt" comes out as {"status": "corrupt"}.
nlohmann::ordered_json subsystem(RedactedIndexStatus status) {
  nlohmann::ordered_json record = nlohmann::ordered_json::object();
  record["status"] = status_text(status);
  return record;
}

}  // namespace

std::string_view status_text(RedactedIndexStatus status) {
  for (const auto& [word_status, text] : words) {
    if (word_status == status) return text;
  }
  // Reached only by a value that has no row in the table.
  return "unavailable";
}

RedactedIndexStatus decode_status(std::string_view text) {
  for (const auto& [status, word] : words) {
    if (word == text) return status;
  }
  return RedactedIndexStatus::unavailable;
}

nlohmann::ordered_json encode_status(const PrivacyIndexStatus& status) {
  nlohmann::ordered_json record = nlohmann::ordered_json::object();
  // ordered_json keeps insertion order, so the order of these assignments is the key order of the
  // output.
  record["schemaVersion"] = 1;
  record["expectedVaultId"] = status.expected_vault_id;
  record["contextGeneration"] = status.context_generation;
  record["search"] = subsystem(status.search);
  record["embedding"] = subsystem(status.embedding);
  record["crystal"] = subsystem(status.crystal);
  record["facet"] = subsystem(status.facet);
  return record;
}

common::Result<PrivacyIndexStatus, std::string> settings_privacy_index_status(
    settings_embedding_maintenance::EmbeddingMaintenanceAuthorityState& authority, search::SearchState& search,
    embedding_local::EmbeddingState& embedding, crystal_index::CrystalIndexState& crystal,
    facet_catalog_index::FacetCatalogIndexState& facet,
    const settings_embedding_maintenance::EmbeddingMaintenanceAuthorityToken& token) {
  // Checked before any store is asked, so a refused token takes no store's lock. The vault id and
  // generation reported below are the token's own.
  if (auto valid = authority.validate_current(token); !valid.ok()) return common::err(valid.error());
  PrivacyIndexStatus status;
  status.expected_vault_id = token.expected_vault_id;
  status.context_generation = token.expected_context_generation;
  // Asked in this order, each under its own lock alone.
  status.search = decode_status(search.settings_redacted_status());
  status.embedding = decode_status(embedding.settings_redacted_status());
  status.crystal = decode_status(crystal.settings_redacted_status());
  status.facet = decode_status(facet.settings_redacted_status());
  return status;
}

}  // namespace settings_privacy_index_status
