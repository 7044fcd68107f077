/*
 * Checks durable file writing against real folders on disk by calling write_file and then reading
 * the folder back. Most tests fill a WriteOptions, write to a target in a fresh temporary folder,
 * and compare the returned error fields with the names, bytes, inode or mode bits left behind. A
 * shared table of publication modes goes through options_for, so several tests hold the replace,
 * rename and hard-link routes to the same promises. Failures come either from inject_failure_at,
 * which reports EIO, or from real file system conditions such as an existing name. The closing
 * tests call rename_no_replace and sync_directory directly.
 */
#include "common/durable_write.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using common::durable::CreateOnlyVia;
using common::durable::Publish;
using common::durable::Step;
using common::durable::write_file;
using common::durable::WriteOptions;
// This is a function pointer, so auto can deduce it only while the helper has a single overload,
// and any default arguments would not carry over.
constexpr auto read_text = &test_support::read_file;
using TempFolder = test_support::TempDir;
constexpr auto write_text = &test_support::write_file;

// Every name in the folder, links included, so a leftover temporary file cannot hide.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  // Directory iteration has no specified order; sorting is what lets callers compare the result
  // with a literal list.
  std::sort(names.begin(), names.end());
  return names;
}

// The words are also matched against the start of error messages, so changing one changes an
// expectation and not just a trace label. With no default label, a compiler that warns about
// switches can point out a new Step; "?" is returned only for a value that has no case.
const char* step_word(Step step) {
  switch (step) {
    case Step::create_temp: return "create_temp";
    case Step::write: return "write";
    case Step::flush_file: return "flush_file";
    case Step::publish: return "publish";
    case Step::flush_folder: return "flush_folder";
  }
  return "?";
}

// Sets the umask for one scope and puts the old one back in the destructor, which also runs when a
// failed ASSERT returns early. The umask belongs to the whole process, so files created by other
// threads during that scope are affected too.
class UmaskScope {
 public:
  // umask returns the mask it replaces, so this one call both sets the new value and saves the
  // old.
  explicit UmaskScope(mode_t mask) : previous_(::umask(mask)) {}
  ~UmaskScope() { ::umask(previous_); }

 private:
  mode_t previous_;
};

// The rows are initialised by position, so fields must keep this order, and replace rows still
// have to give a via value.
struct PublishCase {
  const char* name;
  Publish publish;
  CreateOnlyVia via;
  bool old_file;  // the target holds "old bytes" before the write
  // Makes options_for set an explicit temporary name, which a test can then predict.
  bool fixed_temp;
};

// Create-only rows all have old_file false, because these tests expect publication to succeed
// unless something is injected or refused, and an existing target would end it with EEXIST.
const PublishCase publish_cases[] = {
    {"replace over an old file", Publish::replace, CreateOnlyVia::rename_noreplace, true, false},
    {"replace with no old file", Publish::replace, CreateOnlyVia::rename_noreplace, false, false},
    {"replace through a fixed temporary name", Publish::replace, CreateOnlyVia::rename_noreplace, true, true},
    {"create-only by rename", Publish::create_only, CreateOnlyVia::rename_noreplace, false, false},
    {"create-only by hard link", Publish::create_only, CreateOnlyVia::hard_link, false, false},
    {"create-only by hard link, fixed temporary name", Publish::create_only, CreateOnlyVia::hard_link, false,
     true},
};

// Everything not set here keeps its default, including the flush flags, mode and hook. Callers get
// their own copy and add a failure or a hook to it. The fixed name assumes nothing else in the
// test folder uses it.
WriteOptions options_for(const PublishCase& c) {
  WriteOptions options;
  options.publish = c.publish;
  options.create_only_via = c.via;
  options.temp_prefix = "qv-";
  if (c.fixed_temp) options.fixed_temp_name = ".note.md.writing";
  return options;
}

