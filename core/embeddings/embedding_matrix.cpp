#include "embeddings/embedding_matrix.hpp"

#include <sqlite3.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <new>
#include <thread>
#include <unordered_set>

#include "embeddings/embedding_cosine.hpp"
#include "embeddings/embedding_local_internal.hpp"
#include "embeddings/scoring_workers.hpp"

namespace embedding_local {
namespace {

using common::err;
using common::sqlite::Database;
using common::sqlite::Statement;
using common::sqlite::StepResult;

// Columns after the hit columns (0 to 9) of the load query.
constexpr int rowid_column = 10;
constexpr int space_is_text_column = 11;
constexpr int media_is_text_column = 12;

std::string load_sql(std::string_view where) {
  return std::string(internal::hit_select_sql) +
         ", rowid, typeof(vault_namespace) = 'text', typeof(media_type) = 'text'"
         " FROM vector_records" +
         std::string(where) + " ORDER BY rowid";
}

std::optional<std::int64_t> optional_int(const Statement& stmt, int column) {
  if (stmt.is_null(column)) return std::nullopt;
  return stmt.column_int64(column);
}

// Blocks scored per thread at the least: below this a thread costs more than it saves.
constexpr std::size_t min_blocks_per_thread = 256;
constexpr std::size_t max_threads = 8;
// Blocks one thread takes at a time: 512 rows, 2 MiB at 1,024 elements.
constexpr std::size_t blocks_per_run = 64;

// A dead row costs its slot in every search; past this share the rows are packed again.
bool is_sparse(std::size_t dead, std::size_t all) { return dead > 64 && dead * 4 > all; }

constexpr std::size_t huge_page_bytes = std::size_t{2} << 20;

}  // namespace

template <typename T>
T* LargeBlockAllocator<T>::allocate(std::size_t count) {
  if (count > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_alloc();
  const std::size_t bytes = count * sizeof(T);
  void* at = nullptr;
  if (bytes >= 2 * huge_page_bytes) {
    const std::size_t rounded = (bytes + huge_page_bytes - 1) / huge_page_bytes * huge_page_bytes;
    at = std::aligned_alloc(huge_page_bytes, rounded);
    // Only advice: where the kernel gives no huge pages the memory works as it is.
    if (at != nullptr) ::madvise(at, rounded, MADV_HUGEPAGE);
  } else {
    at = std::malloc(bytes == 0 ? 1 : bytes);
  }
  if (at == nullptr) throw std::bad_alloc();
  return static_cast<T*>(at);
}

template struct LargeBlockAllocator<float>;

common::Result<VectorMatrix::Marks, std::string> VectorMatrix::marks_of(Database& db) {
  auto stmt = db.prepare("PRAGMA data_version");
  if (!stmt.ok()) return err("Query failed: " + stmt.error());
  auto step = stmt.value().step();
  if (!step.ok()) return err("Query failed: " + step.error());
  Marks marks;
  if (step.value() == StepResult::row) marks.data_version = stmt.value().column_int64(0);
  marks.total_changes = sqlite3_total_changes64(db.handle());
  return marks;
}

common::Result<std::unique_ptr<VectorMatrix>, std::string> VectorMatrix::load(Database& db) {
  // The marks first: a commit of another connection landing between them and the rows then
  // shows as a change at the next search, never as a matrix that looks current but is not.
  auto marks = marks_of(db);
  if (!marks.ok()) return err(std::move(marks).error());
  auto stmt = db.prepare(load_sql(""));
  if (!stmt.ok()) return err("Prepare failed: " + stmt.error());
  try {
    std::unique_ptr<VectorMatrix> matrix(new VectorMatrix());
    matrix->marks_ = marks.value();
    matrix->reserve_rows(db);
    auto appended = matrix->append_rows(stmt.value());
    if (!appended.ok()) return err(std::move(appended).error());
    matrix->expected_rows_ = 0;  // later packs are made by single writes and grow as they go
    return matrix;
  } catch (const std::bad_alloc&) {
    return err(std::string("Out of memory"));
  }
}

void VectorMatrix::reserve_rows(Database& db) {
  // Only a hint, so that loading does not hold a pack twice while it grows. The count comes
  // from an index; a query of the vectors' lengths would read every blob once more.
  auto stmt = db.prepare("SELECT COUNT(*) FROM vector_records");
  if (!stmt.ok()) return;
  auto step = stmt.value().step();
  if (!step.ok() || step.value() != StepResult::row) return;
  expected_rows_ = static_cast<std::size_t>(std::max<std::int64_t>(0, stmt.value().column_int64(0)));
  rows_.reserve(expected_rows_);
  keys_.reserve(expected_rows_);
  rows_of_file_.reserve(expected_rows_);
}

void VectorMatrix::finish_self_dots() {
  float sums[interleave_rows];
  for (Pack& pack : packs_) {
    const std::size_t slots = pack.rows.size();
    const std::size_t blocks = (slots + interleave_rows - 1) / interleave_rows;
    for (std::size_t block_idx = pack.finished_blocks; block_idx < blocks; ++block_idx) {
      self_dots_interleaved(pack.dim, pack.blocks.data() + block_idx * interleave_rows * pack.dim, 1, sums);
      const std::size_t first = block_idx * interleave_rows;
      for (std::size_t slot = first; slot < std::min(slots, first + interleave_rows); ++slot) {
        pack.self_dots[slot] = sums[slot - first];
      }
    }
    // A block not yet full is summed again once rows join it.
    pack.finished_blocks = slots / interleave_rows;
  }
}

common::Result<void, std::string> VectorMatrix::append_rows(Statement& stmt) {
  for (;;) {
    auto step = stmt.step();
    if (!step.ok()) return err("Query failed: " + step.error());
    if (step.value() == StepResult::done) {
      finish_self_dots();
      return {};
    }
    Row row;
    row.rowid = stmt.column_int64(rowid_column);
    const std::vector<std::uint8_t> blob = stmt.column_blob(1);
    row.file_path = stmt.column_text(0);
    // A path stored as anything but text is never matched by a write's path, so no write
    // removes its row: the matrix must not either.
    row.keyed = (stmt.column_int64(9) & 1) == 0;
    if (internal::row_decode_problem(stmt) || blob.size() % 4 != 0) {
      // Kept, so that its rowid still orders later rows and a write of its file removes it,
      // but while it is held the scan answers every search (rule 4).
      row.unreadable = true;
      append_row(std::move(row), {});
      continue;
    }
    row.model_idx = name_index(stmt.column_text(2));
    if (stmt.column_int64(space_is_text_column) != 0) {
      row.space_idx = name_index(stmt.column_text(3));
    }
    if (stmt.column_int64(media_is_text_column) != 0) {
      row.media_idx = name_index(stmt.column_text(4));
    }
    row.chunk_start_ms = optional_int(stmt, 5);
    row.chunk_end_ms = optional_int(stmt, 6);
    if (!stmt.is_null(7)) row.chunk_page = static_cast<std::uint32_t>(stmt.column_int64(7));
    row.chunk_frame = optional_int(stmt, 8);
    append_row(std::move(row), blob);
  }
}

void VectorMatrix::append_row(Row row, std::span<const std::uint8_t> blob) {
  const std::size_t dim = blob.size() / 4;
  const auto row_idx = static_cast<std::uint32_t>(rows_.size());
  if (row.unreadable) ++unreadable_rows_;
  if (dim > 0 && !row.unreadable) {
    std::uint32_t pack_idx = 0;
    while (pack_idx < packs_.size() &&
           (packs_[pack_idx].space_idx != row.space_idx || packs_[pack_idx].dim != dim)) {
      ++pack_idx;
    }
    if (pack_idx == packs_.size()) {
      Pack pack;
      pack.space_idx = row.space_idx;
      pack.dim = dim;
      // Room for every row still to come while loading: most stores have one pack, and room
      // that is never written costs no memory.
      const std::size_t to_come = expected_rows_ > rows_.size() ? expected_rows_ - rows_.size() : 0;
      pack.blocks.reserve((to_come + interleave_rows - 1) / interleave_rows * interleave_rows * dim);
      pack.self_dots.reserve(to_come);
      pack.rows.reserve(to_come);
      packs_.push_back(std::move(pack));
    }
    Pack& pack = packs_[pack_idx];
    const std::size_t slot = pack.rows.size();
    if (slot % interleave_rows == 0) pack.blocks.resize(pack.blocks.size() + interleave_rows * dim, 0.0f);
    float* block = pack.blocks.data() + (slot / interleave_rows) * interleave_rows * dim;
    const std::size_t lane = slot % interleave_rows;
    for (std::size_t elem_idx = 0; elem_idx < dim; ++elem_idx) {
      internal::decode_floats(blob.data() + elem_idx * 4, 1, &block[elem_idx * interleave_rows + lane]);
    }
    pack.self_dots.push_back(0.0f);  // filled by finish_self_dots, a block at a time
    pack.rows.push_back(row_idx);
    row.pack = pack_idx;
    row.slot = static_cast<std::uint32_t>(slot);
  }
  ++rows_version_;
  if (row.keyed && rows_of_file_made_) rows_of_file_[row.file_path].push_back(row_idx);
  keys_.push_back({row.pack, row.slot, row.space_idx, row.media_idx});
  rows_.push_back(std::move(row));
}

std::int32_t VectorMatrix::name_index(std::string_view name) {
  auto found = name_indexes_.find(std::string(name));
  if (found != name_indexes_.end()) return found->second;
  const auto idx = static_cast<std::int32_t>(names_.size());
  names_.emplace_back(name);
  name_indexes_.emplace(std::string(name), idx);
  return idx;
}

std::int32_t VectorMatrix::find_name(std::string_view name) const {
  auto found = name_indexes_.find(std::string(name));
  return found == name_indexes_.end() ? not_text : found->second;
}

std::unordered_map<std::string, std::vector<std::uint32_t>>& VectorMatrix::files() const {
  if (!rows_of_file_made_) {
    rows_of_file_.reserve(rows_.size());
    for (std::uint32_t row_idx = 0; row_idx < rows_.size(); ++row_idx) {
      if (rows_[row_idx].live && rows_[row_idx].keyed) rows_of_file_[rows_[row_idx].file_path].push_back(row_idx);
    }
    rows_of_file_made_ = true;
  }
  return rows_of_file_;
}

void VectorMatrix::kill_rows_of(std::string_view file_path) {
  auto& rows_of_file = files();
  auto found = rows_of_file.find(std::string(file_path));
  if (found == rows_of_file.end()) return;
  ++rows_version_;
  for (std::uint32_t row_idx : found->second) {
    rows_[row_idx].live = false;
    keys_[row_idx].space_idx = not_text;
    ++dead_rows_;
    if (rows_[row_idx].unreadable) --unreadable_rows_;
  }
  rows_of_file.erase(found);
}

bool VectorMatrix::follow_other(Database& db, const Marks& before) {
  if (!is_current(before)) return false;
  marks_.total_changes = sqlite3_total_changes64(db.handle());
  return true;
}

bool VectorMatrix::follow_file(Database& db, const Marks& before, std::string_view file_path) {
  if (!is_current(before)) return false;
  const std::int64_t changes_now = sqlite3_total_changes64(db.handle());
  if (changes_now == marks_.total_changes) return true;  // the write wrote nothing
  if (!reread_file(db, file_path)) return false;
  marks_.total_changes = changes_now;
  return true;
}

bool VectorMatrix::catch_up(Database& db, const Marks& started, const std::vector<std::string>& dirty_files) {
  auto now = marks_of(db);
  if (!now.ok() || now.value().data_version != started.data_version) return false;
  for (const std::string& file_path : dirty_files) {
    if (!reread_file(db, file_path)) return false;
  }
  marks_ = now.value();
  return true;
}

bool VectorMatrix::reread_file(Database& db, std::string_view file_path) {
  try {
    auto stmt = db.prepare(load_sql(" WHERE file_path = ?1"));
    if (!stmt.ok()) return false;
    if (!stmt.value().bind_text(1, file_path).ok()) return false;
    // The file's rows as they are now, whether the write committed or rolled back: compared by
    // rowid with what the matrix holds, since writes only delete and insert rows.
    std::vector<std::int64_t> held;
    if (auto found = files().find(std::string(file_path)); found != files().end()) {
      for (std::uint32_t row_idx : found->second) held.push_back(rows_[row_idx].rowid);
    }
    auto again = db.prepare("SELECT rowid FROM vector_records WHERE file_path = ?1 ORDER BY rowid");
    if (!again.ok() || !again.value().bind_text(1, file_path).ok()) return false;
    std::vector<std::int64_t> stored;
    for (;;) {
      auto step = again.value().step();
      if (!step.ok()) return false;
      if (step.value() == StepResult::done) break;
      stored.push_back(again.value().column_int64(0));
    }
    if (stored != held) {
      kill_rows_of(file_path);
      // New rows must come after every live row to keep rowid order (rule 1); SQLite gives a new
      // row the largest rowid plus one, so they do unless the rowids ran out.
      std::int64_t last_live = 0;
      for (auto row = rows_.rbegin(); row != rows_.rend(); ++row) {
        if (row->live) {
          last_live = row->rowid;
          break;
        }
      }
      if (!stored.empty() && stored.front() <= last_live) return false;
      auto appended = append_rows(stmt.value());
      if (!appended.ok()) return false;
      compact_if_sparse();
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void VectorMatrix::compact_if_sparse() {
  if (is_sparse(dead_rows_, rows_.size())) compact();
}

void VectorMatrix::compact_for_copy() {
  if (dead_rows_ == 0) return;
  // Each pack's dead slots are filled with its last live ones, lane by lane: a few writes leave a
  // few holes, and `compact` would build every pack anew from the stored form under the store's
  // lock. Answers do not depend on the order of a pack's slots, only rows keep theirs (rule 1).
  for (Pack& pack : packs_) {
    std::vector<std::uint32_t> dead;  // ascending
    for (std::uint32_t slot = 0; slot < pack.rows.size(); ++slot) {
      if (!rows_[pack.rows[slot]].live) dead.push_back(slot);
    }
    if (dead.empty()) continue;
    std::size_t slots = pack.rows.size();
    const auto lane_of = [&](std::size_t slot, std::size_t elem_idx) -> float& {
      return pack.blocks[(slot / interleave_rows) * interleave_rows * pack.dim + elem_idx * interleave_rows +
                         slot % interleave_rows];
    };
    for (std::size_t lo = 0, hi = dead.size(); lo < hi;) {
      const std::size_t last = slots - 1;
      if (dead[hi - 1] == last) {
        --hi;
      } else {
        const std::uint32_t into = dead[lo++];
        for (std::size_t elem_idx = 0; elem_idx < pack.dim; ++elem_idx)
          lane_of(into, elem_idx) = lane_of(last, elem_idx);
        pack.self_dots[into] = pack.self_dots[last];
        pack.rows[into] = pack.rows[last];
        rows_[pack.rows[into]].slot = into;
        keys_[pack.rows[into]].slot = into;
      }
      --slots;
    }
    // The lanes past the last slot hold zero, as a growth leaves them.
    const std::size_t blocks = (slots + interleave_rows - 1) / interleave_rows;
    for (std::size_t slot = slots; slot < blocks * interleave_rows; ++slot) {
      for (std::size_t elem_idx = 0; elem_idx < pack.dim; ++elem_idx) lane_of(slot, elem_idx) = 0.0f;
    }
    pack.blocks.resize(blocks * interleave_rows * pack.dim);
    pack.rows.resize(slots);
    pack.self_dots.resize(slots);
    pack.finished_blocks = std::min(pack.finished_blocks, slots / interleave_rows);
  }
  // The dead rows go, and every index into the rows moves down past them.
  std::vector<std::uint32_t> new_index(rows_.size(), 0);
  std::size_t kept = 0;
  for (std::size_t row_idx = 0; row_idx < rows_.size(); ++row_idx) {
    new_index[row_idx] = static_cast<std::uint32_t>(kept);
    if (!rows_[row_idx].live) continue;
    if (kept != row_idx) {
      rows_[kept] = std::move(rows_[row_idx]);
      keys_[kept] = keys_[row_idx];
    }
    ++kept;
  }
  rows_.resize(kept);
  keys_.resize(kept);
  for (Pack& pack : packs_) {
    for (std::uint32_t& row_idx : pack.rows) row_idx = new_index[row_idx];
  }
  rows_of_file_.clear();
  rows_of_file_made_ = false;  // made again at its next use (`files`)
  dead_rows_ = 0;
  ++rows_version_;
}

void VectorMatrix::compact() {
  std::vector<Row> old_rows;
  old_rows.swap(rows_);
  keys_.clear();
  std::vector<Pack> old_packs;
  old_packs.swap(packs_);
  rows_of_file_.clear();
  rows_of_file_made_ = true;  // made again below, as the rows are
  dead_rows_ = 0;
  unreadable_rows_ = 0;
  std::vector<std::uint8_t> blob;
  for (Row& row : old_rows) {
    if (!row.live) continue;
    blob.clear();
    if (row.pack != no_pack) {
      // Back to the stored form, so one path appends rows from the table and from here.
      const Pack& pack = old_packs[row.pack];
      const float* block = pack.blocks.data() + (row.slot / interleave_rows) * interleave_rows * pack.dim;
      std::vector<float> values(pack.dim);
      for (std::size_t elem_idx = 0; elem_idx < pack.dim; ++elem_idx) {
        values[elem_idx] = block[elem_idx * interleave_rows + row.slot % interleave_rows];
      }
      blob = vec_to_blob(values);
    }
    row.pack = no_pack;
    row.slot = 0;
    append_row(std::move(row), blob);
  }
  finish_self_dots();
}

std::size_t VectorMatrix::block_count_of(const Pack& pack) {
  return (pack.rows.size() + interleave_rows - 1) / interleave_rows;
}

std::vector<float> VectorMatrix::score_pack(const Pack& pack, std::span<const float> query,
                                            ScoreFinish finish) const {
  return score_blocks(pack, query, finish, {{0, block_count_of(pack)}});
}

std::vector<float> VectorMatrix::score_blocks(const Pack& pack, std::span<const float> query, ScoreFinish finish,
                                              const std::vector<BlockRange>& ranges) const {
  std::vector<float> scores(block_count_of(pack) * interleave_rows);
  const float query_self_dot = self_dot(query);
  const auto score_range = [&](std::size_t first, std::size_t last) {
    const std::size_t block_floats = interleave_rows * pack.dim;
    dot_products_interleaved(query.data(), pack.dim, pack.blocks.data() + first * block_floats, last - first,
                             scores.data() + first * interleave_rows);
    const std::size_t slot_end = std::min(pack.rows.size(), last * interleave_rows);
    for (std::size_t slot = first * interleave_rows; slot < slot_end; ++slot) {
      scores[slot] = finish(scores[slot], query_self_dot, pack.self_dots[slot]);
    }
  };
  // Blocks are handed out in runs from one counter rather than split into fixed shares, so a
  // thread that the system holds back leaves its share to the others. A run never spans two
  // ranges; each block's sums are the same whichever thread adds them.
  std::vector<BlockRange> runs;
  std::size_t block_total = 0;
  for (const BlockRange& range : ranges) {
    block_total += range.last - range.first;
    for (std::size_t first = range.first; first < range.last; first += blocks_per_run) {
      runs.push_back({first, std::min(range.last, first + blocks_per_run)});
    }
  }
  std::atomic<std::size_t> next_run{0};
  const std::function<void()> score_runs = [&] {
    for (std::size_t run = next_run++; run < runs.size(); run = next_run++)
      score_range(runs[run].first, runs[run].last);
  };
  const std::size_t hardware = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t threads =
      std::clamp<std::size_t>(block_total / min_blocks_per_thread, 1, std::min(hardware, max_threads));
  if (threads == 1) {
    score_runs();
  } else {
    ScoringWorkers::shared().run(threads - 1, score_runs);  // this thread scores too
  }
  return scores;
}

VectorHit VectorMatrix::hit_of(const Row& row, float score) const {
  VectorHit hit;
  hit.file_path = row.file_path;
  hit.score = score;
  hit.model_id = names_[static_cast<std::size_t>(row.model_idx)];
  hit.vault_namespace = names_[static_cast<std::size_t>(row.space_idx)];
  hit.media_type = names_[static_cast<std::size_t>(row.media_idx)];
  hit.chunk_start_ms = row.chunk_start_ms;
  hit.chunk_end_ms = row.chunk_end_ms;
  hit.chunk_page = row.chunk_page;
  hit.chunk_frame = row.chunk_frame;
  return hit;
}

std::uint32_t VectorMatrix::pack_for(std::int32_t space_idx, std::size_t dim) const {
  for (std::uint32_t pack_idx = 0; pack_idx < packs_.size(); ++pack_idx) {
    if (packs_[pack_idx].space_idx == space_idx && packs_[pack_idx].dim == dim) return pack_idx;
  }
  return no_pack;
}

const std::vector<std::uint32_t>& VectorMatrix::selection_of(std::int32_t space_idx,
                                                             const std::vector<std::string>& paths,
                                                             std::size_t batch_size) const {
  // A project asks with the same members again and again; comparing its list with the last one
  // costs a walk through the names, while looking every name up costs a few cache misses each.
  if (selection_ && selection_->rows_version == rows_version_ && selection_->space_idx == space_idx &&
      selection_->batch_size == batch_size && selection_->paths == paths) {
    return selection_->order;
  }
  selection_.reset();
  auto selection = std::make_unique<Selection>();
  selection->rows_version = rows_version_;
  selection->space_idx = space_idx;
  selection->batch_size = batch_size;
  selection->paths = paths;
  // Each run's rows: once each however often the run names their path, in table order.
  std::vector<std::uint32_t> run;
  for (std::size_t first = 0; first < paths.size(); first += batch_size) {
    run.clear();
    for (std::size_t path_idx = first; path_idx < std::min(paths.size(), first + batch_size); ++path_idx) {
      auto found = files().find(paths[path_idx]);
      if (found == files().end()) continue;
      for (std::uint32_t row_idx : found->second) {
        if (rows_[row_idx].space_idx == space_idx) run.push_back(row_idx);
      }
    }
    std::sort(run.begin(), run.end());
    run.erase(std::unique(run.begin(), run.end()), run.end());
    selection->order.insert(selection->order.end(), run.begin(), run.end());
  }
  selection_ = std::move(selection);
  return selection_->order;
}

const VectorMatrix::GatheredPack& VectorMatrix::gathered_for(std::uint32_t target,
                                                             const std::vector<std::uint32_t>& order) const {
  if (gathered_ && gathered_->rows_version == rows_version_ && gathered_->target == target &&
      gathered_->order == order) {
    return *gathered_;
  }
  gathered_.reset();  // the old one's memory goes before the new one's is taken
  auto gathered = std::make_unique<GatheredPack>();
  gathered->rows_version = rows_version_;
  gathered->target = target;
  gathered->order = order;
  const Pack& from = packs_[target];
  Pack& pack = gathered->pack;
  pack.space_idx = from.space_idx;
  pack.dim = from.dim;
  gathered->slot_of.assign(order.size(), no_pack);
  std::size_t in_pack = 0;
  for (std::uint32_t row_idx : order) in_pack += rows_[row_idx].pack == target ? 1 : 0;
  pack.blocks.resize((in_pack + interleave_rows - 1) / interleave_rows * interleave_rows * pack.dim, 0.0f);
  pack.self_dots.reserve(in_pack);
  pack.rows.reserve(in_pack);
  for (std::size_t pos = 0; pos < order.size(); ++pos) {
    const Row& row = rows_[order[pos]];
    if (row.pack != target) continue;
    const std::size_t slot = pack.rows.size();
    const float* source = from.blocks.data() + (row.slot / interleave_rows) * interleave_rows * from.dim;
    float* dest = pack.blocks.data() + (slot / interleave_rows) * interleave_rows * pack.dim;
    const std::size_t from_lane = row.slot % interleave_rows;
    const std::size_t to_lane = slot % interleave_rows;
    for (std::size_t elem_idx = 0; elem_idx < pack.dim; ++elem_idx) {
      dest[elem_idx * interleave_rows + to_lane] = source[elem_idx * interleave_rows + from_lane];
    }
    pack.self_dots.push_back(from.self_dots[row.slot]);
    pack.rows.push_back(order[pos]);
    gathered->slot_of[pos] = static_cast<std::uint32_t>(slot);
  }
  pack.finished_blocks = pack.rows.size() / interleave_rows;
  gathered_ = std::move(gathered);
  return *gathered_;
}

std::vector<VectorHit> VectorMatrix::rows_of_paths(std::span<const float> query, std::string_view vault_namespace,
                                                   const std::vector<std::string>& paths, std::size_t batch_size,
                                                   ScoreFinish finish, const ScopedPick* pick) const {
  std::vector<VectorHit> out;
  const std::int32_t space_idx = find_name(vault_namespace);
  if (space_idx == not_text || batch_size == 0) return out;
  const std::vector<std::uint32_t>& order = selection_of(space_idx, paths, batch_size);
  const std::size_t selected = order.size();
  const std::uint32_t target = pack_for(space_idx, query.size());
  if (selected == 0) return out;
  // The score of each position of the selection; a row outside the pack of the query's length
  // scores 0.
  std::vector<float> scores(order.size(), 0.0f);
  if (target != no_pack) {
    const Pack& pack = packs_[target];
    std::vector<std::uint32_t> blocks;
    std::size_t in_pack = 0;
    for (std::uint32_t row_idx : order) {
      if (rows_[row_idx].pack != target) continue;
      blocks.push_back(rows_[row_idx].slot / interleave_rows);
      ++in_pack;
    }
    std::sort(blocks.begin(), blocks.end());
    std::vector<BlockRange> ranges;
    std::size_t touched = 0;
    for (std::size_t pos = 0; pos < blocks.size(); ++pos) {
      if (!ranges.empty() && ranges.back().last > blocks[pos]) continue;
      ++touched;
      if (!ranges.empty() && ranges.back().last == blocks[pos]) {
        ranges.back().last = std::size_t{blocks[pos]} + 1;
      } else {
        ranges.push_back({blocks[pos], std::size_t{blocks[pos]} + 1});
      }
    }
    const std::size_t own_blocks = (in_pack + interleave_rows - 1) / interleave_rows;
    // Spread rows: a row read on its own costs the memory of its whole block (its elements are
    // spread through it), so their blocks cost several times the rows themselves. The rows are
    // gathered once into a pack of their own and scored there while the matrix and the
    // selection stay the same; the kernel's per-lane sums do not depend on a row's block.
    const GatheredPack* gathered = nullptr;
    if (touched >= 2 * own_blocks && in_pack * 4 <= pack.rows.size()) {
      try {
        gathered = &gathered_for(target, order);
      } catch (const std::bad_alloc&) {
        gathered_.reset();  // their blocks are scored instead, as below
      }
    }
    if (gathered != nullptr) {
      const std::vector<float> own = score_pack(gathered->pack, query, finish);
      for (std::size_t pos = 0; pos < order.size(); ++pos) {
        if (gathered->slot_of[pos] != no_pack) scores[pos] = own[gathered->slot_of[pos]];
      }
    } else if (!ranges.empty()) {
      // Rows that share blocks: only those blocks are scored, the other rows of each with the
      // same reads.
      const std::vector<float> pack_scores = score_blocks(pack, query, finish, ranges);
      for (std::size_t pos = 0; pos < order.size(); ++pos) {
        if (rows_[order[pos]].pack == target) scores[pos] = pack_scores[rows_[order[pos]].slot];
      }
    }
  }
  if (pick == nullptr) {
    out.reserve(selected);
    for (std::size_t pos = 0; pos < order.size(); ++pos) out.push_back(hit_of(rows_[order[pos]], scores[pos]));
    return out;
  }
  std::vector<ScopedRow> views;
  views.reserve(selected);
  for (std::size_t pos = 0; pos < order.size(); ++pos) {
    const Row& row = rows_[order[pos]];
    const std::string_view media = row.media_idx == not_text
                                       ? std::string_view()
                                       : std::string_view(names_[static_cast<std::size_t>(row.media_idx)]);
    views.push_back({scores[pos], row.file_path, media});
  }
  const std::vector<std::size_t> picked = (*pick)(views);
  out.reserve(picked.size());
  for (const std::size_t pos : picked) out.push_back(hit_of(rows_[order[pos]], scores[pos]));
  return out;
}

bool VectorMatrix::best_heads(const std::vector<float>& pack_scores, std::uint32_t target,
                              const std::function<std::int32_t(const RowKey&)>& group_of,
                              const std::vector<std::uint64_t>& limits,
                              std::vector<std::vector<VectorHit>>& out) const {
  struct Candidate {
    float score;
    std::uint32_t row_idx;
  };
  // Without a NaN, "higher score, then earlier row" is a total order, and the stable sort of the
  // scan is exactly that order; as a heap's order its top is the worst candidate kept.
  const auto better = [](const Candidate& a, const Candidate& b) {
    return a.score > b.score || (!(b.score > a.score) && a.row_idx < b.row_idx);
  };
  std::vector<std::vector<Candidate>> heads(limits.size());
  std::vector<std::size_t> kept(limits.size());
  std::vector<std::size_t> members(limits.size());
  for (std::size_t group_idx = 0; group_idx < limits.size(); ++group_idx) {
    // A head as long as most of the rows gains nothing over sorting them all.
    if (limits[group_idx] >= keys_.size() / 4) return false;
    kept[group_idx] = static_cast<std::size_t>(limits[group_idx]) + 16;
    heads[group_idx].reserve(kept[group_idx]);
  }
  for (std::uint32_t row_idx = 0; row_idx < keys_.size(); ++row_idx) {
    const RowKey& key = keys_[row_idx];
    const std::int32_t group_idx = group_of(key);
    if (group_idx < 0) continue;
    const float score = key.pack == target && target != no_pack ? pack_scores[key.slot] : 0.0f;
    if (std::isnan(score)) return false;  // the place of each hit then depends on the scan's own sort
    auto& head = heads[static_cast<std::size_t>(group_idx)];
    ++members[static_cast<std::size_t>(group_idx)];
    const Candidate candidate{score, row_idx};
    if (head.size() < kept[static_cast<std::size_t>(group_idx)]) {
      head.push_back(candidate);
      std::push_heap(head.begin(), head.end(), better);
    } else if (better(candidate, head.front())) {
      std::pop_heap(head.begin(), head.end(), better);
      head.back() = candidate;
      std::push_heap(head.begin(), head.end(), better);
    }
  }
  for (std::size_t group_idx = 0; group_idx < limits.size(); ++group_idx) {
    auto& head = heads[group_idx];
    std::sort_heap(head.begin(), head.end(), better);
    std::vector<VectorHit>& hits = out[group_idx];
    std::unordered_set<std::string_view> seen;
    for (const Candidate& candidate : head) {
      if (hits.size() >= limits[group_idx]) break;
      const Row& row = rows_[candidate.row_idx];
      if (seen.insert(row.file_path).second) hits.push_back(hit_of(row, candidate.score));
    }
    // Chunks of files already taken used up the head while rows were left out of it.
    if (hits.size() < limits[group_idx] && members[group_idx] > head.size()) {
      for (auto& group_hits : out) group_hits.clear();
      return false;
    }
  }
  return true;
}

std::vector<std::vector<VectorHit>> VectorMatrix::best_per_file(std::span<const float> query,
                                                                std::string_view vault_namespace,
                                                                const std::vector<std::string>* media_types,
                                                                const std::vector<std::uint64_t>& limits) const {
  std::vector<std::vector<VectorHit>> out(limits.size());
  const std::int32_t space_idx = find_name(vault_namespace);
  if (space_idx == not_text) return out;
  std::vector<std::int32_t> group_media;  // per group; not_text for "every type"
  std::vector<std::int32_t> group_of_media(names_.size(), -1);
  for (std::size_t group_idx = 0; group_idx < limits.size(); ++group_idx) {
    const std::int32_t media_idx = media_types ? find_name((*media_types)[group_idx]) : not_text;
    if (media_types && media_idx == not_text) continue;  // no row of that type
    if (media_types) group_of_media[static_cast<std::size_t>(media_idx)] = static_cast<std::int32_t>(group_idx);
  }

  const std::uint32_t target = pack_for(space_idx, query.size());
  const std::vector<float> pack_scores = target == no_pack ? std::vector<float>()
                                                           : score_pack(packs_[target], query, &cosine_from_sums);

  // Each group's rows in row order with their scores; a row of another length, or empty,
  // scores 0 and is a hit like any other.
  const auto group_of = [&](const RowKey& key) -> std::int32_t {
    if (key.space_idx != space_idx) return -1;  // a dead row's is never a namespace
    if (!media_types) return 0;
    if (key.media_idx == not_text) return -1;
    return group_of_media[static_cast<std::size_t>(key.media_idx)];
  };
  if (best_heads(pack_scores, target, group_of, limits, out)) return out;

  // Counted first, so that no group grows by copying itself while it fills.
  std::vector<std::size_t> group_sizes(limits.size());
  for (const RowKey& key : keys_) {
    const std::int32_t group_idx = group_of(key);
    if (group_idx >= 0) ++group_sizes[static_cast<std::size_t>(group_idx)];
  }
  std::vector<std::vector<std::uint32_t>> group_rows(limits.size());
  std::vector<std::vector<float>> group_scores(limits.size());
  for (std::size_t group_idx = 0; group_idx < limits.size(); ++group_idx) {
    group_rows[group_idx].reserve(group_sizes[group_idx]);
    group_scores[group_idx].reserve(group_sizes[group_idx]);
  }
  for (std::uint32_t row_idx = 0; row_idx < keys_.size(); ++row_idx) {
    const RowKey& key = keys_[row_idx];
    const std::int32_t group_idx = group_of(key);
    if (group_idx < 0) continue;
    group_rows[static_cast<std::size_t>(group_idx)].push_back(row_idx);
    group_scores[static_cast<std::size_t>(group_idx)].push_back(
        key.pack == target && target != no_pack ? pack_scores[key.slot] : 0.0f);
  }

  for (std::size_t group_idx = 0; group_idx < limits.size(); ++group_idx) {
    const std::vector<float>& scores = group_scores[group_idx];
    const std::size_t count = scores.size();
    const std::uint64_t limit = limits[group_idx];
    std::vector<std::uint32_t> order(count);
    for (std::size_t pos = 0; pos < count; ++pos) order[pos] = static_cast<std::uint32_t>(pos);
    // Without a NaN, "higher score, then earlier row" is a total order, and the stable sort of
    // the scan is exactly that order, so only its head needs sorting. With a NaN the place of
    // each hit depends on the sorting algorithm itself: the scan's own sort then decides.
    const bool has_nan = std::any_of(scores.begin(), scores.end(), [](float x) { return std::isnan(x); });
    std::size_t sorted = count;
    if (has_nan) {
      internal::stable_sort_by_score(order, scores);
    } else {
      sorted = limit >= count ? count : static_cast<std::size_t>(std::min<std::uint64_t>(count, limit + 16));
    }
    const auto before = [&](std::uint32_t a, std::uint32_t b) {
      return scores[a] > scores[b] || (!(scores[b] > scores[a]) && a < b);
    };
    std::vector<VectorHit>& hits = out[group_idx];
    std::unordered_set<std::string_view> seen;
    std::size_t walked = 0;
    for (;;) {
      if (!has_nan)
        std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(sorted), order.end(), before);
      for (; walked < sorted && hits.size() < limit; ++walked) {
        const Row& row = rows_[group_rows[group_idx][order[walked]]];
        if (!seen.insert(row.file_path).second) continue;
        hits.push_back(hit_of(row, scores[order[walked]]));
      }
      if (hits.size() >= limit || sorted == count) break;
      // Chunks of files already taken used up the sorted head: sort a longer one. The sorted
      // prefix stays as it is, so the walk goes on where it stopped.
      sorted = std::min(count, sorted * 4);
    }
  }
  return out;
}

}  // namespace embedding_local
