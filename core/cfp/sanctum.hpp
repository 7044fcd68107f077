// Private-folder roots of the open vault.
//
// The long-lived service is created empty at start; the commands that open a vault's store fill
// it and replace it when the UI switches vaults.
#pragma once

namespace cfp::sanctum {

class CfpSanctumState {
 public:
  CfpSanctumState() = default;
  CfpSanctumState(const CfpSanctumState&) = delete;
  CfpSanctumState& operator=(const CfpSanctumState&) = delete;
};

}  // namespace cfp::sanctum
