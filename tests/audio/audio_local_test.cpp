/*
 * Saves audio into temporary vault folders and checks the names, bytes, answers and refusals that
 * result. The managed save takes a request with base64 audio and a title, derives a file name from
 * the title and never replaces a file; the direct write takes a file name and raw bytes and does
 * replace. Both are also run with something in their way: symbolic links, private folders,
 * competing threads or injected failures. The last test goes through the application command,
 * where the private-folder roots must be loaded before a save is accepted.
 */
#include "audio/audio_local.hpp"

#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "audio/wav_fixture.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"

namespace {

namespace fs = std::filesystem;
using audio_local::EncodedAudio;
using audio_local::PcmAudio;
using audio_local::SaveAudioRequest;

// Standard base64 with padding, three bytes to four characters. The bytes 0, 0, 1, 0 give "AAAB"
// for the first three and "AA==" for the last one, which is the PCM text used further down.
std::string base64(std::string_view bytes) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t at = 0;
  // Stops while one or two bytes may still be left; those are handled after the loop.
  for (; at + 3 <= bytes.size(); at += 3) {
    // The casts matter where char is signed: a byte such as 0xFF would otherwise widen to a
    // negative number and spoil the bits of its neighbours.
    const unsigned v = (static_cast<unsigned char>(bytes[at]) << 16) |
                       (static_cast<unsigned char>(bytes[at + 1]) << 8) |
                       static_cast<unsigned char>(bytes[at + 2]);
    for (int shift : {18, 12, 6, 0}) out.push_back(alphabet[(v >> shift) & 63]);
  }
  const std::size_t rest = bytes.size() - at;
  if (rest > 0) {
    // The remaining bytes sit at the top of the 24 bits, so the unused low bits of the last
    // character are zero, as a strict decoder demands.
    unsigned v = static_cast<unsigned char>(bytes[at]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[at + 1]) << 8;
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
    // Two bytes left need a third character and one "="; a single byte needs two "=".
    out += rest == 2 ? std::string(1, alphabet[(v >> 6) & 63]) + "=" : std::string("==");
  }
  return out;
}

// A minimal MPEG-1 layer III frame header followed by padding.
std::string mp3_bytes() { return std::string("\xFF\xFB\x90\x64", 4) + std::string(400, '\0'); }

// Builds a request that is accepted as it stands. Tests change one part of it, so a refusal can be
// put down to that change.
SaveAudioRequest mp3_request(std::string title, std::string policy = "create_unique") {
  const std::string bytes = mp3_bytes();
  // The length given is that of the decoded audio, 404 bytes, not of the 540 characters that
  // encode it.
  return {.source = EncodedAudio{base64(bytes), bytes.size(), "mp3", "audio/mpeg"},
          .display_title = std::move(title),
          .conflict_policy = std::move(policy),
          .vault_context = {"master", "public"}};
}

