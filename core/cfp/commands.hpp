// The recall commands: `cfp_recall`, `cfp_recall_for_ai` and `cfp_write_profile`. The bodies are
// plain functions so tests can call them with services of their own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cfp/recall.hpp"
#include "cfp/schema.hpp"
#include "common/result.hpp"

namespace command {
class Registry;
}
namespace sanctum {
class CfpSanctumState;
}

namespace cfp::commands {

using RecallResult = common::Result<schema::RecallResponse, schema::ProtocolError>;

// Refuses with "engine_unavailable" while the private-folder roots are not ready for the vault;
// removes every private hit before answering ("[CFP][Sanctum] retained {} private hit(s)").
RecallResult cfp_recall(const schema::RecallRequest& request, const std::vector<float>& query_vector,
                        const std::string& vault_path, std::uint64_t timeout_secs,
                        const recall::Services& services, sanctum::CfpSanctumState& sanctum);

[[nodiscard]] common::Result<schema::RecallRequest, schema::ProtocolError> bind_host_query_context(
    const schema::AiRecallRequest& request, const common::json::Value& host_context);

// Answers vault-relative paths only; every error carries its fixed sentence.
RecallResult cfp_recall_for_ai(const schema::AiRecallRequest& request, const common::json::Value& host_context,
                               const std::vector<float>& query_vector, const std::string& vault_path,
                               std::uint64_t timeout_secs, const recall::Services& services,
                               sanctum::CfpSanctumState& sanctum);

// Answers the stored id, or "profile_write_rejected" with the displayed profile error.
[[nodiscard]] common::Result<std::string, schema::ProtocolError> cfp_write_profile(const std::string& vault_path,
                                                                                   std::string_view profile_yaml);

}  // namespace cfp::commands

namespace cfp_commands {

void register_commands(command::Registry& registry);

}  // namespace cfp_commands
