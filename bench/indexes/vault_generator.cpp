/*
 * Writes a folder tree of Markdown notes and hands back their paths, totals and a set of search
 * terms. A vocabulary is drawn first, then each note takes its file name, front matter and body
 * from it through a skewed picker. The one random engine is passed by reference through all these
 * steps, so adding, removing or moving a draw changes everything generated after it. Since the
 * vocabulary comes before the first note, the search terms depend on the seed and not on the
 * number of notes.
 */
#include "vault_generator.hpp"

#include <fstream>
#include <random>

namespace bench_indexes {
namespace {

namespace fs = std::filesystem;

// Emits the two- and three-byte UTF-8 forms only, so `cp` must lie in 0x80 to 0xFFFF. For example,
// 0x4E00 becomes E4 B8 80.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

struct Vocabulary {
  std::vector<std::string> latin;  // pseudo-words of 3 to 10 letters
  std::vector<std::string> cjk;    // words of two ideographs
  std::vector<std::string> domains;
};

Vocabulary make_vocabulary(std::mt19937& rng) {
  Vocabulary words;
  std::uniform_int_distribution<int> length(3, 10);
  std::uniform_int_distribution<int> letter(0, 25);
  for (int word_idx = 0; word_idx < 4000; ++word_idx) {
    std::string word;
    for (int char_idx = length(rng); char_idx > 0; --char_idx) {
      word += static_cast<char>('a' + letter(rng));
    }
    words.latin.push_back(std::move(word));
  }
  // 800 common-range ideographs combined into 3000 two-character words.
  std::uniform_int_distribution<char32_t> ideograph(0x4E00, 0x4E00 + 799);
  for (int word_idx = 0; word_idx < 3000; ++word_idx) {
    std::string word;
    append_utf8(word, ideograph(rng));
    append_utf8(word, ideograph(rng));
    words.cjk.push_back(std::move(word));
  }
  for (const char* domain :
       {"ai", "design", "research", "health", "finance", "travel", "music", "writing", "ops", "people"}) {
    words.domains.emplace_back(domain);
  }
  return words;
}

// Word frequencies follow a rough Zipf curve so that a few terms are common and most are rare,
// as in real notes.
template <typename T>
const T& pick(const std::vector<T>& items, std::mt19937& rng) {
  // Multiplying two uniform draws favours low indexes: 0.5 and 0.5 over 4000 items give 0.25 *
  // 3999, so index 999. `items` must not be empty, as size() - 1 would wrap.
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const double skewed = unit(rng) * unit(rng);
  return items[static_cast<std::size_t>(skewed * static_cast<double>(items.size() - 1))];
}

// `bytes` is a lower bound: the last run is finished even when it passes the limit, and 0 gives an
// empty body.
std::string note_body(const Vocabulary& words, std::size_t bytes, std::mt19937& rng) {
  std::string body;
  std::uniform_int_distribution<int> run(3, 12);
  std::uniform_int_distribution<int> coin(0, 2);
  while (body.size() < bytes) {
    if (coin(rng) == 0) {
      for (int word_idx = run(rng); word_idx > 0; --word_idx) body += pick(words.cjk, rng);
      body += "。";
    } else {
      for (int word_idx = run(rng); word_idx > 0; --word_idx) {
        body += pick(words.latin, rng);
        body += ' ';
      }
      // A run has at least three words, so the last character here is the space after the final
      // word; it becomes the full stop.
      body.back() = '.';
      body += ' ';
    }
    if (coin(rng) == 0 && body.size() % 7 == 0) body += "#" + pick(words.latin, rng) + " ";
    if (body.size() % 5 == 0) body += '\n';
  }
  return body;
}

}  // namespace

GeneratedVault generate_vault(const fs::path& root, const VaultOptions& options) {
  std::mt19937 rng(options.seed);
  const Vocabulary words = make_vocabulary(rng);
  GeneratedVault vault;
  vault.root = root;
  fs::create_directories(root);
  for (std::size_t note_idx = 0; note_idx < options.notes; ++note_idx) {
    const bool crystal = options.crystal_every != 0 && note_idx % options.crystal_every == 0;
    // Note 23 goes to area3/topic2. With a crystal every 10 notes, area0 and area10 never appear,
    // because their indexes are all crystals.
    const fs::path folder =
        crystal ? root / "QUORVANTIS" / "crystals"
                : root / ("area" + std::to_string(note_idx % 20)) / ("topic" + std::to_string(note_idx % 7));
    fs::create_directories(folder);
    // Adding 1000000 and dropping the first digit pads with zeros: 42 gives 000042. This keeps
    // crystal names distinct below 1,000,000 notes.
    const std::string name = crystal ? "Crystal_20240115" + std::to_string(1000000 + note_idx).substr(1) + ".md"
                                     : pick(words.latin, rng) + "-" + std::to_string(note_idx) + ".md";
    std::string text;
    if (crystal) {
      std::uniform_real_distribution<double> confidence(0.1, 1.0);
      text += "---\ntype: crystal\n";
      text += "title: " + pick(words.latin, rng) + " " + pick(words.cjk, rng) + "\n";
      text += "status: active\n";
      text += "confidence: " + std::to_string(confidence(rng)).substr(0, 4) + "\n";
      text += "domain: [" + pick(words.domains, rng) + ", " + pick(words.domains, rng) + "]\n";
      text += "quor:connections: [" + pick(words.latin, rng) + "]\n";
      text += "---\n";
      ++vault.crystals;
    } else {
      text += "---\ntitle: " + pick(words.latin, rng) + " " + pick(words.cjk, rng) + "\ntags:\n  - " +
              pick(words.latin, rng) + "\n---\n";
    }
    // The front matter counts towards the note's size; the comparison keeps the unsigned
    // subtraction from wrapping.
    text += note_body(words, options.note_bytes > text.size() ? options.note_bytes - text.size() : 0, rng);
    const fs::path path = folder / name;
    std::ofstream(path, std::ios::binary) << text;
    vault.bytes += text.size();
    vault.note_paths.push_back(path.string());
  }
  // Query terms of middling frequency: the head of the curve is in nearly every note.
  for (std::size_t term_idx = 0; term_idx < 40; ++term_idx) {
    // The highest index is 100 + 39 * 7 = 373, so both word lists need at least 374 entries.
    vault.latin_terms.push_back(words.latin[100 + term_idx * 7]);
    vault.cjk_terms.push_back(words.cjk[100 + term_idx * 7]);
  }
  return vault;
}

}  // namespace bench_indexes
