/*
 * Runs the model catalogue, listing, download and deletion against a loopback server that plays
 * back scripted bytes, then checks the answer, the progress events and the files left on disk. A
 * download grows ggml-small.bin.part and the finished model stands at ggml-small.bin, so the tests
 * set up and inspect that pair. catalogue_at points the catalogue at the test's server and shrinks
 * the expected size of whisper-small, which lets bodies of about 1000 bytes stand for a model. The
 * server has to exist before the catalogue is built, because its port is part of the URL.
 */
#include "audio/local_models.hpp"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "audio/scripted_http_server.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"

namespace {

namespace fs = std::filesystem;
using local_models::Progress;
using scripted_http::Reply;
using scripted_http::response;

// The letters repeat every 26 bytes, so data written at a wrong offset shows up in a comparison:
// byte 100 is 'a' + 100 % 26 = 'w', not 'a'.
std::string bytes_of(std::size_t count, char base = 'a') {
  std::string out(count, '\0');
  for (std::size_t idx = 0; idx < count; ++idx) out[idx] = static_cast<char>(base + idx % 26);
  return out;
}

// The lambda takes the place of a settings lookup, and a name it doesn't know gives nullopt, which
// leaves the built-in value. Sizes are passed as one comma-separated list of id=bytes pairs, with
// the larger model fixed at 2000.
std::vector<local_models::CatalogueEntry> catalogue_at(const std::string& hub, std::uint64_t small_size) {
  return local_models::catalogue([&](std::string_view name) -> std::optional<std::string> {
    if (name == "QUORVANTIS_MODEL_HUB_URL") return hub;
    if (name == "QUORVANTIS_MODEL_SIZES")
      return "whisper-small=" + std::to_string(small_size) + ",whisper-large-v3-turbo=2000";
    return std::nullopt;
  });
}

struct Outcome {
  std::string answer;  // the path, or the error message
  // Pairs of downloaded and total bytes in the order they were reported; a total of 0 means the
  // length was not yet known.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> events;
};

// Success and failure share one string, so a test tells them apart by comparing with the expected
// path or message. The events are collected without a lock; a test that runs this on another
// thread must join it before reading the outcome.
Outcome download(const std::vector<local_models::CatalogueEntry>& entries, const fs::path& dir,
                 const local_models::DownloadOptions& options = {}) {
  Outcome out;
  auto result = local_models::download_model(
      entries, dir, "whisper-small",
      [&](const Progress& p) { out.events.emplace_back(p.downloaded_bytes, p.total_bytes); }, options);
  out.answer = result.ok() ? result.value() : result.error();
  return out;
}

using Events = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

TEST(LocalModelsCatalogue, UrlsAndSizesAreConfiguration) {
  const auto fixed = local_models::catalogue([](std::string_view) { return std::nullopt; });
  // An assertion that stops the test, since the rows are indexed right after it.
  ASSERT_EQ(fixed.size(), 2u);
  EXPECT_EQ(fixed[0].url, "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/ggml-small.bin");
  EXPECT_EQ(fixed[1].size_bytes, 1624555275u);
  // The hub ends in a slash here, and the expected URL still has a single slash before the path.
  const auto local = catalogue_at("http://127.0.0.1:9/", 1000);
  EXPECT_EQ(local[1].url, "http://127.0.0.1:9/ggerganov/whisper.cpp/resolve/main/ggml-large-v3-turbo.bin");
  EXPECT_EQ(local[0].size_bytes, 1000u);
  EXPECT_EQ(local[1].size_bytes, 2000u);
}

TEST(LocalModelsCatalogue, ProgressEventsKeepTheirKeyOrder) {
  // Comparing the dumped text rather than parsed values makes a change in key order fail.
  EXPECT_EQ(local_models::encode_progress("whisper-small", {100, 1000}).dump(),
            R"({"modelId":"whisper-small","downloadedBytes":100,"totalBytes":1000})");
}

TEST(LocalModelsList, AFreshListAnswersTheTwoRows) {
  test_support::TestApp app;
  const command::Answer answer = app.call("local_models_list", "{}");
  ASSERT_TRUE(answer.ok) << answer.json;
  // The row text is compared whole, so key order, the explicit nulls and the built-in sizes are
  // all part of what callers can rely on.
  EXPECT_EQ(
      answer.json,
      R"([{"id":"whisper-small","family":"transcription","label":"Small","sizeBytes":487601967,"installed":false,"installedBytes":null,"partialBytes":null,"desktopOnly":false,"recommended":false},)"
      R"({"id":"whisper-large-v3-turbo","family":"transcription","label":"Large v3 Turbo","sizeBytes":1624555275,"installed":false,"installedBytes":null,"partialBytes":null,"desktopOnly":false,"recommended":true}])");
  EXPECT_TRUE(fs::is_directory(app.paths.data_root / "Models"));
  EXPECT_EQ(app.call("local_models_recommended_tier", "{}").json, R"("large_v3_turbo")");
}

// The cases share one directory, and each one resets both files before writing its own.
TEST(LocalModelsList, PartialBytesOnlyForAPartialWithoutModel) {
  test_support::TempDir dir;
  const auto entries = catalogue_at("http://127.0.0.1:9", 1000);
  struct Case {
    const char* name;
    std::optional<std::string> model;
    std::optional<std::string> part;
    std::optional<std::uint64_t> installed;
    std::optional<std::uint64_t> partial;
  };
  // An empty partial is listed like none at all, since it holds nothing to resume. An installed
  // model hides a leftover partial, and its 5 bytes count as installed although the catalogue says
  // 1000, so the listing reports the size on disk without judging it.
  const std::vector<Case> cases = {
      {"nothing", {}, {}, {}, {}},
      {"empty partial", {}, "", {}, {}},
      {"partial", {}, "abc", {}, 3},
      {"installed with a stale partial", "12345", "abc", 5, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing a file that isn't there is no error for this call; it just returns false.
    fs::remove(dir / "ggml-small.bin");
    fs::remove(dir / "ggml-small.bin.part");
    if (c.model) test_support::write_file(dir / "ggml-small.bin", *c.model);
    if (c.part) test_support::write_file(dir / "ggml-small.bin.part", *c.part);
    const auto rows = local_models::list_models(entries, dir.path());
    EXPECT_EQ(rows[0].installed, c.installed.has_value());
    EXPECT_EQ(rows[0].installed_bytes, c.installed);
    EXPECT_EQ(rows[0].partial_bytes, c.partial);
  }
}

// Each row gives the partial file before the download, the server's reply, and then the expected
// request, answer, events and files. Failures differ in what they do to the partial: most keep it
// for a later resume, while an overrun removes it.
TEST(LocalModelsDownload, AnswersFromTheServerAsTheyCome) {
  const std::string file = bytes_of(1000);
  struct Case {
    const char* name;
    std::string partial;  // before the download; empty: no partial file
    std::function<std::string(const std::string&)> reply;
    std::string expected_range;  // "" when no Range header may be sent
    // Other text is matched as a prefix of the error.
    std::string answer;          // "ok" for the model path
    Events events;
    std::optional<std::string> model;  // the model file afterwards
    std::optional<std::string> part;   // the partial file afterwards
  };
  // Error messages show paths in the double quotes that streaming a filesystem path adds, so the
  // expected text needs them too.
  const auto p = [](const fs::path& dir, const char* name) { return "\"" + (dir / name).string() + "\""; };
  // Declared before the table because several expected messages contain this directory's path.
  test_support::TempDir dir;
  // In the restart row the old partial is all 'z', so any byte kept from it would spoil the final
  // comparison. In the row without a length the first event has total 0, and the last one reports
  // 1000 once the body is complete.
  const std::vector<Case> cases = {
      {"200 from nothing",
       "",
       [&](const std::string&) { return response(200, "OK", {"Content-Length: 1000"}, file); },
       "",
       "ok",
       {{0, 1000}, {1000, 1000}},
       file,
       std::nullopt},
      {"206 resumes after 100 bytes",
       file.substr(0, 100),
       [&](const std::string&) {
         // The total in the events covers the whole file: 100 bytes already on disk plus the 900
         // in this body give 1000, and counting starts at 100.
         return response(206, "Partial Content", {"Content-Length: 900", "Content-Range: bytes 100-999/1000"},
                         file.substr(100));
       },
       "Range: bytes=100-",
       "ok",
       {{100, 1000}, {1000, 1000}},
       file,
       std::nullopt},
      {"200 to a range restarts",
       std::string(100, 'z'),
       [&](const std::string&) { return response(200, "OK", {"Content-Length: 1000"}, file); },
       "Range: bytes=100-",
       "ok",
       {{0, 1000}, {1000, 1000}},
       file,
       std::nullopt},
      {"no length",
       "",
       [&](const std::string&) { return response(200, "OK", {}, file); },
       "",
       "ok",
       {{0, 0}, {1000, 1000}},
       file,
       std::nullopt},
      {"404 leaves the partial",
       file.substr(0, 100),
       [&](const std::string&) { return response(404, "File not found", {"Content-Length: 9"}, "not found"); },
       "Range: bytes=100-",
       "local_models: 下载失败 · HTTP 404 Not Found",
       {},
       std::nullopt,
       file.substr(0, 100)},
      {"416 of a whole partial completes it",
       file,
       [&](const std::string&) {
         // The partial already holds all 1000 bytes, so the requested range starts past the end
         // and there is nothing left to send. That counts as success with a single event. The next
         // row gets the same status with 10 bytes on disk, which is an error and leaves them in
         // place.
         return response(416, "Range Not Satisfiable", {"Content-Range: bytes */1000", "Content-Length: 0"}, "");
       },
       "Range: bytes=1000-",
       "ok",
       {{1000, 1000}},
       file,
       std::nullopt},
      {"416 of a short partial fails",
       file.substr(0, 10),
       [&](const std::string&) { return response(416, "Range Not Satisfiable", {"Content-Length: 0"}, ""); },
       "Range: bytes=10-",
       "local_models: 下载失败 · HTTP 416 Range Not Satisfiable",
       {},
       std::nullopt,
       file.substr(0, 10)},
      {"206 at the wrong offset writes nothing",
       file.substr(0, 100),
       [&](const std::string&) {
         // The request asked for byte 100 onwards but this range starts at 0. Appending it would
         // give 1100 bytes with the first 100 doubled, so the download stops before its first
         // event and leaves the partial as it was.
         return response(206, "Partial Content", {"Content-Length: 1000", "Content-Range: bytes 0-999/1000"},
                         file);
       },
       "Range: bytes=100-",
       "local_models: 续传位置不符: " + p(dir.path(), "ggml-small.bin.part"),
       {},
       std::nullopt,
       file.substr(0, 100)},
      {"a short body keeps the partial",
       "",
       [&](const std::string&) { return response(200, "OK", {}, file.substr(0, 600)); },
       "",
       "local_models: 下载大小不符 " + p(dir.path(), "ggml-small.bin.part") + ": 600 / 1000",
       {{0, 0}},
       std::nullopt,
       file.substr(0, 600)},
      {"an overrun removes the partial",
       "",
       [&](const std::string&) { return response(200, "OK", {}, file + "extra"); },
       "",
       "local_models: 下载大小不符 " + p(dir.path(), "ggml-small.bin.part") + ": 1005 / 1000",
       {{0, 0}},
       std::nullopt,
       std::nullopt},
      {"chunked body closed early",
       "",
       [&](const std::string&) {
         // Chunk sizes are hexadecimal: 64 is 100 bytes and 3e8 promises 1000, of which 3 arrive
         // before the connection closes. The partial keeps all 103 bytes received, including the
         // piece of the unfinished chunk.
         return response(200, "OK", {"Transfer-Encoding: chunked"},
                         "64\r\n" + file.substr(0, 100) + "\r\n3e8\r\nabc");
       },
       "",
       "local_models: 读取数据流失败: ",
       {{0, 0}},
       std::nullopt,
       file.substr(0, 100) + "abc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dir / "ggml-small.bin");
    fs::remove(dir / "ggml-small.bin.part");
    if (!c.partial.empty()) test_support::write_file(dir / "ggml-small.bin.part", c.partial);
    // A new server for each case starts with an empty request list, so the count below belongs to
    // this case alone.
    scripted_http::Server server([&](const std::string& head) { return Reply{c.reply(head)}; });
    const Outcome out = download(catalogue_at(server.base_url(), 1000), dir.path());
    if (c.answer == "ok") {
      EXPECT_EQ(out.answer, (dir / "ggml-small.bin").string());
    } else {
      // The comparison stops at the expected length because the end of a read failure's message is
      // not fixed by the table; the full answer is printed on a mismatch.
      EXPECT_EQ(out.answer.substr(0, c.answer.size()), c.answer) << out.answer;
    }
    EXPECT_EQ(out.events, c.events);
    // Exactly one request also shows that a failed reply is not retried. The server records the
    // head before it replies, so the entry is there once the download returns.
    ASSERT_EQ(server.requests().size(), 1u);
    const std::string head = server.requests()[0];
    EXPECT_TRUE(head.starts_with("GET /ggerganov/whisper.cpp/resolve/main/ggml-small.bin HTTP/1.1\r\n")) << head;
    if (c.expected_range.empty()) {
      EXPECT_EQ(head.find("Range:"), std::string::npos) << head;
    } else {
      // The line end is part of the search, so an open range such as bytes=100- is not satisfied
      // by one with an end, such as bytes=100-999.
      EXPECT_NE(head.find(c.expected_range + "\r\n"), std::string::npos) << head;
    }
    // Comparing optionals keeps a missing file distinct from an empty one.
    EXPECT_EQ(fs::exists(dir / "ggml-small.bin") ? std::optional(test_support::read_file(dir / "ggml-small.bin"))
                                                 : std::nullopt,
              c.model);
    EXPECT_EQ(fs::exists(dir / "ggml-small.bin.part")
                  ? std::optional(test_support::read_file(dir / "ggml-small.bin.part"))
                  : std::nullopt,
              c.part);
  }
}

// The file is 1 byte where the catalogue expects 1000, yet it is accepted as installed. The
// scripted 500 would turn any request into a failure.
TEST(LocalModelsDownload, AnInstalledModelAnswersAtOnce) {
  test_support::TempDir dir;
  test_support::write_file(dir / "ggml-small.bin", "x");
  scripted_http::Server server([](const std::string&) { return Reply{response(500, "Oops", {}, "")}; });
  const Outcome out = download(catalogue_at(server.base_url(), 1000), dir.path());
  EXPECT_EQ(out.answer, (dir / "ggml-small.bin").string());
  EXPECT_TRUE(out.events.empty());
  EXPECT_TRUE(server.requests().empty());
}

TEST(LocalModelsDownload, AStallFailsAsAReadFailure) {
  test_support::TempDir dir;
  scripted_http::Server server([](const std::string&) {
    // The header promises 1000 bytes, 10 arrive, and the connection then stays open, so the stall
    // limit of one second has to end the read.
    return Reply{response(200, "OK", {"Content-Length: 1000"}, bytes_of(10)), true};
  });
  const Outcome out = download(catalogue_at(server.base_url(), 1000), dir.path(), {.stall_seconds = 1});
  EXPECT_TRUE(out.answer.starts_with("local_models: 读取数据流失败: ")) << out.answer;
  // What arrived before the stall stays on disk.
  EXPECT_EQ(test_support::read_file(dir / "ggml-small.bin.part"), bytes_of(10));
}

TEST(LocalModelsDownload, DeletingCancelsARunningDownload) {
  test_support::TempDir dir;
  // Set on the server's thread and polled on the test's thread, hence atomic.
  std::atomic<bool> started{false};
  scripted_http::Server server([&](const std::string&) {
    started = true;
    // The other 990 bytes never come, which keeps the download running until the deletion
    // interrupts it.
    return Reply{response(200, "OK", {"Content-Length: 1000"}, bytes_of(10)), true};
  });
  const auto entries = catalogue_at(server.base_url(), 1000);
  Outcome out;
  // The loop that follows waits for both the request and the partial file, so the deletion meets a
  // download that is under way rather than one that has yet to begin.
  std::thread downloader([&] { out = download(entries, dir.path()); });
  while (!started || !fs::exists(dir / "ggml-small.bin.part")) std::this_thread::yield();
  ASSERT_TRUE(local_models::delete_model(entries, dir.path(), "whisper-small").ok());
  // The outcome is written by the other thread and may be read only after this join.
  downloader.join();
  EXPECT_EQ(out.answer, "local_models: 下载已取消: whisper-small");
  EXPECT_FALSE(fs::exists(dir / "ggml-small.bin"));
  EXPECT_FALSE(fs::exists(dir / "ggml-small.bin.part"));
}

TEST(LocalModelsDelete, RemovesWhatIsThereAndRefusesUnknownIds) {
  test_support::TempDir dir;
  const auto entries = catalogue_at("http://127.0.0.1:9", 1000);
  test_support::write_file(dir / "ggml-small.bin", "m");
  test_support::write_file(dir / "ggml-small.bin.part", "p");
  EXPECT_TRUE(local_models::delete_model(entries, dir.path(), "whisper-small").ok());
  EXPECT_FALSE(fs::exists(dir / "ggml-small.bin"));
  EXPECT_FALSE(fs::exists(dir / "ggml-small.bin.part"));
  // Nothing is left to delete now, and that still counts as success; an id outside the catalogue
  // is what fails.
  EXPECT_TRUE(local_models::delete_model(entries, dir.path(), "whisper-small").ok());
  auto unknown = local_models::delete_model(entries, dir.path(), "whisper-tiny");
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error(), "local_models: 未知模型 id: whisper-tiny");
}

}  // namespace
