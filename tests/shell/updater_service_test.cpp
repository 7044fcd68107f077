// The updater against an HTTP server on 127.0.0.1 that the test runs: manifest checks and
// version order, the endpoint override, signed installs with progress, and every refusal,
// after which the installed program must be exactly as it was.
#include "shell/services/updater_service.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "command/static_config.hpp"
#include "local_http_server.hpp"
#include "minisign_signer.hpp"
#include "service_test_support.hpp"
#include "shell/services/minisign.hpp"
#include "shell/services/service_support.hpp"
#include "support/temp_dir.hpp"

namespace shell_services {
namespace {

namespace fs = std::filesystem;
using common::json::Value;
using testing_support::call_value;
using testing_support::describe;
using testing_support::error_text;
using testing_support::LocalHttpServer;
using testing_support::MinisignSigner;

// This is the endpoint template of options() with {{target}} and {{arch}} filled in as linux and
// x86_64. The two must change together, or the server has no manifest at the requested path.
constexpr const char* manifest_route = "/linux/x86_64/latest.json";

class UpdaterServiceTest : public ::testing::Test {
 protected:
  UpdaterServiceTest() {
    // The server is on 127.0.0.1; a proxy named by the environment must not be asked instead.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
      ::unsetenv(name);
    }
    program_ = root_.path() / "bin" / "quorvantis";
    // A short known text takes the place of the binary, so a replaced or damaged program shows up
    // in a simple comparison. It is made executable because an install has to leave the mode at
    // 0755.
    test_support::write_file(program_, "the running build");
    ::chmod(program_.c_str(), 0755);
  }

  // Built anew on each call, so a test can change one field of its copy without affecting others.
  // The executable is the file in the temporary folder, which keeps an install away from the
  // running test binary.
  UpdaterOptions options() const {
    UpdaterOptions options;
    options.endpoint = server_.url("/{{target}}/{{arch}}/latest.json");
    // The option takes the whole public-key file in Base64, not just its key line; the manifest's
    // signature is encoded the same way in offer().
    options.public_key = support::base64_encode(signer_.public_key_file());
    options.current_version = "1.0.1";
    options.target = "linux";
    options.arch = "x86_64";
    options.executable = program_;
    return options;
  }

  // A manifest offering `version` with the package at /pkg signed as `signature_file`.
  void offer(const std::string& version, const std::string& signature_file) {
    // The aarch64 entry is a decoy: its signature is no valid file and its URL has no route, so an
    // updater that picked the wrong platform could not install.
    Value manifest = {
        {"version", version},
        {"notes", "Faster search."},
        {"pub_date", "2026-12-01T10:00:00Z"},
        {"platforms",
         {{"linux-x86_64", {{"signature", support::base64_encode(signature_file)}, {"url", server_.url("/pkg")}}},
          {"linux-aarch64", {{"signature", "x"}, {"url", server_.url("/other")}}}}},
    };
    // Calling offer() again replaces the manifest, which lets one test publish several versions in
    // turn.
    server_.route(manifest_route, {200, manifest.dump()});
  }
  // With send_length false the server does not announce the size, so the client learns it only
  // when the body ends.
  void serve_package(const std::string& bytes, bool send_length = true) {
    server_.route("/pkg", {200, bytes, send_length});
  }

  std::vector<std::string> program_folder() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(program_.parent_path()))
      names.push_back(entry.path().filename());
    return names;
  }
  void expect_program_untouched() const {
    EXPECT_EQ(test_support::read_file(program_), "the running build");
    // Checking the folder as well as the content catches a partial download or backup left next to
    // the program.
    EXPECT_EQ(program_folder(), std::vector<std::string>{"quorvantis"});
  }

  test_support::TempDir root_;
  fs::path program_;
  LocalHttpServer server_;
  MinisignSigner signer_;
  testing_support::RecordingSink sink_;
};

TEST_F(UpdaterServiceTest, CheckAnswersANewerVersion) {
  // The signature here is a plain word, and check still succeeds: it is verified during the
  // install, not during the check.
  offer("1.2.0", "unused");
  UpdaterService updater(options());
  auto reply = call_value(updater, "check", Value::object());
  ASSERT_TRUE(reply.ok()) << describe(reply);
  // The manifest's pub_date comes back under the name date.
  EXPECT_EQ(reply.value(), Value::parse(R"({"available": true, "version": "1.2.0", "notes": "Faster search.",
                                            "date": "2026-12-01T10:00:00Z"})"));
  // Exactly one request was made, to the path with both placeholders filled in.
  EXPECT_EQ(server_.requested(), std::vector<std::string>{manifest_route});
}

