// Project member observation and hashing.
//
// The long-lived service is created empty at start; the commands that open a vault's store fill
// it and replace it when the UI switches vaults.
#pragma once

namespace project_member_identity {

class ProjectMemberHashState {
 public:
  ProjectMemberHashState() = default;
  ProjectMemberHashState(const ProjectMemberHashState&) = delete;
  ProjectMemberHashState& operator=(const ProjectMemberHashState&) = delete;
};

}  // namespace project_member_identity
