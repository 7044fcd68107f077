// A generated whisper.cpp model file whose transcript is known in advance.
//
// The encoder and every decoder block have zero weights, so the decoder's last hidden state is
// its token embedding plus its positional embedding, layer-normalised. The positional
// embeddings alone choose the output: position 0 detects English, the prompt's last position
// picks the first timestamp, the next one the word, the one after that the end of text. The
// token embeddings of those tokens are small beside the positional ones, so what came before
// never changes the choice. The layout is the library's own: n_vocab 51865 (multilingual),
// 80 mel bins, 1500 audio and 448 text positions.
#pragma once

#include <filesystem>
#include <string>

namespace tiny_whisper_model {

struct Options {
  int n_state = 64;
  int n_head = 1;
  int n_audio_layer = 1;
  int n_text_layer = 1;
  bool f16 = true;              // matrices in half precision (ftype 1); the CPU convolution needs it
  std::string word = " hello";  // the transcript's only token, as the vocabulary spells it
};

inline constexpr int word_token = 1000;

// Writes the model; false when the file could not be written.
bool write_model(const std::filesystem::path& path, const Options& options = {});

}  // namespace tiny_whisper_model
