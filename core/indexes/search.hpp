// Full-text index of the open vault.
//
// The long-lived service is created empty at start; the commands that open a vault's store fill
// it and replace it when the UI switches vaults.
#pragma once

namespace search {

class SearchState {
 public:
  SearchState() = default;
  SearchState(const SearchState&) = delete;
  SearchState& operator=(const SearchState&) = delete;
};

}  // namespace search