TEST_F(UpdaterServiceTest, OnlyNewerVersionsAreUpdates) {
  // The installed version is 1.0.1. Its own beta comes before it, and 1.0.1+build.7 equals it
  // because build metadata does not count, so neither is an update. 1.0.10 is newer because parts
  // compare as numbers, and 1.0.2-rc.1 is offered although it is a pre-release.
  const std::pair<const char*, bool> cases[] = {
      {"1.0.1", false},  {"1.0.0", false},         {"0.9.9", false},     {"1.0.1-beta.1", false},
      {"v1.0.1", false}, {"1.0.1+build.7", false}, {"1.0.2", true},      {"1.0.10", true},
      {"1.1.0", true},   {"v2.0.0", true},         {"1.0.2-rc.1", true}, {"1.0.2+build.1", true},
  };
  for (const auto& [version, newer] : cases) {
    SCOPED_TRACE(version);
    offer(version, "unused");
    UpdaterService updater(options());
    auto reply = call_value(updater, "check", Value::object());
    ASSERT_TRUE(reply.ok()) << describe(reply);
    if (newer) {
      // The version is passed on as the manifest wrote it, so v2.0.0 keeps its v.
      EXPECT_EQ(reply.value()["version"], version);
    } else {
      // Having nothing newer is a successful answer of null, not an error.
      EXPECT_TRUE(reply.value().is_null());
    }
  }
}

