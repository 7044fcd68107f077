#include "shell/bridge/apertium_engine.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <system_error>
#include <thread>
#include <utility>

#include "common/utf8.hpp"
#include "shell/bridge/child_run.hpp"

namespace shell::translation {
namespace {

// The pairs scripts/setup installs; a row whose package is missing answers so by name.
constexpr std::array<ApertiumPair, 4> pairs = {{
    {"en", "es", "eng-spa", "apertium-eng-spa"},
    {"es", "en", "spa-eng", "apertium-eng-spa"},
    {"en", "ca", "eng-cat", "apertium-eng-cat"},
    {"ca", "en", "cat-eng", "apertium-eng-cat"},
}};

// One request's texts, in bytes: far beyond the short texts the page translates, and a bound on
// how long one run can keep the bridge busy.
constexpr std::size_t max_request_bytes = 1024 * 1024;

// Characters Apertium's stream format reserves, written with a backslash before them (as its
// plain-text deformatter writes them); '~' goes into a format block instead, as there.
constexpr std::string_view reserved_characters = "$/<>@[\\]^{}";
constexpr std::string_view index_block_lead = "qv:";

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The primary subtag of a BCP-47 tag, lower case; empty when it is not 2 or 3 letters.
std::string primary_subtag(std::string_view tag) {
  std::string_view primary = tag.substr(0, tag.find_first_of("-_"));
  if (primary.size() < 2 || primary.size() > 3) return {};
  for (char c : primary) {
    if (std::isalpha(static_cast<unsigned char>(c)) == 0) return {};
  }
  return lower(primary);
}

// A tag as the messages name it: quoted when it looks like one, never the page's raw bytes else.
std::string named_tag(std::string_view tag) {
  bool plain = !tag.empty() && tag.size() <= 35 && std::all_of(tag.begin(), tag.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_';
  });
  return plain ? "\"" + std::string(tag) + "\"" : std::string("an invalid language tag");
}

bool is_table_language(const std::string& primary) {
  return std::any_of(pairs.begin(), pairs.end(),
                     [&](const ApertiumPair& pair) { return pair.source == primary || pair.target == primary; });
}

std::string pair_name(const ApertiumPair& pair) {
  return std::string(pair.mode) + " (" + std::string(pair.source) + "\u2192" + std::string(pair.target) + ")";
}

std::string no_pair_message(std::string_view source, std::string_view target) {
  std::string known;
  for (const auto& pair : pairs) {
    if (!known.empty()) known += ", ";
    known += std::string(pair.source) + "\u2192" + std::string(pair.target);
  }
  return "On-device translation has no pair from " + named_tag(source) + " to " + named_tag(target) +
         "; Apertium here translates " + known;
}

std::string missing_pair_message(const ApertiumPair& pair) {
  return "The Apertium pair " + pair_name(pair) + " is not installed: install the Debian package " +
         std::string(pair.package);
}

bool mode_installed(const ApertiumInstall& install, const ApertiumPair& pair) {
  struct stat info {};
  std::string path = install.data_dir + "/modes/" + std::string(pair.mode) + ".mode";
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The text in Apertium's stream format: reserved characters escaped, every run of blanks other
// than one space kept verbatim in a format block, so line breaks and indents come back as they were.
void append_stream_text(std::string& out, std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    char c = text[at];
    if (is_blank(c)) {
      std::size_t end = at;
      while (end < text.size() && is_blank(text[end])) ++end;
      std::string_view run = text.substr(at, end - at);
      if (run == " ") {
        out += ' ';
      } else {
        out += '[';
        out += run;
        out += ']';
      }
      at = end;
      continue;
    }
    if (c == '~') {
      out += "[~]";
    } else {
      if (reserved_characters.find(c) != std::string_view::npos) out += '\\';
      out += c;
    }
    ++at;
  }
}

std::string index_block(std::size_t index) { return std::string(index_block_lead) + std::to_string(index); }

bool all_blank(std::string_view text) { return std::all_of(text.begin(), text.end(), is_blank); }

// One text's block of the answer back in plain text; none unless it holds exactly the index
// block of `index` and its format blocks are closed.
//
// The input holds every run of blanks other than one space as a single format block, so a space
// the answer puts beside such a block is Apertium's own (it leaves one where it drops a word,
// as in "I have" -> " Tengo"): it goes, and the block keeps the text's line breaks as they were.
std::optional<std::string> plain_text(std::string_view block, std::size_t index) {
  const std::string expected = index_block(index);
  std::string text;
  bool indexed = false;
  std::size_t spaces_from = std::string::npos;  // where the plain spaces at the end of `text` begin
  bool after_blank_block = false;
  auto append_plain = [&](char c) {
    if (c == ' ') {
      if (after_blank_block) return;
      if (spaces_from == std::string::npos) spaces_from = text.size();
    } else {
      spaces_from = std::string::npos;
      after_blank_block = false;
    }
    text += c;
  };
  for (std::size_t at = 0; at < block.size();) {
    char c = block[at];
    if (c == '\\' && at + 1 < block.size()) {
      append_plain(block[at + 1]);
      at += 2;
      continue;
    }
    if (c != '[') {
      append_plain(c);
      ++at;
      continue;
    }
    std::size_t close = at + 1;
    std::string inside;
    while (close < block.size() && block[close] != ']') {
      if (block[close] == '\\' && close + 1 < block.size()) ++close;
      inside += block[close];
      ++close;
    }
    if (close >= block.size()) return std::nullopt;
    at = close + 1;
    if (inside.starts_with(index_block_lead)) {
      if (indexed || inside != expected) return std::nullopt;
      indexed = true;
      continue;
    }
    if (!inside.empty() && all_blank(inside)) {
      if (spaces_from != std::string::npos) text.resize(spaces_from);
      text += inside;
      spaces_from = std::string::npos;
      after_blank_block = true;
      continue;
    }
    text += inside;
    spaces_from = std::string::npos;
    after_blank_block = false;
  }
  if (!indexed) return std::nullopt;
  return text;
}

// Apertium drops a pronoun it does not need and leaves its space ("I have" -> " Tengo"), so the
// translation's own outer blanks give way to those of the text.
std::string with_outer_blanks(std::string_view source, std::string_view translated) {
  std::size_t lead = 0;
  while (lead < source.size() && is_blank(source[lead])) ++lead;
  if (lead == source.size()) return std::string(source);
  std::size_t trail = source.size();
  while (trail > lead && is_blank(source[trail - 1])) --trail;
  std::size_t from = 0;
  while (from < translated.size() && is_blank(translated[from])) ++from;
  std::size_t to = translated.size();
  while (to > from && is_blank(translated[to - 1])) --to;
  return std::string(source.substr(0, lead)) + std::string(translated.substr(from, to - from)) +
         std::string(source.substr(trail));
}

// The last line Apertium wrote to standard error, as text a message can carry.
std::string last_error_line(std::string_view errors) {
  std::size_t end = errors.size();
  while (end > 0 && is_blank(errors[end - 1])) --end;
  std::size_t start = errors.rfind('\n', end == 0 ? 0 : end - 1);
  start = start == std::string_view::npos ? 0 : start + 1;
  std::string line = common::utf8::lossy_utf8(errors.substr(start, std::min<std::size_t>(end - start, 300)));
  return line;
}

TranslationOutcome run_pair(const ApertiumInstall& install, const ApertiumPair& pair,
                            const std::vector<std::string>& texts, std::string input,
                            const child_run::ChildCancel& cancel) {
  child_run::ChildCall call;
  call.argv = apertium_argv(install, pair);
  call.input = std::move(input);
  call.time_limit = install.time_limit;
  auto run = child_run::run_child(call, &cancel);
  const std::string name = "The Apertium pair " + pair_name(pair);
  if (!run.ok()) return common::err("Apertium could not be started: " + run.error());
  const child_run::ChildEnd& end = run.value();
  using How = child_run::ChildEnd::How;
  switch (end.how) {
    case How::exited:
      if (end.code == 0) break;
      {
        std::string detail = last_error_line(end.errors);
        return common::err(name + " failed with exit status " + std::to_string(end.code) +
                           (detail.empty() ? std::string() : ": " + detail));
      }
    case How::signalled: return common::err(name + " was stopped by signal " + std::to_string(end.code));
    case How::timed_out:
      return common::err(
          name + " did not finish within " +
          std::to_string(std::chrono::duration_cast<std::chrono::seconds>(install.time_limit).count()) + " s");
    case How::cancelled: return common::err(std::string("The translation was cancelled"));
    case How::output_too_large: return common::err(name + " answered far more text than it was given");
  }
  return read_apertium_output(end.output, texts, pair.mode);
}

class ApertiumSession final : public TranslationSession {
 public:
  ApertiumSession(TranslationHost& host, const ApertiumInstall& install, std::string_view source,
                  std::string_view target)
      : host_(host),
        install_(install),
        source_(source),
        target_(target),
        pair_(find_apertium_pair(source, target)) {
    std::string from = primary_subtag(source);
    same_language_ = lower(source) == lower(target) ||
                     (!from.empty() && from == primary_subtag(target) && is_table_language(from));
  }
  // A run still going is killed and waited for; its answer then finds no coordinator.
  ~ApertiumSession() override {
    cancel_.fire();
    if (worker_.joinable()) worker_.join();
  }
  ApertiumSession(const ApertiumSession&) = delete;
  ApertiumSession& operator=(const ApertiumSession&) = delete;

