/*
 * Runs local transcription on WAV and model files written into temporary folders and compares the
 * answers word for word. Table rows break one step at a time, so the order of the checks (audio
 * file, model file, WAV header, rate, channels, samples, model load) is part of what is tested.
 * Smaller tests call the mixdown and the WAV reader directly. The later tests share a fixture that
 * writes a tiny working model, which they cut short, run through to a text, or reach through the
 * application command.
 */
#include "audio/asr_local.hpp"

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio/tiny_whisper_model.hpp"
#include "audio/wav_fixture.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"

namespace {

using asr_local::AsrModelTier;
using wav_fixture::Format;
using wav_fixture::pcm16;
using wav_fixture::wav_bytes;

// Folds both outcomes into one string, so a table row needs a single expected text. A
// transcription that succeeds where a failure is expected then shows up as "ok" in the comparison.
std::string transcribe_message(const std::filesystem::path& audio, const std::filesystem::path& models,
                               AsrModelTier tier = AsrModelTier::small) {
  auto result = asr_local::asr_spike_transcribe(audio.string(), models.string(), tier);
  if (result.ok()) return "ok";
  return result.error();
}

// One second of a quiet tone, mono.
std::vector<std::int16_t> tone(std::size_t samples) {
  // The caller picks the length: at 16000 Hz, 1600 samples last a tenth of a second and 16000 a
  // full second.
  std::vector<std::int16_t> out(samples);
  for (std::size_t idx = 0; idx < samples; ++idx) {
    // The peak of 3000 stays far inside the 16-bit range, so the cast cannot overflow. A step of
    // 0.17 radians per sample is about 433 Hz at 16 kHz.
    out[idx] = static_cast<std::int16_t>(3000 * std::sin(static_cast<double>(idx) * 0.17));
  }
  return out;
}

// The failing steps in their order: each row breaks one thing and every later step would have
// failed too, so only the earliest failure's text may answer.
TEST(AsrSteps, TheFirstFailingStepAnswers) {
  test_support::TempDir dir;
  const auto models = dir / "models";
  std::filesystem::create_directories(models);
  const auto empty_model = dir / "empty-model";
  std::filesystem::create_directories(empty_model);
  // The file exists but holds nothing: it passes the check that a model is present and can only
  // fail at loading. Rows using it therefore prove that their own error comes before the load.
  test_support::write_file(empty_model / "ggml-small.bin", "");
  const std::string good = pcm16(tone(1600));
  const std::string missing_model = "asr: 转录失败: ggml 模型不存在: " + (models / "ggml-small.bin").string() +
                                    " (spike 需先下载模型到 models_dir)";

  // The rows differ in the WAV bytes and in the models folder; the tier stays at the helper's
  // default, which is why the expected path ends in ggml-small.bin.
  struct Case {
    const char* name;
    std::string wav;  // empty: no audio file at all
    std::filesystem::path models;
    std::string expected_prefix;
  };
  // Sizes are chosen so that only the named fault is present. 1602 samples make 534 whole frames
  // of three channels; 4800 bytes are 1600 samples of 3 bytes, and 6400 bytes are 1600 floats of
  // 4. The cut row adds one byte to 3200, which leaves half a sample. The row with 8000 Hz and
  // three channels breaks two rules, and the rate must answer.
  const std::vector<Case> cases = {
      {"audio missing before any model check", "", models, "asr: 音频文件不存在: " + (dir / "audio.wav").string()},
      {"model missing before the audio is opened", "not a wav", models, missing_model},
      {"header unreadable", "not a wav", empty_model, "asr: 转录失败: WAV 打开失败: "},
      {"44.1 kHz refused before the model loads", wav_bytes({.rate = 44100}, good), empty_model,
       "asr: 输入非法: spike 需 16kHz WAV (当前 44100Hz) — 用 `ffmpeg -i in.m4a -ar 16000 -ac 1 out.wav` 转"},
      {"rate checked before channels", wav_bytes({.channels = 3, .rate = 8000}, good), empty_model,
       "asr: 输入非法: spike 需 16kHz WAV (当前 8000Hz)"},
      {"three channels refused", wav_bytes({.channels = 3}, pcm16(tone(1602))), empty_model,
       "asr: 输入非法: spike 仅支持单声道或双声道 WAV (当前 3 声道)"},
      {"8-bit samples not rescaled", wav_bytes({.bits = 8}, std::string(1600, '\x80')), empty_model,
       "asr: 转录失败: WAV 读样本失败: 8-bit samples"},
      {"24-bit samples not rescaled", wav_bytes({.bits = 24}, std::string(4800, '\0')), empty_model,
       "asr: 转录失败: WAV 读样本失败: 24-bit samples"},
      {"float samples not rescaled", wav_bytes({.tag = 3, .bits = 32}, std::string(6400, '\0')), empty_model,
       "asr: 转录失败: WAV 读样本失败: float samples"},
      {"data cut inside a sample", wav_bytes({}, good + "x"), empty_model,
       "asr: 转录失败: WAV 读样本失败: data chunk ends inside a sample"},
      {"an empty model file fails to load", wav_bytes({}, good), empty_model, "asr: 转录失败: 模型加载失败: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto audio = dir / "audio.wav";
    // All rows share one audio path, so the file of the row before has to go first; otherwise a
    // row without audio would find it. Removing a file that is not there is no error.
    std::filesystem::remove(audio);
    if (!c.wav.empty()) test_support::write_file(audio, c.wav);
    const std::string message = transcribe_message(audio, c.models);
    // Only the start is compared, since some rows leave out the detail that ends the message. A
    // message shorter than the expected text gives a shorter substring and fails the comparison
    // without throwing.
    EXPECT_EQ(message.substr(0, c.expected_prefix.size()), c.expected_prefix) << message;
  }
}

// A folder exists like a file, so it passes the first step and fails where the audio is opened,
// with the reader's reason.
TEST(AsrSteps, AFolderFailsToOpenAsAWav) {
  test_support::TempDir dir;
  // With a model file present, even an empty one, the missing-model error cannot answer in place
  // of the open error.
  test_support::write_file(dir / "ggml-small.bin", "");
  std::filesystem::create_directories(dir / "recording.wav");
  EXPECT_EQ(transcribe_message(dir / "recording.wav", dir.path()), "asr: 转录失败: WAV 打开失败: Is a directory");
}

// The model is read by our own reader, which must end the data where the library's file reader
// would: a folder opens, then reads as nothing at all.
TEST(AsrSteps, TheLoadFailureNamesTheLibrarysReason) {
  test_support::TempDir dir;
  test_support::write_file(dir / "a.wav", wav_bytes({}, pcm16(tone(1600))));
  const auto bad_magic = dir / "bad-magic";
  std::filesystem::create_directories(bad_magic);
  // Sixteen bytes are enough for the library to read a magic number and find it wrong, so the load
  // does not fail for want of data.
  test_support::write_file(bad_magic / "ggml-small.bin", "XXXXXXXXXXXXXXXX");
  const auto folder = dir / "folder";
  // Creates a directory under the model's own file name, so a check for mere existence still
  // passes.
  std::filesystem::create_directories(folder / "ggml-small.bin");
  struct Case {
    const char* name;
    std::filesystem::path models;
  };
  // Both rows expect the same text: a folder yields no bytes, so its magic number is no more valid
  // than the wrong one.
  const std::vector<Case> cases = {{"bytes that are not a model", bad_magic},
                                   {"a folder in the model's place", folder}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(transcribe_message(dir / "a.wav", c.models),
              "asr: 转录失败: 模型加载失败: whisper_model_load: invalid model data (bad magic)");
  }
}

// Each sample is divided by 32768 and the channels of a frame are averaged. For the stereo row,
// 16384 and 0 average to 8192, which gives 0.25, and -32768 with 32767 averages to -0.5 before
// scaling.
TEST(AsrMixdown, ChannelsBecomeOneStreamOfFloats) {
  struct Case {
    const char* name;
    std::vector<std::int16_t> samples;
    std::uint16_t channels;
    std::vector<float> expected;
  };
  const std::vector<Case> cases = {
      {"mono scaled by 2^-15", {16384, -32768, 1}, 1, {0.5f, -1.0f, 1.0f / 32768}},
      {"stereo pairs averaged", {16384, 0, -32768, 32767}, 2, {0.25f, -0.5f / 32768}},
      {"an unpaired last sample is dropped", {100, 300, 32767}, 2, {200.0f / 32768}},
      {"a lone sample of stereo gives nothing", {5}, 2, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Exact equality of floats works here because the expected values are small integers or halves
    // divided by a power of two, which a float holds without rounding.
    EXPECT_EQ(asr_local::to_mono_f32(c.samples, c.channels), c.expected);
  }
}

TEST(AsrWavReader, SamplesComeInFileOrderAfterOtherChunks) {
  // A LIST chunk of odd size (with its pad byte) before "data".
  std::string wav = wav_bytes({.channels = 2}, pcm16({1, -2, 3, -4}));
  // The chunk takes 12 bytes: the name, a little-endian size of 3, three bytes of content and one
  // pad byte that the size does not count. A reader that ignores the pad would look for the next
  // chunk one byte too early.
  const std::string list = std::string("LIST") + std::string("\x03\0\0\0", 4) + "abc" + std::string(1, '\0');
  // Offset 36 is where "data" begins after a 12-byte RIFF header and a 24-byte format chunk. The
  // insertion leaves the RIFF size field as it was.
  wav.insert(36, list);
  auto header = asr_local::read_wav_header(wav);
  ASSERT_TRUE(header.ok()) << header.error();
  EXPECT_EQ(header.value().channels, 2);
  auto samples = asr_local::read_wav_samples_i16(wav, header.value());
  ASSERT_TRUE(samples.ok()) << samples.error();
  EXPECT_EQ(samples.value(), (std::vector<std::int16_t>{1, -2, 3, -4}));
}

// Gives each test its own folder with a loadable model under both tiers' file names. GoogleTest
// builds a new fixture object per test, so a test may overwrite the model without disturbing the
// others.
class AsrWithModel : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no test goes on without a
    // model.
    ASSERT_TRUE(tiny_whisper_model::write_model(dir / "ggml-small.bin"));
    // The tier decides which file name is opened; the bytes are the same for both.
    std::filesystem::copy_file(dir / "ggml-small.bin", dir / "ggml-large-v3-turbo.bin");
  }
  test_support::TempDir dir;
};

// A model cut short anywhere, or with a tensor header no file of this kind has, is refused with
// the place it ends, before the library reads its uninitialised counts (which aborted the
// process, threw, or "transcribed" an empty model to nothing).
TEST_F(AsrWithModel, AModelCutShortIsRefusedWithWhereItEnds) {
  // Kept in memory because the loop below overwrites this very file with the damaged versions.
  const std::string whole = test_support::read_file(dir / "ggml-small.bin");
  // The first tensor's header (three counts and two extents) comes right before its name.
  const std::size_t name_at = whole.find("encoder.positional_embedding");
  ASSERT_NE(name_at, std::string::npos);
  // Three counts and two extents of 4 bytes each make 20 bytes, so this is the offset where the
  // vocabulary stops and the first tensor's header starts.
  const std::size_t vocabulary_end = name_at - 20;
  std::string nine_dimensions = whole;
  // Changes the low byte of the little-endian dimension count, the first field of the header.
  nine_dimensions[vocabulary_end] = 9;
  struct Case {
    const char* name;
    std::string bytes;
    const char* expected;
  };
  // The cuts are placed relative to the first tensor. Six bytes past the vocabulary is one whole
  // count and half of the next; three bytes past name_at is inside the name. The five extra bytes
  // at the end look like the start of another header, so they are refused as an unfinished one.
  const std::vector<Case> cases = {
      {"in the header", whole.substr(0, 20), "the model file ends in its header"},
      {"in the mel filters", whole.substr(0, 48 + 8 + 100), "the model file ends in its mel filters"},
      {"in the vocabulary", whole.substr(0, vocabulary_end - 3), "the model file ends in its vocabulary"},
      {"right after the vocabulary", whole.substr(0, vocabulary_end),
       "the model file is damaged: it holds no weights"},
      {"in a tensor's counts", whole.substr(0, vocabulary_end + 6), "the model file ends in a tensor's header"},
      {"in a tensor's name", whole.substr(0, name_at + 3), "the model file ends in a tensor's name"},
      {"in the last tensor's data", whole.substr(0, whole.size() - 1), "the model file ends in the tensor "},
      {"a few bytes after the last tensor", whole + "abcde", "the model file ends in a tensor's header"},
      {"a tensor of nine dimensions", nine_dimensions, "the model file is damaged: a tensor has 9 dimensions"},
  };
  test_support::write_file(dir / "a.wav", wav_bytes({}, pcm16(tone(1600))));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::write_file(dir / "ggml-small.bin", c.bytes);
    // The row for the last tensor stops before the tensor's name, hence the prefix comparison.
    const std::string expected = std::string("asr: 转录失败: 模型加载失败: ") + c.expected;
    const std::string message = transcribe_message(dir / "a.wav", dir.path());
    EXPECT_EQ(message.substr(0, expected.size()), expected) << message;
  }
}