TEST(UpdaterVersions, SemanticOrder) {
  struct Case {
    const char* a;
    const char* b;
    // Empty when either text is not a version; otherwise -1, 0 or 1.
    std::optional<int> order;
  };
  // A longer pre-release beats its own prefix (alpha before alpha.1), numeric parts come before
  // words (alpha.1 before alpha.beta) and compare by value (beta.2 before beta.11). Exactly three
  // parts are required, without leading zeros, and a trailing "-" with nothing after it is
  // refused.
  const Case cases[] = {
      {"1.0.0", "1.0.0", 0},
      {"1.0.0", "1.0.1", -1},
      {"1.10.0", "1.9.0", 1},
      {"1.0.0-alpha", "1.0.0", -1},
      {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
      {"1.0.0-alpha.beta", "1.0.0-beta", -1},
      {"1.0.0-beta.2", "1.0.0-beta.11", -1},
      {"1.0.0-beta.11", "1.0.0-rc.1", -1},
      {"1.0.0+a", "1.0.0+b", 0},
      {"v1.2.3", "1.2.3", 0},
      {"1.2", "1.2.0", std::nullopt},
      {"1.2.3.4", "1.2.3", std::nullopt},
      {"01.2.3", "1.2.3", std::nullopt},
      {"1.2.x", "1.2.3", std::nullopt},
      {"1.2.3-", "1.2.3", std::nullopt},
      {"", "1.2.3", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    auto order = compare_versions(c.a, c.b);
    // An assertion, because the lines below read both optionals once one of them is known to be
    // set.
    ASSERT_EQ(order.has_value(), c.order.has_value());
    if (order) {
      // Reduced to its sign, so compare_versions may answer any positive or negative number.
      EXPECT_EQ((*order > 0) - (*order < 0), *c.order);
    }
  }
}

TEST_F(UpdaterServiceTest, CheckFailuresAndEmptyAnswers) {
  struct Case {
    const char* name;
    LocalHttpServer::Response manifest;
    std::optional<std::string> error;  // none: answers null
  };
  // Version 9.0.0 is far above the installed one, so these manifests cannot pass as "nothing
  // newer" before the faulty field is reached.
  const Value no_platform = {{"version", "9.0.0"},
                             {"platforms", {{"linux-aarch64", {{"url", "u"}, {"signature", "s"}}}}}};
  const Value no_signature = {{"version", "9.0.0"}, {"platforms", {{"linux-x86_64", {{"url", "u"}}}}}};
  // The platforms object is empty too, yet the expected error is about the notes: they are checked
  // before the platform entry is looked up.
  const Value bad_notes = {{"version", "9.0.0"}, {"notes", 5}, {"platforms", Value::object()}};
  // Status 204 means there is no update and answers null, while other failures are errors. The
  // "not JSON" row gives just the start of the reason, as the parser's own wording follows it.
  const Case cases[] = {
      {"no content", {204, ""}, std::nullopt},
      {"server error", {503, "busy"}, "updater.check failed: the update server answered HTTP 503"},
      {"missing manifest", {404, ""}, "updater.check failed: the update server answered HTTP 404"},
      {"not JSON", {200, "<html>"}, "invalid update manifest: "},
      {"not an object", {200, "[]"}, "updater.check failed: invalid update manifest: not a JSON object"},
      {"no version", {200, "{}"}, "updater.check failed: invalid update manifest: no version"},
      {"not a version",
       {200, R"({"version": "latest"})"},
       "updater.check failed: invalid update manifest: the version latest is not a semantic version"},
      {"no entry for this platform",
       {200, no_platform.dump()},
       "updater.check failed: invalid update manifest: no entry for linux-x86_64"},
      {"no signature",
       {200, no_signature.dump()},
       "updater.check failed: invalid update manifest: no signature for linux-x86_64"},
      {"notes not text",
       {200, bad_notes.dump()},
       "updater.check failed: invalid update manifest: notes is not a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.route(manifest_route, c.manifest);
    UpdaterService updater(options());
    auto reply = call_value(updater, "check", Value::object());
    if (!c.error) {
      ASSERT_TRUE(reply.ok()) << describe(reply);
      EXPECT_TRUE(reply.value().is_null());
    } else {
      // A substring search lets the "not JSON" row leave out the parser's text.
      EXPECT_NE(error_text(reply).find(*c.error), std::string::npos) << describe(reply);
    }
  }
}

TEST_F(UpdaterServiceTest, AnUnreachableServerIsANetworkError) {
  UpdaterOptions unreachable = options();
  {
    // The inner block ends the server's life before the check runs, leaving an address where
    // nothing listens.
    LocalHttpServer closed;  // a port that was ours and is closed again
    unreachable.endpoint = closed.url("/{{target}}/{{arch}}/latest.json");
  }
  UpdaterService updater(unreachable);
  EXPECT_EQ(error_text(call_value(updater, "check", Value::object())),
            "updater.check failed: network error: Couldn't connect to server");
}

TEST_F(UpdaterServiceTest, InstallsAVerifiedPackageOverTheProgram) {
  // Both signature forms must be accepted: prehashed, which signs a hash of the package, and
  // legacy, which signs the package bytes themselves.
  for (auto algorithm : {MinisignSigner::Algorithm::prehashed, MinisignSigner::Algorithm::legacy}) {
    SCOPED_TRACE(algorithm == MinisignSigner::Algorithm::prehashed ? "prehashed" : "legacy");
    // The first round replaced the program, so the second needs the old content back to prove its
    // own install.
    test_support::write_file(program_, "the running build");
    // A sink per round keeps the events apart; with a shared one the second round's count would
    // appear to fall back to 0.
    testing_support::RecordingSink sink;
    // 307207 bytes is large enough to arrive in several pieces and is no round multiple of a
    // buffer size. Multiplying the index by 31 runs through all 256 byte values, zero included, so
    // text handling or a shifted piece would change the result.
    std::string package(300 * 1024 + 7, '\0');
    for (std::size_t idx = 0; idx < package.size(); ++idx) package[idx] = static_cast<char>(idx * 31);
    offer("1.1.0", signer_.sign(package, algorithm));
    serve_package(package);

    UpdaterService updater(options());
    ASSERT_TRUE(call_value(updater, "check", Value::object()).ok());
    // The same updater object must do both steps, because check leaves the pending update in it.
    auto installed = call_value(updater, "downloadAndInstall", Value::object(), CallContext{"main", &sink});
    ASSERT_TRUE(installed.ok()) << describe(installed);

    EXPECT_EQ(test_support::read_file(program_), package);
    struct stat info {};
    ASSERT_EQ(::stat(program_.c_str(), &info), 0);
    // The mask drops the file type and keeps the permission and set-id bits. The new file must
    // take over the mode of the one it replaces, or the program could no longer be started.
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    EXPECT_EQ(program_folder(), std::vector<std::string>{"quorvantis"});

    const auto events = sink.events();
    // At least the opening event at 0, one in between and the closing one. The exact number
    // depends on how the data arrives.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front().second, Value({{"downloaded", 0}, {"total", package.size()}}));
    EXPECT_EQ(events.back().second, Value({{"downloaded", package.size()}, {"total", package.size()}}));
    std::uint64_t last = 0;
    for (const auto& [name, payload] : events) {
      EXPECT_EQ(name, "updater:progress");
      // Counts may repeat but must never go down.
      EXPECT_GE(payload["downloaded"].get<std::uint64_t>(), last);
      last = payload["downloaded"].get<std::uint64_t>();
    }
    // The update is used up; another install needs another check.
    EXPECT_EQ(error_text(call_value(updater, "downloadAndInstall", Value::object())),
              "updater.downloadAndInstall failed: no update is pending; check for updates first");
  }
}

TEST_F(UpdaterServiceTest, ProgressWithoutALengthHasNoTotal) {
  const std::string package(100 * 1024, 'p');
  offer("1.1.0", signer_.sign(package));
  // Without an announced length the total stays null in every event, but the bytes are still
  // counted up to 102400.
  serve_package(package, false);
  UpdaterService updater(options());
  ASSERT_TRUE(call_value(updater, "check", Value::object()).ok());
  ASSERT_TRUE(call_value(updater, "downloadAndInstall", Value::object(), CallContext{"main", &sink_}).ok());
  const auto events = sink_.events();
  // An empty list would let the loop pass without checking anything, and back() needs an element.
  ASSERT_FALSE(events.empty());
  for (const auto& [name, payload] : events) EXPECT_TRUE(payload["total"].is_null());
  EXPECT_EQ(events.back().second["downloaded"], package.size());
  EXPECT_EQ(test_support::read_file(program_), package);
}

TEST_F(UpdaterServiceTest, RefusedPackagesLeaveTheProgramAlone) {
  const std::string package = "the new build";
  // A second key pair: its signature is well formed and fits the package, but does not belong to
  // the configured public key.
  MinisignSigner stranger;
  const std::string good = signer_.sign(package);
  struct Case {
    const char* name;
    std::string signature_file;  // as served in the manifest, before Base64
    std::string served;          // the package bytes the server sends
    int status;
    std::string expected;
  };
  // The swapped-comment row rebuilds the four-line file: everything up to the trusted comment, a
  // different comment, then the original last line. The search for that line starts at size - 2 to
  // step over the final newline. The package signature still matches, so the global signature,
  // which also covers the comment, is what must fail.
  const Case cases[] = {
      {"package changed on the server", good, "the new build, altered", 200,
       "updater.downloadAndInstall failed: signature verification failed: the signature does not match the "
       "package"},
      {"signed by another key", stranger.sign(package), package, 200,
       "updater.downloadAndInstall failed: signature verification failed: the signature was made with key "},
      {"trusted comment swapped",
       good.substr(0, good.find("\ntrusted comment: ") + 1) + "trusted comment: other\n" +
           good.substr(good.rfind('\n', good.size() - 2) + 1),
       package, 200,
       "updater.downloadAndInstall failed: signature verification failed: the trusted comment's global signature "
       "is invalid"},
      {"not a signature file", "just text", package, 200,
       "updater.downloadAndInstall failed: invalid signature file: expected four lines"},
      {"package missing", good, "", 404, "updater.downloadAndInstall failed: the update server answered HTTP 404"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    offer("1.1.0", c.signature_file);
    // Set directly instead of through serve_package(), since one row needs status 404.
    server_.route("/pkg", {c.status, c.served});
    UpdaterService updater(options());
    // The check passes in every row, so each refusal comes from the install step.
    ASSERT_TRUE(call_value(updater, "check", Value::object()).ok());
    const std::string error = error_text(call_value(updater, "downloadAndInstall", Value::object()));
    // Expected texts are prefixes: the row signed by another key stops where the message goes on
    // to name that key.
    EXPECT_EQ(error.rfind(c.expected, 0), 0u) << error;
    if (c.status == 200) {
      EXPECT_NE(error.find("signature"), std::string::npos);
    }
    // Checked after each row, as a refused package left in place would spoil the rows that follow.
    expect_program_untouched();
  }

  // A signature field that is not Base64 is refused before anything is downloaded.
  Value manifest = {
      {"version", "1.1.0"},
      {"platforms", {{"linux-x86_64", {{"signature", "not base64!"}, {"url", server_.url("/pkg")}}}}}};
  server_.route(manifest_route, {200, manifest.dump()});
  UpdaterService updater(options());
  ASSERT_TRUE(call_value(updater, "check", Value::object()).ok());
  // Counted after the check, because the manifest request is in the list as well.
  const std::size_t requests_before = server_.requested().size();
  EXPECT_EQ(error_text(call_value(updater, "downloadAndInstall", Value::object())),
            "updater.downloadAndInstall failed: invalid signature: the manifest's signature is not Base64");
  EXPECT_EQ(server_.requested().size(), requests_before);
  expect_program_untouched();
}

TEST_F(UpdaterServiceTest, OversizedPackagesAndMissingChecksAreRefused) {
  // A new updater has nothing pending, even though nothing is wrong with its options.
  UpdaterService unchecked(options());
  EXPECT_EQ(error_text(call_value(unchecked, "downloadAndInstall", Value::object())),
            "updater.downloadAndInstall failed: no update is pending; check for updates first");

  const std::string package(4096, 'x');
  offer("1.1.0", signer_.sign(package));
  serve_package(package);
  UpdaterOptions small = options();
  // The package is 4096 bytes and correctly signed, so the limit of 1024 is the one reason left to
  // refuse it.
  small.max_package_bytes = 1024;
  UpdaterService updater(small);
  ASSERT_TRUE(call_value(updater, "check", Value::object()).ok());
  EXPECT_EQ(error_text(call_value(updater, "downloadAndInstall", Value::object())),
            "updater.downloadAndInstall failed: the download is larger than 1024 bytes");
  expect_program_untouched();

  // A later check that finds nothing new forgets the pending update.
  offer("1.0.1", signer_.sign(package));
  UpdaterService rechecked(options());
  offer("1.1.0", signer_.sign(package));
  ASSERT_TRUE(call_value(rechecked, "check", Value::object()).ok());
  offer("1.0.1", signer_.sign(package));
  // The first check left 1.1.0 pending. This one finds 1.0.1, the installed version, and must
  // clear it, or the install below would go ahead with an offer the server has withdrawn.
  ASSERT_TRUE(call_value(rechecked, "check", Value::object()).value().is_null());
  EXPECT_EQ(error_text(call_value(rechecked, "downloadAndInstall", Value::object())),
            "updater.downloadAndInstall failed: no update is pending; check for updates first");
  EXPECT_EQ(error_text(call_value(rechecked, "restart", Value::object())), "unknown operation `updater.restart`");
}

TEST(UpdaterOptions, DefaultsAndTheEndpointOverride) {
  // Finds no variable at all, so the defaults are tested whatever the machine's environment says.
  auto no_env = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
  const UpdaterOptions defaults = default_updater_options(no_env);
  EXPECT_EQ(defaults.endpoint, command::config::update_endpoint);
  EXPECT_EQ(defaults.current_version, command::config::version);
  EXPECT_EQ(defaults.target, "linux");
  EXPECT_EQ(defaults.arch, host_arch());
  EXPECT_TRUE(defaults.executable.is_absolute());
  // The built-in key is a real minisign public-key file: 152 characters of Base64.
  EXPECT_EQ(defaults.public_key.size(), 152u);
  // base64_decode accepts no whitespace or excess padding, so a stray character in the built-in
  // constant would show here.
  auto key_file = support::base64_decode(defaults.public_key);
  ASSERT_TRUE(key_file.has_value());
  EXPECT_TRUE(minisign::parse_public_key(*key_file).ok());

  // A value without placeholders is a base address: the usual path is appended with a single
  // slash, whether or not the value ends in one. A value that already has placeholders is used
  // unchanged.
  const std::pair<std::string, std::string> cases[] = {
      {"http://127.0.0.1:8123", "http://127.0.0.1:8123/{{target}}/{{arch}}/latest.json"},
      {"http://127.0.0.1:8123/feed/", "http://127.0.0.1:8123/feed/{{target}}/{{arch}}/latest.json"},
      {"http://127.0.0.1:8123/{{target}}-{{arch}}.json", "http://127.0.0.1:8123/{{target}}-{{arch}}.json"},
  };
  for (const auto& [value, expected] : cases) {
    SCOPED_TRACE(value);
    auto env = [&value](std::string_view name) -> std::optional<std::string> {
      if (name == "QUORVANTIS_UPDATE_ENDPOINT") return value;
      return std::nullopt;
    };
    // The placeholders are still unfilled in the options; they are replaced by target and arch
    // when the manifest is requested.
    EXPECT_EQ(default_updater_options(env).endpoint, expected);
  }
}

}  // namespace
}  // namespace shell_services
