// The off-screen PDF renderer on a real display (run under xvfb-run): handmade print pages that
// announce their pages as the print page does, exported through the export command's path, and
// the printed files read back with qpdf.
#include "platform/pdf_renderer.hpp"

#include <gtest/gtest.h>

// qpdf's headers read this macro, so it must be set before they are included. Level 4 leaves
// PointerHolder out and uses std::shared_ptr alone.
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/runtime.hpp"
#include "shell/local_http_server.hpp"
#include "support/temp_dir.hpp"

namespace {

using shell_services::testing_support::LocalHttpServer;

// What a handmade page announces.
struct HandmadePage {
  int pages = 2;       // page elements in the document
  int announced = -1;  // rectangles announced; -1: one per page element
  std::string css_width = "148mm";
  std::string css_height = "210mm";
  // Goes unescaped into the first page's paragraph, so a test can put tags here.
  std::string body_extra;   // more markup inside the first page
  std::string done_script;  // replaces the announcing script when set
};

// A print page as the paginator leaves it: `.pagedjs_page` elements inside a `.pagedjs_pages`
// root at zoom 0.75, and the promise announcing their rectangles.
std::string handmade_page(const HandmadePage& page) {
  std::string pages;
  for (int page_idx = 0; page_idx < page.pages; ++page_idx) {
    pages += "<div class=\"pagedjs_page\"><p>";
    // A one-page document carries both markers on the same page, because its first page is also
    // its last.
    if (page_idx == 0) pages += "FIRST-MARKER " + page.body_extra;
    pages += "page " + std::to_string(page_idx + 1);
    if (page_idx == page.pages - 1) pages += " LAST-MARKER";
    pages += "</p></div>";
  }
  int announced = page.announced < 0 ? page.pages : page.announced;
  // The rectangles are measured in a 20 ms timer, so the promise exists before it settles. A count
  // other than the real one is forced by repeating the first rectangle or cutting the list: two
  // elements with three announced give the first, the second and the first again. A done_script is
  // used as it stands, so it must set the promise itself unless the test wants none.
  std::string script =
      page.done_script.empty()
          ? "window.__quorvantis_paged_done = new Promise((resolve) => setTimeout(() => {"
            " const rects = Array.from(document.querySelectorAll('.pagedjs_page')).map((p) => {"
            " const b = p.getBoundingClientRect();"
            " return {x: b.left, y: b.top, width: Math.round(b.width), height: Math.round(b.height)}; });"
            " while (rects.length < " +
                std::to_string(announced) +
                ") rects.push(rects[0]);"
                " rects.length = " +
                std::to_string(announced) +
                ";"
                " resolve({pageCount: rects.length, rects,"
                " totalHeight: Math.ceil(Math.max(...rects.map((r) => r.y + r.height)))}); }, 20));"
          : page.done_script;
  // The zoom makes lengths in CSS pixels come out as points: 148mm is 559.37 pixels, and three
  // quarters of that is 419.53, the width of an A5 page in points. The script stands behind the
  // page elements so that they exist when it runs.
  return "<!doctype html><html><head><style>@page { size: " + page.css_width + " " + page.css_height +
         "; margin: 0 } body { margin: 0 } .pagedjs_pages { zoom: 0.75 } .pagedjs_page { width: " +
         page.css_width + "; height: " + page.css_height +
         "; box-sizing: border-box; padding: 20mm; font: 12pt 'Liberation Serif' }</style></head><body>"
         "<div class=\"pagedjs_pages\">" +
         pages + "</div><script>" + script + "</script></body></html>";
}

struct PrintedPdf {
  std::size_t pages = 0;
  double width_pt = 0;
  double height_pt = 0;
};

// The size is that of the first page only. A document without pages gives zeros, and a file qpdf
// cannot parse raises an exception, which fails the test.
PrintedPdf read_pdf(const std::filesystem::path& path) {
  QPDF pdf;
  pdf.processFile(path.c_str());
  auto pages = QPDFPageDocumentHelper(pdf).getAllPages();
  PrintedPdf printed{pages.size(), 0, 0};
  if (!pages.empty()) {
    // The corners are subtracted because a media box need not start at the origin.
    auto box = pages.front().getMediaBox().getArrayAsRectangle();
    printed.width_pt = box.urx - box.llx;
    printed.height_pt = box.ury - box.lly;
  }
  return printed;
}

// One renderer serves the whole suite, while GoogleTest builds a new fixture, and with it a new
// runtime and folder, for each test. Without a display the shared pointer stays null and SetUp
// skips the test before its body runs.
class PdfRendererTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Ownership passes to a plain static pointer, which makes TearDownTestSuite responsible for
    // the delete. The renderer is then destroyed at a known point and not during static
    // destruction.
    renderer_ = platform::pdf_renderer::RendererThread::start_if_display().release();
  }
  static void TearDownTestSuite() {
    delete renderer_;
    renderer_ = nullptr;
  }
  void SetUp() override {
    if (renderer_ == nullptr) GTEST_SKIP() << "no display";
  }

  common::Result<void, std::string> export_page(const std::string& html, const std::string& paper,
                                                const std::filesystem::path& target) {
    return pdf_export::export_pdf_native(runtime_, html, paper, target.string());
  }

  static platform::pdf_renderer::RendererThread* renderer_;
  common::Runtime runtime_{common::RuntimeOptions{4, 8}};
  test_support::TempDir dir_;
};
platform::pdf_renderer::RendererThread* PdfRendererTest::renderer_ = nullptr;

