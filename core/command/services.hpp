// The thirteen long-lived services of the core, created empty at start in a fixed order and
// handed by the dispatcher to the commands that name them. They never travel in a payload.
//
// Ten are held as shared handles (a task or a blocking job may keep one alive past the call
// that started it) and three directly; each guards its own data with its own lock, and this
// registry takes none of them.
//
// Commands name these services in their rows, so the set is declared with the command surface;
// creating them needs every subsystem's types, so the constructor lives with the application
// (app/services.cpp), the one library built above all subsystems.
#pragma once

#include <memory>

namespace search {
class SearchState;
}
namespace embedding_local {
class EmbeddingState;
}
namespace settings_embedding_maintenance {
class EmbeddingMaintenanceAuthorityState;
}
namespace crystal_index {
class CrystalIndexState;
}
namespace isotope_index {
class IsotopeIndexState;
}
namespace project_member_identity {
class ProjectMemberHashState;
}
namespace sanctum {
class CfpSanctumState;
}
namespace facet_catalog_index {
class FacetCatalogIndexState;
class FacetCatalogCompleteState;
}  // namespace facet_catalog_index
namespace facet_foundation {
class FacetHashRequestState;
class FacetVaultAuthorityState;
}  // namespace facet_foundation
namespace facet_media {
class FacetMediaState;
}
namespace settings_maintenance {
class SettingsMaintenanceState;
}

namespace command {

class Services {
 public:
  // Creates every service empty, in registration order; touches no file.
  Services();
  ~Services();
  Services(const Services&) = delete;
  Services& operator=(const Services&) = delete;

  const std::shared_ptr<search::SearchState>& search() const { return search_; }
  const std::shared_ptr<embedding_local::EmbeddingState>& embedding() const { return embedding_; }
  const std::shared_ptr<settings_embedding_maintenance::EmbeddingMaintenanceAuthorityState>&
  embedding_maintenance_authority() const {
    return embedding_maintenance_authority_;
  }
  const std::shared_ptr<crystal_index::CrystalIndexState>& crystal_index() const { return crystal_index_; }
  const std::shared_ptr<isotope_index::IsotopeIndexState>& isotope_index() const { return isotope_index_; }
  const std::shared_ptr<project_member_identity::ProjectMemberHashState>& project_member_hash() const {
    return project_member_hash_;
  }
  sanctum::CfpSanctumState& cfp_sanctum() const { return *cfp_sanctum_; }
  facet_catalog_index::FacetCatalogIndexState& facet_catalog_index() const { return *facet_catalog_index_; }
  const std::shared_ptr<facet_catalog_index::FacetCatalogCompleteState>& facet_catalog_complete() const {
    return facet_catalog_complete_;
  }
  const std::shared_ptr<facet_foundation::FacetHashRequestState>& facet_hash_request() const {
    return facet_hash_request_;
  }
  const std::shared_ptr<facet_foundation::FacetVaultAuthorityState>& facet_vault_authority() const {
    return facet_vault_authority_;
  }
  const std::shared_ptr<facet_media::FacetMediaState>& facet_media() const { return facet_media_; }
  settings_maintenance::SettingsMaintenanceState& settings_maintenance() const { return *settings_maintenance_; }

 private:
  // Declaration order is creation order.
  std::shared_ptr<search::SearchState> search_;
  std::shared_ptr<embedding_local::EmbeddingState> embedding_;
  std::shared_ptr<settings_embedding_maintenance::EmbeddingMaintenanceAuthorityState>
      embedding_maintenance_authority_;
  std::shared_ptr<crystal_index::CrystalIndexState> crystal_index_;
  std::shared_ptr<isotope_index::IsotopeIndexState> isotope_index_;
  std::shared_ptr<project_member_identity::ProjectMemberHashState> project_member_hash_;
  std::unique_ptr<sanctum::CfpSanctumState> cfp_sanctum_;
  std::unique_ptr<facet_catalog_index::FacetCatalogIndexState> facet_catalog_index_;
  std::shared_ptr<facet_catalog_index::FacetCatalogCompleteState> facet_catalog_complete_;
  std::shared_ptr<facet_foundation::FacetHashRequestState> facet_hash_request_;
  std::shared_ptr<facet_foundation::FacetVaultAuthorityState> facet_vault_authority_;
  std::shared_ptr<facet_media::FacetMediaState> facet_media_;
  std::unique_ptr<settings_maintenance::SettingsMaintenanceState> settings_maintenance_;
};

}  // namespace command
