// The fence of embedding maintenance writes: runtime epoch and vault binding.
//
// The long-lived service is created empty at start; the commands that open a vault's store fill
// it and replace it when the UI switches vaults.
#pragma once

namespace settings_embedding_maintenance {

class EmbeddingMaintenanceAuthorityState {
 public:
  EmbeddingMaintenanceAuthorityState() = default;
  EmbeddingMaintenanceAuthorityState(const EmbeddingMaintenanceAuthorityState&) = delete;
  EmbeddingMaintenanceAuthorityState& operator=(const EmbeddingMaintenanceAuthorityState&) = delete;
};

}  // namespace settings_embedding_maintenance
