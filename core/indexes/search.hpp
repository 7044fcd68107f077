// Full-text index of the open vault: its CJK-aware tokenizer, the note fields it extracts, the
// on-disk index with its build, per-file update and ranked queries, and the long-lived service
// `SearchState` that holds the open index.
//
// Invariants:
//   1. Indexing and querying take their terms from one tokenizer (`tokenize_cjk_latin` and the
//      indexing path share its scanner), so an index term and a query term for the same text are
//      byte-identical.
//   2. The engine slot of `SearchState` is empty from the start of every build until that build is
//      installed; only the newest build (highest generation) is ever installed.
//   3. Lock order: build lock, then index lock. Every use of an engine (update, query, status,
//      install, the clearing in `begin_build`) happens under the index lock; a build runs with no
//      lock of the service, but holds a per-directory build lock file so that two builds of one
//      index directory run one after the other and cannot delete each other's output.
//   4. Content is indexed but not stored: no hit can carry text from a note body.
//   5. Private folders are not left out here (recall drops their hits by path), but the walk
//      follows a linked folder or file only when its real path lies inside the vault and outside
//      every private folder, and never walks a directory twice.
//   6. A build on several threads leaves the same index as a build on one: the same documents
//      under the same ids with the same statistics, so every query answers alike.
//
// Workload: one whole build per vault opening (every indexable file read once, spread over the
// blocking pool's threads), short per-file updates in bursts after the UI's debounce, and small
// ranked queries from recall.
#pragma once

#include "common/poison_mutex.hpp"
#include "common/result.hpp"

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace command {
class AppHandle;
}
namespace common {
class Runtime;
}

namespace search {

// ---- Tokenizer and note fields (pure; never fail) ----

// One term with the byte range of its source text in the input (offset_to exclusive).
struct Token {
  std::string text;
  std::size_t offset_from = 0;
  std::size_t offset_to = 0;
};

// True for the seven CJK blocks the tokenizer splits into unigrams and bigrams (U+3000-303F,
// U+3040-309F, U+30A0-30FF, U+3400-4DBF, U+4E00-9FFF, U+AC00-D7AF, U+F900-FAFF).
bool is_cjk(char32_t cp);

// Latin and other alphabetic words become whole words in full Unicode lower case; each CJK
// character becomes a unigram, followed by the bigram it starts when the next character is CJK
// too. Ill-formed UTF-8 bytes separate words.
std::vector<Token> tokenize_cjk_latin(std::string_view text);

// The `title:` value of the front-matter block, trimmed and unquoted; empty when none.
std::string extract_title_simple(std::string_view note);
// Hashtags of the whole text, then the single-word list items of the front-matter block,
// joined by one space; empty when none.
std::string extract_tags_simple(std::string_view note);

// The token stream the "cjk_bigram" fields are indexed from: the tokens of one text with their
// positions (the token's index in the list) and the lower-casing filter applied.
class CjkBigramTokenStream {
 public:
  struct Current {
    std::string text;
    std::size_t offset_from = 0;
    std::size_t offset_to = 0;
    std::size_t position = 0;
    std::size_t position_length = 1;
  };

  explicit CjkBigramTokenStream(std::string_view text);
  // Moves to the next token; false at the end.
  bool advance();
  const Current& token() const { return current_; }

