// Locators count UTF-16 code units because that is how the UI's editor indexes its text.
#include "cfp/adapters/bm25_adapter.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "common/runtime.hpp"
#include "common/utf8.hpp"
#include "indexes/search.hpp"

namespace cfp::adapters {
namespace {

// Decodes UTF-8; none when the bytes are not valid.
std::optional<std::vector<UChar32>> code_points(std::string_view text) {
  // U8_NEXT moves `i` past one character and sets `c` negative on a malformed sequence, which ends
  // the decoding. Empty text gives an empty vector, not none.
  std::vector<UChar32> out;
  int32_t i = 0;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  while (i < length) {
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) return std::nullopt;
    out.push_back(c);
  }
  return out;
}

// Lowers with the root locale, so the result does not depend on the machine's language settings.
// The byte length can change: "İ" takes two bytes and its lowered form three.
std::string full_lower(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

bool is_white(UChar32 c) { return u_isUWhiteSpace(c) != 0; }

// Text that is not valid UTF-8 comes back untrimmed.
std::string trim_white(std::string_view text) {
  auto points = code_points(text);
  if (!points) return std::string(text);
  std::size_t begin = 0;
  std::size_t end = points->size();
  while (begin < end && is_white((*points)[begin])) ++begin;
  while (end > begin && is_white((*points)[end - 1])) --end;
  std::string out;
  for (std::size_t k = begin; k < end; ++k) icu::UnicodeString((*points)[k]).toUTF8String(out);
  return out;
}

// Splits at white space and drops words of fewer than two characters. The count is in code points,
// not bytes, so a lone "é" is dropped although it takes two bytes.
std::vector<std::string> words_of(const std::string& text) {
  std::vector<std::string> words;
  auto points = code_points(text);
  if (!points) return words;
  std::string current;
  std::size_t chars = 0;
  auto flush = [&] {
    if (chars >= 2) words.push_back(current);
    current.clear();
    chars = 0;
  };
  for (UChar32 c : *points) {
    if (is_white(c)) {
      flush();
    } else {
      icu::UnicodeString(c).toUTF8String(current);
      ++chars;
    }
  }
  // The last word has no white space after it to push it out.
  flush();
  return words;
}

// UTF-8 continuation bytes have the form 10xxxxxx, so an offset on one lies inside a character.
// The end of the text counts as a boundary.
bool is_char_boundary(std::string_view text, std::size_t offset) {
  return offset >= text.size() || (static_cast<unsigned char>(text[offset]) & 0xC0) != 0x80;
}

// Needs valid UTF-8 and an offset on a character boundary, since it jumps from lead byte to lead
// byte. A four-byte character is a surrogate pair in UTF-16: in "a😀b" byte offset 5 gives 1 + 2 =
// 3 units.
std::uint32_t utf16_units_before(std::string_view text, std::size_t byte_offset) {
  std::uint32_t units = 0;
  std::size_t i = 0;
  while (i < byte_offset && i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    const std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    units += len == 4 ? 2 : 1;
    i += len;
  }
  return units;
}

}  // namespace

std::optional<locator::Locator> compute_text_locator(const std::string& path, std::string_view query) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The offset conversion below reads character lengths off the lead bytes, so a file in another
  // encoding gets no locator.
  if (!common::utf8::is_valid_utf8(text)) return std::nullopt;
  const std::string trimmed = trim_white(query);
  if (trimmed.empty()) return std::nullopt;

  // The whole query comes first, then its words from longest to shortest in bytes: "big data
  // pipeline" is tried whole, then as "pipeline", "data" and "big".
  std::vector<std::string> needles = {trimmed};
  std::vector<std::string> words = words_of(trimmed);
  std::stable_sort(words.begin(), words.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (auto& word : words) {
    if (word != trimmed) needles.push_back(std::move(word));
  }

  // Lowering a whole note costs more than every exact find, and a hit usually holds the query as
  // typed: the lowered copy is made only once an exact find has missed.
  std::optional<std::string> lowered;
  std::optional<std::pair<std::size_t, std::size_t>> match;
  for (const auto& needle : needles) {
    // Each needle is tried exactly and then lowered before the next one has its turn, so the whole
    // query in another case wins over an exact hit on a single word.
    if (auto at = text.find(needle); at != std::string::npos) {
      match = {{at, at + needle.size()}};
      break;
    }
    if (!lowered) lowered = full_lower(text);
    // Offsets found in the lowered copy are applied to the original text, so a copy of a different
    // length is not searched and only exact finds count.
    if (lowered->size() != text.size()) continue;
    const std::string lowered_needle = full_lower(needle);
    if (auto at = lowered->find(lowered_needle); at != std::string::npos) {
      const std::size_t end = at + lowered_needle.size();
      if (is_char_boundary(text, at) && is_char_boundary(text, end)) {
        match = {{at, end}};
        break;
      }
    }
  }
  if (!match) return std::nullopt;
  const std::uint32_t start = utf16_units_before(text, match->first);
  const std::uint32_t end = utf16_units_before(text, match->second);
  if (end <= start) return std::nullopt;
  return locator::Locator(locator::Text{{start, end}});
}

common::JobHandle<Bm25Adapter::Outcome> Bm25Adapter::start(const std::string& query,
                                                           const profile::Filters& filters, std::size_t limit,
                                                           const std::optional<std::vector<std::string>>& scope) {
  // The job may outlive the caller's arguments, so it holds its own copies, and its shared pointer
  // keeps the search state alive.
  auto job = [state = state_, query, file_ext = filters.file_ext, scope,
              limit]() -> common::Result<std::vector<fusion::Bm25Hit>, std::string> {
    auto guard = state->lock_index_quietly();
    search::SearchEngine* engine = state->engine_locked(guard);
    if (engine == nullptr) {
      return common::err(std::string("Search index not built (call search_build_index first)"));
    }
    auto results = scope ? search::search_query_scoped(*engine, query, limit, *scope)
                         : search::search_query(*engine, query, limit);
    if (!results.ok()) return common::err(std::move(results).error());
    std::vector<fusion::Bm25Hit> hits;
    for (auto& result : results.value()) {
      // The search has already applied the limit, so dropping paths here can leave fewer than
      // `limit` hits.
      if (!passes_file_ext(result.path, file_ext)) continue;
      // Must run before the path is moved into the hit. A hit without a locator is still returned.
      auto locator = compute_text_locator(result.path, query);
      hits.push_back({std::move(result.path), std::move(result.snippet), std::move(locator), result.score});
    }
    return hits;
  };
  return runtime_.spawn_blocking(std::move(job));
}

common::Result<std::vector<fusion::Bm25Hit>, std::string> Bm25Adapter::query_inner(
    const std::string& query, const profile::Filters& filters, std::size_t limit,
    const std::optional<std::vector<std::string>>& scope) {
  auto outcome = start(query, filters, limit, scope).wait();
  // The outer result tells whether the job itself ran through; the inner one, passed on unchanged,
  // carries the search's own hits or error.
  if (!outcome.ok()) return common::err("spawn_blocking join error: " + outcome.error().message);
  return std::move(outcome).value();
}

}  // namespace cfp::adapters