// Expected sizes are in points, at 72 to the inch: 210mm / 25.4 * 72 is 595.28.
struct SizeCase {
  const char* label;
  HandmadePage page;
  std::string paper;
  std::size_t pages;
  double width_pt;
  double height_pt;
};

TEST_F(PdfRendererTest, OnePrintedPagePerPaginatedPageAtThePaperSize) {
  const std::vector<SizeCase> cases = {
      {"a5, two pages", {.pages = 2}, "a5", 2, 419.53, 595.28},
      {"a4, one page", {.pages = 1, .css_width = "210mm", .css_height = "297mm"}, "a4", 1, 595.28, 841.89},
      {"us-letter", {.pages = 3, .css_width = "215.9mm", .css_height = "279.4mm"}, "us-letter", 3, 612.0, 792.0},
      {"an unknown paper is a4",
       {.pages = 1, .css_width = "210mm", .css_height = "297mm"},
       "letter",
       1,
       595.28,
       841.89},
      {"the page limit itself", {.pages = 500}, "a5", 500, 419.53, 595.28},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.label);
    // The label becomes the file name, so labels must differ from each other and hold no slash.
    auto target = dir_ / (std::string(row.label) + ".pdf");
    auto outcome = export_page(handmade_page(row.page), row.paper, target);
    ASSERT_TRUE(outcome.ok()) << outcome.error();
    auto printed = read_pdf(target);
    EXPECT_EQ(printed.pages, row.pages);
    EXPECT_NEAR(printed.width_pt, row.width_pt, 1.0);
    EXPECT_NEAR(printed.height_pt, row.height_pt, 1.0);
  }
  // No temporary print file stays behind.
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    EXPECT_EQ(entry.path().extension(), ".pdf") << entry.path();
  }
}

struct FailureCase {
  const char* label;
  HandmadePage page;
  std::string error;
};

TEST_F(PdfRendererTest, FailuresLeaveAnExistingFileUntouched) {
  const std::string never_settles = "window.__quorvantis_paged_done = new Promise(() => {});";
  // The first row fixes the order of the checks: 501 rectangles for one page element are refused
  // for exceeding the limit, not for the mismatch with the printed count. The rows with a
  // done_script change what the promise delivers, or leave the promise out.
  const std::vector<FailureCase> cases = {
      {"one rectangle too many", {.pages = 1, .announced = 501}, "page count exceeds 500 (got 501)"},
      {"more rectangles than printed pages",
       {.pages = 2, .announced = 3},
       "printed page count 2 does not match 3 page rectangles"},
      {"a rejected promise with a text",
       {.done_script = "window.__quorvantis_paged_done = Promise.reject('paged_timeout_60s (stage=x)');"},
       "Paged.js: paged_timeout_60s (stage=x)"},
      {"a rejected promise with an error",
       {.done_script = "window.__quorvantis_paged_done = Promise.reject(new Error('boom'));"},
       "Paged.js: boom"},
      {"no rectangles",
       {.done_script =
            "window.__quorvantis_paged_done = Promise.resolve({pageCount: 0, rects: [], totalHeight: 0});"},
       "Paged.js returned 0 pages"},
      {"missing fields",
       {.done_script = "window.__quorvantis_paged_done = Promise.resolve({rects: []});"},
       "Paged.js JSON missing fields"},
      {"not an object",
       {.done_script = "window.__quorvantis_paged_done = Promise.resolve(7);"},
       "JSON parse: not a dictionary"},
      {"a rectangle without its size",
       {.done_script = "window.__quorvantis_paged_done = Promise.resolve({pageCount: 1, rects: [{x: 0, y: 0}],"
                       " totalHeight: 10});"},
       "page 0 rect missing fields"},
      {"no promise at all",
       {.done_script = "window.unrelated = 1;"},
       "Paged.js return type unexpected: undefined"},
      {"a promise that never settles", {.done_script = never_settles}, "end-to-end export timeout (90s)"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.label);
    // A short watchdog only for the page that never settles, so it ends soon; the others keep
    // the full limit, which a loaded machine may need to print a page at all.
    if (row.page.done_script == never_settles) platform::pdf_renderer::set_limits({std::chrono::seconds(3)});
    auto target = dir_ / "kept.pdf";
    // Written anew in each round, so every row starts from an existing file that the failed export
    // must leave alone.
    test_support::write_file(target, "the old file");
    auto outcome = export_page(handmade_page(row.page), "a5", target);
    // The limits outlive the fixture, and a failed ASSERT leaves the test at once. Resetting them
    // before the checks keeps a shortened watchdog out of the later rows and tests.
    platform::pdf_renderer::set_limits({});
    ASSERT_FALSE(outcome.ok());
    // The whole text is compared. For the page that never settles it still says 90s, although the
    // watchdog was cut to three seconds.
    EXPECT_EQ(outcome.error(), row.error);
    EXPECT_EQ(test_support::read_file(target), "the old file");
  }
}