TEST_F(AsrWithModel, TranscribesWithTheTiersModelId) {
  struct Case {
    const char* name;
    std::string wav;
    AsrModelTier tier;
    const char* model_id;
  };
  // 32001 interleaved samples are 16000 stereo pairs and one left over, so both rows come down to
  // one second of mono sound and the second also passes an unpaired sample through the whole path.
  const std::vector<Case> cases = {
      {"small mono", wav_bytes({}, pcm16(tone(16000))), AsrModelTier::small, "small"},
      {"turbo stereo", wav_bytes({.channels = 2}, pcm16(tone(32001))), AsrModelTier::large_v3_turbo,
       "whisper-large-v3-turbo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::write_file(dir / "a.wav", c.wav);
    auto result = asr_local::asr_spike_transcribe((dir / "a.wav").string(), dir.path().string(), c.tier);
    ASSERT_TRUE(result.ok()) << result.error();
    const auto& value = result.value();
    std::vector<std::string> keys;
    for (const auto& [key, _] : value.items()) keys.push_back(key);
    // A vector, not a set: the order of the keys in the answer is checked too.
    EXPECT_EQ(keys, (std::vector<std::string>{"text", "lang", "avg_logprob", "model_id"}));
    EXPECT_EQ(value["text"], "hello");
    EXPECT_EQ(value["lang"], "en");
    EXPECT_EQ(value["model_id"], c.model_id);
    EXPECT_LE(value["avg_logprob"].get<double>(), 0.0);
    // A mean log probability above -0.1 corresponds to a probability of more than about 0.90 per
    // token, so the model has to be nearly certain.
    EXPECT_GT(value["avg_logprob"].get<double>(), -0.1);
  }
}

// Real speech as the recorder's users produce it, made by espeak-ng and resampled by sox.
TEST_F(AsrWithModel, SpokenFixturesAtTheRightAndTheWrongRate) {
  // The shell answers nonzero if either tool is absent, and the test is then skipped, not failed.
  if (std::system("command -v espeak-ng >/dev/null && command -v sox >/dev/null") != 0) {
    GTEST_SKIP() << "espeak-ng and sox come with scripts/setup";
  }
  const std::string voice = (dir / "voice.wav").string();
  ASSERT_EQ(std::system(("espeak-ng -w '" + voice + "' 'minutes of the weekly meeting'").c_str()), 0);
  struct Case {
    const char* name;
    const char* sox_args;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"16 kHz mono", "-r 16000 -c 1 -b 16", "ok"},
      {"16 kHz stereo", "-r 16000 -c 2 -b 16", "ok"},
      {"44.1 kHz", "-r 44100 -c 1 -b 16",
       "asr: 输入非法: spike 需 16kHz WAV (当前 44100Hz) — 用 `ffmpeg -i in.m4a -ar 16000 -ac 1 out.wav` 转"},
      {"24-bit", "-r 16000 -c 1 -b 24",
       "asr: 转录失败: WAV 读样本失败: 24-bit samples cannot be read as 16-bit integers"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = (dir / "fixture.wav").string();
    // Converts the same recording anew for each row, so the rows differ only in rate, channels and
    // sample width.
    ASSERT_EQ(std::system(("sox -V1 '" + voice + "' " + c.sox_args + " '" + out + "'").c_str()), 0);
    auto result = asr_local::asr_spike_transcribe(out, dir.path().string(), AsrModelTier::small);
    if (c.expected == "ok") {
      ASSERT_TRUE(result.ok()) << result.error();
      // The tiny model says "hello" whatever was spoken, so this shows that the file was accepted
      // and decoded, not that the words were recognised.
      EXPECT_EQ(result.value()["text"], "hello");
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error(), c.expected);
    }
  }
}

