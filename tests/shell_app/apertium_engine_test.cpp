// The Apertium engine: which language tags find a pair, the command line each pair runs, the
// texts' trip through the stream format and back in order, and every way a run can fail, first
// over stand-in programs written here and then over the Apertium that scripts/setup installs.
#include "shell/bridge/apertium_engine.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "shell_test_support.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace {

using shell::translation::ApertiumInstall;
using shell::translation::TranslationOutcome;
using namespace std::chrono_literals;

// Runs what the sessions hand to the main thread when the test asks for it.
class QueueHost final : public shell::translation::TranslationHost {
 public:
  // The tests run without a page, so no web view is ever found, and `install` and `evaluate` below
  // do nothing.
  bool find_web_view() override { return false; }
  // The delay is dropped: a delayed task joins the same queue as a posted one, so it may run long
  // before its time. A test must not rely on the delay having passed.
  void after(std::chrono::milliseconds, std::function<void()> task) override { main_.post(std::move(task)); }
  void post(std::function<void()> task) override { main_.post(std::move(task)); }
  void install(std::unique_ptr<shell::translation::TranslationCoordinator>,
               std::unique_ptr<shell::translation::TranslationEngine>) override {}
  void evaluate(const std::string&) override {}
  // The 120 s bound only keeps a lost answer from hanging the suite. It is far above the 1 s limit
  // the failure cases set, so the engine's own limit is reached first.
  bool run_until(const std::function<bool()>& done) { return main_.run_until(done, 120s); }

 private:
  shell_test::ManualMainThread main_;
};

// A data folder holding the modes given, and a stand-in `apertium` that records its arguments
// (one per line, in "args" beside it) and then runs `body`.
struct FakeApertium {
  // `install` holds paths into this folder, so the fixture has to stay alive for as long as an
  // engine uses them.
  test_support::TempDir dir;
  ApertiumInstall install;

  explicit FakeApertium(const std::string& body, const std::vector<std::string>& modes = {"eng-spa"}) {
    install.program = (dir / "apertium").string();
    install.data_dir = (dir / "share").string();
    // The recording line does not read standard input, so `body` still gets everything the engine
    // writes. It finds its folder through `$0`, and each run overwrites "args" with its own
    // arguments.
    test_support::write_file(install.program,
                             "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args\"\n" + body + "\n");
    // A freshly written file normally carries no execute bit, and without one the engine could not
    // start the script.
    std::filesystem::permissions(install.program, std::filesystem::perms::owner_all);
    std::filesystem::create_directories(dir / "share" / "modes");
    for (const auto& mode : modes) test_support::write_file(dir / "share" / "modes" / (mode + ".mode"), "cat\n");
  }
  // The script writes "args" before it runs `body`, so this is true even for a program that then
  // hangs or kills itself.
  bool ran() const { return std::filesystem::exists(dir / "args"); }
};

// Takes one request through engine, session and callback, running the queue until the callback has
// filled `outcome`. Empty means that no engine could be made or that no answer came in time; a
// failed translation comes back as an outcome holding an error.
std::optional<TranslationOutcome> translate(QueueHost& host, const ApertiumInstall& install,
                                            const std::string& source, const std::string& target,
                                            const std::vector<std::string>& texts) {
  auto engine = shell::translation::make_apertium_engine(host, install);
  if (engine == nullptr) return std::nullopt;
  auto session = engine->open_session(source, target);
  std::optional<TranslationOutcome> outcome;
  session->translate(texts, [&](TranslationOutcome answer) { outcome = std::move(answer); });
  if (!host.run_until([&] { return outcome.has_value(); })) return std::nullopt;
  return outcome;
}

// Words an outcome for a failed assertion. The quotes make empty and padded texts visible: the
// answers "a" and "" give `["a" "" ]`. The error is read only after `ok()` has been ruled out.
std::string describe(const std::optional<TranslationOutcome>& outcome) {
  if (!outcome) return "(no answer)";
  if (!outcome->ok()) return "error: " + outcome->error();
  std::string out = "[";
  for (const auto& text : outcome->value()) out += "\"" + text + "\" ";
  return out + "]";
}