// Each test gets an empty vault and an empty set of private-folder roots, so nothing is refused as
// private unless the test adds a root itself.
class ManagedSave : public ::testing::Test {
 protected:
  common::Result<audio_local::SaveAudioResponse, audio_local::SaveAudioError> save(
      const SaveAudioRequest& request, const audio_local::SaveOptions& options = {}) {
    return audio_local::save_audio_for_ai(request, vault.path().string(), roots, options);
  }
  // Joins code and message into one string so that both are compared at once; "ok" stands for a
  // save that went through.
  std::string error_of(const SaveAudioRequest& request) {
    auto result = save(request);
    if (result.ok()) return "ok";
    return result.error().error_code + ": " + result.error().message;
  }
  // Every entry of the audio folder; a staging file left behind would show here.
  std::set<std::string> audio_entries() const {
    std::set<std::string> names;
    // With an error code the iterator does not throw when the folder is missing; the loop simply
    // has no entries and the set stays empty.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(vault / "QUORVANTIS_Audio", ec)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }
  test_support::TempDir vault;
  sanctum::RootSet roots;
};

TEST_F(ManagedSave, PublishesUnderTheTitleAndNeverReplaces) {
  // The outer spaces are trimmed, and the colon with its space and the slash each become one dash.
  auto first = save(mp3_request("  Quarterly review: Q3/Q4  "));
  ASSERT_TRUE(first.ok()) << first.error().message;
  const auto json = audio_local::encode_response(first.value());
  std::vector<std::string> keys;
  for (const auto& [key, _] : json.items()) keys.push_back(key);
  // The order of the keys is compared as well as their names.
  EXPECT_EQ(keys,
            (std::vector<std::string>{"saved_path", "filename", "format", "mime_type", "bytes_written", "sha256",
                                      "conflict_resolution", "namespace", "egress_policy", "index_reconciled"}));
  EXPECT_EQ(json["saved_path"], "QUORVANTIS_Audio/Quarterly-review-Q3-Q4.mp3");
  EXPECT_EQ(json["conflict_resolution"], "created_requested_name");
  EXPECT_EQ(json["egress_policy"], "local_only");
  EXPECT_EQ(json["index_reconciled"], false);

  // Without the outer spaces this is the same title after trimming, so the name is already taken
  // and the numbering starts at 2.
  auto second = save(mp3_request("Quarterly review: Q3/Q4"));
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second.value().saved_path, "QUORVANTIS_Audio/Quarterly-review-Q3-Q4-2.mp3");
  EXPECT_EQ(second.value().conflict_resolution, "created_unique_name");
  EXPECT_EQ(error_of(mp3_request("Quarterly review: Q3/Q4", "fail")),
            "InvalidRequest: An audio file with the requested title already exists.");
  // The refused third save has added no entry, neither an audio file nor a staging file.
  EXPECT_EQ(audio_entries(),
            (std::set<std::string>{"Quarterly-review-Q3-Q4.mp3", "Quarterly-review-Q3-Q4-2.mp3"}));
  EXPECT_EQ(test_support::read_file(vault / "QUORVANTIS_Audio/Quarterly-review-Q3-Q4.mp3"), mp3_bytes());
}

TEST_F(ManagedSave, PcmIsWrappedIntoAVerifiedWav) {
  SaveAudioRequest request = mp3_request("pcm");
  // Replaces only the source; title, policy and namespace stay as in the MP3 request. The text
  // decodes to the bytes 0, 0, 1, 0, which are the two little-endian samples 0 and 1.
  request.source = PcmAudio{"AAABAA==", 4, "pcm_s16le", 16000, 1, 16};
  auto saved = save(request);
  ASSERT_TRUE(saved.ok()) << saved.error().message;
  EXPECT_EQ(saved.value().filename, "pcm.wav");
  EXPECT_EQ(saved.value().mime_type, "audio/wav");
  // A 44-byte WAV header and 4 bytes of samples.
  EXPECT_EQ(saved.value().bytes_written, 48u);
  // The command test at the end expects the same digest for the same samples under another title,
  // so the title must not enter the hashed bytes.
  EXPECT_EQ(saved.value().sha256, "60d97d5ebeae911cb6e3691175d259a98e2c1fe868a35daec1f8af6b3b9ae882");
  EXPECT_TRUE(audio_local::is_valid_wav(test_support::read_file(vault / "QUORVANTIS_Audio/pcm.wav")));
}

