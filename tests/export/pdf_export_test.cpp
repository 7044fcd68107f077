// The export command's own rules, with fake renderers standing in for the off-screen one: the
// paper table, NUL refusals, result words, the wait limit, late callbacks and exports in flight
// together.
#include "export/pdf_export.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/runtime.hpp"

namespace {

using pdf_export::ResultCallback;

// The sizes are floats like the table's own, so the test can compare them exactly without a
// tolerance.
struct PaperCase {
  std::string paper_size;
  float width_mm;
  float height_mm;
};

TEST(PaperTable, MatchesExactlyAndFallsBackToA4) {
  // Names match only with the same case and no extra blank, and whatever else is given yields A4.
  // `A5` therefore gives 210 by 297, not 148 by 210, and `letter` is not `us-letter`.
  const std::vector<PaperCase> cases = {
      {"a4", 210.0F, 297.0F},         {"a5", 148.0F, 210.0F},
      {"b5", 176.0F, 250.0F},         {"us-letter", 215.9F, 279.4F},
      {"A4", 210.0F, 297.0F},         {"letter", 210.0F, 297.0F},
      {"", 210.0F, 297.0F},           {"A5", 210.0F, 297.0F},
      {"a5 ", 210.0F, 297.0F},        {"prism-16x9", 338.67F, 190.5F},
      {"PRISM-16x9", 210.0F, 297.0F}, {"prism-16x9 ", 210.0F, 297.0F},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.paper_size);
    auto paper = pdf_export::paper_for(row.paper_size);
    EXPECT_EQ(paper.width_mm, row.width_mm);
    EXPECT_EQ(paper.height_mm, row.height_mm);
  }
}

// `error` is compared only when `ok` is false.
struct WordCase {
  const char* label;
  const char* word;  // null: the renderer sent no text
  bool ok;
  std::string error;
};

TEST(ResultWord, DecodesEachForm) {
  // Only the exact word `ok` succeeds. The prefix `error: `, blank included, is stripped to leave
  // the detail; without that blank the whole word becomes the error, as in `error:x`. The byte
  // 0xFF can never occur in UTF-8 and is replaced by U+FFFD, which is the three bytes EF BF BD.
  const std::vector<WordCase> cases = {
      {"ok", "ok", true, ""},
      {"ok with a trailing blank", "ok ", false, "ok "},
      {"error with a detail", "error: page count exceeds 500 (got 501)", false,
       "page count exceeds 500 (got 501)"},
      {"error without a detail", "error: ", false, ""},
      {"error without its blank", "error:x", false, "error:x"},
      {"upper-case OK", "OK", false, "OK"},
      {"empty", "", false, ""},
      {"null", nullptr, false, "null result string"},
      {"invalid UTF-8 replaced", "error: bad \xff byte", false, "bad \xEF\xBF\xBD byte"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.label);
    auto outcome = pdf_export::macos_impl::decode_result_word(row.word);
    EXPECT_EQ(outcome.ok(), row.ok);
    if (!outcome.ok()) {
      EXPECT_EQ(outcome.error(), row.error);
    }
  }
}

// What a fake renderer saw; tests read it after the export's call.
struct Seen {
  // Guards the fields below, since a renderer or a helper thread may touch them while the test is
  // running.
  std::mutex mutex;
  int calls = 0;
  std::string html;
  std::string save_path;
  double width_mm = 0;
  double height_mm = 0;
  // Each pair is owed exactly one call, because the callback frees the box behind its context.
  std::vector<std::pair<void*, ResultCallback>> pending;  // callbacks not yet called
};
// Renderers are plain functions and cannot capture the fixture, so the recorder finds it through
// this pointer, which is set only while an `ExportTest` runs.
Seen* g_seen = nullptr;

// Never answers by itself: it copies the texts and queues the callback, so the export runs to its
// wait limit unless a test calls the queued callback first.
void recording_renderer(const char* html, const char* save_path, void* context, ResultCallback callback,
                        double width_mm, double height_mm) {
  std::lock_guard<std::mutex> guard(g_seen->mutex);
  ++g_seen->calls;
  g_seen->html = html;
  g_seen->save_path = save_path;
  g_seen->width_mm = width_mm;
  g_seen->height_mm = height_mm;
  g_seen->pending.emplace_back(context, callback);
}

// Answers "ok" from another thread, as the main loop would.
void answering_renderer(const char*, const char*, void* context, ResultCallback callback, double, double) {
  // Captures by value, because the thread is detached and may still run after this function has
  // returned.
  std::thread([context, callback] { callback(context, "ok"); }).detach();
}

// Echoes the html back as the failure detail, from another thread, after a short pause, so
// exports in flight together overlap.
void echoing_renderer(const char* html, const char*, void* context, ResultCallback callback, double, double) {
  // Copied before the thread starts, so the thread does not depend on how long `html` stays valid.
  // The closure owns `word`, which keeps `c_str()` alive during the callback.
  std::string word = std::string("error: ") + html;
  std::thread([context, callback, word] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    callback(context, word.c_str());
  }).detach();
}

class ExportTest : public ::testing::Test {
 protected:
  // The recorder dereferences `g_seen` without a check, so it must be set before a test body
  // starts an export.
  void SetUp() override { g_seen = &seen_; }
  void TearDown() override {
    // Frees the boxes of callbacks a test left uncalled, as a very late renderer would.
    for (auto& [context, callback] : seen_.pending) callback(context, "ok");
    g_seen = nullptr;
  }
  common::Runtime runtime_{common::RuntimeOptions{2, 4}};
  Seen seen_;
};

