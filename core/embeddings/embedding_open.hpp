// Opening the embedding store for a vault: the body of `embedding_open_vault`.
//
// Opens never overlap: a process-wide open guard is held for the whole body, before the service
// lock (which is held only to take the old store out and to put the new one in, never during
// the open). An ordinary open closes the previous vault's store before it knows whether the new
// one opens, so vector commands that arrive meanwhile fail rather than wait. An open with a
// maintenance token goes through the candidate-open protocol of the maintenance authority, which
// installs the new store only if the binding did not change meanwhile.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "common/result.hpp"
#include "embeddings/embedding_local.hpp"
#include "embeddings/settings_embedding_maintenance.hpp"

namespace embedding_open {

// Runs on a blocking worker. Errors: the vault identity's and the store's messages unchanged,
// "vault-context-stale" (a token whose vault id is not the vault's, or a binding that moved),
// and the maintenance authority's words.
common::Result<embedding_local::HealthReport, std::string> embedding_open_vault(
    embedding_local::EmbeddingState& state,
    settings_embedding_maintenance::EmbeddingMaintenanceAuthorityState& authority,
    const std::filesystem::path& app_data_root, const std::string& vault_path,
    const std::optional<settings_embedding_maintenance::EmbeddingMaintenanceAuthorityToken>& token);

}  // namespace embedding_open
