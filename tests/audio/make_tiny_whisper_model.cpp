// Writes the generated whisper.cpp model: make_tiny_whisper_model OUT [--bench]
// (--bench: the tiny architecture's widths, 384 wide, 4+4 layers, f16).
#include <cstdio>
#include <cstring>

#include "audio/tiny_whisper_model.hpp"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: make_tiny_whisper_model OUT [--bench]\n");
    return 2;
  }
  tiny_whisper_model::Options options;
  if (argc > 2 && std::strcmp(argv[2], "--bench") == 0) {
    options = {.n_state = 384, .n_head = 6, .n_audio_layer = 4, .n_text_layer = 4, .f16 = true};
  }
  if (!tiny_whisper_model::write_model(argv[1], options)) {
    std::fprintf(stderr, "make_tiny_whisper_model: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
