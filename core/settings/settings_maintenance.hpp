// The journal of long-running settings maintenance, owned by one main-window runtime.
//
// The long-lived service is created empty at start; the commands that open a vault's store fill
// it and replace it when the UI switches vaults.
#pragma once

namespace settings_maintenance {

class SettingsMaintenanceState {
 public:
  SettingsMaintenanceState() = default;
  SettingsMaintenanceState(const SettingsMaintenanceState&) = delete;
  SettingsMaintenanceState& operator=(const SettingsMaintenanceState&) = delete;
};

}  // namespace settings_maintenance
