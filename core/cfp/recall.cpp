// Profile tasks report into one shared collector so results are taken in finishing order and the
// caller can stop waiting at its deadline; a task that outlives an abandoned call finishes into a
// collector nobody reads and is then released with it.
//
// The caller waits on a thread of the same task pool its profile tasks need. When the pool is
// taken by other waiting commands (eight concurrent recalls suffice) no profile task would start
// before the deadline, so after a short grace the caller runs a profile nobody has started.
#include "cfp/recall.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <iostream>
#include <mutex>
#include <variant>

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "cfp/adapters/bm25_adapter.hpp"
#include "cfp/adapters/crystal_adapter.hpp"
#include "cfp/adapters/vec_adapter.hpp"
#include "cfp/fusion.hpp"
#include "common/ids.hpp"
#include "common/runtime.hpp"
#include "embeddings/embedding_local.hpp"

namespace cfp::recall {
namespace {

using schema::ProtocolError;

std::size_t scalar_count(std::string_view text) {
  std::size_t count = 0;
  for (char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

using TaskResult = std::variant<schema::HitGroup, ProtocolError>;

// How long the caller lets the pool start its profile tasks before it runs one itself.
constexpr auto pool_start_grace = std::chrono::milliseconds(50);

struct Collector {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<TaskResult> results;                           // guarded by mutex, in finishing order
  std::deque<std::shared_ptr<const ProfileInput>> pending;  // guarded by mutex; not yet started
};

void deliver(Collector& collector, TaskResult result) {
  {
    std::lock_guard lock(collector.mutex);
    collector.results.push_back(std::move(result));
  }
  collector.ready.notify_all();
}

ProtocolError join_error(std::string_view description) {
  return ProtocolError::make("engine_unavailable", "Recall task join error: " + std::string(description));
}

// Runs the oldest profile nobody has started, if any; each is run exactly once, by a profile task
// or by the waiting caller.
void run_one_pending(Collector& collector, const Services& services) {
  std::shared_ptr<const ProfileInput> input;
  {
    std::lock_guard lock(collector.mutex);
    if (collector.pending.empty()) return;
    input = std::move(collector.pending.front());
    collector.pending.pop_front();
  }
  try {
    deliver(collector, recall_single_profile(*input, services));
  } catch (const std::exception& error) {
    deliver(collector, join_error(error.what()));
  } catch (...) {
    deliver(collector, join_error("unknown exception"));
  }
}

}  // namespace

std::string normalize_path_for_match(std::string_view path) {
  std::string slashed(path);
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return slashed;
  icu::UnicodeString composed = nfc->normalize(
      icu::UnicodeString::fromUTF8(icu::StringPiece(slashed.data(), static_cast<int32_t>(slashed.size()))),
      status);
  if (U_FAILURE(status)) return slashed;
  std::string out;
  composed.toUTF8String(out);
  return out;
}

common::Result<ProjectBoundary, std::string> ProjectBoundary::from_query_context(
    const common::json::Value& value) {
  if (!value.is_object()) return common::err(common::json::invalid_type(value, "a map"));
  const common::json::Value* members = common::json::find_last(value, "member_paths");
  if (members == nullptr) return common::err(std::string("missing field `member_paths`"));
  auto read = common::json::read_string_list(*members);
  if (!read.ok()) return common::err("member_paths: " + read.error());
  return ProjectBoundary{std::move(read).value()};
}

std::unordered_set<std::string> ProjectBoundary::member_set() const {
  std::unordered_set<std::string> set;
  for (const auto& path : member_paths) set.insert(normalize_path_for_match(path));
  return set;
}

common::Result<void, ProtocolError> validate_protocol_version(std::string_view version) {
  if (version == errors::supported_version) return {};
  ProtocolError error = ProtocolError::make("protocol_version_unsupported",
                                            "Unsupported protocol version: '" + std::string(version) +
                                                "'. This implementation supports only '" +
                                                std::string(errors::supported_version) + "'.");
  error.details = common::json::Value::object();
  error.details["received_version"] = std::string(version);
  error.details["supported_versions"] = common::json::Value::array({errors::supported_version});
  return common::err(std::move(error));
}

common::Result<std::optional<ProjectBoundary>, std::string> resolve_project_boundary(
    const std::optional<common::json::Value>& query_context) {
  const common::json::Value empty = common::json::Value::object();
  const common::json::Value& context = query_context && query_context->is_object() ? *query_context : empty;
  const common::json::Value* intent = common::json::find_last(context, "scope_intent");
  const common::json::Value* boundary = common::json::find_last(context, "project_boundary");
  auto read_boundary = [&]() -> common::Result<std::optional<ProjectBoundary>, std::string> {
    auto read = ProjectBoundary::from_query_context(*boundary);
    if (!read.ok()) return common::err("invalid query_context.project_boundary: " + read.error());
    return std::optional<ProjectBoundary>(std::move(read).value());
  };
  if (intent == nullptr) {
    if (boundary == nullptr) return std::optional<ProjectBoundary>{};
    return read_boundary();
  }
  if (intent->is_string() && intent->get<std::string>() == "global") {
    if (boundary != nullptr) {
      return common::err(std::string("query_context.scope_intent='global' forbids project_boundary"));
    }
    return std::optional<ProjectBoundary>{};
  }
  if (intent->is_string() && intent->get<std::string>() == "project") {
    if (boundary == nullptr) {
      return common::err(std::string("query_context.scope_intent='project' requires project_boundary"));
    }
    return read_boundary();
  }
  return common::err(std::string("invalid query_context.scope_intent: expected 'project' or 'global'"));
}

std::vector<embedding_local::ModalityQuota> modality_quota_to_vec(const profile::Profile& profile) {
  if (profile.modality_quota.empty()) {
    return {{"text", 30}, {"image", 15}, {"pdf", 15}, {"audio", 10}, {"video", 10}};
  }
  std::vector<embedding_local::ModalityQuota> quotas;
  for (const auto& [media_type, top_k] : profile.modality_quota) quotas.push_back({media_type, top_k});
  return quotas;
}

namespace {

// A layer's hits by path, each beside its score scaled to the layer's own range; the hits are
// moved in, not copied.
template <typename Hit, typename Scores, typename Hits>
void keep_normalized(std::vector<Hit> list, Scores& scores, Hits& hits) {
  std::vector<float> raw;
  raw.reserve(list.size());
  for (const auto& hit : list) raw.push_back(hit.score);
  const auto normalized = fusion::min_max_normalize(raw);
  for (std::size_t k = 0; k < list.size(); ++k) {
    scores.insert_or_assign(list[k].path, normalized[k]);
    hits.insert_or_assign(list[k].path, std::move(list[k]));
  }
}

}  // namespace

std::vector<schema::Hit> fuse_and_assemble(std::vector<fusion::Bm25Hit> bm25_list,
                                           std::vector<fusion::CrystalHit> crystal_list,
                                           std::vector<fusion::VecHit> vec_list,
                                           const profile::LayerWeights& weights, std::uint32_t limit,
                                           adapters::VecAdapter& vec, adapters::CrystalAdapter& crystal) {
  fusion::LayerMaps maps;
  keep_normalized(std::move(bm25_list), maps.bm25_scores, maps.bm25_hits);
  keep_normalized(std::move(crystal_list), maps.crystal_scores, maps.crystal_hits);
  for (auto& hit : vec_list) {
    maps.vec_scores.insert_or_assign(hit.path, std::clamp(1.0f - hit.distance, 0.0f, 1.0f));
    maps.vec_hits.insert_or_assign(hit.path, std::move(hit));
  }

  std::vector<fusion::FusedHit> fused =
      fusion::weighted_fuse(maps.bm25_scores, maps.crystal_scores, maps.vec_scores, weights);
  if (fused.size() > limit) fused.resize(limit);
  // Stored content hashes stand in only for media files: a text hit's marker always comes from
  // its bytes, so its hash would be looked up for nothing.
  std::vector<std::string> media_paths;
  for (const auto& item : fused) {
    if (fusion::media_type_of(item.path) != "text") media_paths.push_back(item.path);
  }
  const auto hashes = media_paths.empty() ? std::unordered_map<std::string, std::string>()
                                          : vec.content_hashes_for(media_paths);
  std::vector<schema::Hit> hits = fusion::assemble_hits(fused, maps, hashes);
  // Only hits without metadata take it from the index; a crystal hit brought its own, and a hit
  // assembly dropped has nothing to fill.
  std::vector<std::string> lacking;
  for (const auto& hit : hits) {
    if (!hit.crystal_meta) lacking.push_back(hit.file_path);
  }
  if (lacking.empty()) return hits;
  const auto metas = crystal.enrich_meta(lacking);
  for (auto& hit : hits) {
    if (hit.crystal_meta) continue;
    if (auto it = metas.find(hit.file_path); it != metas.end()) hit.crystal_meta = it->second;
  }
  return hits;
}

schema::HitGroup recall_single_profile(const ProfileInput& input, const Services& services) {
  const std::vector<embedding_local::ModalityQuota> quotas = modality_quota_to_vec(input.profile);
  const std::uint64_t fetch = 3 * static_cast<std::uint64_t>(input.limit);
  const auto& filters = input.profile.filters;
  common::Runtime& runtime = *services.runtime;

  adapters::Bm25Adapter bm25(services.search, runtime);
  adapters::VecAdapter vec(services.embedding, runtime);
  adapters::CrystalAdapter crystal(input.vault_path, services.crystal);

  // The full-text and vector queries run as blocking jobs beside the crystal query of this task.
  // The vector search is the longest of the three, so it is handed out first.
  // An empty query vector finds nothing and takes no lock.
  std::optional<common::JobHandle<adapters::VecAdapter::Outcome>> vec_job;
  if (!input.query_vector.empty()) {
    vec_job = vec.start(input.query_vector, filters, quotas, fetch, input.member_paths);
  }
  auto bm25_job = bm25.start(input.query, filters, fetch, input.member_paths);
  auto crystal_hits = crystal.query(input.query, input.query_context, filters, fetch, input.member_paths);

  std::vector<fusion::Bm25Hit> bm25_list;
  if (auto done = bm25_job.wait(); done.ok() && done.value().ok()) {
    bm25_list = std::move(done.value().value());
  }
  std::vector<fusion::VecHit> vec_list;
  if (vec_job) {
    if (auto done = vec_job->wait(); done.ok() && done.value().ok()) {
      vec_list = std::move(done.value().value());
    }
  }
  std::vector<fusion::CrystalHit> crystal_list;
  if (crystal_hits.ok()) crystal_list = std::move(crystal_hits.value());

  if (input.member_paths) {
    const auto members = ProjectBoundary{*input.member_paths}.member_set();
    auto outside = [&](const std::string& path) { return !members.contains(normalize_path_for_match(path)); };
    std::erase_if(bm25_list, [&](const auto& hit) { return outside(hit.path); });
    std::erase_if(vec_list, [&](const auto& hit) { return outside(hit.path); });
    std::erase_if(crystal_list, [&](const auto& hit) { return outside(hit.path); });
  }

  std::vector<schema::Hit> hits = fuse_and_assemble(std::move(bm25_list), std::move(crystal_list),
                                                    std::move(vec_list), input.profile.layer_weights, input.limit,
                                                    vec, crystal);
  return schema::HitGroup{input.profile_id, std::move(hits), nullptr};
}

common::Result<schema::RecallResponse, ProtocolError> RecallEngine::recall(const schema::RecallRequest& request,
                                                                           const std::vector<float>& query_vector,
                                                                           std::uint64_t timeout_secs) {
  if (auto checked = validate_protocol_version(request.protocol_version); !checked.ok()) {
    return common::err(std::move(checked).error());
  }
  if (request.profiles.empty()) {
    return common::err(ProtocolError::make("profile_not_found", "profiles array must not be empty"));
  }
  if (scalar_count(request.query) > max_query_chars) {
    return common::err(ProtocolError::make("query_too_large",
                                           "Query length exceeds " + std::to_string(max_query_chars) + " chars"));
  }
  if (request.vault_scope && std::any_of(request.vault_scope->begin(), request.vault_scope->end(),
                                         [](const std::string& ns) { return ns.empty(); })) {
    return common::err(ProtocolError::make("vault_scope_invalid", "vault_scope contains empty namespace"));
  }
  auto boundary = resolve_project_boundary(request.query_context);
  if (!boundary.ok()) {
    return common::err(ProtocolError::make("vault_scope_invalid", std::move(boundary).error()));
  }
  const std::string timeout_message = "Recall timeout after " + std::to_string(timeout_secs) + "s";
  // A deadline of zero has passed before any task can finish; no task is started for it.
  if (timeout_secs == 0) return common::err(ProtocolError::make("engine_unavailable", timeout_message));

  schema::RecallResponse response;
  response.request_id = common::ids::uuid_v4();
  const std::uint32_t limit = request.limit.value_or(default_limit);
  std::optional<std::vector<std::string>> members;
  if (boundary.value()) members = boundary.value()->member_paths;

  auto collector = std::make_shared<Collector>();
  std::size_t started = 0;
  for (const auto& id : request.profiles) {
    ++started;
    auto found = profiles_.find(id);
    if (found == profiles_.end()) {
      deliver(*collector, ProtocolError::make("profile_not_found", "Profile not found: " + id));
      continue;
    }
    auto input = std::make_shared<const ProfileInput>(ProfileInput{
        id, found->second, vault_path_, request.query, request.query_context, members, query_vector, limit});
    {
      std::lock_guard lock(collector->mutex);
      collector->pending.push_back(input);
    }
    const bool spawned =
        services_.runtime->spawn([collector, services = services_] { run_one_pending(*collector, services); });
    if (!spawned) {
      {
        std::lock_guard lock(collector->mutex);
        std::erase(collector->pending, input);
      }
      deliver(*collector, join_error("runtime is shut down"));
    }
  }

  // Past the clock's range the deadline is put thirty years ahead, in effect none.
  const auto now = std::chrono::steady_clock::now();
  constexpr auto thirty_years = std::chrono::hours(24 * 365 * 30);
  const auto max_secs =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::time_point::max() - now);
  const auto deadline = timeout_secs >= static_cast<std::uint64_t>(max_secs.count())
                            ? now + thirty_years
                            : now + std::chrono::seconds(timeout_secs);

  std::vector<schema::HitGroup> groups;
  std::vector<ProtocolError> failures;
  std::unique_lock lock(collector->mutex);
  std::size_t taken = 0;
  while (taken < started) {
    // The results are looked at before the clock, so a finished recall is never reported late.
    if (collector->results.empty()) {
      const auto until = std::min(deadline, std::chrono::steady_clock::now() + pool_start_grace);
      if (!collector->ready.wait_until(lock, until, [&] { return !collector->results.empty(); })) {
        if (std::chrono::steady_clock::now() >= deadline) {
          collector->pending.clear();  // tasks not yet started find nothing left to run
          return common::err(ProtocolError::make("engine_unavailable", timeout_message));
        }
        if (!collector->pending.empty()) {
          lock.unlock();
          run_one_pending(*collector, services_);
          lock.lock();
        }
        continue;
      }
    }
    TaskResult result = std::move(collector->results.front());
    collector->results.pop_front();
    ++taken;
    if (auto* group = std::get_if<schema::HitGroup>(&result)) {
      groups.push_back(std::move(*group));
    } else {
      failures.push_back(std::get<ProtocolError>(std::move(result)));
    }
  }
  std::stable_sort(groups.begin(), groups.end(),
                   [](const auto& a, const auto& b) { return a.profile_id < b.profile_id; });
  response.groups = std::move(groups);
  if (!failures.empty()) response.errors = std::move(failures);
  return response;
}

}  // namespace cfp::recall