TEST_F(AsrWithModel, TheCommandAnswersTheRecordOrTheMessage) {
  test_support::TestApp app;
  test_support::write_file(dir / "a.wav", wav_bytes({}, pcm16(tone(8000))));
  const std::string models = dir.path().string();
  struct Case {
    const char* name;
    std::string args;
    bool ok;
    std::string expected;
  };
  // Expected texts are prefixes of the JSON answer; the success row stops before the log
  // probability. Errors arrive as JSON strings, hence the quotes. The unknown tier also names a
  // missing file, so its row shows that arguments are checked before the audio is looked for.
  const std::vector<Case> cases = {
      {"success",
       R"({"audioPath":")" + (dir / "a.wav").string() + R"(","modelsDir":")" + models + R"(","tier":"small"})",
       true, R"({"text":"hello","lang":"en",)"},
      {"missing audio", R"({"audioPath":"/nope.wav","modelsDir":")" + models + R"(","tier":"small"})", false,
       R"("asr: 音频文件不存在: /nope.wav")"},
      {"unknown tier", R"({"audioPath":"/nope.wav","modelsDir":")" + models + R"(","tier":"tiny"})", false,
       R"("invalid args `tier` for command `asr_spike_transcribe`: unknown variant `tiny`)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const command::Answer answer = app.call("asr_spike_transcribe", c.args);
    EXPECT_EQ(answer.ok, c.ok) << answer.json;
    EXPECT_EQ(answer.json.substr(0, c.expected.size()), c.expected) << answer.json;
  }
}

}  // namespace