TEST(DurableWrite, PublishesNewBytesAndLeavesNoTemporary) {
  for (const auto& c : publish_cases) {
    // The sizes are 0, 9 and 3 << 20 = 3145728 bytes. An empty write must still publish a file,
    // and the large one would expose a write that stopped part of the way.
    for (const std::string& bytes : {std::string(), std::string("new bytes"), std::string(3 << 20, 'x')}) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(bytes.size()) + " bytes");
      // A new folder for every combination keeps one round's leftovers from satisfying or breaking
      // the next round's listing.
      TempFolder dir;
      if (c.old_file) write_text(dir / "note.md", "old bytes");

      auto written = write_file(dir / "note.md", bytes, options_for(c));

      // The streamed text is evaluated only when the assertion fails, so error() is not asked of a
      // successful result.
      ASSERT_TRUE(written.ok()) << written.error().message;
      EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"note.md"});
      EXPECT_EQ(read_text(dir / "note.md"), bytes);
    }
  }
}

// The crash-halfway table: each step fails in turn, and only two outcomes are allowed.
TEST(DurableWrite, EachFailedStepLeavesOldOrNewFileAndNoTemporary) {
  const Step steps[] = {Step::create_temp, Step::write, Step::flush_file, Step::publish, Step::flush_folder};
  for (const auto& c : publish_cases) {
    for (Step step : steps) {
      SCOPED_TRACE(std::string(c.name) + ", failing " + step_word(step));
      TempFolder dir;
      if (c.old_file) write_text(dir / "note.md", "old bytes");
      WriteOptions options = options_for(c);
      // The two flush steps can fail here only because flushing is on by default; with the flags
      // off the injection is never reached, as SkippedFlushStepsCannotFail shows.
      options.inject_failure_at = step;

      auto written = write_file(dir / "note.md", "new bytes", options);

      ASSERT_FALSE(written.ok());
      const auto& error = written.error();
      EXPECT_EQ(error.step, step);
      EXPECT_EQ(error.sys_errno, EIO);
      // Flushing the folder comes after the new name is in place, so this failure is reported with
      // published set and the new bytes visible. A caller that sees an error must look at
      // published before assuming the old file survived.
      const bool after_publication = step == Step::flush_folder;
      EXPECT_EQ(error.published, after_publication);
      // rfind with position 0 can match only at the start, so a result of 0 means "begins with".
      // The check stops at the folder because the file named after it can differ between steps.
      EXPECT_EQ(error.message.rfind(std::string(step_word(step)) + " " + dir.path().string(), 0), 0u)
          << error.message;
      const std::string suffix = std::string(": ") + std::strerror(EIO);
      // The size test must come first: with a shorter message the unsigned subtraction would wrap
      // and compare would throw out_of_range.
      EXPECT_TRUE(error.message.size() > suffix.size() &&
                  error.message.compare(error.message.size() - suffix.size(), suffix.size(), suffix) == 0)
          << error.message;

      if (after_publication) {
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"note.md"});
        EXPECT_EQ(read_text(dir / "note.md"), "new bytes");
      } else if (c.old_file) {
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"note.md"});
        EXPECT_EQ(read_text(dir / "note.md"), "old bytes");
      } else {
        // With no earlier file, the old state is an empty folder, so even an empty or partial
        // note.md would fail here.
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{});
      }
    }
  }
}

TEST(DurableWrite, SkippedFlushStepsCannotFail) {
  for (Step step : {Step::flush_file, Step::flush_folder}) {
    SCOPED_TRACE(step_word(step));
    TempFolder dir;
    WriteOptions options;
    options.flush_file = false;
    options.flush_folder = false;
    // The failure is aimed at a step that the flags above switch off, so success proves the step
    // was skipped and not merely that it worked.
    options.inject_failure_at = step;

    auto written = write_file(dir / "note.md", "new bytes", options);

    ASSERT_TRUE(written.ok()) << written.error().message;
    EXPECT_EQ(read_text(dir / "note.md"), "new bytes");
  }
}

TEST(DurableWrite, TemporaryNameIsHiddenBesideTheTarget) {
  TempFolder dir;
  WriteOptions options;
  options.temp_prefix = "qv-";
  // Failing at creation is a way to learn the generated name, since the name differs from write to
  // write and a successful one leaves no trace of it.
  options.inject_failure_at = Step::create_temp;

  auto written = write_file(dir / "note.md", "new bytes", options);

  ASSERT_FALSE(written.ok());
  // The create_temp message names the temporary file that could not be made.
  const std::string& message = written.error().message;
  const std::string lead = "create_temp " + dir.path().string() + "/";
  // This has to be fatal, because the substr below assumes the lead is present and would throw on
  // a shorter message.
  ASSERT_EQ(message.rfind(lead, 0), 0u) << message;
  // regex_match must cover the whole remainder: a leading dot, the prefix, the target's name,
  // lower-case hex digits and .tmp, then the reason. For example, ".qv-note.md.1a2b.tmp:
  // Input/output error" matches.
  EXPECT_TRUE(std::regex_match(message.substr(lead.size()), std::regex(R"(\.qv-note\.md\.[0-9a-f]+\.tmp: .+)")))
      << message;
}