TEST_F(ManagedSave, RefusalsAnswerTheirCodeAndMessageAndWriteNothing) {
  // Hands each row its own copy of a good request with one change applied.
  const auto with = [](auto change) {
    SaveAudioRequest request = mp3_request("talk");
    change(request);
    return request;
  };
  // The length is passed separately from the text so that a row can make the two disagree.
  const auto pcm = [&](std::string b64, std::uint64_t length, std::uint32_t rate, std::uint16_t channels) {
    return with([&](SaveAudioRequest& r) { r.source = PcmAudio{b64, length, "pcm_s16le", rate, channels, 16}; });
  };
  // Here the length is computed from the bytes, so these rows get past the length check and fail
  // on format or content.
  const auto encoded = [&](std::string bytes, std::string format, std::string mime) {
    return with([&](SaveAudioRequest& r) { r.source = EncodedAudio{base64(bytes), bytes.size(), format, mime}; });
  };
  // An ID3v2 tag of 20 bytes: a 10-byte header, whose last four bytes give the size 10, and 10
  // bytes of content.
  std::string id3 = "ID3\x04" + std::string(2, '\0') + std::string("\0\0\0\x0A", 4) + std::string(10, '\0');
  wav_fixture::Format extensible{.tag = 0xFFFE};
  struct Case {
    const char* name;
    SaveAudioRequest request;
    std::string expected;
  };
  // Several rows break more than one rule and so fix the order of the checks. "AAAA" decodes to 3
  // bytes, which is no whole number of 16-bit samples, yet the rows with a bad rate, channel count
  // or sample width must answer with those errors first. In "AAB=" the third character has the
  // value 1, so bits that padding leaves unused are set. The ogg and audio/x-wav rows carry MP3
  // bytes, and the declared format is refused before the content is judged.
  const std::vector<Case> cases = {
      {"private namespace", with([](SaveAudioRequest& r) { r.vault_context.namespace_ = "sanctum"; }),
       "SovereignDataViolation: Managed audio storage is available only in the public master Vault namespace."},
      {"unknown policy", with([](SaveAudioRequest& r) { r.conflict_policy = "replace"; }),
       "InvalidRequest: conflict_policy must be create_unique or fail."},
      {"blank title", with([](SaveAudioRequest& r) { r.display_title = " \u3000\t"; }),
       "InvalidRequest: display_title must contain 1 to 120 visible characters."},
      {"121 characters", with([](SaveAudioRequest& r) { r.display_title = std::string(121, 'a'); }),
       "InvalidRequest: display_title must contain 1 to 120 visible characters."},
      {"only dots", with([](SaveAudioRequest& r) { r.display_title = "..."; }),
       "InvalidRequest: display_title cannot produce a safe filename."},
      {"byte_length 0 before the text is looked at", pcm("!!!", 0, 16000, 1),
       "InvalidRequest: Decoded audio must be between 1 and 16777216 bytes."},
      {"empty base64", pcm("", 2, 16000, 1), "InvalidRequest: Base64 audio exceeds the inline transport limit."},
      {"url-safe alphabet", pcm("AA-_", 3, 16000, 1),
       "InvalidRequest: audio_base64 is not strict standard Base64."},
      {"missing padding", pcm("AAA", 2, 16000, 1), "InvalidRequest: audio_base64 is not strict standard Base64."},
      {"trailing bits set", pcm("AAB=", 2, 16000, 1),
       "InvalidRequest: audio_base64 is not strict standard Base64."},
      {"length mismatch", pcm("AAAA", 2, 16000, 1),
       "InvalidRequest: Decoded audio length does not match byte_length."},
      {"3 bytes of mono", pcm("AAAA", 3, 16000, 1),
       "InvalidRequest: PCM byte length is not aligned to complete sample frames."},
      {"7999 Hz", pcm("AAAA", 3, 7999, 1),
       "InvalidRequest: PCM sample rate or channel count is outside the supported range."},
      {"9 channels", pcm("AAAA", 3, 16000, 9),
       "InvalidRequest: PCM sample rate or channel count is outside the supported range."},
      {"8-bit pcm", with([](SaveAudioRequest& r) { r.source = PcmAudio{"AAAA", 3, "pcm_s16le", 16000, 1, 8}; }),
       "InvalidRequest: PCM input must be little-endian signed 16-bit samples."},
      {"ogg", encoded(mp3_bytes(), "ogg", "audio/ogg"),
       "InvalidRequest: Encoded audio format must be mp3 or wav."},
      {"wav as audio/x-wav", encoded(mp3_bytes(), "wav", "audio/x-wav"),
       "InvalidRequest: Audio format and mime_type do not agree."},
      {"mp3 frame 5000 bytes after the tag",
       encoded(id3 + std::string(5000, '\0') + mp3_bytes(), "mp3", "audio/mpeg"),
       "InvalidRequest: The decoded payload is not a valid MP3 stream."},
      {"extensible wav", encoded(wav_fixture::wav_bytes(extensible, std::string(8, '\1')), "wav", "audio/wav"),
       "InvalidRequest: The decoded payload is not a valid WAV container."},
      {"wav without data", encoded(wav_fixture::wav_bytes({}, "") + std::string(8, '\0'), "wav", "audio/wav"),
       "InvalidRequest: The decoded payload is not a valid WAV container."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_of(c.request), c.expected);
  }
  // Not even the folder may exist after the refusals. This has to be checked before the accepted
  // save below, which creates it.
  EXPECT_FALSE(fs::exists(vault / "QUORVANTIS_Audio"));
  // An MP3 right after its tag passes.
  EXPECT_EQ(error_of(encoded(id3 + mp3_bytes(), "mp3", "audio/mpeg")), "ok");
}

