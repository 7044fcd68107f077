// One 30-second 16 kHz speech segment transcribed by `asr_spike_transcribe` beside
// `whisper-cli -m M -f A -l auto -bs 1 -bo 1 -nfa` from the same whisper.cpp build, in the same
// run, on a generated model of the tiny architecture's widths (384 wide, 4+4 layers, f16) whose
// transcript is known. Both load the model anew on every run, as the command does per segment.
// Beside them, the same command as a whole process: `quorvantis-invoke asr_spike_transcribe`,
// start-up and exit included, as whisper-cli's figure includes its own.
//
//   qv_bench_audio_asr [--smoke] [--runs N]
// The speech is espeak-ng's voice, resampled, repeated and cut to 30 s by sox. The lines
// `ratio_cli_over_ours` (in process) and `ratio_cli_over_invoke` (whole processes) are
// whisper-cli's mean time over ours (above 1: we are faster); the `median` lines give the same
// ratios of medians, which one slow run on a shared machine moves less.
// --smoke runs once on the narrow test model. Files live in a fresh folder under $TMPDIR (or
// /tmp), removed at the end.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/asr_local.hpp"
#include "audio/tiny_whisper_model.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool smoke = false;
  int runs = 5;
  for (int idx = 1; idx < argc; ++idx) {
    if (std::strcmp(argv[idx], "--smoke") == 0) smoke = true;
    if (std::strcmp(argv[idx], "--runs") == 0 && idx + 1 < argc) runs = std::atoi(argv[++idx]);
  }
  if (smoke) runs = 1;
  const char* tmp = std::getenv("TMPDIR");
  fs::path dir = fs::path(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") / "qv-bench-audio-XXXXXX";
  std::string pattern = dir.string();
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  dir = pattern;
  const fs::path model = dir / "ggml-small.bin";
  const fs::path speech = dir / "speech.wav";
  const fs::path audio = dir / "segment.wav";
  tiny_whisper_model::Options options;
  if (!smoke) options = {.n_state = 384, .n_head = 6, .n_audio_layer = 4, .n_text_layer = 4, .f16 = true};
  int status = 1;
  if (!tiny_whisper_model::write_model(model, options)) {
    std::fprintf(stderr, "cannot write the model\n");
  } else if (!run("espeak-ng -w '" + speech.string() +
                  "' 'The quarterly review covers revenue, hiring and the roadmap for the next two releases.'") ||
             !run("sox -V1 '" + speech.string() + "' -r 16000 -c 1 -b 16 '" + audio.string() +
                  "' repeat 9 pad 0 30 trim 0 30")) {
    std::fprintf(stderr, "espeak-ng and sox are needed (scripts/setup installs them)\n");
  } else {
    const std::string cli = std::string(QV_WHISPER_CLI) + " -m '" + model.string() + "' -f '" + audio.string() +
                            "' -l auto -bs 1 -bo 1 -nfa > /dev/null 2>&1";
    // The tool's answer goes to /dev/null like whisper-cli's transcript; a failed call ends the run.
    // In a throw-away home, so the tool's application folders are made there and removed with it.
    const std::string home = dir.string();
    const std::string invoke = "HOME='" + home + "' XDG_DATA_HOME='" + home + "/data' XDG_CACHE_HOME='" + home +
                               "/cache' XDG_CONFIG_HOME='" + home + "/config' " +
                               std::string(QV_BENCH_INVOKE_TOOL) + " asr_spike_transcribe '{\"audioPath\":\"" +
                               audio.string() + "\",\"modelsDir\":\"" + dir.string() +
                               "\",\"tier\":\"small\"}' > /dev/null 2>&1";
    std::vector<double> ours;
    std::vector<double> theirs;
    std::vector<double> whole;
    status = 0;
    for (int idx = 0; idx < runs && status == 0; ++idx) {
      const auto start = Clock::now();
      auto result = asr_local::asr_spike_transcribe(audio.string(), dir.string(), asr_local::AsrModelTier::small);
      ours.push_back(seconds_since(start));
      if (!result.ok()) {
        std::fprintf(stderr, "asr_spike_transcribe: %s\n", result.error().c_str());
        status = 1;
        break;
      }
      const auto cli_start = Clock::now();
      if (!run(cli)) {
        std::fprintf(stderr, "whisper-cli failed\n");
        status = 1;
      }
      theirs.push_back(seconds_since(cli_start));
      const auto invoke_start = Clock::now();
      if (status == 0 && !run(invoke)) {
        std::fprintf(stderr, "quorvantis-invoke asr_spike_transcribe failed\n");
        status = 1;
      }
      whole.push_back(seconds_since(invoke_start));
    }
    if (status == 0) {
      auto mean = [](const std::vector<double>& values) {
        double sum = 0;
        for (double value : values) sum += value;
        return sum / static_cast<double>(values.size());
      };
      std::printf("asr_spike_transcribe mean %.3f s, whisper-cli mean %.3f s over %d runs\n", mean(ours),
                  mean(theirs), runs);
      std::printf("ratio_cli_over_ours %.3f\n", mean(theirs) / mean(ours));
      std::printf("quorvantis-invoke asr_spike_transcribe mean %.3f s\n", mean(whole));
      std::printf("ratio_cli_over_invoke %.3f\n", mean(theirs) / mean(whole));
      std::printf("median asr_spike_transcribe %.3f s, whisper-cli %.3f s, quorvantis-invoke %.3f s\n",
                  median(ours), median(theirs), median(whole));
      std::printf("median_ratio_cli_over_ours %.3f\n", median(theirs) / median(ours));
      std::printf("median_ratio_cli_over_invoke %.3f\n", median(theirs) / median(whole));
    }
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return status;
}
