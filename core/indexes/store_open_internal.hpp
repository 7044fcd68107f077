// Opening a device-local index store for a vault and installing it in its service, shared by
// the crystal index and the change baseline, whose open commands differ only in their types.
//
// The store is opened and asked for its health on the blocking pool, without the service lock;
// only a store that answers its health replaces the old one (on failure the new store closes
// and the service keeps what it had). Installing takes the service lock the recovering way, so
// the open command is the one that reports a lock a failed holder left poisoned.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "command/app_handle.hpp"
#include "common/result.hpp"
#include "common/runtime.hpp"
#include "vault/vault_storage.hpp"

namespace indexes_internal {

template <typename Store, typename Health, typename State>
common::Result<Health, std::string> open_and_install(const command::AppHandle& app, State& state,
                                                     const std::string& vault_path,
                                                     vault_storage::LocalIndexKind kind) {
  auto data_root = command::app_data_root(app);
  if (!data_root.ok()) return common::err(std::move(data_root).error());
  using Opened = std::pair<std::unique_ptr<Store>, Health>;
  auto job = app.runtime().run_blocking(
      [vault_path, kind, data_root = data_root.value()]() -> common::Result<Opened, std::string> {
        auto dir = vault_storage::local_index_dir(vault_path, data_root, kind);
        if (!dir.ok()) return common::err(std::move(dir).error());
        auto store = Store::open_or_create_at(vault_path, dir.value());
        if (!store.ok()) return common::err(std::move(store).error());
        auto health = store.value()->health();
        if (!health.ok()) return common::err(std::move(health).error());
        return Opened(std::move(store).value(), std::move(health).value());
      });
  if (!job.ok()) return common::err("Spawn error: " + job.error().message);
  if (!job.value().ok()) return common::err(std::move(job.value()).error());
  Opened opened = std::move(job.value()).value();
  const auto guard = state.lock_recovering();
  state.install_locked(guard, std::move(opened.first));
  return std::move(opened.second);
}

}  // namespace indexes_internal
