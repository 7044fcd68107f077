// The translation bridge's engine on Linux: Apertium, the rule-based translator Debian packages
// with one data package per language pair (`apertium-eng-spa`, `apertium-eng-cat`, ...).
//
// Each request runs the command-line engine once as a child process (`child_run`), with the pair's
// mode from a fixed table: the page's language tags only pick a row, and never reach the
// command line. All texts of a request go through one run in null-flush mode, each text followed
// by a format block holding its index and a NUL, so Apertium treats each as a document of its own
// and the answer can be checked to come back whole and in order. The texts are put into
// Apertium's stream format here (the plain-text deformatter drops NULs), and the answer is
// taken back out of it.
//
// What the page sees:
//   - a pair whose data package is missing: "translation_failed" naming the pair and its package;
//   - languages no row joins: "translation_failed" listing the pairs this engine knows;
//   - the same language on both sides: the texts as they are, without a run;
//   - a run that fails, is killed, answers out of step or takes longer than its limit:
//     "translation_failed" saying which.
// Without the `apertium` program there is no engine at all, and the bridge installs no handler.
#pragma once

#include <chrono>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "shell/bridge/translation_bridge.hpp"

namespace shell::translation {

// One translation direction of an installed (or installable) Apertium pair.
struct ApertiumPair {
  std::string_view source;   // primary language subtag the page sends, lower case ("en")
  std::string_view target;   // likewise ("es")
  std::string_view mode;     // Apertium's mode name ("eng-spa")
  std::string_view package;  // the Debian package that holds its data ("apertium-eng-spa")
};

// Every direction this engine knows, in the order the README lists them.
std::span<const ApertiumPair> apertium_pairs();

// The row for two language tags (BCP-47: "en", "en-US", "es-419", "ca-ES"), matched on their
// primary subtags without regard to case; none when no row joins them.
const ApertiumPair* find_apertium_pair(std::string_view source_language, std::string_view target_language);

struct ApertiumInstall {
  std::string program = "/usr/bin/apertium";
  std::string data_dir = "/usr/share/apertium";  // holds "modes/<mode>.mode" for each installed pair
  std::chrono::milliseconds time_limit{60000};   // one request's run, start to end
};

// The child's argument list for one pair: the program, its data folder, stream format in and out,
// null flush, no marks on unknown words, and the mode.
std::vector<std::string> apertium_argv(const ApertiumInstall& install, const ApertiumPair& pair);

// The run's standard input for these texts. Errors: a text holding a NUL character.
common::Result<std::string, std::string> apertium_input(const std::vector<std::string>& texts);

// The translations in an answer to `apertium_input(texts)`, each keeping its text's leading and
// trailing white space; an error when the answer does not hold one block per text, in order.
common::Result<std::vector<std::string>, std::string> read_apertium_output(std::string_view output,
                                                                           const std::vector<std::string>& texts,
                                                                           std::string_view mode);

// The engine over `install`, when its program can be run; none otherwise. Its sessions answer
// through `host`, which must outlive it.
std::unique_ptr<TranslationEngine> make_apertium_engine(TranslationHost& host, ApertiumInstall install = {});

}  // namespace shell::translation