// The region part and letter case do not matter, so `en-US` with `es-419` gives `eng-spa`. Spanish
// to Catalan finds nothing although both pair with English, so rows are not chained. An empty,
// one-letter or malformed tag finds no row either.
TEST(ApertiumPairs, LanguageTagsFindTheirRow) {
  struct PairCase {
    const char* source;
    const char* target;
    const char* mode;  // none when no row joins them
  };
  const std::vector<PairCase> cases = {
      {"en", "es", "eng-spa"},
      {"es", "en", "spa-eng"},
      {"en", "ca", "eng-cat"},
      {"ca", "en", "cat-eng"},
      {"en-US", "es-419", "eng-spa"},
      {"EN", "Ca", "eng-cat"},
      {"ca-ES-valencia", "en", "cat-eng"},
      {"es", "ca", nullptr},
      {"en", "ja", nullptr},
      {"zh-Hans", "en", nullptr},
      {"", "es", nullptr},
      {"en; rm -rf /", "es", nullptr},
      {"e", "es", nullptr},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(std::string(row.source) + " > " + row.target);
    const auto* pair = shell::translation::find_apertium_pair(row.source, row.target);
    if (row.mode == nullptr) {
      EXPECT_EQ(pair, nullptr);
    } else {
      // The next line dereferences `pair`, so a missing row has to end the test here.
      ASSERT_NE(pair, nullptr);
      EXPECT_EQ(pair->mode, row.mode);
    }
  }
}

TEST(ApertiumEngine, EachPairRunsItsModeWithTheStreamFlags) {
  // Walks the engine's own table, so a row added there is covered without a change here.
  for (const auto& pair : shell::translation::apertium_pairs()) {
    SCOPED_TRACE(std::string(pair.mode));
    // Only this pair's mode file exists, so a run that looked for another pair's data would not
    // find it.
    FakeApertium fake("exec cat", {std::string(pair.mode)});
    QueueHost host;
    // The `-XX` region has to be accepted for the lookup and must not show up in the arguments
    // checked below.
    auto outcome =
        translate(host, fake.install, std::string(pair.source) + "-XX", std::string(pair.target), {"x"});
    ASSERT_TRUE(outcome && outcome->ok()) << describe(outcome);
    // The whole command line is compared, order included. For `eng-spa` the lines are `-d`, the
    // data folder, `-f`, `none`, `-z`, `-u` and `eng-spa`.
    EXPECT_EQ(test_support::read_file(fake.dir / "args"),
              "-d\n" + fake.install.data_dir + "\n-f\nnone\n-z\n-u\n" + std::string(pair.mode) + "\n");
  }
}

// An engine that answers its input unchanged hands every text back as it was: what the stream
// format reserves, blank runs, line breaks, a text posing as another's index block.
TEST(ApertiumEngine, TextsComeBackWholeAndInOrder) {
  // `cat` returns the stream byte for byte, so a difference in the result comes from the engine's
  // own escaping, splitting or unescaping.
  FakeApertium fake("exec cat");
  // The empty text at index 1 must keep its place, or the later ones would shift. `[qv:0]` at
  // index 8 looks like the block that marks the first text, so it must travel escaped to come back
  // as plain text.
  const std::vector<std::string> texts = {
      "plain words",
      "",
      "  padded\t",
      "[brackets] and \\back\\slash",
      "$dollar ^caret @at <angle> {brace} /slash",
      "a~tilde~",
      "line\n\nbreaks\tand  runs\r\n",
      "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e caf\xc3\xa9",
      "[qv:0]",
      "   ",
  };
  QueueHost host;
  auto outcome = translate(host, fake.install, "en", "es", texts);
  ASSERT_TRUE(outcome && outcome->ok()) << describe(outcome);
  EXPECT_EQ(outcome->value(), texts);
}

