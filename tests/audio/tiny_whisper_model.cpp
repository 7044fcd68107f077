/*
 * Writes the model front to back in one pass: a header, the mel filters, the vocabulary, then one
 * named record per tensor. Writer holds the stream and the precision choice, while write_model
 * fixes the order, which has to stay as it is because the header fields carry no names. The
 * transcript comes from two tables that must agree: a decoder position puts a large value in one
 * hidden dimension, and the token to be chosen there has its embedding in that same dimension. The
 * remaining weights are zero, apart from the final norm's scale of one.
 */
#include "audio/tiny_whisper_model.hpp"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <vector>

namespace tiny_whisper_model {
namespace {

constexpr int n_vocab = 51865;
constexpr int n_audio_ctx = 1500;
constexpr int n_text_ctx = 448;
constexpr int n_mels = 80;
// Columns of the mel filter table, which therefore holds 80 * 201 = 16080 floats.
constexpr int n_fft = 201;
// Token ids of a multilingual vocabulary.
constexpr int token_eot = 50257;
constexpr int token_sot = 50258;
// Language tokens follow the start token, and English is the first of them: 50259.
constexpr int token_lang_en = token_sot + 1;
constexpr int token_ts0 = 50364;

// Which hidden dimension carries which choice.
constexpr int dim_word = 0;
// The four dimensions must differ and lie below n_state, or two choices would merge or an index
// would run into the next row.
constexpr int dim_eot = 1;
constexpr int dim_ts0 = 2;
constexpr int dim_lang = 3;
constexpr float token_weight = 10.0f;
constexpr float position_weight = 1000.0f;

// Converts by moving bits, and drops the low 13 mantissa bits instead of rounding. For 10.0 the
// exponent field 130 becomes 18 and the mantissa 0x200000 becomes 0x100, giving 0x4900, which is
// exact.
std::uint16_t to_half(float value) {
  std::uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  const std::uint32_t sign = (bits >> 16) & 0x8000u;
  const int exponent = static_cast<int>((bits >> 23) & 0xFF) - 127 + 15;
  const std::uint32_t mantissa = bits & 0x7FFFFFu;
  if ((bits & 0x7FFFFFFFu) == 0) return static_cast<std::uint16_t>(sign);
  if (exponent <= 0) return static_cast<std::uint16_t>(sign);  // flushes tiny values; none used
  // Reached from 65536 upwards, where the five exponent bits run out; the result is infinity with
  // the sign kept.
  if (exponent >= 31) return static_cast<std::uint16_t>(sign | 0x7C00u);
  return static_cast<std::uint16_t>(sign | (static_cast<std::uint32_t>(exponent) << 10) | (mantissa >> 13));
}

class Writer {
 public:
  Writer(const std::filesystem::path& path, bool f16)
      : out_(path, std::ios::binary | std::ios::trunc), f16_(f16) {}
  // A failed stream stays failed and ignores later writes, so it can be asked after a run of
  // writes instead of after each one.
  bool ok() const { return static_cast<bool>(out_); }

  // Numbers go out as they lie in memory, in the byte order of the machine that runs this.
  void i32(std::int32_t value) { out_.write(reinterpret_cast<const char*>(&value), sizeof value); }
  void u32(std::uint32_t value) { out_.write(reinterpret_cast<const char*>(&value), sizeof value); }
  void bytes(const std::string& text) { out_.write(text.data(), static_cast<std::streamsize>(text.size())); }
  void floats(const std::vector<float>& values) {
    out_.write(reinterpret_cast<const char*>(values.data()),
               static_cast<std::streamsize>(values.size() * sizeof(float)));
  }

  // One tensor record: dims, name length, type, shape (fastest first), name, data. `half` asks
  // for f16 data when the model is half precision; biases, norms and positions stay f32.
  void tensor(const std::string& name, std::vector<int> shape, const std::vector<float>& data, bool half) {
    const bool as_half = half && f16_;
    i32(static_cast<std::int32_t>(shape.size()));
    i32(static_cast<std::int32_t>(name.size()));
    // The type is stored with each record, so f32 and f16 tensors can be mixed in one file.
    i32(as_half ? 1 : 0);
    for (int extent : shape) i32(extent);
    bytes(name);
    if (!as_half) {
      floats(data);
      return;
    }
    std::vector<std::uint16_t> halves(data.size());
    for (std::size_t idx = 0; idx < data.size(); ++idx) halves[idx] = to_half(data[idx]);
    out_.write(reinterpret_cast<const char*>(halves.data()), static_cast<std::streamsize>(halves.size() * 2));
  }
  // The element count is the product of the extents: {3, 80, 64} gives 15360 zeros.
  void zeros(const std::string& name, std::vector<int> shape, bool half) {
    std::size_t count = 1;
    for (int extent : shape) count *= static_cast<std::size_t>(extent);
    tensor(name, std::move(shape), std::vector<float>(count, 0.0f), half);
  }