 private:
  std::vector<Token> tokens_;
  std::size_t cursor_ = 0;
  Current current_;
};

// ---- Files the index takes ----

// "md", "txt", "json", "yaml", "yml", "csv" and the filename-only kinds; exact, case-sensitive.
bool is_indexable(std::string_view extension);
// "png", "jpg", "jpeg", "webp", "heic", "heif", "pdf", "mp3", "m4a", "wav", "aac", "flac",
// "ogg", "mp4", "mov", "webm", "avi": indexed by file name only, never read.
bool is_multimodal_filename_only(std::string_view extension);
// The text after the last "." of a file name; none without a dot or when the only dot leads.
std::optional<std::string> extension_of(std::string_view file_name);

// Appends, depth first in listing order, the indexable files below `directory` (the vault
// root), skipping folders named "node_modules" or beginning with "." and names that are not
// valid UTF-8. Unlistable folders and unreadable entries add nothing and are not errors.
void collect_files_recursive(const std::filesystem::path& directory, std::vector<std::filesystem::path>& files);

// ---- The index ----

// One hit. JSON: "path", "filename", "snippet" (always ""), "score", "tags".
struct SearchResult {
  std::string path;
  std::string filename;
  std::string snippet;
  float score = 0.0f;
  std::string tags;
};

// Where a build spent its time, in seconds. Read, tokenize, write and commit are processor
// time summed over the threads that did them (so with several threads they can add up to more
// than the whole); walk, merge and whole are wall-clock time on the calling thread.
struct BuildTimings {
  std::size_t shards = 0;  // databases written side by side; 1 when written straight
  std::size_t tails = 0;   // of which taken from a slower writer's run, besides `shards`
  double walk = 0;         // listing the vault
  double read = 0;         // reading note files
  double tokenize = 0;     // fields, terms and the documents built from them
  double write = 0;        // handing documents to the writers
  double commit = 0;       // the writers' commits, in batches and at the end
  double merge = 0;        // merging the shards into the index directory's one database
  double whole = 0;
};

struct BuildOptions {
  // Pool that lends the build its extra threads; none builds on the calling thread alone. The
  // calling thread always works too, so the build finishes even when the pool is busy.
  common::Runtime* runtime = nullptr;
  // Threads to use at most, the calling one included; 0 takes one per core.
  std::size_t threads = 0;
  BuildTimings* timings = nullptr;  // filled when given
  // Called by a writer before it writes the file at this index of the walk; lets a test hold
  // one writer back while the others run.
  std::function<void(std::size_t file_index)> before_file;
};

// The open index of one vault: its directory and a reader reopened after every commit. Movable,
// not copyable; used only under the index lock of `SearchState`.
class SearchEngine {
 public:
  SearchEngine(SearchEngine&&) noexcept;
  SearchEngine& operator=(SearchEngine&&) noexcept;
  SearchEngine(const SearchEngine&) = delete;
  SearchEngine& operator=(const SearchEngine&) = delete;
  ~SearchEngine();

  // The vault path the build was given, invalid UTF-8 replaced by U+FFFD.
  const std::string& vault_path() const;
  const std::filesystem::path& index_dir() const;
  // Documents visible to the reader.
  std::uint64_t doc_count() const;