TEST(ApertiumEngine, FailuresNameThePairAndSay) {
  const std::string pair = "The Apertium pair eng-spa (en\u2192es)";
  struct FailCase {
    const char* label;
    // Bodies that print a fixed answer or exit with an error first drain standard input, so the
    // engine can write all its input before the program ends.
    std::string body;
    // With only `spa-eng` present, English to Spanish still counts as not installed: each
    // direction needs its own mode file.
    std::vector<std::string> modes;
    std::string source;
    // A well-formed tag without a pair, such as `ja`, is quoted in the error, while a malformed
    // one is only called invalid and its text is not repeated.
    std::string target;
    // An empty list still reports a missing pair, so the data check does not depend on there being
    // work. The text with a NUL gives its length, 3, since a plain literal would end at the NUL.
    std::vector<std::string> texts;
    std::string error;
    bool runs;  // whether the program ran at all
  };
  // A good answer is each text followed by its index block and a NUL, as in `a[qv:0]` and
  // `b[qv:1]`. The swapped case has the right count but block 1 where 0 is due; without NULs two
  // answers run into one; the short case holds one answer for two texts. Octal 351 is the byte
  // 0xE9, which cannot stand before `[` in UTF-8. When the engine fails, only the last of its two
  // error lines is reported.
  const std::vector<FailCase> cases = {
      {"pair data missing",
       "exec cat",
       {"spa-eng"},
       "en",
       "es",
       {"hello"},
       pair + " is not installed: install the Debian package apertium-eng-spa",
       false},
      {"pair data missing, nothing to translate",
       "exec cat",
       {},
       "en",
       "es",
       {},
       pair + " is not installed: install the Debian package apertium-eng-spa",
       false},
      {"no pair for the languages",
       "exec cat",
       {"eng-spa"},
       "en",
       "ja",
       {"hello"},
       "On-device translation has no pair from \"en\" to \"ja\"; Apertium here translates en\u2192es, es\u2192en, "
       "en\u2192ca, ca\u2192en",
       false},
      {"not a language tag",
       "exec cat",
       {"eng-spa"},
       "en",
       "es'; touch x",
       {"hello"},
       "On-device translation has no pair from \"en\" to an invalid language tag; Apertium here translates "
       "en\u2192es, es\u2192en, en\u2192ca, ca\u2192en",
       false},
      {"a NUL in a text",
       "exec cat",
       {"eng-spa"},
       "en",
       "es",
       {std::string("a\0b", 3)},
       "A text holds a NUL character, which on-device translation cannot carry",
       false},
      {"the engine fails",
       "cat >/dev/null; echo 'lt-proc: error' >&2; echo 'Error: Mode eng-spa is broken.' >&2; exit 1",
       {"eng-spa"},
       "en",
       "es",
       {"hello"},
       pair + " failed with exit status 1: Error: Mode eng-spa is broken.",
       true},
      {"the engine dies",
       "kill -9 $$",
       {"eng-spa"},
       "en",
       "es",
       {"hello"},
       pair + " was stopped by signal 9",
       true},
      {"the engine hangs",
       "exec sleep 600",
       {"eng-spa"},
       "en",
       "es",
       {"hello"},
       pair + " did not finish within 1 s",
       true},
      {"the answers swap places",
       "cat >/dev/null; printf 'b[qv:1]\\000a[qv:0]\\000'",
       {"eng-spa"},
       "en",
       "es",
       {"a", "b"},
       "The Apertium pair eng-spa answered out of step with the texts",
       true},
      {"the separators are lost",
       "exec tr -d '\\000'",
       {"eng-spa"},
       "en",
       "es",
       {"a", "b"},
       "The Apertium pair eng-spa answered out of step with the texts",
       true},
      {"a text is missing",
       "cat >/dev/null; printf 'a[qv:0]\\000'",
       {"eng-spa"},
       "en",
       "es",
       {"a", "b"},
       "The Apertium pair eng-spa answered out of step with the texts",
       true},
      {"bytes that are no text",
       "cat >/dev/null; printf 'caf\\351[qv:0]\\000'",
       {"eng-spa"},
       "en",
       "es",
       {"a"},
       "The Apertium pair eng-spa answered text that is not UTF-8",
       true},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.label);
    FakeApertium fake(row.body, row.modes);
    fake.install.time_limit = 1s;
    QueueHost host;
    auto outcome = translate(host, fake.install, row.source, row.target, row.texts);
    ASSERT_TRUE(outcome && !outcome->ok()) << describe(outcome);
    EXPECT_EQ(outcome->error(), row.error);
    // A missing pair, a bad tag and a NUL must be refused before a process is started; the other
    // cases fail during or after a run.
    EXPECT_EQ(fake.ran(), row.runs);
  }
}

