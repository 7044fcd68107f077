// Media catalog of the open vault.
//
// The long-lived service is created empty at start; the commands that open a vault's store fill
// it and replace it when the UI switches vaults.
#pragma once

namespace facet_catalog_index {

class FacetCatalogIndexState {
 public:
  FacetCatalogIndexState() = default;
  FacetCatalogIndexState(const FacetCatalogIndexState&) = delete;
  FacetCatalogIndexState& operator=(const FacetCatalogIndexState&) = delete;
};

class FacetCatalogCompleteState {
 public:
  FacetCatalogCompleteState() = default;
  FacetCatalogCompleteState(const FacetCatalogCompleteState&) = delete;
  FacetCatalogCompleteState& operator=(const FacetCatalogCompleteState&) = delete;
};

}  // namespace facet_catalog_index
