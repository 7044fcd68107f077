// Crystal index of the open vault: crystal notes, their domains and links.
//
// The long-lived service is created empty at start; the commands that open a vault's store fill
// it and replace it when the UI switches vaults.
#pragma once

namespace crystal_index {

class CrystalIndexState {
 public:
  CrystalIndexState() = default;
  CrystalIndexState(const CrystalIndexState&) = delete;
  CrystalIndexState& operator=(const CrystalIndexState&) = delete;
};

}  // namespace crystal_index