// `en` and `en-GB` count as the same language, and `zh-Hant` matches `zh-hant` in another case. No
// pair covers Chinese, so this check has to come before a missing pair is treated as an error.
TEST(ApertiumEngine, TheSameLanguageOnBothSidesNeedsNoRun) {
  // One fixture serves all rows, so the single check at the end shows that none of them started
  // the program.
  FakeApertium fake("exec cat");
  const std::vector<std::string> texts = {"Field Notes", ""};
  for (const auto& [source, target] :
       std::vector<std::pair<std::string, std::string>>{{"en", "en"}, {"en", "en-GB"}, {"zh-Hant", "zh-hant"}}) {
    SCOPED_TRACE(source + " > " + target);
    QueueHost host;
    auto outcome = translate(host, fake.install, source, target, texts);
    ASSERT_TRUE(outcome && outcome->ok()) << describe(outcome);
    EXPECT_EQ(outcome->value(), texts);
  }
  EXPECT_FALSE(fake.ran());
}

TEST(ApertiumEngine, NoProgramNoEngine) {
  QueueHost host;
  ApertiumInstall install;
  install.program = "/nonexistent/apertium";
  // A missing program is noticed when the engine is made, not at the first translation, so callers
  // have to check for null.
  EXPECT_EQ(shell::translation::make_apertium_engine(host, install), nullptr);
}

// Closing the session (the application ending) stops a run at once, whatever its time limit.
TEST(ApertiumEngine, ClosingASessionStopsItsRun) {
  // The pid written is that of `sleep`, a child of the script. Ending only the script would leave
  // it running, so the test passes only if the whole process tree is stopped.
  FakeApertium fake("sleep 600 &\necho $! > \"$(dirname \"$0\")/pid\"\nwait");
  const auto pid_file = fake.dir / "pid";
  // Long enough that the time limit cannot be what ends the run during this test.
  fake.install.time_limit = 600s;
  QueueHost host;
  auto engine = shell::translation::make_apertium_engine(host, fake.install);
  ASSERT_NE(engine, nullptr);
  auto session = engine->open_session("en", "es");
  session->translate({"hello"}, [](TranslationOutcome) {});
  auto give_up = std::chrono::steady_clock::now() + 60s;
  // The file can exist before the pid is fully written; the newline that `echo` puts last shows
  // that it is complete.
  while (test_support::read_file(pid_file).find('\n') == std::string::npos &&
         std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(10ms);
  }
  std::string pid = test_support::read_file(pid_file);
  pid = pid.substr(0, pid.find('\n'));
  // An empty pid means the program never got going, and the check below would then prove nothing.
  ASSERT_FALSE(pid.empty());
  // The host's queue is never run in this test, so the stop cannot depend on a task posted to the
  // main thread.
  session.reset();
  EXPECT_TRUE(test_support::process_ended(pid)) << "the engine's process " << pid << " outlived its session";
}

// The Apertium of this machine (scripts/setup installs it with both pairs), in each direction.
TEST(ApertiumEngine, TranslatesOnTheDevice) {
  ApertiumInstall install;
  // Missing pairs fail the test instead of skipping it, so a machine set up without them is
  // noticed.
  ASSERT_TRUE(std::filesystem::exists(install.data_dir + "/modes/eng-spa.mode") &&
              std::filesystem::exists(install.data_dir + "/modes/eng-cat.mode"))
      << "apertium-eng-spa and apertium-eng-cat are not installed (scripts/setup installs them)";
  struct DeviceCase {
    const char* source;
    const char* target;
    std::vector<std::string> texts;
    std::vector<std::string> translations;
  };
  // The exact wording comes from the installed language data, so other package versions may need
  // other expected texts. The first row also checks that an empty text, an inner line break and
  // outer blanks survive a real run.
  const std::vector<DeviceCase> cases = {
      {"en",
       "es",
       {"The house is big.", "", "Good morning", "I have two cats.\nThey sleep.", "  Field Notes  "},
       {"La casa es grande.", "", "Buenos d\u00edas", "Tengo dos gatos.\nDuermen.", "  Notas de campo  "}},
      {"es", "en", {"La casa es grande.", "Buenos d\u00edas"}, {"The house is big.", "Good morning"}},
      {"en-US", "ca", {"The house is big.", "Good morning"}, {"La casa \u00e9s gran.", "Bon dia"}},
      {"ca", "en", {"Bon dia"}, {"Good morning"}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(std::string(row.source) + " > " + row.target);
    QueueHost host;
    auto outcome = translate(host, install, row.source, row.target, row.texts);
    ASSERT_TRUE(outcome && outcome->ok()) << describe(outcome);
    EXPECT_EQ(outcome->value(), row.translations);
  }
}

}  // namespace