  void translate(const std::vector<std::string>& texts, std::function<void(TranslationOutcome)> done) override {
    if (same_language_) return answer_later(texts, std::move(done));
    if (pair_ == nullptr) return answer_later(common::err(no_pair_message(source_, target_)), std::move(done));
    // Like a system service preparing a pair, the data is looked for before any text is.
    if (!mode_installed(install_, *pair_)) {
      return answer_later(common::err(missing_pair_message(*pair_)), std::move(done));
    }
    if (texts.empty()) return answer_later(std::vector<std::string>{}, std::move(done));
    std::size_t bytes = 0;
    for (const auto& text : texts) bytes += text.size();
    if (bytes > max_request_bytes) {
      return answer_later(common::err(std::string("On-device translation takes at most 1 MiB of text at a time")),
                          std::move(done));
    }
    auto input = apertium_input(texts);
    if (!input.ok()) return answer_later(common::err(std::move(input).error()), std::move(done));
    // The coordinator asks again only after the last answer arrived, which the last worker
    // posted as its final step: this join waits for its return at most.
    if (worker_.joinable()) worker_.join();
    try {
      worker_ = std::thread([this, texts, input = std::move(input).value(), done = std::move(done)]() mutable {
        TranslationOutcome outcome = run_pair(install_, *pair_, texts, std::move(input), cancel_);
        host_.post([done = std::move(done), outcome = std::move(outcome)]() mutable { done(std::move(outcome)); });
      });
    } catch (const std::system_error& error) {
      answer_later(common::err("Apertium could not be started: " + std::string(error.what())), std::move(done));
    }
  }

