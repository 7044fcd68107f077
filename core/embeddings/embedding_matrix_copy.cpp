// The copy of the search matrix kept beside the store (embedding_matrix.hpp, "the copy beside
// the store"): its file form, the checks a copy passes before it is used, and its durable write.
//
// Kept apart from embedding_matrix.cpp because nothing here scores: it moves a matrix between
// memory and a file, byte for byte, so that a matrix read back scores exactly as the one written.
//
// File form, in the machine's own byte order (a copy from a machine of the other order fails the
// header's check):
//   header (128 bytes): magic, format, byte-order mark, store id, generation, rows, names, packs,
//     size of the index section, size of the file, checksum of the body, checksum of the header
//   index section: the names, then each pack's namespace, length, slot count, slot-to-row list
//     and v·v per slot, then each row's fields and path; zero-padded to 8 bytes
//   each pack's interleaved blocks, as in memory (the unused lanes of a last block included)
// The body's checksum is taken over slices and folded (`checksum_slice_bytes`), so that writer
// and reader walk the same slices.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <thread>
#include <type_traits>

#include <xxhash.h>

#include "common/durable_write.hpp"
#include "common/ids.hpp"
#include "embeddings/embedding_cosine.hpp"
#include "embeddings/embedding_local_internal.hpp"
#include "embeddings/embedding_matrix.hpp"
#include "embeddings/scoring_workers.hpp"

