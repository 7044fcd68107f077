/*
 * Answers recall queries with notes from the crystal index, in one of two modes. When the query
 * context carries a crystal_filters object, the query text is ignored and entries are picked by
 * status, domain, type, confidence and creation time; otherwise the query's terms are matched
 * against titles, file stems and domains, and the best matches pull in the notes linked to them.
 * Both modes copy entries out under the index lock and release it before reading front matter from
 * disk to build the hits. The hits are then filtered by extension, sorted by score and cut to the
 * limit. Metadata for paths supplied by a caller goes through the same builder, and an index that
 * belongs to another vault yields nothing.
 */
#include "cfp/adapters/crystal_adapter.hpp"

#include "cfp/adapters/file_ext.hpp"
#include "common/sha256.hpp"
#include "indexes/crystal_index.hpp"
#include "indexes/search.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <set>
#include <unordered_map>

// ---- Recall's crystal layer ----

namespace cfp::adapters {
namespace {

namespace ci = crystal_index;
using front_matter::LooseMap;
using front_matter::LooseValue;

// The standard wording of a poisoned lock, after the layer's own prefix.
constexpr std::string_view poisoned_message =
    "CrystalIndexState mutex poisoned: poisoned lock: another task failed inside";

// Weight of a term by the strongest place it occurs in. An entry keeps its best weight, scaled by
// the share of terms it covers, so a term score cannot exceed 0.6.
constexpr float title_weight = 0.6f;
constexpr float stem_weight = 0.3f;
constexpr float domain_weight = 0.15f;
// A linked note gets this share of the score of the seed that led to it.
constexpr float neighbour_factor = 0.5f;
// Only this many of the best matches have their links followed.
constexpr std::size_t max_seeds = 10;

std::string lower_full(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

// Empty text counts as blank; only ASCII white space is considered.
bool is_blank(std::string_view text) { return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos; }

// Stops at one character, so the root "/" stays as it is.
std::string trim_path_end(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return std::string(path);
}

// Compares the paths as written, without touching the disk: "/v" and "/v/" are the same vault, but
// a symbolic link to it is not. The trimming is needed because a path with a trailing slash
// compares unequal to one without.
bool same_vault(std::string_view a, std::string_view b) {
  return std::filesystem::path(trim_path_end(a)) == std::filesystem::path(trim_path_end(b));
}

// A value of another kind, such as a number, counts as missing, so the caller falls back to its
// default.
std::optional<std::string> text_of(const LooseMap& map, std::string_view key) {
  const LooseValue* value = map.find(key);
  if (value == nullptr || value->kind != LooseValue::Kind::text) return std::nullopt;
  return value->text;
}

// Items that are not text are skipped. A list left with no items is still a list, so it does not
// count as missing the way an absent key does.
std::optional<std::vector<std::string>> text_items_of(const LooseMap& map, std::string_view key) {
  const LooseValue* value = map.find(key);
  if (value == nullptr || value->kind != LooseValue::Kind::list) return std::nullopt;
  std::vector<std::string> items;
  for (const auto& item : value->list) {
    if (item.kind == LooseValue::Kind::text) items.push_back(item.text);
  }
  return items;
}

bool contains(const std::optional<std::vector<std::string>>& list, const std::string& value) {
  return list && std::find(list->begin(), list->end(), value) != list->end();
}

// An absent list and an empty one both mean no restriction.
bool active(const std::optional<std::vector<std::string>>& list) { return list && !list->empty(); }

// Returns how many terms occur in the entry and the best weight among them. A term counts once, at
// its strongest place: with the terms "graph", "index" and "cache", the title "Graph notes" and
// the stem "index" give 2 covered and 0.6.
std::pair<int, float> fts_coverage_and_dim(const ci::CrystalIndexEntry& entry,
                                           const std::vector<std::string>& terms) {
  const std::string title = lower_full(entry.title);
  const std::string stem = lower_full(std::filesystem::path(entry.file_path).stem().string());
  std::vector<std::string> domains;
  for (const auto& domain : entry.domain) domains.push_back(lower_full(domain));
  int covered = 0;
  float best = 0.0f;
  for (const auto& term : terms) {
    const std::string needle = lower_full(term);
    float weight = 0.0f;
    if (title.find(needle) != std::string::npos) {
      weight = title_weight;
    } else if (stem.find(needle) != std::string::npos) {
      weight = stem_weight;
    } else if (std::any_of(domains.begin(), domains.end(),
                           [&](const std::string& d) { return d.find(needle) != std::string::npos; })) {
      weight = domain_weight;
    }
    if (weight > 0.0f) {
      ++covered;
      best = std::max(best, weight);
    }
  }
  // An entry with no term in these three places counts as one match of domain strength. That
  // passes a threshold of 1, used for one-term queries, and fails the threshold of 2.
  if (covered == 0) return {1, domain_weight};
  return {covered, best};
}

struct Scored {
  ci::CrystalIndexEntry entry;
  float score = 0.0f;
};

// Builds hits after the index lock is released; a note that cannot be read gives no hit.
std::vector<fusion::CrystalHit> hits_of(const std::vector<Scored>& scored) {
  std::vector<fusion::CrystalHit> hits;
  for (const auto& item : scored) {
    auto front_matter = front_matter::read_frontmatter_loose(item.entry.file_path);
    if (!front_matter.ok()) continue;
    // The hit's own title comes from the index entry, while the title inside the metadata comes
    // from the front matter.
    auto [meta, flags] = build_crystal_meta_from_index_entry(item.entry, front_matter.value());
    hits.push_back({item.entry.file_path, std::move(meta), item.entry.title, item.score, flags});
  }
  return hits;
}

// A missing key and a null both read as no list; errors name the key.
common::Result<std::optional<std::vector<std::string>>, std::string> filter_list(const common::json::Value& object,
                                                                                 std::string_view key) {
  const common::json::Value* value = common::json::find_last(object, key);
  if (value == nullptr || value->is_null()) return std::optional<std::vector<std::string>>{};
  auto read = common::json::read_string_list(*value);
  if (!read.ok()) return common::err(std::string(key) + ": " + read.error());
  return std::optional<std::vector<std::string>>(std::move(read).value());
}

}  // namespace

common::Result<std::optional<CrystalFilters>, std::string> CrystalFilters::from_query_context(
    const std::optional<common::json::Value>& query_context) {
  // A missing or non-object context means no filters, which sends the query to term matching. Once
  // the crystal_filters key is present, anything but an object is an error, null included.
  if (!query_context || !query_context->is_object()) return std::optional<CrystalFilters>{};
  const common::json::Value* value = common::json::find_last(*query_context, "crystal_filters");
  if (value == nullptr) return std::optional<CrystalFilters>{};
  const std::string prefix = "invalid query_context.crystal_filters: ";
  if (!value->is_object()) return common::err(prefix + common::json::invalid_type(*value, "a map"));
  CrystalFilters filters;
  // The tables pair each key with the field it fills, so the reading loops and the checks further
  // down share them. All fields are read before any value is checked, so a wrong type is reported
  // ahead of a bad range.
  const std::pair<const char*, std::optional<std::vector<std::string>>*> lists[] = {
      {"status", &filters.status}, {"domain", &filters.domain}, {"crystal_type", &filters.crystal_type}};
  for (const auto& [key, slot] : lists) {
    auto read = filter_list(*value, key);
    if (!read.ok()) return common::err(prefix + read.error());
    *slot = std::move(read).value();
  }
  const std::pair<const char*, std::optional<float>*> bounds[] = {{"confidence_min", &filters.confidence_min},
                                                                  {"confidence_max", &filters.confidence_max}};
  for (const auto& [key, slot] : bounds) {
    const common::json::Value* bound = common::json::find_last(*value, key);
    if (bound == nullptr || bound->is_null()) continue;
    auto read = common::json::read_f64(*bound);
    if (!read.ok()) return common::err(prefix + key + ": " + read.error());
    *slot = static_cast<float>(read.value());
  }
  const std::pair<const char*, std::optional<std::string>*> times[] = {
      {"created_after", &filters.created_after}, {"created_before", &filters.created_before}};
  for (const auto& [key, slot] : times) {
    const common::json::Value* time = common::json::find_last(*value, key);
    if (time == nullptr || time->is_null()) continue;
    auto read = common::json::read_string(*time);
    if (!read.ok()) return common::err(prefix + key + ": " + read.error());
    *slot = std::move(read).value();
  }
  for (const auto& [key, slot] : lists) {
    if (!*slot) continue;
    for (const auto& item : **slot) {
      // A blank item is refused as an error, not dropped, since dropping it could turn a one-item
      // list into no restriction at all.
      if (is_blank(item)) {
        return common::err("crystal_filters." + std::string(key) + " contains an empty canonical value");
      }
    }
  }
  for (const auto& [key, slot] : bounds) {
    // The finite test also refuses NaN and infinities. Both ends, 0 and 1, are allowed.
    if (*slot && !(std::isfinite(**slot) && **slot >= 0.0f && **slot <= 1.0f)) {
      return common::err("crystal_filters." + std::string(key) + " must be within 0.0..=1.0");
    }
  }
  // Equal bounds pass and ask for exactly that confidence.
  if (filters.confidence_min && filters.confidence_max && *filters.confidence_min > *filters.confidence_max) {
    return common::err(std::string("crystal_filters.confidence_min must not exceed confidence_max"));
  }
  return std::optional<CrystalFilters>(std::move(filters));
}

// Every given condition must hold, but one shared domain is enough for the domain list. Confidence
// and time bounds are inclusive. Times are compared as text, so they order correctly only when
// both sides use the same format.
bool CrystalFilters::matches_entry(const ci::CrystalIndexEntry& entry) const {
  if (active(status) && !contains(status, entry.status)) return false;
  if (active(crystal_type) && !contains(crystal_type, entry.crystal_type)) return false;
  if (active(domain) && std::none_of(entry.domain.begin(), entry.domain.end(),
                                     [&](const std::string& d) { return contains(domain, d); })) {
    return false;
  }
  if (confidence_min && entry.confidence < *confidence_min) return false;
  if (confidence_max && entry.confidence > *confidence_max) return false;
  if (created_after && entry.created_at < *created_after) return false;
  if (created_before && entry.created_at > *created_before) return false;
  return true;
}

// The share of active lists that the entry meets: with status and domain given and only the status
// matching, 1 / 2 = 0.5. Confidence and time bounds do not count, and without an active list there
// is no score.
std::optional<float> CrystalFilters::structural_score(const ci::CrystalIndexEntry& entry) const {
  int active_count = 0;
  int matched = 0;
  if (active(status)) {
    ++active_count;
    if (contains(status, entry.status)) ++matched;
  }
  if (active(domain)) {
    ++active_count;
    if (std::any_of(entry.domain.begin(), entry.domain.end(),
                    [&](const std::string& d) { return contains(domain, d); })) {
      ++matched;
    }
  }
  if (active(crystal_type)) {
    ++active_count;
    if (contains(crystal_type, entry.crystal_type)) ++matched;
  }
  if (active_count == 0) return std::nullopt;
  return static_cast<float>(matched) / static_cast<float>(active_count);
}

// Front matter supplies most fields. Where one is missing or of the wrong kind, a default goes in
// and, for the fields that have one, a flag records that the value was not written in the note.
std::pair<schema::CrystalMeta, fusion::CrystalFlags> build_crystal_meta_from_index_entry(
    const ci::CrystalIndexEntry& entry, const LooseMap& front_matter) {
  schema::CrystalMeta meta;
  fusion::CrystalFlags flags;
  if (auto id = text_of(front_matter, "quor_id")) {
    meta.quor_id = *id;
  } else {
    // The made-up id is the start of the SHA-256 of the path, so the same path gives the same id
    // each time and a moved note gets a different one.
    meta.quor_id = "synth-" + common::sha256::hex_of(entry.file_path).substr(0, 10);
    flags.quor_id_synthetic = true;
  }
  auto type = text_of(front_matter, "type");
  meta.type = type.value_or("crystal");
  flags.type_default = !type;
  auto status = text_of(front_matter, "status");
  meta.status = status.value_or("active");
  flags.status_default = !status;
  const LooseValue* confidence = front_matter.find("confidence");
  if (confidence != nullptr && confidence->kind == LooseValue::Kind::number) {
    // Whole numbers such as 1 arrive as a separate kind, so both kinds are accepted before the
    // default applies.
    meta.confidence = static_cast<float>(confidence->number);
  } else if (confidence != nullptr && confidence->kind == LooseValue::Kind::integer) {
    meta.confidence = static_cast<float>(confidence->integer);
  } else {
    meta.confidence = 0.5f;
    flags.confidence_default = true;
  }
  auto domain = text_items_of(front_matter, "domain");
  meta.domain = domain.value_or(std::vector<std::string>{});
  // An empty list written in the note is not a default; only a missing or non-list value sets the
  // flag.
  flags.domain_default = !domain;
  meta.title = text_of(front_matter, "title");
  meta.ai_summary = text_of(front_matter, "ai_summary");
  meta.tags = text_items_of(front_matter, "tags").value_or(std::vector<std::string>{});
  // The index's date comes first, then the note's created_at, then crystallized_at. Blank values
  // are passed over, and if all three fail the field is left untouched.
  if (!is_blank(entry.created_at)) {
    meta.created_at = entry.created_at;
  } else if (auto created = text_of(front_matter, "created_at"); created && !is_blank(*created)) {
    meta.created_at = *created;
  } else if (auto crystallized = text_of(front_matter, "crystallized_at");
             crystallized && !is_blank(*crystallized)) {
    meta.created_at = *crystallized;
  }
  auto lineage = text_of(front_matter, "lineage_source");
  meta.lineage_source = lineage.value_or("Human_Direct_Input");
  flags.lineage_source_default = !lineage;
  return {std::move(meta), flags};
}

// Drops repeated tokens, keeping the first of each in query order, so a repeated word does not
// distort the share of terms covered.
std::vector<std::string> tokenize_query(std::string_view query) {
  std::vector<std::string> all;
  for (auto& token : search::tokenize_cjk_latin(query)) {
    if (std::find(all.begin(), all.end(), token.text) == all.end()) all.push_back(token.text);
  }
  auto is_single_cjk = [](const std::string& token) {
    int32_t i = 0;
    UChar32 c = 0;
    const auto* bytes = reinterpret_cast<const uint8_t*>(token.data());
    U8_NEXT(bytes, i, static_cast<int32_t>(token.size()), c);
    // After decoding one character, leftover bytes mean the token is longer than a single
    // character.
    if (static_cast<std::size_t>(i) != token.size()) return false;
    // Hangul syllables, CJK punctuation, Hiragana, Katakana and the CJK ideograph blocks.
    return (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0x3000 && c <= 0x303F) || (c >= 0x3040 && c <= 0x309F) ||
           (c >= 0x30A0 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
           (c >= 0xF900 && c <= 0xFAFF);
  };
  std::vector<std::string> kept;
  for (const auto& token : all) {
    if (!is_single_cjk(token)) kept.push_back(token);
  }
  // Single CJK characters match too widely to help beside longer tokens, but they are kept when
  // nothing else remains: the tokens 猫 and "graph" give "graph", while 猫 alone stays.
  return kept.empty() ? all : kept;
}

common::Result<std::vector<fusion::CrystalHit>, std::string> CrystalAdapter::query(
    const std::string& query, const std::optional<common::json::Value>& query_context,
    const profile::Filters& filters, std::size_t limit, const std::optional<std::vector<std::string>>& scope) {
  // An empty scope allows no note at all, unlike an absent scope, which allows the whole index.
  // This comes before the filters are parsed, so malformed filters go unreported here.
  if ((scope && scope->empty()) || limit == 0) return std::vector<fusion::CrystalHit>{};
  auto crystal_filters = CrystalFilters::from_query_context(query_context);
  if (!crystal_filters.ok()) return common::err(std::move(crystal_filters).error());

  std::vector<Scored> scored;
  if (const auto& structured = crystal_filters.value()) {
    const bool any_active = active(structured->status) || active(structured->domain) ||
                            active(structured->crystal_type);
    // Confidence or time bounds alone select nothing; at least one of the three lists must have
    // items.
    if (!any_active) return std::vector<fusion::CrystalHit>{};
    {
      // The guard lives until the end of this block, so the front matter reads that follow do not
      // hold up other users of the index.
      auto guard = state_->lock_unless_poisoned();
      if (!guard.ok()) return common::err(std::string(poisoned_message));
      ci::CrystalIndexStore* store = state_->store_locked(guard.value());
      // An index open on a different vault gives an empty answer, not an error.
      if (store == nullptr || !same_vault(store->vault_root(), vault_path_)) {
        return std::vector<fusion::CrystalHit>{};
      }
      std::vector<ci::CrystalIndexEntry> entries;
      if (!scope) {
        ci::CrystalQuery q;
        q.status = structured->status;
        q.crystal_type = structured->crystal_type;
        q.domain = structured->domain;
        q.confidence_min = structured->confidence_min;
        q.confidence_max = structured->confidence_max;
        q.created_after = structured->created_after;
        q.created_before = structured->created_before;
        q.sort = "created_desc";
        // The minimum is taken before narrowing to 32 bits, so a huge limit becomes 5000 and does
        // not wrap round to a small number.
        q.limit = static_cast<std::uint32_t>(std::min<std::size_t>(limit, 5000));
        q.offset = 0;
        auto found = store->query_by_filters(q);
        if (!found.ok()) return common::err(std::move(found).error());
        entries = std::move(found).value();
      } else {
        for (const auto& path : *scope) {
          auto found = store->get(path);
          // A path whose lookup fails is passed over here, whereas term matching reports such a
          // failure.
          if (found.ok() && found.value() && structured->matches_entry(*found.value())) {
            entries.push_back(*found.value());
          }
        }
        // Newest first, with ties ordered by path, so that equal dates give a repeatable order.
        std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
          if (a.created_at != b.created_at) return a.created_at > b.created_at;
          return a.file_path < b.file_path;
        });
      }
      for (auto& entry : entries) {
        const float score = structured->structural_score(entry).value_or(0.0f);
        scored.push_back({std::move(entry), score});
      }
    }
    auto hits = hits_of(scored);
    std::erase_if(hits, [&](const auto& hit) { return !passes_file_ext(hit.path, filters.file_ext); });
    // The sort is stable, so hits with equal scores keep the order the entries were collected in.
    // Scoped entries have met every active list and all score 1, which leaves them newest first.
    std::stable_sort(hits.begin(), hits.end(), [](const auto& a, const auto& b) { return a.score > b.score; });
    if (hits.size() > limit) hits.resize(limit);
    return hits;
  }