TEST(DurableWrite, CreateOnlyRefusesAnExistingTargetAndLeavesItUntouched) {
  for (CreateOnlyVia via : {CreateOnlyVia::rename_noreplace, CreateOnlyVia::hard_link}) {
    SCOPED_TRACE(via == CreateOnlyVia::hard_link ? "hard link" : "rename no-replace");
    TempFolder dir;
    write_text(dir / "claim.json", "first claim");
    // The struct keyword is required, since the function stat hides the type of the same name.
    struct stat before {};
    ASSERT_EQ(::stat((dir / "claim.json").c_str(), &before), 0);
    WriteOptions options;
    options.publish = Publish::create_only;
    options.create_only_via = via;

    auto written = write_file(dir / "claim.json", "second claim", options);

    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().step, Step::publish);
    // EEXIST is the system's own refusal; an injected failure would show EIO.
    EXPECT_EQ(written.error().sys_errno, EEXIST);
    EXPECT_FALSE(written.error().published);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"claim.json"});
    EXPECT_EQ(read_text(dir / "claim.json"), "first claim");
    struct stat after {};
    ASSERT_EQ(::stat((dir / "claim.json").c_str(), &after), 0);
    // Equal bytes could also come from a file that was replaced and rewritten. The same inode
    // shows the original file is still there, and a link count of 1 shows no extra name was left
    // on it.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_nlink, 1u);
  }
}

TEST(DurableWrite, FixedTemporaryNameRefusesWhatIsPlantedThere) {
  struct Planted {
    const char* name;
    bool symlink;
    bool dangling;
  };
  // The dangling link is the sharpest case: a plain O_CREAT open would follow it and create the
  // victim, while an exclusive create answers EEXIST for any existing name, links included.
  // Presence is later checked with symlink_status, because exists on the path alone would follow
  // the dangling link and say no.
  const Planted planted_cases[] = {
      {"symlink to another file", true, false},
      {"dangling symlink", true, true},
      {"regular file, perhaps another writer's", false, false},
  };
  for (const auto& c : planted_cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    write_text(dir / "note.md", "old bytes");
    if (!c.dangling) write_text(dir / "victim", "victim bytes");
    if (c.symlink) {
      fs::create_symlink(dir / "victim", dir / ".note.md.writing");
    } else {
      write_text(dir / ".note.md.writing", "someone else's");
    }
    WriteOptions options;
    options.fixed_temp_name = ".note.md.writing";

    auto written = write_file(dir / "note.md", "new bytes", options);

    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().step, Step::create_temp);
    EXPECT_EQ(written.error().sys_errno, EEXIST);
    EXPECT_EQ(read_text(dir / "note.md"), "old bytes");
    // The planted name is not ours to remove, and nothing was written through it.
    EXPECT_TRUE(fs::exists(fs::symlink_status(dir / ".note.md.writing")));
    if (c.symlink) {
      // For the dangling link this expects the victim to be absent still, which shows that nothing
      // was created through the link.
      EXPECT_EQ(fs::exists(dir / "victim"), !c.dangling);
      if (!c.dangling) {
        EXPECT_EQ(read_text(dir / "victim"), "victim bytes");
      }
    } else {
      EXPECT_EQ(read_text(dir / ".note.md.writing"), "someone else's");
    }
  }
}

TEST(DurableWrite, ReplacesASymlinkAtTheTargetInsteadOfWritingThroughIt) {
  TempFolder dir;
  write_text(dir / "elsewhere", "elsewhere bytes");
  fs::create_symlink(dir / "elsewhere", dir / "note.md");

  auto written = write_file(dir / "note.md", "new bytes");

  ASSERT_TRUE(written.ok()) << written.error().message;
  // Reading note.md gives the new bytes even if the write had gone through the link, so this check
  // and the one on elsewhere are what tell the two outcomes apart.
  EXPECT_FALSE(fs::is_symlink(dir / "note.md"));
  EXPECT_EQ(read_text(dir / "note.md"), "new bytes");
  EXPECT_EQ(read_text(dir / "elsewhere"), "elsewhere bytes");
}