 private:
  void answer_later(TranslationOutcome outcome, std::function<void(TranslationOutcome)> done) {
    host_.after(std::chrono::milliseconds(0),
                [done = std::move(done), outcome = std::move(outcome)]() mutable { done(std::move(outcome)); });
  }

  TranslationHost& host_;
  const ApertiumInstall& install_;
  std::string source_;
  std::string target_;
  const ApertiumPair* pair_;  // none: no row joins the two languages
  bool same_language_ = false;
  child_run::ChildCancel cancel_;
  std::thread worker_;  // the last request's run; joined before the next and on destruction
};

class ApertiumEngine final : public TranslationEngine {
 public:
  ApertiumEngine(TranslationHost& host, ApertiumInstall install) : host_(host), install_(std::move(install)) {}
  std::unique_ptr<TranslationSession> open_session(std::string_view source, std::string_view target) override {
    return std::make_unique<ApertiumSession>(host_, install_, source, target);
  }

 private:
  TranslationHost& host_;
  const ApertiumInstall install_;
};

}  // namespace

std::span<const ApertiumPair> apertium_pairs() { return pairs; }

const ApertiumPair* find_apertium_pair(std::string_view source_language, std::string_view target_language) {
  std::string source = primary_subtag(source_language);
  std::string target = primary_subtag(target_language);
  if (source.empty() || target.empty()) return nullptr;
  for (const auto& pair : pairs) {
    if (pair.source == source && pair.target == target) return &pair;
  }
  return nullptr;
}

std::vector<std::string> apertium_argv(const ApertiumInstall& install, const ApertiumPair& pair) {
  // "-f none": the texts arrive in stream format already; "-z": a NUL ends each text's document.
  return {install.program, "-d", install.data_dir, "-f", "none", "-z", "-u", std::string(pair.mode)};
}

common::Result<std::string, std::string> apertium_input(const std::vector<std::string>& texts) {
  std::string input;
  for (std::size_t index = 0; index < texts.size(); ++index) {
    if (texts[index].find('\0') != std::string::npos) {
      return common::err(std::string("A text holds a NUL character, which on-device translation cannot carry"));
    }
    append_stream_text(input, texts[index]);
    input += '[' + index_block(index) + ']';
    input += '\0';
  }
  return input;
}

common::Result<std::vector<std::string>, std::string> read_apertium_output(std::string_view output,
                                                                           const std::vector<std::string>& texts,
                                                                           std::string_view mode) {
  const std::string out_of_step =
      "The Apertium pair " + std::string(mode) + " answered out of step with the texts";
  std::vector<std::string> translations;
  std::size_t at = 0;
  for (std::size_t index = 0; index < texts.size(); ++index) {
    std::size_t nul = output.find('\0', at);
    if (nul == std::string_view::npos) return common::err(out_of_step);
    auto text = plain_text(output.substr(at, nul - at), index);
    at = nul + 1;
    if (!text) return common::err(out_of_step);
    if (!common::utf8::is_valid_utf8(*text)) {
      return common::err("The Apertium pair " + std::string(mode) + " answered text that is not UTF-8");
    }
    translations.push_back(with_outer_blanks(texts[index], *text));
  }
  // Each stage of the pipeline flushes once more when its input ends: NULs, nothing else.
  std::string_view rest = output.substr(at);
  if (!std::all_of(rest.begin(), rest.end(), [](char c) { return c == '\0' || is_blank(c); })) {
    return common::err(out_of_step);
  }
  return translations;
}

std::unique_ptr<TranslationEngine> make_apertium_engine(TranslationHost& host, ApertiumInstall install) {
  if (::access(install.program.c_str(), X_OK) != 0) return nullptr;
  return std::make_unique<ApertiumEngine>(host, std::move(install));
}

}  // namespace shell::translation