  const std::vector<std::string> terms = tokenize_query(query);
  if (terms.empty()) return std::vector<fusion::CrystalHit>{};
  // With several terms an entry must cover at least two, so one common word cannot bring in a note
  // by itself.
  const int threshold = terms.size() == 1 ? 1 : 2;
  std::vector<Scored> expansion;
  {
    auto guard = state_->lock_unless_poisoned();
    if (!guard.ok()) return common::err(std::string(poisoned_message));
    ci::CrystalIndexStore* store = state_->store_locked(guard.value());
    if (store == nullptr || !same_vault(store->vault_root(), vault_path_)) {
      return std::vector<fusion::CrystalHit>{};
    }
    std::vector<ci::CrystalIndexEntry> collected;
    std::set<std::string> collected_paths;
    if (!scope) {
      for (const auto& term : terms) {
        // One lookup per term, each with the full limit, so a frequent term cannot crowd out the
        // matches of the others. An entry found by several terms is kept once.
        auto found = store->query_by_terms({term}, limit);
        if (!found.ok()) return common::err(std::move(found).error());
        for (auto& entry : found.value()) {
          if (collected_paths.insert(entry.file_path).second) collected.push_back(std::move(entry));
        }
      }
    } else {
      std::set<std::string> asked;
      for (const auto& path : *scope) {
        // A path repeated in the scope is looked up once.
        if (!asked.insert(path).second) continue;
        auto found = store->get(path);
        if (!found.ok()) return common::err(std::move(found).error());
        if (found.value() && collected_paths.insert(found.value()->file_path).second) {
          collected.push_back(*found.value());
        }
      }
    }
    // Paths in this set cannot be added as neighbours. With a scope it starts with every entry
    // looked up, so one that fails the threshold cannot return through a link. Without a scope
    // only passing entries join it, so a failed one still can.
    std::set<std::string> seen = scope ? collected_paths : std::set<std::string>{};
    for (auto& entry : collected) {
      auto [covered, weight] = fts_coverage_and_dim(entry, terms);
      if (covered < threshold) continue;
      if (!scope) seen.insert(entry.file_path);
      // With three terms, two of them covered and the best in the title, the score is 0.6 * 2 / 3
      // = 0.4, and a note linked to this one gets 0.2.
      const float score = weight * static_cast<float>(covered) / static_cast<float>(terms.size());
      scored.push_back({std::move(entry), score});
    }
    std::vector<std::pair<std::string, float>> seeds;
    for (const auto& item : scored) seeds.emplace_back(item.entry.file_path, item.score);
    // Ties are ordered by path so that the cut to the best seeds gives the same result each time.
    std::stable_sort(seeds.begin(), seeds.end(), [](const auto& a, const auto& b) {
      if (a.second != b.second) return a.second > b.second;
      return a.first < b.first;
    });
    if (seeds.size() > max_seeds) seeds.resize(max_seeds);
    // Counts added neighbours over all seeds together, so the strongest seeds use up the limit
    // first.
    std::size_t added = 0;
    for (const auto& [seed_path, seed_score] : seeds) {
      if (added >= limit) break;
      auto adjacency = store->query_adjacency(seed_path);
      if (!adjacency.ok()) return common::err(std::move(adjacency).error());
      // The pointers refer into `adjacency`, which lives to the end of this pass of the loop.
      // Forward links are taken before reverse ones.
      std::vector<const ci::AdjacencyNeighbor*> neighbours;
      for (const auto& n : adjacency.value().forward) neighbours.push_back(&n);
      for (const auto& n : adjacency.value().reverse) neighbours.push_back(&n);
      for (const auto* neighbour : neighbours) {
        if (added >= limit) break;
        if (!neighbour->file_path) continue;
        const std::string& path = *neighbour->file_path;
        if (scope && std::find(scope->begin(), scope->end(), path) == scope->end()) continue;
        // Marked before the lookup, so a note linked from several seeds gets its score from the
        // strongest, which comes first, and a failed path is not tried again.
        if (!seen.insert(path).second) continue;
        auto found = store->get(path);
        if (!found.ok()) {
          // Without a scope a failed neighbour is merely left out; with one, the failure ends the
          // query.
          if (scope) return common::err(std::move(found).error());
          continue;
        }
        if (!found.value()) continue;
        // Collected apart from the seeds, so expansion goes one link deep and does not follow the
        // neighbours' own links.
        expansion.push_back({*found.value(), seed_score * neighbour_factor});
        ++added;
      }
    }
  }
  scored.insert(scored.end(), std::make_move_iterator(expansion.begin()),
                std::make_move_iterator(expansion.end()));
  auto hits = hits_of(scored);
  // Filtering comes before the cut, so notes with an unwanted extension do not take up places
  // within the limit.
  std::erase_if(hits, [&](const auto& hit) { return !passes_file_ext(hit.path, filters.file_ext); });
  std::stable_sort(hits.begin(), hits.end(), [](const auto& a, const auto& b) {
    if (a.score != b.score) return a.score > b.score;
    return a.path < b.path;
  });
  if (hits.size() > limit) hits.resize(limit);
  return hits;
}

// Paths the index does not know are absent from the map. A poisoned lock or an index of another
// vault gives an empty map and no error, so callers must cope with missing metadata.
std::unordered_map<std::string, schema::CrystalMeta> CrystalAdapter::enrich_meta(
    const std::vector<std::string>& paths) {
  std::vector<std::pair<std::string, ci::CrystalIndexEntry>> found_entries;
  {
    auto guard = state_->lock_unless_poisoned();
    if (!guard.ok()) return {};
    ci::CrystalIndexStore* store = state_->store_locked(guard.value());
    if (store == nullptr || !same_vault(store->vault_root(), vault_path_)) return {};
    auto found = store->get_each(paths);
    // Results are matched to paths by position, so get_each must answer with one result per path
    // in the same order.
    for (std::size_t path_idx = 0; path_idx < paths.size(); ++path_idx) {
      if (found[path_idx].ok() && found[path_idx].value()) {
        // Keyed by the path the caller passed, not the entry's own, so the caller can look it up
        // again.
        found_entries.emplace_back(paths[path_idx], std::move(*found[path_idx].value()));
      }
    }
  }
  std::unordered_map<std::string, schema::CrystalMeta> metas;
  for (const auto& [path, entry] : found_entries) {
    auto front_matter = front_matter::read_frontmatter_loose(entry.file_path);
    const LooseMap empty;
    // A note whose front matter cannot be read still gets metadata, built from defaults and the
    // index's date, whereas the query leaves such a note out.
    auto built = build_crystal_meta_from_index_entry(entry, front_matter.ok() ? front_matter.value() : empty);
    metas.insert_or_assign(path, std::move(built.first));
  }
  return metas;
}

}  // namespace cfp::adapters