TEST_F(ManagedSave, TrustBoundariesAreRefused) {
  // Both spellings of the path are entered, because the canonical one differs from the plain one
  // when the temporary folder is itself reached through a link.
  roots.insert((fs::canonical(vault.path()) / "QUORVANTIS_Audio").string());
  roots.insert((vault.path() / "QUORVANTIS_Audio").string());
  EXPECT_EQ(error_of(mp3_request("a")),
            "SovereignDataViolation: The managed audio directory belongs to a private Vault boundary.");
  // The next refusals must come from the links alone, so the private roots are taken away again.
  roots.clear();

  test_support::TempDir outside;
  fs::create_directory_symlink(outside.path(), vault / "QUORVANTIS_Audio");
  EXPECT_EQ(error_of(mp3_request("a")),
            "SovereignDataViolation: The managed audio path is not a trusted directory.");
  // Removes the link itself; the folder it points to stays.
  fs::remove(vault / "QUORVANTIS_Audio");

  fs::create_directory(vault / "QUORVANTIS_Audio");
  // The link's target does not exist, so a check that follows links would take the name for free
  // and could write outside the vault.
  fs::create_symlink(outside / "target.mp3", vault / "QUORVANTIS_Audio/talk.mp3");
  // A link is refused under both policies: create_unique does not step aside to talk-2.mp3 as it
  // would for an ordinary file.
  for (const char* policy : {"create_unique", "fail"}) {
    SCOPED_TRACE(policy);
    EXPECT_EQ(error_of(mp3_request("talk", policy)),
              "SovereignDataViolation: A symbolic link occupies the requested audio filename.");
  }
  EXPECT_FALSE(fs::exists(outside / "target.mp3"));
  // The link is still the only entry, so no numbered file and no staging file was left.
  EXPECT_EQ(audio_entries(), (std::set<std::string>{"talk.mp3"}));

  const std::string missing = (vault / "missing").string();
  // Called directly because the fixture's helper always passes the vault that exists.
  auto result = audio_local::save_audio_for_ai(mp3_request("a"), missing, roots);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, "The active Vault is unavailable.");
  // The path of the missing vault must not leak into the message.
  EXPECT_EQ(result.error().message.find(missing), std::string::npos);
}

TEST_F(ManagedSave, WithoutHardLinksARenameStillNeverReplaces) {
  // Forces publication by rename. A plain POSIX rename silently replaces an existing target, so
  // this way of publishing needs its own proof that it does not.
  const audio_local::SaveOptions no_links{.publish_via = audio_local::PublishVia::rename_only};
  fs::create_directory(vault / "QUORVANTIS_Audio");
  // The content differs from the MP3 bytes, so a replaced file would be noticed below.
  test_support::write_file(vault / "QUORVANTIS_Audio/talk.mp3", "existing");
  auto saved = save(mp3_request("talk"), no_links);
  ASSERT_TRUE(saved.ok()) << saved.error().message;
  EXPECT_EQ(saved.value().filename, "talk-2.mp3");
  EXPECT_EQ(test_support::read_file(vault / "QUORVANTIS_Audio/talk.mp3"), "existing");
  EXPECT_EQ(audio_entries(), (std::set<std::string>{"talk.mp3", "talk-2.mp3"}));
}

