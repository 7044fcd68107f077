// Change baseline of the open vault: which notes changed since they were seen.
//
// The long-lived service is created empty at start; the commands that open a vault's store fill
// it and replace it when the UI switches vaults.
#pragma once

namespace isotope_index {

class IsotopeIndexState {
 public:
  IsotopeIndexState() = default;
  IsotopeIndexState(const IsotopeIndexState&) = delete;
  IsotopeIndexState& operator=(const IsotopeIndexState&) = delete;
};

}  // namespace isotope_index
