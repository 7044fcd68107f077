// The index is a Xapian database. Each field is a term prefix; terms come from our tokenizer,
// never from Xapian's term generator or query parser, whose CJK rules differ from ours. The
// stored fields are value slots; content is indexed only.
//
// Xapian refuses a term longer than 245 bytes (prefix included), and an absolute path easily
// exceeds that; such a term is replaced, on the indexing and the query side alike, by a fixed
// hashed form that no ordinary term of any field can take.
#include "indexes/search.hpp"

#include "command/app_handle.hpp"
#include "common/file_lock.hpp"
#include "common/json.hpp"
#include "common/runtime.hpp"
#include "common/sha256.hpp"
#include "indexes/file_read_internal.hpp"
#include "indexes/index_db.hpp"
#include "indexes/number_internal.hpp"
#include "indexes/utf8_internal.hpp"
#include "indexes/vault_walk_internal.hpp"
#include "vault/vault_storage.hpp"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <xapian.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <deque>
#include <exception>
#include <iterator>
#include <limits>
#include <mutex>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

namespace search {

namespace fs = std::filesystem;
using indexes_internal::next_code_point;

// ---- Character classes ----

bool is_cjk(char32_t cp) {
  return (cp >= 0x3000 && cp <= 0x303F) || (cp >= 0x3040 && cp <= 0x309F) || (cp >= 0x30A0 && cp <= 0x30FF) ||
         (cp >= 0x3400 && cp <= 0x4DBF) || (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0xAC00 && cp <= 0xD7AF) ||
         (cp >= 0xF900 && cp <= 0xFAFF);
}

namespace {

bool is_ascii_alphanumeric(char32_t cp) {
  return (cp >= U'a' && cp <= U'z') || (cp >= U'A' && cp <= U'Z') || (cp >= U'0' && cp <= U'9');
}

// ASCII is answered without ICU: most notes are mostly ASCII, and the property lookups were a
// large share of tokenizing. In ASCII only letters and digits are alphanumeric and only
// tab, line feed, vertical tab, form feed, carriage return and space are White_Space.
bool is_alphanumeric(char32_t cp) {
  if (cp < 0x80) return is_ascii_alphanumeric(cp);
  const auto c = static_cast<UChar32>(cp);
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const int8_t type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_word_char(char32_t cp) { return cp == U'_' || is_alphanumeric(cp); }

bool is_white_space(char32_t cp) {
  if (cp < 0x80) return cp == U' ' || (cp >= U'\t' && cp <= U'\r');
  return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_WHITE_SPACE);
}

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Full Unicode lower-case mapping with the root locale (no language-specific rules).
std::string to_lower(std::string_view word) {
  if (is_ascii(word)) {
    std::string out(word);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  std::string out;
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode status = U_ZERO_ERROR;
  icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(word.data(), static_cast<int32_t>(word.size())), sink, nullptr,
                            status);
  if (U_FAILURE(status)) return std::string(word);
  return out;
}

// Trims Unicode White_Space at both ends.
std::string_view trim(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t pos = begin;
    auto cp = next_code_point(text, pos);
    if (!cp || !is_white_space(*cp)) break;
    begin = pos;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last code point.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t pos = start;
    auto cp = next_code_point(text, pos);
    if (!cp || pos != end || !is_white_space(*cp)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string_view trim_char(std::string_view text, char c) {
  while (!text.empty() && text.front() == c) text.remove_prefix(1);
  while (!text.empty() && text.back() == c) text.remove_suffix(1);
  return text;
}

// The front-matter block's lines: the text after a leading "---" up to the next "---"
// anywhere, split at "\n" with a "\r" before it dropped. None without a leading "---" or a
// closing one.
std::optional<std::vector<std::string_view>> front_matter_lines(std::string_view note) {
  if (note.substr(0, 3) != "---") return std::nullopt;
  std::string_view rest = note.substr(3);
  const std::size_t close = rest.find("---");
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view block = rest.substr(0, close);
  std::vector<std::string_view> lines;
  while (!block.empty()) {
    const std::size_t end = block.find('\n');
    std::string_view line = block.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    block.remove_prefix(end + 1);
  }
  return lines;
}

}  // namespace

// ---- Tokenizer ----

namespace {

bool is_lower_ascii(std::string_view word) {
  return std::none_of(word.begin(), word.end(),
                      [](char c) { return static_cast<unsigned char>(c) >= 0x80 || (c >= 'A' && c <= 'Z'); });
}

// The tokenizer proper: calls `emit(term, offset_from, offset_to)` for each token in order.
// `term` views the input (CJK terms, and words that lower-casing leaves alone) or a scratch
// buffer (a lower-cased word), and is valid only during the call, so that indexing a note does
// not build a string per token. A word is a run of word characters, so it is a slice of the
// input.
template <typename Emit>
void scan_tokens(std::string_view text, Emit&& emit) {
  constexpr std::size_t no_word = std::string_view::npos;
  std::string lowered;
  std::size_t word_start = no_word;
  const auto flush_word = [&](std::size_t end) {
    if (word_start == no_word) return;
    const std::string_view word = text.substr(word_start, end - word_start);
    if (is_lower_ascii(word)) {
      emit(word, word_start, end);
    } else {
      lowered = to_lower(word);
      emit(std::string_view(lowered), word_start, end);
    }
    word_start = no_word;
  };
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const auto cp = next_code_point(text, pos);
    if (cp && is_cjk(*cp)) {
      flush_word(start);
      emit(text.substr(start, pos - start), start, pos);
      std::size_t after_next = pos;
      if (pos < text.size()) {
        const auto next = next_code_point(text, after_next);
        if (next && is_cjk(*next)) emit(text.substr(start, after_next - start), start, after_next);
      }
    } else if (cp && is_word_char(*cp)) {
      if (word_start == no_word) word_start = start;
    } else {
      flush_word(start);
    }
  }
  flush_word(text.size());
}

// The engine's lower-casing filter that follows the tokenizer in the "cjk_bigram" fields. The
// tokenizer already lower-cased words and CJK has no case, so this changes nothing; it stays so
// that the fields mean what the tokenizer's name says, but passes CJK terms (most of a CJK
// note's terms) and ASCII words (lower-cased ASCII stays as it is) through untouched. Answers
// the term, or `scratch` holding its lower-cased form.
std::string_view lower_case_filter(std::string_view term, std::string& scratch) {
  std::size_t first_end = 0;
  const auto first = term.empty() ? std::nullopt : next_code_point(term, first_end);
  if ((first && is_cjk(*first)) || is_ascii(term)) return term;
  scratch = to_lower(term);
  return scratch;
}

}  // namespace

std::vector<Token> tokenize_cjk_latin(std::string_view text) {
  std::vector<Token> tokens;
  scan_tokens(text, [&tokens](std::string_view term, std::size_t from, std::size_t to) {
    tokens.push_back(Token{std::string(term), from, to});
  });
  return tokens;
}

CjkBigramTokenStream::CjkBigramTokenStream(std::string_view text) : tokens_(tokenize_cjk_latin(text)) {}

bool CjkBigramTokenStream::advance() {
  if (cursor_ >= tokens_.size()) return false;
  Token& token = tokens_[cursor_];
  current_.offset_from = token.offset_from;
  current_.offset_to = token.offset_to;
  current_.position = cursor_;
  current_.position_length = 1;
  ++cursor_;
  std::string scratch;
  current_.text = lower_case_filter(token.text, scratch);
  return true;
}

// ---- Note fields ----

std::string extract_title_simple(std::string_view note) {
  const auto lines = front_matter_lines(note);
  if (!lines) return std::string();
  for (std::string_view raw : *lines) {
    std::string_view line = trim(raw);
    if (line.substr(0, 6) != "title:") continue;
    std::string_view value = trim(line.substr(6));
    value = trim_char(value, '"');
    value = trim_char(value, '\'');
    return std::string(value);
  }
  return std::string();
}

std::string extract_tags_simple(std::string_view note) {
  std::vector<std::string> tags;
  // Hashtags: words split at White_Space.
  std::size_t pos = 0;
  while (pos < note.size()) {
    std::size_t word_begin = pos;
    while (word_begin < note.size()) {
      std::size_t after = word_begin;
      auto cp = next_code_point(note, after);
      if (!cp || !is_white_space(*cp)) break;
      word_begin = after;
    }
    std::size_t word_end = word_begin;
    while (word_end < note.size()) {
      std::size_t after = word_end;
      auto cp = next_code_point(note, after);
      if (cp && is_white_space(*cp)) break;
      word_end = after;
    }
    pos = word_end;
    std::string_view word = note.substr(word_begin, word_end - word_begin);
    if (word.size() <= 1 || word.front() != '#') continue;
    while (!word.empty() && word.front() == '#') word.remove_prefix(1);
    // Trailing characters that are not alphanumeric, "_" or "-" are dropped one code point at a
    // time from the end.
    while (!word.empty()) {
      std::size_t start = word.size() - 1;
      while (start > 0 && (static_cast<unsigned char>(word[start]) & 0xC0) == 0x80) --start;
      std::size_t after = start;
      auto cp = next_code_point(word, after);
      const bool keep = cp && after == word.size() && (*cp == U'_' || *cp == U'-' || is_alphanumeric(*cp));
      if (keep) break;
      word.remove_suffix(word.size() - start);
    }
    if (!word.empty()) tags.emplace_back(word);
  }
  // Single-word list items of the front matter, whatever key they belong to.
  if (const auto lines = front_matter_lines(note)) {
    for (std::string_view raw : *lines) {
      std::string_view line = trim(raw);
      if (line.size() < 3 || line.substr(0, 2) != "- ") continue;
      std::string_view item = trim(line.substr(2));
      if (!item.empty() && item.find(' ') == std::string_view::npos) tags.emplace_back(item);
    }
  }
  std::string joined;
  for (const auto& tag : tags) {
    if (!joined.empty()) joined += ' ';
    joined += tag;
  }
  return joined;
}

// ---- Indexable files ----

namespace {

constexpr std::string_view text_extensions[] = {"md", "txt", "json", "yaml", "yml", "csv"};
constexpr std::string_view filename_only_extensions[] = {"png", "jpg", "jpeg", "webp", "heic", "heif",
                                                         "pdf", "mp3", "m4a",  "wav",  "aac",  "flac",
                                                         "ogg", "mp4", "mov",  "webm", "avi"};

bool is_text_kind(std::string_view extension) {
  return std::find(std::begin(text_extensions), std::end(text_extensions), extension) != std::end(text_extensions);
}

// The last component of a path text: trailing "/" and "/." are ignored; none for "..", for the
// root alone and for the empty text.
std::optional<std::string_view> last_component(std::string_view path) {
  while (true) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    if (path.size() >= 2 && path.substr(path.size() - 2) == "/.") {
      path.remove_suffix(2);
      continue;
    }
    break;
  }
  const std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return name;
}

}  // namespace

bool is_multimodal_filename_only(std::string_view extension) {
  return std::find(std::begin(filename_only_extensions), std::end(filename_only_extensions), extension) !=
         std::end(filename_only_extensions);
}

bool is_indexable(std::string_view extension) {
  return is_text_kind(extension) || is_multimodal_filename_only(extension);
}

std::optional<std::string> extension_of(std::string_view file_name) {
  if (file_name == "..") return std::nullopt;
  const std::size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return std::string(file_name.substr(dot + 1));
}

void collect_files_recursive(const fs::path& directory, std::vector<fs::path>& files) {
  using indexes_internal::EntryKind;
  indexes_internal::walk_vault(
      directory,
      [](std::string_view name, EntryKind kind) {
        if (!indexes_internal::is_valid_utf8(name)) return false;
        if (kind == EntryKind::directory) {
          return name != "node_modules" && (name.empty() || name.front() != '.');
        }
        const auto extension = extension_of(name);
        return extension && is_indexable(*extension);
      },
      files);
}

// ---- Engine ----

namespace {

// Term prefixes of the five fields, and the prefix of hashed long terms ("XH" followed by the
// field's letter): no ordinary term of any field begins with "XH".
enum class Field { path, filename, content, tags, title };

constexpr std::size_t max_term_bytes = 245;

std::string_view prefix_of(Field field) {
  switch (field) {
    case Field::path: return "Q";
    case Field::filename: return "XF";
    case Field::content: return "XC";
    case Field::tags: return "K";
    case Field::title: return "S";
  }
  return "";
}

char hash_letter_of(Field field) {
  switch (field) {
    case Field::path: return 'Q';
    case Field::filename: return 'F';
    case Field::content: return 'C';
    case Field::tags: return 'K';
    case Field::title: return 'S';
  }
  return '?';
}

std::string field_term(Field field, std::string_view text) {
  const std::string_view prefix = prefix_of(field);
  if (prefix.size() + text.size() <= max_term_bytes) return std::string(prefix) + std::string(text);
  common::sha256::Hasher hasher;
  hasher.update(text);
  return std::string("XH") + hash_letter_of(field) + hasher.finish_hex();
}

// Xapian merges its in-memory postings into the tables at each commit, and both that merge and
// every document added before it cost more the more distinct terms the writer holds; CJK
// bigrams give notes a large vocabulary (about a thousand distinct terms per 4 KB note), so a
// writer commits every few dozen documents: measured on 10,000 such notes, batches of 50 took
// about a sixth less processor time than batches of 200, and larger batches more still; on
// 3,000 notes in eight shards, batches of 20 spent a tenth less in adding and committing than
// batches of 50 (adding 3.2 s against 4.5 s, committing 2.5 s against 1.8 s), and batches of 10
// gave back in commits what they saved in adding, as did one commit per shard of 100. No
// commit is flushed to stable storage (DB_NO_SYNC): the index is rebuilt at every vault opening
// and never read back from disk, so a crash can cost nothing that a rebuild does not restore.
constexpr std::size_t build_batch_documents = 20;

// Value slots of the stored fields.
constexpr Xapian::valueno slot_path = 0;
constexpr Xapian::valueno slot_filename = 1;
constexpr Xapian::valueno slot_tags = 2;
constexpr Xapian::valueno slot_title = 3;

Xapian::BM25Weight bm25() { return Xapian::BM25Weight(1.2, 0.0, 1.0, 0.75, 0.5); }

// The terms of `CjkBigramTokenStream`, each written into one reused term buffer as the
// tokenizer finds it rather than kept in a token list. (Counting the terms first and adding
// each distinct one once cost more than it saved: most CJK bigrams of a note occur once in it.)
void index_text(Xapian::Document& doc, Field field, std::string_view text) {
  const std::string_view prefix = prefix_of(field);
  std::string term(prefix);
  std::string scratch;
  scan_tokens(text, [&](std::string_view token, std::size_t, std::size_t) {
    const std::string_view filtered = lower_case_filter(token, scratch);
    if (prefix.size() + filtered.size() > max_term_bytes) {
      doc.add_term(field_term(field, filtered));
      return;
    }
    term.resize(prefix.size());
    term += filtered;
    doc.add_term(term);
  });
}

std::optional<std::string> read_utf8_file(const fs::path& path) {
  auto bytes = indexes_internal::read_whole_file(path);
  if (!bytes || !indexes_internal::is_valid_utf8(*bytes)) return std::nullopt;
  return bytes;
}

// The document of a file from its content (none for a filename-only kind).
Xapian::Document document_of(const std::string& path_text, std::string_view file_name,
                             const std::string* content) {
  Xapian::Document doc;
  doc.add_boolean_term(field_term(Field::path, path_text));
  doc.add_value(slot_path, path_text);
  const std::string filename(file_name);
  index_text(doc, Field::filename, filename);
  doc.add_value(slot_filename, filename);
  if (content != nullptr) {
    index_text(doc, Field::content, *content);
    const std::string tags = extract_tags_simple(*content);
    index_text(doc, Field::tags, tags);
    doc.add_value(slot_tags, tags);
    const std::string title = extract_title_simple(*content);
    index_text(doc, Field::title, title);
    doc.add_value(slot_title, title);
  }
  return doc;
}

// The document of one file; none for a text-kind file that cannot be read as UTF-8.
std::optional<Xapian::Document> make_document(const fs::path& file, const std::string& path_text,
                                              std::string_view file_name, std::string_view extension) {
  if (!is_text_kind(extension)) return document_of(path_text, file_name, nullptr);
  const auto content = read_utf8_file(file);
  if (!content) return std::nullopt;
  return document_of(path_text, file_name, &*content);
}

fs::path build_lock_path(const fs::path& index_dir) {
  fs::path dir = index_dir;
  if (!dir.has_filename()) dir = dir.parent_path();
  return dir.parent_path() / (dir.filename().native() + ".build-lock");
}

std::string utf8_of(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

// The text and its NFC and NFD forms, each once.
std::vector<std::string> normalization_variants(std::string_view text) {
  std::vector<std::string> variants{std::string(text)};
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString source =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  for (const icu::Normalizer2* normalizer :
       {icu::Normalizer2::getNFCInstance(status), icu::Normalizer2::getNFDInstance(status)}) {
    if (U_FAILURE(status) || normalizer == nullptr) break;
    UErrorCode form_status = U_ZERO_ERROR;
    const icu::UnicodeString form = normalizer->normalize(source, form_status);
    if (U_FAILURE(form_status)) continue;
    std::string variant = utf8_of(form);
    if (std::find(variants.begin(), variants.end(), variant) == variants.end()) {
      variants.push_back(std::move(variant));
    }
  }
  return variants;
}

// Distinct query terms in order of first appearance.
std::vector<std::string> query_terms(std::string_view query) {
  std::vector<std::string> terms;
  std::unordered_set<std::string> seen;
  for (auto& token : tokenize_cjk_latin(query)) {
    if (seen.insert(token.text).second) terms.push_back(std::move(token.text));
  }
  return terms;
}

// Every term must occur in at least one of the four fields of a document.
Xapian::Query per_term_query(const std::vector<std::string>& terms) {
  std::vector<Xapian::Query> groups;
  groups.reserve(terms.size());
  for (const auto& term : terms) {
    const Xapian::Query clauses[] = {
        Xapian::Query(Xapian::Query::OP_SCALE_WEIGHT, Xapian::Query(field_term(Field::title, term)), 3.0),
        Xapian::Query(Xapian::Query::OP_SCALE_WEIGHT, Xapian::Query(field_term(Field::tags, term)), 2.0),
        Xapian::Query(field_term(Field::filename, term)),
        Xapian::Query(field_term(Field::content, term)),
    };
    groups.emplace_back(Xapian::Query::OP_OR, std::begin(clauses), std::end(clauses));
  }
  return Xapian::Query(Xapian::Query::OP_AND, groups.begin(), groups.end());
}

struct QueryMessages {
  std::string_view search_failed;
  std::string_view retrieve_failed;
};

common::Result<std::vector<SearchResult>, std::string> run_query(SearchEngine::Impl& impl,
                                                                 const Xapian::Query& query, std::size_t limit,
                                                                 const QueryMessages& messages);

}  // namespace

// What an answer needs of a hit, by document id, so that a query returning every hit reads no
// document record: fetching one from the index cost far more than ranking it. Kept coherent
// with every write of the engine (the build fills it, a re-index replaces its path's rows).
struct HitRecord {
  std::string path;
  std::string filename;
  std::string tags;
  bool live = false;
};

struct SearchEngine::Impl {
  std::string vault_path;
  fs::path index_dir;
  Xapian::Database reader;
  std::vector<HitRecord> hits;  // indexed by document id; rows of deleted documents are not live
};

SearchEngine::SearchEngine(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SearchEngine::SearchEngine(SearchEngine&&) noexcept = default;
SearchEngine& SearchEngine::operator=(SearchEngine&&) noexcept = default;
SearchEngine::~SearchEngine() = default;

const std::string& SearchEngine::vault_path() const { return impl_->vault_path; }
const fs::path& SearchEngine::index_dir() const { return impl_->index_dir; }
std::uint64_t SearchEngine::doc_count() const { return impl_->reader.get_doccount(); }

namespace {

common::Result<std::vector<SearchResult>, std::string> run_query(SearchEngine::Impl& impl,
                                                                 const Xapian::Query& query, std::size_t limit,
                                                                 const QueryMessages& messages) {
  Xapian::MSet matches;
  try {
    Xapian::Enquire enquire(impl.reader);
    enquire.set_weighting_scheme(bm25());
    enquire.set_query(query);
    const auto max_items =
        static_cast<Xapian::doccount>(std::min<std::size_t>(limit, std::numeric_limits<Xapian::doccount>::max()));
    matches = enquire.get_mset(0, max_items);
  } catch (const Xapian::Error& e) {
    return common::err(std::string(messages.search_failed) + e.get_description());
  }
  std::vector<SearchResult> results;
  results.reserve(matches.size());
  try {
    for (auto it = matches.begin(); it != matches.end(); ++it) {
      const Xapian::docid id = *it;
      SearchResult hit;
      if (id < impl.hits.size() && impl.hits[id].live) {
        const HitRecord& record = impl.hits[id];
        hit.path = record.path;
        hit.filename = record.filename;
        hit.tags = record.tags;
      } else {
        // Not expected (every write keeps the table), but the document itself still answers.
        const Xapian::Document doc = it.get_document();
        hit.path = doc.get_value(slot_path);
        hit.filename = doc.get_value(slot_filename);
        hit.tags = doc.get_value(slot_tags);
      }
      hit.score = static_cast<float>(it.get_weight());
      results.push_back(std::move(hit));
    }
  } catch (const Xapian::Error& e) {
    return common::err(std::string(messages.retrieve_failed) + e.get_description());
  }
  return results;
}

// The hit table of a freshly opened reader, read from the three value slots in document order
// (value streams, not document records).
void load_hit_table(SearchEngine::Impl& impl) {
  impl.hits.assign(static_cast<std::size_t>(impl.reader.get_lastdocid()) + 1, HitRecord{});
  const std::pair<Xapian::valueno, std::string HitRecord::*> slots[] = {
      {slot_path, &HitRecord::path}, {slot_filename, &HitRecord::filename}, {slot_tags, &HitRecord::tags}};
  for (const auto& [slot, field] : slots) {
    for (auto it = impl.reader.valuestream_begin(slot); it != impl.reader.valuestream_end(slot); ++it) {
      const Xapian::docid id = it.get_docid();
      if (id < impl.hits.size()) impl.hits[id].*field = *it;
    }
  }
  for (auto it = impl.reader.postlist_begin(""); it != impl.reader.postlist_end(""); ++it) {
    if (*it < impl.hits.size()) impl.hits[*it].live = true;
  }
}

}  // namespace

namespace {

using BuildClock = std::chrono::steady_clock;

double seconds_since(BuildClock::time_point start) {
  return std::chrono::duration<double>(BuildClock::now() - start).count();
}

// Processor time of the calling thread. The split of a build is measured in it rather than in
// wall-clock time, which on a busy machine also counts the time a thread waited for a core.
double thread_seconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// A build cuts the walk into contiguous runs of files, each written as a shard by its own
// Xapian writer on its own thread, then merges the shards in walk order into the one database
// of the index directory. Why: one writer cannot use more than one core, and its cost per
// commit grows with the tables it merges into; several small writers side by side use every
// core and pay less per document. The merge costs a part of the build, but leaves the index
// as one database, which answers a query in about half the time that the shards opened
// together (through a stub) took, and updates one note faster.
//
// Invariants of a merged index:
//   1. The merge numbers each shard's documents on from the last id of the shard before it, so
//      every document gets the id one writer would have given it, and tied hits keep their
//      order.
//   2. It holds the same documents, terms and lengths as one writer's database, so every score
//      is the same.
//   3. A shard is a contiguous run of the walk, and the merge takes the shards in the order of
//      their runs, so a run split between two writers still numbers its documents in walk
//      order.
//
// The runs start equal in files, but a writer's pace depends on its notes' sizes and on what
// else the machine runs: on a loaded machine the eight shards of 10,000 equal notes finished
// between 2.9 s and 4.5 s. So a writer that runs out of work takes the second half of what is
// left of the slowest run as a shard of its own.
struct Shard {
  std::size_t begin = 0;  // index into the walk's files
  std::size_t end = 0;    // shortened when another writer takes the tail; guarded by ShardWork::mutex
  std::size_t next = 0;   // next file to write; guarded by ShardWork::mutex
  bool finished = false;  // guarded by ShardWork::mutex
  fs::path dir;
  BuildTimings timings;              // read, tokenize, write and commit of this shard
  std::optional<std::string> error;  // the build's error text when this shard failed
};

// Fewer files than this per shard gain less than the extra threads and files cost.
constexpr std::size_t min_files_per_shard = 256;
// More writers than this gain little and hold more memory (one batch each).
constexpr std::size_t max_build_threads = 8;
// A tail is taken only from a run with at least this many files left, and at most this many
// times per build: each taken tail is one more database for the merge, and its terms one more
// chunk of postings that a query reads.
constexpr std::size_t min_files_left_to_split = 128;
constexpr std::size_t max_split_shards = 8;
// The shards' block size. A writer's commit writes every block its batch changed, and a batch
// of CJK notes changes most of the postings table: larger blocks mean fewer, larger writes (on
// 10,000 notes in eight shards, commits took about a fifth less processor time than with 8 KB
// blocks). The merge writes the index with Xapian's default block size whatever its sources'
// are, so the index is the same.
constexpr unsigned shard_block_size = 32768;

// Shared by the calling thread and the helpers it asks the pool for. A helper may start only
// after the calling thread has taken every shard (the pool can be busy); it then finds nothing
// to do but perhaps a tail, so the calling thread waits for finished shards, never for helpers,
// and the helpers keep this alive through their own reference.
struct ShardWork {
  std::vector<fs::path> files;
  std::function<void(std::size_t)> before_file;
  // Empty when one shard is written straight into the index directory.
  fs::path shards_dir;
  // Guarded by mutex once writers run. A deque, so that taking a tail leaves the writers'
  // references valid.
  std::deque<Shard> shards;
  std::size_t next_shard = 0;    // guarded by mutex
  std::size_t split_shards = 0;  // guarded by mutex
  std::atomic<bool> failed{false};
  std::mutex mutex;
  std::condition_variable finished_cv;
  std::size_t finished = 0;  // guarded by mutex
};

// The next file of the shard's run, none when the run is done.
std::optional<std::size_t> next_file(ShardWork& work, Shard& shard) {
  std::lock_guard<std::mutex> lock(work.mutex);
  if (shard.next >= shard.end) return std::nullopt;
  return shard.next++;
}

// A shard to write: the next run nobody has started, else the second half of what is left of
// the run with most left; none when there is neither. Called with the mutex held.
Shard* take_shard_locked(ShardWork& work) {
  if (work.next_shard < work.shards.size()) return &work.shards[work.next_shard++];
  if (work.shards_dir.empty() || work.failed.load() || work.split_shards >= max_split_shards) return nullptr;
  Shard* slowest = nullptr;
  for (Shard& shard : work.shards) {
    if (shard.finished) continue;
    if (slowest == nullptr || shard.end - shard.next > slowest->end - slowest->next) slowest = &shard;
  }
  if (slowest == nullptr || slowest->end - slowest->next < min_files_left_to_split) return nullptr;
  Shard tail;
  tail.begin = slowest->next + (slowest->end - slowest->next) / 2;
  tail.end = slowest->end;
  tail.next = tail.begin;
  tail.dir = work.shards_dir / std::to_string(work.shards.size());
  slowest->end = tail.begin;
  ++work.split_shards;
  work.shards.push_back(std::move(tail));
  // Counted as taken, so that the first test above goes on answering only unstarted runs.
  work.next_shard = work.shards.size();
  return &work.shards.back();
}

// Writes the shard's run of the walk, as far as no other writer took its tail, into a new
// database at the shard's folder; gives up
// without a word when another shard has failed, since that error ends the build anyway.
void write_shard(ShardWork& work, Shard& shard) {
  BuildTimings& timings = shard.timings;
  Xapian::WritableDatabase writer;
  try {
    // Written straight into the index directory, a single shard keeps the default block size.
    const bool merged_later = !work.shards_dir.empty();
    writer = Xapian::WritableDatabase(shard.dir.native(),
                                      Xapian::DB_CREATE | Xapian::DB_BACKEND_GLASS | Xapian::DB_NO_SYNC,
                                      merged_later ? shard_block_size : 0);
  } catch (const Xapian::Error& e) {
    shard.error = "Failed to create index: " + e.get_description();
    return;
  }
  std::size_t pending = 0;
  while (const auto file_idx = next_file(work, shard)) {
    if (work.failed.load(std::memory_order_relaxed)) return;
    if (work.before_file) work.before_file(*file_idx);
    const fs::path& file = work.files[*file_idx];
    const std::string file_name = file.filename().native();
    const std::string extension = extension_of(file_name).value_or("");
    std::optional<std::string> content;
    if (is_text_kind(extension)) {
      const double read_start = thread_seconds();
      content = read_utf8_file(file);
      timings.read += thread_seconds() - read_start;
      if (!content) continue;
    }
    const double tokenize_start = thread_seconds();
    const Xapian::Document doc =
        document_of(index_db::lossy_path_text(file), file_name, content ? &*content : nullptr);
    timings.tokenize += thread_seconds() - tokenize_start;
    const double write_start = thread_seconds();
    try {
      writer.add_document(doc);
    } catch (const Xapian::Error& e) {
      shard.error = "Failed to add document: " + e.get_description();
      return;
    }
    timings.write += thread_seconds() - write_start;
    if (++pending < build_batch_documents) continue;
    pending = 0;
    const double commit_start = thread_seconds();
    try {
      writer.commit();
    } catch (const Xapian::Error& e) {
      shard.error = "Failed to commit: " + e.get_description();
      return;
    }
    timings.commit += thread_seconds() - commit_start;
  }
  const double commit_start = thread_seconds();
  try {
    writer.commit();
    writer.close();
  } catch (const Xapian::Error& e) {
    shard.error = "Failed to commit: " + e.get_description();
    return;
  }
  timings.commit += thread_seconds() - commit_start;
}

// Takes shards until none is left; run by the calling thread and by every helper.
void take_shards(ShardWork& work) {
  while (true) {
    Shard* shard = nullptr;
    {
      std::lock_guard<std::mutex> lock(work.mutex);
      shard = take_shard_locked(work);
    }
    if (shard == nullptr) return;
    // Whatever else a shard throws (out of memory, say) must still count it as finished, or the
    // calling thread would wait for it for ever.
    try {
      write_shard(work, *shard);
    } catch (const std::exception& e) {
      shard->error = std::string("Failed to add document: ") + e.what();
    }
    if (shard->error) work.failed.store(true);
    std::lock_guard<std::mutex> lock(work.mutex);
    shard->finished = true;
    ++work.finished;
    work.finished_cv.notify_all();
  }
}

void wait_for_shards(ShardWork& work) {
  std::unique_lock<std::mutex> lock(work.mutex);
  work.finished_cv.wait(lock, [&work] { return work.finished == work.shards.size(); });
}

std::size_t build_threads(const BuildOptions& options) {
  if (options.runtime == nullptr) return 1;
  std::size_t threads = options.threads;
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  return std::min(threads, max_build_threads);
}

// Lays the shards' databases end to end into `index_dir`, each keeping its documents' order.
common::Result<void, std::string> merge_shards(const std::deque<Shard>& shards, const fs::path& index_dir) {
  std::vector<const Shard*> in_walk_order;
  for (const Shard& shard : shards) in_walk_order.push_back(&shard);
  std::sort(in_walk_order.begin(), in_walk_order.end(),
            [](const Shard* a, const Shard* b) { return a->begin < b->begin; });
  try {
    Xapian::Database sources;
    for (const Shard* shard : in_walk_order) sources.add_database(Xapian::Database(shard->dir.native()));
    // STANDARD leaves blocks as a writer would, so later updates do not split every block they
    // touch; merging in several passes was slower here.
    sources.compact(index_dir.native(), Xapian::Compactor::STANDARD);
  } catch (const Xapian::Error& e) {
    return common::err("Failed to commit: " + e.get_description());
  }
  return {};
}

}  // namespace

common::Result<SearchEngine, std::string> build_index_at(const fs::path& vault_path, const fs::path& index_dir,
                                                         const BuildOptions& options) {
  const auto build_start = BuildClock::now();
  // Builds of one directory run one after the other: a second build removing the directory
  // under a running one would make both fail or leave a torn index. The lock file sits beside
  // the directory because the build deletes the directory itself.
  const fs::path lock_path = build_lock_path(index_dir);
  std::error_code ec;
  fs::create_directories(lock_path.parent_path(), ec);
  auto build_lock = common::FileLock::acquire(lock_path, common::LockWait::block);
  if (!build_lock.ok()) {
    return common::err("Failed to create index dir: " + build_lock.error().message);
  }

  fs::remove_all(index_dir, ec);  // a failed removal shows in the next step
  fs::create_directories(index_dir, ec);
  if (ec) return common::err("Failed to create index dir: " + ec.message());

  BuildTimings timings;
  auto work = std::make_shared<ShardWork>();
  work->before_file = options.before_file;
  const auto walk_start = BuildClock::now();
  collect_files_recursive(vault_path, work->files);
  timings.walk = seconds_since(walk_start);
  const std::size_t file_count = work->files.size();

  // One shard is written straight into the index directory; several into folders inside it,
  // which the merge reads and then removes.
  const std::size_t shard_count =
      std::clamp<std::size_t>(file_count / min_files_per_shard, 1, build_threads(options));
  const fs::path shards_dir = index_dir / "shards";
  if (shard_count > 1) {
    fs::create_directories(shards_dir, ec);
    if (ec) return common::err("Failed to create index dir: " + ec.message());
    work->shards_dir = shards_dir;
  }
  for (std::size_t shard_idx = 0; shard_idx < shard_count; ++shard_idx) {
    Shard shard;
    shard.begin = file_count * shard_idx / shard_count;
    shard.end = file_count * (shard_idx + 1) / shard_count;
    shard.next = shard.begin;
    shard.dir = shard_count == 1 ? index_dir : shards_dir / std::to_string(shard_idx);
    work->shards.push_back(std::move(shard));
  }
  for (std::size_t helper_idx = 1; helper_idx < shard_count; ++helper_idx) {
    // A helper the pool refuses (shut down) leaves its share to the calling thread.
    (void)options.runtime->spawn_blocking([work] { take_shards(*work); });
  }
  take_shards(*work);
  wait_for_shards(*work);

  for (const Shard& shard : work->shards) {
    timings.read += shard.timings.read;
    timings.tokenize += shard.timings.tokenize;
    timings.write += shard.timings.write;
    timings.commit += shard.timings.commit;
  }
  for (const Shard& shard : work->shards) {
    if (shard.error) return common::err(*shard.error);
  }
  if (shard_count > 1) {
    const auto merge_start = BuildClock::now();
    if (auto merged = merge_shards(work->shards, index_dir); !merged.ok()) {
      return common::err(std::move(merged).error());
    }
    fs::remove_all(shards_dir, ec);  // leftovers only cost space; the next build removes them
    timings.merge = seconds_since(merge_start);
  }
  timings.shards = shard_count;
  timings.tails = work->shards.size() - shard_count;

  auto impl = std::make_unique<SearchEngine::Impl>();
  impl->vault_path = index_db::lossy_path_text(vault_path);
  impl->index_dir = index_dir;
  try {
    impl->reader = Xapian::Database(index_dir.native());
    load_hit_table(*impl);
  } catch (const Xapian::Error& e) {
    return common::err("Failed to create reader: " + e.get_description());
  }
  index_db::print_stdout_line("[SearchEngine] Index built: " + std::to_string(file_count) + " files indexed at " +
                              index_db::quoted(index_db::lossy_path_text(index_dir)) + "\n");
  timings.whole = seconds_since(build_start);
  if (options.timings != nullptr) *options.timings = timings;
  return SearchEngine(std::move(impl));
}

common::Result<void, std::string> reindex_file(SearchEngine& engine, std::string_view path) {
  SearchEngine::Impl& impl = engine.impl();
  Xapian::WritableDatabase writer;
  try {
    writer = Xapian::WritableDatabase(impl.index_dir.native(), Xapian::DB_OPEN | Xapian::DB_NO_SYNC);
  } catch (const Xapian::Error& e) {
    return common::err("Failed to create writer: " + e.get_description());
  }
  // A transaction, because closing a Xapian writer commits whatever it holds: a failed add must
  // drop the queued deletions with it.
  std::vector<Xapian::docid> removed_ids;
  try {
    writer.begin_transaction();
    for (const auto& variant : normalization_variants(path)) {
      const std::string term = field_term(Field::path, variant);
      for (auto it = writer.postlist_begin(term); it != writer.postlist_end(term); ++it)
        removed_ids.push_back(*it);
      writer.delete_document(term);
    }
  } catch (const Xapian::Error& e) {
    return common::err("Failed to commit: " + e.get_description());
  }

  const std::string path_text(path);
  Xapian::docid added_id = 0;
  HitRecord added;
  struct stat info {};
  const auto name = last_component(path);
  const auto extension = name ? extension_of(*name) : std::nullopt;
  if (::stat(path_text.c_str(), &info) == 0 && extension && is_indexable(*extension)) {
    const std::string file_name = indexes_internal::is_valid_utf8(*name) ? std::string(*name) : std::string();
    if (const auto doc = make_document(fs::path(path_text), path_text, file_name, *extension)) {
      try {
        added_id = writer.add_document(*doc);
        added =
            HitRecord{doc->get_value(slot_path), doc->get_value(slot_filename), doc->get_value(slot_tags), true};
      } catch (const Xapian::Error& e) {
        try {
          writer.cancel_transaction();
        } catch (const Xapian::Error&) {
          // Dropping the writer abandons the transaction all the same.
        }
        return common::err("Failed to add document: " + e.get_description());
      }
    }
  }
  try {
    writer.commit_transaction();
    writer.close();
  } catch (const Xapian::Error& e) {
    return common::err("Failed to commit: " + e.get_description());
  }
  // Committed: the table follows before the reader shows the change.
  for (const Xapian::docid id : removed_ids) {
    if (id < impl.hits.size()) impl.hits[id] = HitRecord{};
  }
  if (added_id != 0) {
    if (added_id >= impl.hits.size()) impl.hits.resize(static_cast<std::size_t>(added_id) + 1);
    impl.hits[added_id] = std::move(added);
  }
  try {
    impl.reader.reopen();
  } catch (const Xapian::Error& e) {
    return common::err("Failed to reload reader: " + e.get_description());
  }
  return {};
}

common::Result<std::vector<SearchResult>, std::string> search_query(SearchEngine& engine, std::string_view query,
                                                                    std::size_t limit) {
  if (trim(query).empty()) return std::vector<SearchResult>();
  const auto terms = query_terms(query);
  if (terms.empty() || limit == 0) return std::vector<SearchResult>();
  return run_query(engine.impl(), per_term_query(terms), limit,
                   QueryMessages{"Search failed: ", "Failed to retrieve doc: "});
}

common::Result<std::vector<SearchResult>, std::string> search_query_scoped(
    SearchEngine& engine, std::string_view query, std::size_t limit,
    const std::vector<std::string>& allowed_paths) {
  if (allowed_paths.empty() || trim(query).empty()) return std::vector<SearchResult>();
  const auto terms = query_terms(query);
  if (terms.empty() || limit == 0) return std::vector<SearchResult>();
  std::set<std::string> path_terms;
  for (const auto& allowed : allowed_paths) {
    for (const auto& variant : normalization_variants(allowed)) {
      path_terms.insert(field_term(Field::path, variant));
    }
  }
  // The path filter scores every document it admits a constant 1.0, like a term-set query.
  const Xapian::Query path_set(Xapian::Query::OP_OR, path_terms.begin(), path_terms.end());
  const Xapian::Query constant((new Xapian::FixedWeightPostingSource(1.0))->release());
  const Xapian::Query filter(Xapian::Query::OP_FILTER, constant, path_set);
  const Xapian::Query scoped(Xapian::Query::OP_AND, filter, per_term_query(terms));
  return run_query(engine.impl(), scoped, limit,
                   QueryMessages{"Scoped search failed: ", "Failed to retrieve scoped doc: "});
}

// ---- Service ----

std::uint64_t SearchState::begin_build() {
  std::lock_guard<std::mutex> build(build_mutex_);
  const std::uint64_t generation = generation_.fetch_add(1) + 1;
  // A build starts over whatever a failed holder left: no word, and the mark stays until the
  // install reports and clears it.
  auto index = index_mutex_.lock_ignoring_poison();
  engine_.reset();
  return generation;
}

bool SearchState::install_if_current(std::uint64_t generation, SearchEngine engine) {
  std::lock_guard<std::mutex> build(build_mutex_);
  if (generation_.load() != generation) return false;
  auto index = index_mutex_.lock_recovering("SearchEngine");
  engine_ = std::move(engine);
  return true;
}

std::string_view SearchState::settings_redacted_status() {
  auto index = index_mutex_.lock();
  if (!index.ok()) return "unavailable";
  return engine_ ? "ready" : "not-open";
}

common::PoisonMutex::Guard SearchState::lock_index_for_query() {
  return index_mutex_.lock_recovering("SearchEngine", "in query");
}

common::PoisonMutex::Guard SearchState::lock_index_quietly() { return index_mutex_.lock_ignoring_poison(); }

void SearchState::poison_index_for_test() { index_mutex_.poison_for_test(); }

SearchEngine* SearchState::engine_locked(const common::PoisonMutex::Guard&) {
  return engine_ ? &*engine_ : nullptr;
}

// ---- Commands ----

common::json::Value build_report_json(const SearchBuildReport& report) {
  common::json::Value out = common::json::Value::object();
  out["count"] = report.count;
  out["installed"] = report.installed;
  return out;
}

common::json::Value results_json(const std::vector<SearchResult>& results) {
  common::json::Value out = common::json::Value::array();
  for (const auto& hit : results) {
    common::json::Value item = common::json::Value::object();
    item["path"] = hit.path;
    item["filename"] = hit.filename;
    item["snippet"] = hit.snippet;
    item["score"] = std::isfinite(hit.score) ? common::json::Value(indexes_internal::shortest_float(hit.score))
                                             : common::json::Value(nullptr);
    item["tags"] = hit.tags;
    out.push_back(std::move(item));
  }
  return out;
}

common::Result<SearchBuildReport, std::string> search_build_index(const command::AppHandle& app,
                                                                  SearchState& state,
                                                                  const std::string& vault_path) {
  const std::uint64_t generation = state.begin_build();
  auto data_root = command::app_data_root(app);
  if (!data_root.ok()) return common::err(std::move(data_root).error());
  auto job = app.runtime().run_blocking([vault_path, data_root = data_root.value(),
                                         &runtime = app.runtime()]() -> common::Result<SearchEngine, std::string> {
    auto dir = vault_storage::local_index_dir(vault_path, data_root, vault_storage::LocalIndexKind::search_index);
    if (!dir.ok()) return common::err(std::move(dir).error());
    BuildOptions options;
    options.runtime = &runtime;
    return build_index_at(vault_path, dir.value(), options);
  });
  if (!job.ok()) return common::err("Spawn error: " + job.error().message);
  if (!job.value().ok()) return common::err(std::move(job.value()).error());
  SearchEngine engine = std::move(job.value()).value();
  SearchBuildReport report;
  report.count = engine.doc_count();
  report.installed = state.install_if_current(generation, std::move(engine));
  return report;
}

common::Result<void, std::string> search_reindex_file(SearchState& state, const std::string& file_path) {
  auto guard = state.lock_index_quietly();
  SearchEngine* engine = state.engine_locked(guard);
  if (engine == nullptr) return common::err(std::string(not_built));
  return reindex_file(*engine, file_path);
}

common::Result<std::vector<SearchResult>, std::string> search_query(SearchState& state, const std::string& query,
                                                                    std::optional<std::uint64_t> limit) {
  auto guard = state.lock_index_for_query();
  SearchEngine* engine = state.engine_locked(guard);
  if (engine == nullptr) return common::err(std::string(not_built));
  return search_query(*engine, query, static_cast<std::size_t>(limit.value_or(50)));
}

}  // namespace search
