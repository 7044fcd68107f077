/*
 * Allocates the state objects held by Services, each default-constructed, and releases them with
 * it. Nothing is created lazily: once the constructor returns, every pointer set here is non-null.
 * Application builds its Services before the handle that receives it.
 */
#include "command/services.hpp"

#include "embeddings/embedding_local.hpp"
#include "embeddings/settings_embedding_maintenance.hpp"
#include "indexes/crystal_index.hpp"
#include "indexes/isotope_index.hpp"
#include "indexes/search.hpp"
#include "media/facet_catalog_index.hpp"
#include "media/facet_foundation.hpp"
#include "media/facet_media.hpp"
#include "settings/settings_maintenance.hpp"
#include "vault/project_member_identity.hpp"
#include "vault/sanctum.hpp"

namespace command {

// State made with make_shared can be co-owned, so a holder of a copied pointer keeps it alive past
// this object; state made with make_unique has a single owner. If one allocation throws, the
// members already built are released.
Services::Services()
    : search_(std::make_shared<search::SearchState>()),
      embedding_(std::make_shared<embedding_local::EmbeddingState>()),
      embedding_maintenance_authority_(
          std::make_shared<settings_embedding_maintenance::EmbeddingMaintenanceAuthorityState>()),
      crystal_index_(std::make_shared<crystal_index::CrystalIndexState>()),
      isotope_index_(std::make_shared<isotope_index::IsotopeIndexState>()),
      project_member_hash_(std::make_shared<project_member_identity::ProjectMemberHashState>()),
      cfp_sanctum_(std::make_unique<sanctum::CfpSanctumState>()),
      facet_catalog_index_(std::make_unique<facet_catalog_index::FacetCatalogIndexState>()),
      facet_catalog_complete_(std::make_shared<facet_catalog_index::FacetCatalogCompleteState>()),
      facet_hash_request_(std::make_shared<facet_foundation::FacetHashRequestState>()),
      facet_vault_authority_(std::make_shared<facet_foundation::FacetVaultAuthorityState>()),
      facet_media_(std::make_shared<facet_media::FacetMediaState>()),
      settings_maintenance_(std::make_unique<settings_maintenance::SettingsMaintenanceState>()) {}

// Defaulted here because unique_ptr can only delete a complete type, and the includes above supply
// the state definitions.
Services::~Services() = default;

}  // namespace command