TEST(DurableWrite, ModeBitsAreHonouredUnderTheUmask) {
  struct Case {
    mode_t mode;
    mode_t expected;
  };
  // The umask 022 clears the write bits of group and others: 0666 & ~022 = 0644, while the other
  // three modes have none of those bits and stay as they are. 0444 also covers a result without
  // write permission for its owner.
  const Case cases[] = {{0600, 0600}, {0640, 0640}, {0666, 0644}, {0444, 0444}};
  // A fixed mask makes the expected values independent of the environment that runs the tests.
  UmaskScope umask_scope(022);
  for (const auto& c : cases) {
    // The trace prints the mode in decimal, so 0640 appears as 416.
    SCOPED_TRACE(c.mode);
    TempFolder dir;
    WriteOptions options;
    options.mode = c.mode;

    auto written = write_file(dir / "secret.key", "key bytes", options);

    ASSERT_TRUE(written.ok()) << written.error().message;
    struct stat st {};
    ASSERT_EQ(::stat((dir / "secret.key").c_str(), &st), 0);
    // 07777 drops the file type but keeps the setuid, setgid and sticky bits, so an unexpected
    // special bit would fail as well.
    EXPECT_EQ(st.st_mode & 07777, c.expected);
  }
}

TEST(DurableWrite, MissingFolderFailsAtCreateTemp) {
  TempFolder dir;

  // The parent folder does not exist, and ENOENT shows that write_file reports this instead of
  // creating it.
  auto written = write_file(dir / "absent" / "note.md", "new bytes");

  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().step, Step::create_temp);
  EXPECT_EQ(written.error().sys_errno, ENOENT);
  EXPECT_FALSE(written.error().published);
}

// The hook runs on the finished temporary file with the target still untouched, in every
// publication mode; whatever it answers, no temporary file outlives the write.
TEST(DurableWrite, BeforePublishSeesTheFlushedTemporaryAndTheUntouchedTarget) {
  for (const auto& c : publish_cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    if (c.old_file) write_text(dir / "note.md", "old bytes");
    WriteOptions options = options_for(c);
    int calls = 0;
    // The lambda captures locals by reference, which holds because it is called during write_file.
    // Its checks are EXPECT only: a fatal ASSERT returns void and would not compile in a function
    // that returns a Result.
    options.before_publish = [&](const common::durable::StagedFile& staged) -> common::Result<void, int> {
      ++calls;
      EXPECT_EQ(staged.temp_path.parent_path(), dir.path());
      EXPECT_EQ(staged.temp_path.filename().string(), std::string(staged.temp_name));
      EXPECT_EQ(read_text(staged.temp_path), "new bytes");
      struct stat through_folder {};
      // Looks the file up through the folder descriptor, to show that folder_fd and temp_name lead
      // to a file of the right size, 9 bytes for "new bytes". The std::string copy guarantees a
      // terminated name.
      EXPECT_EQ(::fstatat(staged.folder_fd, std::string(staged.temp_name).c_str(), &through_folder, 0), 0);
      EXPECT_EQ(through_folder.st_size, 9);
      EXPECT_EQ(fs::exists(dir / "note.md"), c.old_file);
      if (c.old_file) {
        EXPECT_EQ(read_text(dir / "note.md"), "old bytes");
      }
      return {};
    };

    auto written = write_file(dir / "note.md", "new bytes", options);

    ASSERT_TRUE(written.ok()) << written.error().message;
    // Without this count, a hook that was never called would pass, since none of its checks would
    // have run.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"note.md"});
    EXPECT_EQ(read_text(dir / "note.md"), "new bytes");
  }
}

