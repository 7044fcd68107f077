// Vault authority sessions and hashing of media files.
//
// The long-lived service is created empty at start; the commands that open a vault's store fill
// it and replace it when the UI switches vaults.
#pragma once

namespace facet_foundation {

class FacetVaultAuthorityState {
 public:
  FacetVaultAuthorityState() = default;
  FacetVaultAuthorityState(const FacetVaultAuthorityState&) = delete;
  FacetVaultAuthorityState& operator=(const FacetVaultAuthorityState&) = delete;
};

class FacetHashRequestState {
 public:
  FacetHashRequestState() = default;
  FacetHashRequestState(const FacetHashRequestState&) = delete;
  FacetHashRequestState& operator=(const FacetHashRequestState&) = delete;
};

}  // namespace facet_foundation