TEST_F(ExportTest, NulBytesAreRefusedBeforeAnythingStarts) {
  struct NulCase {
    std::string html;
    std::string save_path;
    std::string error;
  };
  // The explicit lengths keep the NUL bytes, where a plain literal would end at the first one.
  // Positions count from zero: `<html>` fills 0 to 5, so its NUL is at 6, and `/tmp/` fills 0 to
  // 4, so its NUL is at 5.
  const std::vector<NulCase> cases = {
      {std::string("<html>\0x", 8), "/tmp/a.pdf", "CString html: nul byte found in provided data at position: 6"},
      {std::string("1234567\0", 8), "/tmp/a.pdf", "CString html: nul byte found in provided data at position: 7"},
      {std::string("\0", 1), "/tmp/a.pdf", "CString html: nul byte found in provided data at position: 0"},
      {"<html>", std::string("/tmp/\0a.pdf", 11),
       "CString save_path: nul byte found in provided data at position: 5"},
      // The html is checked first.
      {std::string("a\0", 2), std::string("\0", 1),
       "CString html: nul byte found in provided data at position: 1"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.error);
    auto outcome = pdf_export::export_pdf(runtime_, row.html, "a4", row.save_path, &recording_renderer);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error(), row.error);
  }
  // Checked once after all rows, so a single refused export that still reached the renderer would
  // show here.
  EXPECT_EQ(seen_.calls, 0);
}

TEST_F(ExportTest, HandsTheRendererTextsAndMillimetres) {
  // The recorder does not answer, so the short limit ends the wait after 50 ms. The message is
  // fixed text and says 120s whatever limit was passed.
  auto outcome = pdf_export::export_pdf(runtime_, "<p>x</p>", "us-letter", "/tmp/out.pdf", &recording_renderer,
                                        {std::chrono::milliseconds(50)});
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error(), "macOS PDF export timeout (120s)");
  std::lock_guard<std::mutex> guard(seen_.mutex);
  EXPECT_EQ(seen_.calls, 1);
  EXPECT_EQ(seen_.html, "<p>x</p>");
  EXPECT_EQ(seen_.save_path, "/tmp/out.pdf");
  // The 32-bit table values, widened.
  EXPECT_EQ(seen_.width_mm, static_cast<double>(215.9F));
  EXPECT_EQ(seen_.height_mm, static_cast<double>(279.4F));
}

TEST_F(ExportTest, SucceedsOnOk) {
  // The answer comes from another thread, so this passes only if the export waits for the callback
  // and does not rely on the renderer's return.
  auto outcome = pdf_export::export_pdf(runtime_, "<p>x</p>", "a4", "/tmp/out.pdf", &answering_renderer);
  EXPECT_TRUE(outcome.ok());
}

TEST_F(ExportTest, WithoutARendererSaysThereIsNoDisplay) {
  // A null renderer is reported straight away as its own error and is not left to run into the
  // timeout.
  auto outcome = pdf_export::export_pdf(runtime_, "<p>x</p>", "a4", "/tmp/out.pdf", nullptr);
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error(), "off-screen PDF renderer unavailable: no display");
}

TEST_F(ExportTest, ALateCallbackFreesItsBoxAndLeavesTheNextExportAlone) {
  // Times out and leaves its callback in `pending[0]`, to be called while the second export is
  // waiting.
  auto first = pdf_export::export_pdf(runtime_, "first", "a4", "/tmp/1.pdf", &recording_renderer,
                                      {std::chrono::milliseconds(20)});
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error(), "macOS PDF export timeout (120s)");

  // The second export is answered by the first export's late callback and then its own.
  std::thread answer_late([this] {
    for (;;) {
      {
        std::lock_guard<std::mutex> guard(seen_.mutex);
        // Two entries mean the second export has reached the renderer: index 0 is the expired one
        // and index 1 its own.
        if (seen_.pending.size() == 2) {
          auto [late_context, late_callback] = seen_.pending[0];
          // Sent first on purpose. If the exports shared any result slot, the second would take
          // `error: late` as its answer and fail.
          late_callback(late_context, "error: late");
          auto [own_context, own_callback] = seen_.pending[1];
          own_callback(own_context, "ok");
          // Both callbacks have now been used, and `TearDown` would otherwise call them again on
          // boxes already freed.
          seen_.pending.clear();
          return;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  // Blocks this thread until its own callback arrives, which is why the answers have to come from
  // `answer_late`.
  auto second = pdf_export::export_pdf(runtime_, "second", "a4", "/tmp/2.pdf", &recording_renderer);
  // The helper uses `seen_`, so it has to finish before the fixture is taken down.
  answer_late.join();
  EXPECT_TRUE(second.ok()) << second.error();
}

TEST_F(ExportTest, ExportsInFlightTogetherEachGetTheirOwnAnswer) {
  constexpr int exports = 8;
  // Sized up front so that each thread writes only its own element; no lock is needed, and the
  // vector never reallocates.
  std::vector<std::string> errors(exports);
  std::vector<std::thread> callers;
  for (int export_idx = 0; export_idx < exports; ++export_idx) {
    // The index is captured by value because the loop changes it while earlier threads are still
    // running.
    callers.emplace_back([this, export_idx, &errors] {
      auto outcome = pdf_export::export_pdf(runtime_, "page-" + std::to_string(export_idx), "a4", "/tmp/x.pdf",
                                            &echoing_renderer);
      errors[export_idx] = outcome.ok() ? "unexpected ok" : outcome.error();
    });
  }
  // All writes to `errors` must be finished before they are read below.
  for (auto& caller : callers) caller.join();
  for (int export_idx = 0; export_idx < exports; ++export_idx) {
    // For index 3 the html `page-3` comes back as `error: page-3` and is decoded to `page-3`. An
    // answer delivered to the wrong caller would carry another number.
    EXPECT_EQ(errors[export_idx], "page-" + std::to_string(export_idx));
  }
}

}  // namespace