TEST_F(ManagedSave, ConcurrentSavesOfOneTitleTakeDistinctNames) {
  constexpr int savers = 6;
  // Sized before any thread starts, so each thread writes only its own element and the vector
  // never reallocates; no lock is needed.
  std::vector<std::string> names(savers);
  std::vector<std::thread> threads;
  for (int idx = 0; idx < savers; ++idx) {
    // The index is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&, idx] {
      auto saved = save(mp3_request("standup"));
      // A failed save leaves its message among the names, so the comparison below shows the
      // reason.
      names[idx] = saved.ok() ? saved.value().filename : saved.error().message;
    });
  }
  // The names may be read only after every thread has finished.
  for (auto& thread : threads) thread.join();
  const std::set<std::string> unique(names.begin(), names.end());
  // Two savers with the same name would leave fewer than six entries, and a skipped number would
  // show as a wrong one, so names must be both distinct and without gaps.
  EXPECT_EQ(unique, (std::set<std::string>{"standup.mp3", "standup-2.mp3", "standup-3.mp3", "standup-4.mp3",
                                           "standup-5.mp3", "standup-6.mp3"}));
  EXPECT_EQ(audio_entries(), unique);
}

TEST(AudioStem, TitlesBecomeSafeBoundedStems) {
  // Each of these characters takes 3 bytes in UTF-8, so 120 of them are 360 bytes and 80 are
  // exactly 240.
  std::string cjk;
  for (int idx = 0; idx < 120; ++idx) cjk += "会";
  std::string cjk_80;
  for (int idx = 0; idx < 80; ++idx) cjk_80 += "会";
  struct Case {
    const char* name;
    std::string title;
    std::string stem;
  };
  // Two limits apply, 96 characters and 240 bytes, and the one reached first cuts the stem: 96 CJK
  // characters would need 288 bytes, so they stop at 80. In "a - b" the space gives one dash and
  // the dash itself is kept, while the second space adds nothing. COM0 stays because the reserved
  // device names tested here start at 1. The literal with \x01 is split since a following "b"
  // would be read as part of the hex escape.
  const std::vector<Case> cases = {
      {"separators collapse", "Quarterly review: Q3/Q4", "Quarterly-review-Q3-Q4"},
      {"no leading separator", "??a  b", "a-b"},
      {"a kept dash after a separator keeps the separator's dash", "a - b", "a--b"},
      {"trailing dots and dashes go", "notes...-", "notes"},
      {"leading dots go", "..hidden", "hidden"},
      {"reserved names", "con", "_con"},
      {"reserved names ignore case", "Lpt9", "_Lpt9"},
      {"not reserved", "COM0", "COM0"},
      {"controls and unicode spaces separate",
       "a\x01"
       "b\u00A0c\u3000d",
       "a-b-c-d"},
      {"120 letters stop after 96", std::string(120, 'x'), std::string(96, 'x')},
      {"a long CJK title stops within 240 bytes", cjk, cjk_80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(audio_local::stem_from_title(c.title), c.stem);
  }
  // The letter e and the combining accent become the single character U+00E9, and the Unicode
  // space at the end is trimmed like a plain one.
  EXPECT_EQ(audio_local::normalize_title("  Cafe\u0301 \u2003"), "Caf\u00E9");
}

TEST(AudioStem, ALongCjkTitleSavesWithinNameMax) {
  test_support::TempDir vault;
  std::string title;
  for (int idx = 0; idx < 120; ++idx) title += "議";
  auto saved = audio_local::save_audio_for_ai(mp3_request(title), vault.path().string(), {});
  ASSERT_TRUE(saved.ok()) << saved.error().message;
  // Leaves room for the longest suffix considered: a stem of 240 bytes, 4 for ".mp3" and 6 for
  // "-10000" make 250, within the 255 bytes a file name may have.
  EXPECT_LE(saved.value().filename.size() + std::string("-10000").size(), 255u);
}

TEST(AudioWriteToVault, WritesOrRefusesWithItsMessages) {
  test_support::TempDir vault;
  const std::string root = vault.path().string();
  const std::vector<std::uint8_t> bytes = {1, 2, 3};
  struct Case {
    const char* name;
    std::string vault_path;
    std::string filename;
    std::vector<std::uint8_t> bytes;
    std::string expected;
  };
  // Each row spoils one argument. Two dots are refused even inside a name without any slash. The
  // name with a NUL is built with its length of 7, as a plain literal would end after the "a".
  const std::vector<Case> cases = {
      {"empty vault", "", "a.mp3", bytes, "audio_write_to_vault: vault_path 不能为空"},
      {"dots inside", root, "a..b.mp3", bytes,
       "audio_write_to_vault: filename 含非法字符 (防 path traversal): a..b.mp3"},
      {"slash", root, "x/a.mp3", bytes, "audio_write_to_vault: filename 含非法字符 (防 path traversal): x/a.mp3"},
      {"backslash", root, "x\\a.mp3", bytes,
       "audio_write_to_vault: filename 含非法字符 (防 path traversal): x\\a.mp3"},
      {"NUL", root, std::string("a\0b.mp3", 7), bytes,
       "audio_write_to_vault: filename 含非法字符 (防 path traversal): " + std::string("a\0b.mp3", 7)},
      {"no bytes", root, "a.mp3", {}, "audio_write_to_vault: audio_bytes 不能为空"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = audio_local::audio_write_to_vault(c.vault_path, c.filename, c.bytes);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), c.expected);
  }
  // The refusals come before the folder is created.
  EXPECT_FALSE(fs::exists(vault / "QUORVANTIS_Audio"));

  // Writes twice under one name: unlike the managed save, this call replaces the file. The second
  // content is shorter, so bytes left over from the first would show.
  for (const std::vector<std::uint8_t>& content : {bytes, std::vector<std::uint8_t>{9}}) {
    auto written = audio_local::audio_write_to_vault(root, "brief.mp3", content);
    ASSERT_TRUE(written.ok()) << written.error();
    const auto json = audio_local::encode_write_result(written.value());
    // Compares the whole compact text, which fixes the order of the keys too.
    EXPECT_EQ(json.dump(), R"({"saved_path":"QUORVANTIS_Audio/brief.mp3","abs_path":")" +
                               (vault / "QUORVANTIS_Audio/brief.mp3").string() + R"(","bytes_written":)" +
                               std::to_string(content.size()) + "}");
    EXPECT_EQ(test_support::read_file(vault / "QUORVANTIS_Audio/brief.mp3"),
              std::string(content.begin(), content.end()));
  }
}