  // The Xapian side, defined in search.cpp so that Xapian's headers stay out of this one; only
  // that file can use it.
  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  friend common::Result<SearchEngine, std::string> build_index_at(const std::filesystem::path& vault_path,
                                                                  const std::filesystem::path& index_dir,
                                                                  const BuildOptions& options);
  explicit SearchEngine(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Deletes whatever is at `index_dir`, writes a new index of the vault's indexable files into it
// and opens a reader. Waits while another build of the same directory runs. Prints
// "[SearchEngine] Index built: {} files indexed at {}" to standard output. Errors: "Failed to
// create index dir: {}", "Failed to create index: {}", "Failed to add document: {}", "Failed to
// commit: {}", "Failed to create reader: {}" (the directory is left as the failed step left it).
// With several threads, runs of the walk are written side by side as shards and merged in walk
// order: the same documents, statistics and document ids as a build on one thread, so every
// query answers alike.
[[nodiscard]] common::Result<SearchEngine, std::string> build_index_at(const std::filesystem::path& vault_path,
                                                                       const std::filesystem::path& index_dir,
                                                                       const BuildOptions& options = {});

// Replaces the documents of one path (as given, and its NFC and NFD forms) by the file's current
// document, or removes them when the file is gone, unreadable or not indexable. Errors: "Failed
// to create writer: {}", "Failed to add document: {}", "Failed to commit: {}", "Failed to reload
// reader: {}"; after an error the index keeps its last committed state.
[[nodiscard]] common::Result<void, std::string> reindex_file(SearchEngine& engine, std::string_view path);

// The `limit` best documents that hold every distinct term of `query` in their title (boost
// 3.0), tags (2.0), file name or content, best first. A blank query, one without terms, or a
// limit of 0 answers an empty list. Errors: "Search failed: {}", "Failed to retrieve doc: {}".
[[nodiscard]] common::Result<std::vector<SearchResult>, std::string> search_query(SearchEngine& engine,
                                                                                  std::string_view query,
                                                                                  std::size_t limit);

// As `search_query`, restricted to documents whose path equals one of `allowed_paths` (each also
// in its NFC and NFD forms); every scoped hit scores 1.0 more. An empty list answers an empty
// list. Errors: "Scoped search failed: {}", "Failed to retrieve scoped doc: {}".
[[nodiscard]] common::Result<std::vector<SearchResult>, std::string> search_query_scoped(
    SearchEngine& engine, std::string_view query, std::size_t limit,
    const std::vector<std::string>& allowed_paths);

// The long-lived full-text service: an optional engine behind the index lock, a build lock and
// the build generation. Created empty without touching any file.
class SearchState {
 public:
  SearchState() = default;
  SearchState(const SearchState&) = delete;
  SearchState& operator=(const SearchState&) = delete;

  // Starts a build: raises the generation and empties the slot. Answers the new generation.
  std::uint64_t begin_build();
  // Installs `engine` when `generation` is still the newest; otherwise discards it.
  bool install_if_current(std::uint64_t generation, SearchEngine engine);
  // "ready", "not-open" or "unavailable" (the index lock was left poisoned).
  std::string_view settings_redacted_status();

  // The index lock as a query takes it: a poison mark is recovered with the "[SearchEngine]
  // Recovering from poisoned mutex in query" line.
  common::PoisonMutex::Guard lock_index_for_query();
  // The index lock taken through a poison mark without a word, the mark kept: re-indexing a file
  // and the recall layer read the slot as a failed holder left it.
  common::PoisonMutex::Guard lock_index_quietly();
  // Tests only: marks the index lock as if a holder had failed.
  void poison_index_for_test();
  // The engine in the slot, or null while none is installed.
  SearchEngine* engine_locked(const common::PoisonMutex::Guard& guard);

 private:
  // Guards no data: it orders the starts and installs of builds. A plain mutex, since nothing
  // that can fail runs under it and so it can never be left poisoned.
  std::mutex build_mutex_;
  common::PoisonMutex index_mutex_;           // taken after build_mutex_
  std::optional<SearchEngine> engine_;        // guarded by index_mutex_
  std::atomic<std::uint64_t> generation_{0};  // changed and read under build_mutex_
};

// ---- The commands' module functions ----

inline constexpr std::string_view not_built = "Search index not built yet";

// The answer of `search_build_index`. JSON: "count", "installed".
struct SearchBuildReport {
  std::uint64_t count = 0;  // documents visible to the new index's reader
  bool installed = false;   // false when a newer build had started meanwhile
};

nlohmann::ordered_json build_report_json(const SearchBuildReport& report);
nlohmann::ordered_json results_json(const std::vector<SearchResult>& results);

// Empties the slot, builds the vault's index on the blocking pool and installs it when no newer
// build started. Errors: the application-data and local-directory texts, the build's texts,
// "Spawn error: {}"; the slot then stays empty.
[[nodiscard]] common::Result<SearchBuildReport, std::string> search_build_index(const command::AppHandle& app,
                                                                                SearchState& state,
                                                                                const std::string& vault_path);
// Errors: "Search index not built yet", the update's texts.
[[nodiscard]] common::Result<void, std::string> search_reindex_file(SearchState& state,
                                                                    const std::string& file_path);
// `limit` defaults to 50. Errors: "Search index not built yet", the query's texts.
[[nodiscard]] common::Result<std::vector<SearchResult>, std::string> search_query(
    SearchState& state, const std::string& query, std::optional<std::uint64_t> limit);

}  // namespace search