namespace embedding_local {
namespace {

namespace fs = std::filesystem;
using common::err;
using common::sqlite::Database;
using common::sqlite::StepResult;

constexpr char copy_magic[8] = {'Q', 'V', 'M', 'A', 'T', 'R', 'I', 'X'};
constexpr std::uint32_t copy_format = 2;  // 2: XXH3 checksums
constexpr std::uint32_t byte_order_mark = 0x01020304u;

struct CopyHeader {
  char magic[8];
  std::uint32_t format;
  std::uint32_t byte_order;
  char store_id[40];  // zero-padded
  std::int64_t generation;
  std::uint64_t rows;
  std::uint64_t names;
  std::uint64_t packs;
  std::uint64_t index_bytes;
  std::uint64_t file_bytes;
  std::uint64_t body_checksum;
  std::uint64_t reserved;
  std::uint64_t header_checksum;  // of every byte before it
};
static_assert(sizeof(CopyHeader) == 128 && std::is_trivially_copyable_v<CopyHeader>);

// Row flags.
constexpr std::uint32_t has_start = 1u << 0;
constexpr std::uint32_t has_end = 1u << 1;
constexpr std::uint32_t has_page = 1u << 2;
constexpr std::uint32_t has_frame = 1u << 3;
constexpr std::uint32_t is_unreadable = 1u << 4;
constexpr std::uint32_t is_keyed = 1u << 5;

// XXH3: fast enough that a copy of hundreds of megabytes is checked in a few hundredths of a
// second. It guards against a file changed or damaged behind the store, not against anyone
// forging one.
std::uint64_t checksum_of(const void* data, std::size_t bytes) { return XXH3_64bits(data, bytes); }

// Folds one slice's checksum into the running one, in slice order.
std::uint64_t fold(std::uint64_t sum, std::uint64_t slice) {
  return XXH3_64bits_withSeed(&slice, sizeof slice, sum);
}

std::uint64_t header_checksum_of(const CopyHeader& header) {
  return checksum_of(&header, offsetof(CopyHeader, header_checksum));
}

template <typename T>
void put(std::string& out, T value) {
  static_assert(std::is_trivially_copyable_v<T>);
  out.append(reinterpret_cast<const char*>(&value), sizeof(T));
}

// Reads the index section: every read checks that the bytes are there.
class IndexReader {
 public:
  explicit IndexReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  template <typename T>
  bool get(T& value) {
    if (bytes_.size() - pos_ < sizeof(T)) return false;
    std::memcpy(&value, bytes_.data() + pos_, sizeof(T));
    pos_ += sizeof(T);
    return true;
  }
  bool text(std::uint32_t length, std::string& out) {
    if (bytes_.size() - pos_ < length) return false;
    out.assign(reinterpret_cast<const char*>(bytes_.data() + pos_), length);
    pos_ += length;
    return true;
  }
  template <typename T>
  bool array(std::size_t count, std::vector<T>& out) {
    if (count > (bytes_.size() - pos_) / sizeof(T)) return false;
    out.resize(count);
    if (count > 0) std::memcpy(out.data(), bytes_.data() + pos_, count * sizeof(T));
    pos_ += count * sizeof(T);
    return true;
  }
  std::size_t left() const { return bytes_.size() - pos_; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

bool read_exactly(int fd, void* into, std::size_t bytes, std::uint64_t offset) {
  auto* at = static_cast<std::uint8_t*>(into);
  while (bytes > 0) {
    const ssize_t got = ::pread(fd, at, bytes, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    at += got;
    bytes -= static_cast<std::size_t>(got);
    offset += static_cast<std::uint64_t>(got);
  }
  return true;
}

std::string temp_prefix_of(const fs::path& path) { return "." + path.filename().string() + "."; }

common::Result<std::optional<std::string>, std::string> meta_value(Database& db, std::string_view key) {
  auto stmt = db.prepare("SELECT value FROM meta WHERE key = ?1");
  if (!stmt.ok()) return err("Query failed: " + stmt.error());
  auto bound = stmt.value().bind_text(1, key);
  if (!bound.ok()) return err("Query failed: " + bound.error());
  auto step = stmt.value().step();
  if (!step.ok()) return err("Query failed: " + step.error());
  if (step.value() != StepResult::row) return std::optional<std::string>();
  return std::optional<std::string>(stmt.value().column_text(0));
}

// The body's checksum is taken over slices: the index section, then each pack's blocks in runs
// of this many bytes, so that a reader checks them on several threads.
constexpr std::size_t checksum_slice_bytes = std::size_t{16} << 20;

struct Slice {
  const std::uint8_t* at;
  std::size_t bytes;
};

// A read-only mapping of a whole file, unmapped when it goes; empty when the file cannot be mapped.
class FileMapping {
 public:
  FileMapping(int fd, std::uint64_t bytes) {
    if (bytes == 0 || bytes > std::numeric_limits<std::size_t>::max()) return;
    void* at = ::mmap(nullptr, static_cast<std::size_t>(bytes), PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    if (at == MAP_FAILED) return;
    at_ = static_cast<const std::uint8_t*>(at);
    bytes_ = static_cast<std::size_t>(bytes);
  }
  FileMapping(const FileMapping&) = delete;
  FileMapping& operator=(const FileMapping&) = delete;
  ~FileMapping() {
    if (at_ != nullptr) ::munmap(const_cast<std::uint8_t*>(at_), bytes_);
  }
  const std::uint8_t* data() const { return at_; }
  std::size_t bytes() const { return bytes_; }

 private:
  const std::uint8_t* at_ = nullptr;
  std::size_t bytes_ = 0;
};

void add_slices(std::vector<Slice>& slices, const std::uint8_t* at, std::size_t bytes) {
  for (std::size_t offset = 0; offset < bytes; offset += checksum_slice_bytes) {
    slices.push_back({at + offset, std::min(checksum_slice_bytes, bytes - offset)});
  }
}

std::uint64_t checksum_of_slices(const std::vector<Slice>& slices) {
  std::uint64_t sum = 0;
  for (const Slice& slice : slices) sum = fold(sum, checksum_of(slice.at, slice.bytes));
  return sum;
}

// Runs every task, on the calling thread and the scoring workers; `failed` is set when one
// answers false or runs out of memory.
void run_tasks(const std::vector<std::function<bool()>>& tasks, std::atomic<bool>& failed) {
  std::atomic<std::size_t> next{0};
  const std::function<void()> work = [&] {
    for (std::size_t task = next++; task < tasks.size(); task = next++) {
      try {
        if (!tasks[task]()) failed = true;
      } catch (const std::exception&) {
        failed = true;
      }
    }
  };
  const std::size_t hardware = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t helpers = std::min<std::size_t>({hardware - 1, tasks.size() - 1, 7});
  if (helpers == 0) {
    work();
  } else {
    ScoringWorkers::shared().run(helpers, work);
  }
}

}  // namespace

common::Result<VectorMatrix::Stamp, std::string> VectorMatrix::stamp_of(Database& db, bool count_rows) {
  auto store_id = meta_value(db, internal::stamp_store_key);
  if (!store_id.ok()) return err(std::move(store_id).error());
  auto generation = meta_value(db, internal::stamp_generation_key);
  if (!generation.ok()) return err(std::move(generation).error());
  if (!store_id.value() || !generation.value() || store_id.value()->empty() ||
      store_id.value()->size() >= sizeof(CopyHeader::store_id)) {
    return err(std::string("no stamp"));
  }
  Stamp stamp;
  stamp.store_id = *store_id.value();
  try {
    std::size_t used = 0;
    stamp.generation = std::stoll(*generation.value(), &used);
    if (used != generation.value()->size()) return err(std::string("no stamp"));
  } catch (const std::exception&) {
    return err(std::string("no stamp"));
  }
  if (!count_rows) return stamp;
  auto count = db.prepare("SELECT COUNT(*) FROM vector_records");
  if (!count.ok()) return err("Query failed: " + count.error());
  auto step = count.value().step();
  if (!step.ok()) return err("Query failed: " + step.error());
  if (step.value() == StepResult::row) stamp.rows = static_cast<std::uint64_t>(count.value().column_int64(0));
  return stamp;
}

std::optional<VectorMatrix::CopyFile> VectorMatrix::open_copy(const fs::path& path, const Stamp& stamp) {
  CopyFile copy;
  copy.fd.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!copy.fd.valid()) return std::nullopt;
  struct stat info {};
  if (::fstat(copy.fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  CopyHeader header{};
  if (static_cast<std::uint64_t>(info.st_size) < sizeof header ||
      !read_exactly(copy.fd.get(), &header, sizeof header, 0)) {
    return std::nullopt;
  }
  char store_id[sizeof header.store_id] = {};
  std::memcpy(store_id, stamp.store_id.data(), std::min(stamp.store_id.size(), sizeof store_id));
  const bool matches =
      std::memcmp(header.magic, copy_magic, sizeof copy_magic) == 0 && header.format == copy_format &&
      header.byte_order == byte_order_mark && header.header_checksum == header_checksum_of(header) &&
      std::memcmp(header.store_id, store_id, sizeof store_id) == 0 && header.generation == stamp.generation &&
      header.rows == stamp.rows && header.file_bytes == static_cast<std::uint64_t>(info.st_size);
  if (!matches) return std::nullopt;
  copy.bytes = header.file_bytes;
  return copy;
}

std::unique_ptr<VectorMatrix> VectorMatrix::read_copy(const CopyFile& copy) {
  // Mapped, with its pages put in place at once, rather than read into buffers: the vectors are
  // copied once, straight into the packs, and the index is parsed where it lies.
  const FileMapping file(copy.fd.get(), copy.bytes);
  if (file.bytes() < sizeof(CopyHeader)) return nullptr;
  CopyHeader header{};
  std::memcpy(&header, file.data(), sizeof header);
  if (header.header_checksum != header_checksum_of(header) || header.file_bytes != copy.bytes ||
      header.index_bytes > copy.bytes - sizeof header || header.index_bytes % 8 != 0) {
    return nullptr;
  }
  try {
    const std::span<const std::uint8_t> index(file.data() + sizeof header, header.index_bytes);
    IndexReader in(index);
    std::unique_ptr<VectorMatrix> matrix(new VectorMatrix());
    VectorMatrix& m = *matrix;
    const auto valid_name = [&](std::int32_t idx) {
      return idx == not_text || (idx >= 0 && static_cast<std::uint64_t>(idx) < header.names);
    };

    // Each entry takes some bytes of the section, so a count beyond them is refused before
    // anything is reserved for it.
    if (header.names > in.left() / 4 || header.rows > in.left() / 64 || header.packs > in.left() / 24) {
      return nullptr;
    }
    m.names_.reserve(header.names);
    for (std::uint64_t name_idx = 0; name_idx < header.names; ++name_idx) {
      std::uint32_t length = 0;
      std::string name;
      if (!in.get(length) || !in.text(length, name)) return nullptr;
      if (!m.name_indexes_.emplace(name, static_cast<std::int32_t>(name_idx)).second) return nullptr;
      m.names_.push_back(std::move(name));
    }

    const auto blocks_bytes_of = [](const Pack& pack) {
      return block_count_of(pack) * interleave_rows * pack.dim * sizeof(float);
    };
    std::uint64_t file_bytes = sizeof header + header.index_bytes;
    std::vector<std::uint64_t> block_offsets;
    m.packs_.resize(header.packs);
    for (std::uint64_t pack_idx = 0; pack_idx < header.packs; ++pack_idx) {
      Pack& pack = m.packs_[pack_idx];
      std::uint32_t reserved = 0;
      std::uint64_t dim = 0, slots = 0;
      if (!in.get(pack.space_idx) || !in.get(reserved) || !in.get(dim) || !in.get(slots) ||
          !valid_name(pack.space_idx) || dim == 0 || dim > (std::uint64_t{1} << 24) || slots > header.rows ||
          !in.array(slots, pack.rows) || !in.array(slots, pack.self_dots)) {
        return nullptr;
      }
      pack.dim = dim;
      pack.finished_blocks = slots / interleave_rows;
      for (std::uint64_t other = 0; other < pack_idx; ++other) {
        if (m.packs_[other].space_idx == pack.space_idx && m.packs_[other].dim == pack.dim) return nullptr;
      }
      const std::uint64_t floats = (slots + interleave_rows - 1) / interleave_rows * interleave_rows * dim;
      if (floats > (copy.bytes - file_bytes) / sizeof(float)) return nullptr;
      block_offsets.push_back(file_bytes);
      file_bytes += floats * sizeof(float);
    }
    if (file_bytes != copy.bytes) return nullptr;
    const std::span<const std::uint8_t> row_section = index.subspan(index.size() - in.left());

    // The rows, each pack's vectors and the checksum's slices are independent of one another:
    // they are made on the scoring workers side by side, each task claimed by whichever thread is
    // free (scoring_workers.hpp, rule 1).
    std::vector<Slice> slices{{index.data(), index.size()}};
    for (std::size_t pack_idx = 0; pack_idx < m.packs_.size(); ++pack_idx) {
      add_slices(slices, file.data() + block_offsets[pack_idx], blocks_bytes_of(m.packs_[pack_idx]));
    }
    std::vector<std::uint64_t> sums(slices.size());
    std::atomic<bool> failed{false};
    std::size_t packed_rows = 0;
    std::vector<std::function<bool()>> tasks;
    tasks.push_back([&]() -> bool {
      IndexReader rows_in(row_section);
      m.rows_.reserve(header.rows);
      m.keys_.reserve(header.rows);
      for (std::uint64_t row_idx = 0; row_idx < header.rows; ++row_idx) {
        Row row;
        std::uint32_t flags = 0, page = 0, path_length = 0;
        std::int64_t start = 0, end = 0, frame = 0;
        if (!rows_in.get(row.rowid) || !rows_in.get(row.model_idx) || !rows_in.get(row.space_idx) ||
            !rows_in.get(row.media_idx) || !rows_in.get(flags) || !rows_in.get(start) || !rows_in.get(end) ||
            !rows_in.get(frame) || !rows_in.get(page) || !rows_in.get(row.pack) || !rows_in.get(row.slot) ||
            !rows_in.get(path_length) || !rows_in.text(path_length, row.file_path)) {
          return false;
        }
        // Rowid order (rule 1); a readable row names its model, namespace and type (all texts, or
        // the search could not have read it), an unreadable one none of them and holds no vector.
        const bool unreadable = (flags & is_unreadable) != 0;
        const bool named = row.model_idx != not_text && row.space_idx != not_text && row.media_idx != not_text;
        const bool unnamed = row.model_idx == not_text && row.space_idx == not_text && row.media_idx == not_text;
        if ((!m.rows_.empty() && row.rowid <= m.rows_.back().rowid) || !valid_name(row.model_idx) ||
            !valid_name(row.space_idx) || !valid_name(row.media_idx) ||
            (row.pack != no_pack && row.pack >= header.packs) ||
            (unreadable ? !unnamed || row.pack != no_pack : !named)) {
          return false;
        }
        if (flags & has_start) row.chunk_start_ms = start;
        if (flags & has_end) row.chunk_end_ms = end;
        if (flags & has_page) row.chunk_page = page;
        if (flags & has_frame) row.chunk_frame = frame;
        row.unreadable = unreadable;
        row.keyed = (flags & is_keyed) != 0;
        if (row.unreadable) ++m.unreadable_rows_;
        if (row.pack != no_pack) ++packed_rows;
        m.keys_.push_back({row.pack, row.slot, row.space_idx, row.media_idx});
        m.rows_.push_back(std::move(row));
      }
      // Past the rows only the zero padding of the section may be left.
      if (rows_in.left() >= 8) return false;
      for (std::uint8_t byte = 0; rows_in.left() > 0;) {
        if (!rows_in.get(byte) || byte != 0) return false;
      }
      return true;
    });
    // Each slice of vectors is copied into its pack and checked by one task, so the pack's pages
    // are first touched, and the bytes read, on several threads at once.
    std::vector<float*> slice_into(slices.size(), nullptr);
    for (std::size_t pack_idx = 0, slice_idx = 1; pack_idx < m.packs_.size(); ++pack_idx) {
      Pack& pack = m.packs_[pack_idx];
      pack.blocks.resize(blocks_bytes_of(pack) / sizeof(float));  // not filled: see LargeBlockAllocator
      for (std::size_t offset = 0; offset < blocks_bytes_of(pack); offset += checksum_slice_bytes, ++slice_idx) {
        slice_into[slice_idx] = pack.blocks.data() + offset / sizeof(float);
      }
    }
    for (std::size_t slice_idx = 0; slice_idx < slices.size(); ++slice_idx) {
      tasks.push_back([&, slice_idx]() -> bool {
        const Slice& slice = slices[slice_idx];
        if (slice_into[slice_idx] != nullptr) std::memcpy(slice_into[slice_idx], slice.at, slice.bytes);
        sums[slice_idx] = checksum_of(slice.at, slice.bytes);
        return true;
      });
    }
    run_tasks(tasks, failed);
    if (failed) return nullptr;

    std::uint64_t body_checksum = 0;
    for (std::uint64_t sum : sums) body_checksum = fold(body_checksum, sum);
    if (body_checksum != header.body_checksum) return nullptr;
    // Each slot's row points back at it, so slots and packed rows are one to one.
    std::size_t slot_total = 0;
    for (std::uint32_t pack_idx = 0; pack_idx < m.packs_.size(); ++pack_idx) {
      const Pack& pack = m.packs_[pack_idx];
      slot_total += pack.rows.size();
      for (std::uint32_t slot = 0; slot < pack.rows.size(); ++slot) {
        const std::uint32_t row_idx = pack.rows[slot];
        if (row_idx >= m.rows_.size() || m.rows_[row_idx].pack != pack_idx || m.rows_[row_idx].slot != slot ||
            m.rows_[row_idx].space_idx != pack.space_idx) {
          return nullptr;
        }
      }
    }
    if (slot_total != packed_rows) return nullptr;
    m.rows_version_ = m.rows_.size();
    m.rows_of_file_made_ = false;  // made at its first use (`files`)
    return matrix;
  } catch (const std::bad_alloc&) {
    return nullptr;
  } catch (const std::length_error&) {
    return nullptr;
  }
}

namespace {
// How much of the copy is written, or written back, between two looks at the stop signal: a
// close then waits for at most this much of the disk's time.
constexpr std::size_t stop_check_bytes = std::size_t{8} << 20;
}  // namespace

std::function<void()>& VectorMatrix::staged_hook_for_test() {
  static std::function<void()> hook;
  return hook;
}

common::Result<fs::path, std::string> VectorMatrix::stage_copy(const fs::path& path, const Stamp& stamp,
                                                               const CopyStop& stop) const {
  if (stop()) return err(std::string("Stopped"));
  if (dead_rows_ != 0 || stamp.rows != rows_.size() || stamp.store_id.empty() ||
      stamp.store_id.size() >= sizeof(CopyHeader::store_id)) {
    return err(std::string("the matrix is not as loaded"));
  }
  const fs::path folder = path.parent_path();
  const std::string prefix = temp_prefix_of(path);
  // A writer killed before its rename leaves its temporary file; one long untouched is nobody's.
  (void)common::durable::remove_stale_temporaries(folder, [&](std::string_view name) {
    return name.size() > prefix.size() + 4 && name.substr(0, prefix.size()) == prefix &&
           name.substr(name.size() - 4) == ".tmp" &&
           common::durable::is_temporary_uuid(name.substr(prefix.size(), name.size() - prefix.size() - 4));
  });
  std::string index;
  try {
    for (const std::string& name : names_) {
      put(index, static_cast<std::uint32_t>(name.size()));
      index += name;
    }
    for (const Pack& pack : packs_) {
      if (pack.blocks.size() != block_count_of(pack) * interleave_rows * pack.dim) {
        return err(std::string("the matrix is not as loaded"));
      }
      put(index, pack.space_idx);
      put(index, std::uint32_t{0});
      put(index, static_cast<std::uint64_t>(pack.dim));
      put(index, static_cast<std::uint64_t>(pack.rows.size()));
      index.append(reinterpret_cast<const char*>(pack.rows.data()), pack.rows.size() * sizeof(std::uint32_t));
      index.append(reinterpret_cast<const char*>(pack.self_dots.data()), pack.self_dots.size() * sizeof(float));
    }
    for (const Row& row : rows_) {
      if (!row.live) return err(std::string("the matrix is not as loaded"));
      std::uint32_t flags = 0;
      if (row.chunk_start_ms) flags |= has_start;
      if (row.chunk_end_ms) flags |= has_end;
      if (row.chunk_page) flags |= has_page;
      if (row.chunk_frame) flags |= has_frame;
      if (row.unreadable) flags |= is_unreadable;
      if (row.keyed) flags |= is_keyed;
      put(index, row.rowid);
      put(index, row.model_idx);
      put(index, row.space_idx);
      put(index, row.media_idx);
      put(index, flags);
      put(index, row.chunk_start_ms.value_or(0));
      put(index, row.chunk_end_ms.value_or(0));
      put(index, row.chunk_frame.value_or(0));
      put(index, row.chunk_page.value_or(0));
      put(index, row.pack);
      put(index, row.slot);
      put(index, static_cast<std::uint32_t>(row.file_path.size()));
      index += row.file_path;
    }
    index.resize((index.size() + 7) / 8 * 8, '\0');
  } catch (const std::bad_alloc&) {
    return err(std::string("Out of memory"));
  }

  CopyHeader header{};
  std::memcpy(header.magic, copy_magic, sizeof copy_magic);
  header.format = copy_format;
  header.byte_order = byte_order_mark;
  std::memcpy(header.store_id, stamp.store_id.data(), stamp.store_id.size());
  header.generation = stamp.generation;
  header.rows = rows_.size();
  header.names = names_.size();
  header.packs = packs_.size();
  header.index_bytes = index.size();
  header.file_bytes = sizeof header + index.size();
  std::vector<Slice> slices{{reinterpret_cast<const std::uint8_t*>(index.data()), index.size()}};
  for (const Pack& pack : packs_) {
    const std::size_t bytes = pack.blocks.size() * sizeof(float);
    add_slices(slices, reinterpret_cast<const std::uint8_t*>(pack.blocks.data()), bytes);
    header.file_bytes += bytes;
  }
  if (stop()) return err(std::string("Stopped"));
  header.body_checksum = checksum_of_slices(slices);
  header.header_checksum = header_checksum_of(header);
  if (stop()) return err(std::string("Stopped"));

  const fs::path staged = folder / (prefix + common::ids::uuid_v4() + ".tmp");
  common::UniqueFd fd(::open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.valid()) return err("Create failed: " + std::string(std::strerror(errno)));
  bool written = common::durable::write_all(fd.get(), {reinterpret_cast<const char*>(&header), sizeof header}) &&
                 common::durable::write_all(fd.get(), index);
  bool stopped = false;
  for (const Pack& pack : packs_) {
    const char* at = reinterpret_cast<const char*>(pack.blocks.data());
    for (std::size_t left = pack.blocks.size() * sizeof(float); written && left > 0;) {
      if (stop()) {
        stopped = true;
        break;
      }
      const std::size_t bytes = std::min(left, stop_check_bytes);
      written = common::durable::write_all(fd.get(), {at, bytes});
      at += bytes;
      left -= bytes;
    }
    if (!written || stopped) break;
  }
  const int write_errno = errno;
  if (stopped) {
    fd.reset();
    ::unlink(staged.c_str());
    return err(std::string("Stopped"));
  }
  if (!written || fd.close_checked() != 0) {
    const int failed = written ? errno : write_errno;
    ::unlink(staged.c_str());
    return err("Write failed: " + std::string(std::strerror(failed)));
  }
  return staged;
}

common::Result<void, std::string> VectorMatrix::publish_copy(const fs::path& staged, const fs::path& path,
                                                             const CopyStop& stop) {
  common::UniqueFd fd(::open(staged.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  const auto fail = [&](std::string_view step) -> common::Result<void, std::string> {
    const int failed = errno;
    ::unlink(staged.c_str());
    return err(std::string(step) + " failed: " + std::strerror(failed));
  };
  const auto stopped = [&]() -> common::Result<void, std::string> {
    fd.reset();
    ::unlink(staged.c_str());
    return err(std::string("Stopped"));
  };
  if (!fd.valid()) return fail("Open");
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) return fail("Stat");
  // Written back a slice at a time, looking at the stop signal between slices: one flush of
  // hundreds of megabytes could hold a close for seconds. The flush after it still hears every
  // write-back error and makes the file durable.
  for (off_t offset = 0; offset < status.st_size; offset += static_cast<off_t>(stop_check_bytes)) {
    if (stop()) return stopped();
    (void)::sync_file_range(fd.get(), offset, static_cast<off_t>(stop_check_bytes),
                            SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
  }
  if (stop()) return stopped();
  if (!common::durable::full_flush(fd.get()).ok()) return fail("Flush");
  fd.reset();
  if (stop()) return stopped();
  if (::rename(staged.c_str(), path.c_str()) != 0) return fail("Rename");
  auto synced = common::durable::sync_directory(path.parent_path());
  if (!synced.ok()) return err("Folder flush failed: " + std::string(std::strerror(synced.error())));
  return {};
}

bool MatrixWarmup::read_copy_if_pending() {
  std::optional<VectorMatrix::CopyFile> file;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (copy != Copy::pending || done) return false;
    copy = Copy::reading;
    file = std::move(copy_file);
    copy_file.reset();
  }
  std::unique_ptr<VectorMatrix> matrix = file ? VectorMatrix::read_copy(*file) : nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex);
    copy = Copy::none;
    if (matrix) {
      ready = std::move(matrix);
      done = true;
    }
  }
  settled.notify_all();
  return true;
}

}  // namespace embedding_local