TEST(AudioWriteToVault, AFailedStepIsReportedAndLeavesNoTemporaryFile) {
  using common::durable::Step;
  struct Case {
    Step step;
    bool new_bytes_stand;  // only the folder flush fails after publication
  };
  // The old bytes must survive a failure in any step up to and including publication. Once the new
  // file is published, a failed folder flush is still reported as an error, though the new bytes
  // are already in place.
  const Case cases[] = {{Step::create_temp, false},
                        {Step::write, false},
                        {Step::flush_file, false},
                        {Step::publish, false},
                        {Step::flush_folder, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.step));
    test_support::TempDir vault;
    const fs::path target = vault / "QUORVANTIS_Audio/brief.mp3";
    // Puts a complete old file in place first, so that each failure has something to damage.
    ASSERT_TRUE(audio_local::audio_write_to_vault(vault.path().string(), "brief.mp3", {1, 2, 3}).ok());
    auto result =
        audio_local::audio_write_to_vault(vault.path().string(), "brief.mp3", {9}, {.inject_failure_at = c.step});
    ASSERT_FALSE(result.ok());
    // The reason after the colon depends on the failing step and is not compared.
    EXPECT_TRUE(result.error().starts_with("audio_write_to_vault: write \"" + target.string() + "\" 失败: "))
        << result.error();
    EXPECT_EQ(test_support::read_file(target),
              c.new_bytes_stand ? std::string("\x09") : std::string("\x01\x02\x03"));
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(target.parent_path())) {
      names.push_back(entry.path().filename().string());
    }
    // Exactly one entry: the temporary file is gone whichever step failed.
    EXPECT_EQ(names, std::vector<std::string>{"brief.mp3"});
  }
}