TEST(DurableWrite, BeforePublishRefusalAbortsAndRemovesTheTemporary) {
  struct Refusal {
    const char* name;
    int answered;
    int reported;
  };
  // Zero would read as "no error" in sys_errno, so a refusal with 0 is reported as ECANCELED,
  // while any real errno such as ESTALE is expected to come through unchanged.
  const Refusal refusals[] = {{"an errno", ESTALE, ESTALE}, {"zero is still a refusal", 0, ECANCELED}};
  for (const auto& c : publish_cases) {
    for (const auto& refusal : refusals) {
      SCOPED_TRACE(std::string(c.name) + ", " + refusal.name);
      TempFolder dir;
      if (c.old_file) write_text(dir / "note.md", "old bytes");
      WriteOptions options = options_for(c);
      options.before_publish = [&](const common::durable::StagedFile&) -> common::Result<void, int> {
        return common::err(refusal.answered);
      };

      auto written = write_file(dir / "note.md", "new bytes", options);

      ASSERT_FALSE(written.ok());
      // A refusal carries the same step as a failed rename or link, so refused_before_publish is
      // the field that separates them.
      EXPECT_EQ(written.error().step, Step::publish);
      EXPECT_EQ(written.error().sys_errno, refusal.reported);
      EXPECT_TRUE(written.error().refused_before_publish);
      EXPECT_FALSE(written.error().published);
      if (c.old_file) {
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"note.md"});
        EXPECT_EQ(read_text(dir / "note.md"), "old bytes");
      } else {
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{});
      }
    }
  }
}

TEST(DurableWrite, BeforePublishRunsOnlyOnACompleteTemporary) {
  // These are the steps before publication; if one fails, there is no complete file to show the
  // hook.
  for (Step step : {Step::create_temp, Step::write, Step::flush_file}) {
    SCOPED_TRACE(step_word(step));
    TempFolder dir;
    WriteOptions options;
    options.inject_failure_at = step;
    int calls = 0;
    options.before_publish = [&](const common::durable::StagedFile&) -> common::Result<void, int> {
      ++calls;
      return {};
    };

    auto written = write_file(dir / "note.md", "new bytes", options);

    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().step, step);
    EXPECT_FALSE(written.error().refused_before_publish);
    EXPECT_EQ(calls, 0);
  }
  // A failing rename after the hook agreed is the rename's failure, not the hook's.
  TempFolder dir;
  WriteOptions options;
  options.inject_failure_at = Step::publish;
  options.before_publish = [](const common::durable::StagedFile&) -> common::Result<void, int> { return {}; };
  auto written = write_file(dir / "note.md", "new bytes", options);
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().sys_errno, EIO);
  EXPECT_FALSE(written.error().refused_before_publish);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{});
}

TEST(DurableWrite, BeforePublishThatThrowsLeavesNoTemporary) {
  TempFolder dir;
  write_text(dir / "note.md", "old bytes");
  WriteOptions options;
  options.before_publish = [](const common::durable::StagedFile&) -> common::Result<void, int> {
    throw std::runtime_error("check failed abnormally");
  };
  // The exception must reach the caller unchanged in type, with the temporary file already removed
  // by then. The cast marks the unused result as deliberate.
  EXPECT_THROW((void)write_file(dir / "note.md", "new bytes", options), std::runtime_error);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"note.md"});
  EXPECT_EQ(read_text(dir / "note.md"), "old bytes");
}

TEST(RenameNoReplace, MovesOnlyOntoAFreeName) {
  TempFolder dir;
  write_text(dir / "from", "from bytes");
  write_text(dir / "taken", "taken bytes");

  auto refused = common::durable::rename_no_replace(dir / "from", dir / "taken");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), EEXIST);
  EXPECT_EQ(read_text(dir / "taken"), "taken bytes");
  // A refusal must leave the source in place too, because the second move below starts from it.
  EXPECT_EQ(read_text(dir / "from"), "from bytes");

  auto moved = common::durable::rename_no_replace(dir / "from", dir / "free");
  ASSERT_TRUE(moved.ok());
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"free", "taken"}));
  EXPECT_EQ(read_text(dir / "free"), "from bytes");
}

TEST(SyncDirectory, AnswersErrnoForWhatIsNotAFolder) {
  TempFolder dir;
  write_text(dir / "file", "bytes");
  EXPECT_TRUE(common::durable::sync_directory(dir.path()).ok());

  auto missing = common::durable::sync_directory(dir / "absent");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), ENOENT);
  auto file = common::durable::sync_directory(dir / "file");
  ASSERT_FALSE(file.ok());
  // Flushing a regular file would normally succeed, so ENOTDIR shows that the kind of the path is
  // checked too.
  EXPECT_EQ(file.error(), ENOTDIR);
}

}  // namespace