TEST_F(PdfRendererTest, AFailedPublicationStepIsReportedAndLeavesNoPrintFile) {
  using common::durable::Step;
  struct Case {
    Step step;
    bool new_file_stands;  // only the folder flush fails after the rename
  };
  // The file is flushed, renamed into place, and then the folder is flushed. A failure in the last
  // step comes too late to bring the old file back, so the export reports an error although the
  // new file stands.
  const Case cases[] = {{Step::flush_file, false}, {Step::publish, false}, {Step::flush_folder, true}};
  for (const auto& row : cases) {
    SCOPED_TRACE(static_cast<int>(row.step));
    auto target = dir_ / "kept.pdf";
    test_support::write_file(target, "the old file");
    platform::pdf_renderer::set_limits({.fail_publication_at = row.step});
    auto outcome = export_page(handmade_page({.pages = 1}), "a5", target);
    platform::pdf_renderer::set_limits({});
    ASSERT_FALSE(outcome.ok());
    // The simulated failure surfaces as EIO, with the same wording for each of the three steps.
    EXPECT_EQ(outcome.error(), "writeToFile: " + std::string(std::strerror(EIO)));
    if (row.new_file_stands) {
      EXPECT_EQ(read_pdf(target).pages, 1u);
    } else {
      EXPECT_EQ(test_support::read_file(target), "the old file");
    }
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      EXPECT_EQ(entry.path().filename(), "kept.pdf");
    }
  }
}

TEST_F(PdfRendererTest, ARemoteImageIsNeverRequested) {
  LocalHttpServer server;
  server.route("/pixel.png", {200, "not really a png"});
  HandmadePage page{.pages = 1,
                    .body_extra = "<img src=\"" + server.url("/pixel.png") +
                                  "\"><link rel=\"stylesheet\" href=\"" + server.url("/style.css") + "\">"};
  auto target = dir_ / "remote.pdf";
  auto outcome = export_page(handmade_page(page), "a5", target);
  // The export has to succeed first; an empty request list after a failed export would prove
  // nothing. The list covers the stylesheet link as well as the image.
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  EXPECT_EQ(read_pdf(target).pages, 1U);
  EXPECT_TRUE(server.requested().empty());
}

// Four threads export through the same runtime and renderer at once. Their documents have one to
// four pages, so a file written under another export's name shows up as a wrong page count.
TEST_F(PdfRendererTest, ExportsInFlightTogetherEachWriteTheirOwnFile) {
  constexpr int exports = 4;
  // Sized before the threads start: each one writes only its own element, which needs no lock as
  // long as the vector does not grow.
  std::vector<std::string> errors(exports);
  std::vector<std::thread> callers;
  for (int export_idx = 0; export_idx < exports; ++export_idx) {
    // The index is captured by value because the loop goes on changing it; errors is captured by
    // reference and outlives the threads, which are joined below.
    callers.emplace_back([this, export_idx, &errors] {
      auto outcome = export_page(handmade_page({.pages = export_idx + 1}), "a5",
                                 dir_ / ("together-" + std::to_string(export_idx) + ".pdf"));
      errors[export_idx] = outcome.ok() ? "" : outcome.error();
    });
  }
  for (auto& caller : callers) caller.join();
  for (int export_idx = 0; export_idx < exports; ++export_idx) {
    SCOPED_TRACE(export_idx);
    EXPECT_EQ(errors[export_idx], "");
    EXPECT_EQ(read_pdf(dir_ / ("together-" + std::to_string(export_idx) + ".pdf")).pages,
              static_cast<std::size_t>(export_idx + 1));
  }
}

}  // namespace