TEST(AudioWriteToVault, ALinkedAudioFolderIsRefused) {
  test_support::TempDir vault;
  test_support::TempDir outside;
  fs::create_directory_symlink(outside.path(), vault / "QUORVANTIS_Audio");
  auto result = audio_local::audio_write_to_vault(vault.path().string(), "a.mp3", {1});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(),
            "audio_write_to_vault: \"" + (vault / "QUORVANTIS_Audio").string() + "\" 不是 Vault 内的目录");
  // Nothing may be written through the link into the folder outside.
  EXPECT_TRUE(fs::is_empty(outside.path()));
}

TEST(AudioCommands, DecodingIsStrictAndTheSaveWaitsForThePrivateFolderRoots) {
  test_support::TestApp app;
  test_support::TempDir vault;
  const std::string source =
      R"({"kind":"pcm_audio","audio_base64":"AAABAA==","byte_length":4,"encoding":"pcm_s16le","sample_rate_hz":16000,"channels":1,"sample_width_bits":16})";
  // The extra text is pasted inside the request object after its last member, so it has to begin
  // with a comma.
  const auto request = [&](const std::string& extra) {
    return R"({"request":{"source":)" + source +
           R"(,"display_title":"t","conflict_policy":"fail","vault_context":{"namespace":"master","sovereignty_scope":"public"})" +
           extra + R"(},"vaultPath":")" + vault.path().string() + R"("})";
  };
  struct Case {
    const char* name;
    std::string args;
    std::string expected;
  };
  // Decoding errors come back as a plain JSON string that names the argument and the command,
  // while refusals by the save itself are objects with a code and a message. The last row is a
  // valid request that is refused only because the roots of this vault have not been loaded yet.
  const std::vector<Case> cases = {
      {"duplicate key", request(R"(,"display_title":"u")"),
       R"("invalid args `request` for command `vault_save_audio_for_ai`: duplicate field `display_title`")"},
      {"unknown key", request(R"(,"extra":1)"),
       R"("invalid args `request` for command `vault_save_audio_for_ai`: unknown field `extra`")"},
      {"registry not ready", request(""),
       R"({"error_code":"SovereignDataViolation","message":"Private-folder registry is not ready for the active Vault."})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const command::Answer answer = app.call("vault_save_audio_for_ai", c.args);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.json, c.expected);
  }

  // Once the private-folder roots of this vault are known, the save goes through.
  const command::Answer refreshed =
      app.call("cfp_refresh_sanctum_roots", R"({"vaultPath":")" + vault.path().string() + R"("})");
  ASSERT_TRUE(refreshed.ok) << refreshed.json;
  // The very request that was refused above is now accepted; only the refresh lies between.
  const command::Answer saved = app.call("vault_save_audio_for_ai", request(""));
  ASSERT_TRUE(saved.ok) << saved.json;
  EXPECT_EQ(
      saved.json,
      R"({"saved_path":"QUORVANTIS_Audio/t.wav","filename":"t.wav","format":"wav","mime_type":"audio/wav","bytes_written":48,)"
      R"("sha256":"60d97d5ebeae911cb6e3691175d259a98e2c1fe868a35daec1f8af6b3b9ae882","conflict_resolution":"created_requested_name",)"
      R"("namespace":"master","egress_policy":"local_only","index_reconciled":false})");
  // Repeating it meets the file just written, and the policy "fail" in the request forbids a
  // numbered name.
  EXPECT_EQ(
      app.call("vault_save_audio_for_ai", request("")).json,
      R"({"error_code":"InvalidRequest","message":"An audio file with the requested title already exists."})");
}

}  // namespace