 private:
  std::ofstream out_;
  bool f16_;
};

// Builds the name under which a tensor is found, for example decoder.blocks.0.attn.query.weight.
std::string block(const char* prefix, int layer, const char* rest) {
  return std::string(prefix) + ".blocks." + std::to_string(layer) + "." + rest;
}

}  // namespace

// The options are not checked here: n_state must be at least 4 to hold the choice dimensions, and
// a multiple of n_head for attention to split it evenly.
bool write_model(const std::filesystem::path& path, const Options& o) {
  Writer w(path, o.f16);
  if (!w.ok()) return false;
  const int s = o.n_state;
  w.u32(0x67676d6c);  // "ggml"
  // Width and head count appear twice, first for the encoder and then for the decoder, which share
  // the same values here.
  for (int value : {n_vocab, n_audio_ctx, s, o.n_head, o.n_audio_layer, n_text_ctx, s, o.n_head, o.n_text_layer,
                    n_mels, o.f16 ? 1 : 0}) {
    w.i32(value);
  }
  w.i32(n_mels);
  w.i32(n_fft);
  w.floats(std::vector<float>(static_cast<std::size_t>(n_mels) * n_fft, 0.0f));
  // The vocabulary up to the end-of-text token; the loader names the special tokens itself. The
  // decoder looks up the blank and two punctuation tokens by text, so they must exist.
  w.i32(token_eot);
  // Ids are implied by order, so each token needs an entry even when its text is empty; those are
  // written as a bare length of 0. The loop must produce exactly the count written just before it.
  for (int token = 0; token < token_eot; ++token) {
    std::string text;
    if (token == word_token) text = o.word;
    if (token == 220) text = " ";
    if (token == 532) text = " -";
    if (token == 705) text = " '";
    w.u32(static_cast<std::uint32_t>(text.size()));
    w.bytes(text);
  }

  // Encoder: all zero.
  w.zeros("encoder.positional_embedding", {s, n_audio_ctx}, false);
  w.zeros("encoder.conv1.weight", {3, n_mels, s}, true);
  w.zeros("encoder.conv1.bias", {1, s}, false);
  w.zeros("encoder.conv2.weight", {3, s, s}, true);
  w.zeros("encoder.conv2.bias", {1, s}, false);
  w.zeros("encoder.ln_post.weight", {s}, false);
  w.zeros("encoder.ln_post.bias", {s}, false);
  const auto zero_block = [&](const char* prefix, int layer, const char* attn) {
    const std::string a = attn;
    w.zeros(block(prefix, layer, (a + "_ln.weight").c_str()), {s}, false);
    w.zeros(block(prefix, layer, (a + "_ln.bias").c_str()), {s}, false);
    w.zeros(block(prefix, layer, (a + ".query.weight").c_str()), {s, s}, true);
    w.zeros(block(prefix, layer, (a + ".query.bias").c_str()), {s}, false);
    // The key projection has no bias in this layout, unlike query, value and output.
    w.zeros(block(prefix, layer, (a + ".key.weight").c_str()), {s, s}, true);
    w.zeros(block(prefix, layer, (a + ".value.weight").c_str()), {s, s}, true);
    w.zeros(block(prefix, layer, (a + ".value.bias").c_str()), {s}, false);
    w.zeros(block(prefix, layer, (a + ".out.weight").c_str()), {s, s}, true);
    w.zeros(block(prefix, layer, (a + ".out.bias").c_str()), {s}, false);
  };
  // The feed-forward part widens to four times the state and back, so its two matrices have
  // mirrored shapes.
  const auto zero_mlp = [&](const char* prefix, int layer) {
    w.zeros(block(prefix, layer, "mlp_ln.weight"), {s}, false);
    w.zeros(block(prefix, layer, "mlp_ln.bias"), {s}, false);
    w.zeros(block(prefix, layer, "mlp.0.weight"), {s, 4 * s}, true);
    w.zeros(block(prefix, layer, "mlp.0.bias"), {4 * s}, false);
    w.zeros(block(prefix, layer, "mlp.2.weight"), {4 * s, s}, true);
    w.zeros(block(prefix, layer, "mlp.2.bias"), {s}, false);
  };
  for (int layer = 0; layer < o.n_audio_layer; ++layer) {
    zero_block("encoder", layer, "attn");
    zero_mlp("encoder", layer);
  }

  // Decoder: the positions choose, the final norm passes the choice through.
  std::vector<float> positions(static_cast<std::size_t>(s) * n_text_ctx, 0.0f);
  // The width is the fastest dimension, so each position is a run of s floats: position 3,
  // dimension 0 is element 192 when s is 64.
  const auto point = [&](int position, int dim) {
    positions[static_cast<std::size_t>(position) * s + dim] = position_weight;
  };
  point(0, dim_lang);
  point(1, dim_eot);
  point(2, dim_ts0);
  point(3, dim_word);
  // Every later position ends the text, so decoding stops right after the word.
  for (int position = 4; position < n_text_ctx; ++position) point(position, dim_eot);
  w.tensor("decoder.positional_embedding", {s, n_text_ctx}, positions, false);

  std::vector<float> embedding(static_cast<std::size_t>(s) * n_vocab, 0.0f);
  // The decoder also uses this matrix to score its output, so marking a token's row decides which
  // hidden dimension selects it. Each dimension given to point needs a token here.
  const auto embed = [&](int token, int dim) {
    embedding[static_cast<std::size_t>(token) * s + dim] = token_weight;
  };
  embed(word_token, dim_word);
  embed(token_eot, dim_eot);
  embed(token_ts0, dim_ts0);
  embed(token_lang_en, dim_lang);
  w.tensor("decoder.token_embedding.weight", {s, n_vocab}, embedding, true);
  // Ones, because a zero scale would wipe out the choice made by the positions.
  w.tensor("decoder.ln.weight", {s}, std::vector<float>(static_cast<std::size_t>(s), 1.0f), false);
  w.zeros("decoder.ln.bias", {s}, false);
  // Zero blocks add nothing to the residual stream, but the loader still expects their tensors for
  // each layer.
  for (int layer = 0; layer < o.n_text_layer; ++layer) {
    zero_block("decoder", layer, "attn");
    zero_block("decoder", layer, "cross_attn");
    zero_mlp("decoder", layer);
  }
  return w.ok();
}

}  // namespace tiny_whisper_model
