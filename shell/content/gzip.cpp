/*
 * Compresses and inflates whole buffers with a single zlib call each, without a streaming loop, so
 * the output buffer is sized beforehand: by deflateBound for compression, by the recorded size for
 * inflation. Both functions refuse sizes that zlib's uInt counters cannot hold, run the stream
 * with Z_FINISH, note the reason for a failure, release the stream and only then return.
 */
#include "shell/content/gzip.hpp"

#include <zlib.h>

#include <limits>

namespace shell {
namespace {

// 15 window bits plus 16 selects the gzip wrapper instead of the zlib one.
constexpr int gzip_window_bits = 15 + 16;

std::string zlib_reason(const z_stream& stream, int code) {
  if (stream.msg != nullptr) return stream.msg;
  return "zlib error " + std::to_string(code);
}

}  // namespace

common::Result<std::string, std::string> gzip_compress(std::string_view bytes) {
  if (bytes.size() > std::numeric_limits<uInt>::max()) {
    return common::err(std::string("file too large to embed"));
  }
  z_stream stream{};
  int code = deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, gzip_window_bits, 9, Z_DEFAULT_STRATEGY);
  if (code != Z_OK) return common::err(zlib_reason(stream, code));
  std::string out(deflateBound(&stream, static_cast<uLong>(bytes.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  code = deflate(&stream, Z_FINISH);
  // Only Z_STREAM_END means that all output was written. The reason is kept rather than returned
  // at once because deflateEnd has to run on success and failure alike.
  std::string reason = code == Z_STREAM_END ? std::string() : zlib_reason(stream, code);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (!reason.empty()) return common::err(std::move(reason));
  return out;
}

common::Result<std::string, std::string> gzip_decompress(std::string_view gzip_bytes, std::size_t expected_size) {
  // The limit for expected_size is one lower because the output buffer gets a spare byte and its
  // length must still fit in uInt.
  if (gzip_bytes.size() > std::numeric_limits<uInt>::max() ||
      expected_size > std::numeric_limits<uInt>::max() - 1) {
    return common::err(std::string("embedded file too large"));
  }
  z_stream stream{};
  int code = inflateInit2(&stream, gzip_window_bits);
  if (code != Z_OK) return common::err(zlib_reason(stream, code));
  // One spare byte: output that does not stop at the recorded size shows as a size mismatch.
  std::string out(expected_size + 1, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gzip_bytes.data()));
  stream.avail_in = static_cast<uInt>(gzip_bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  code = inflate(&stream, Z_FINISH);
  std::string reason;
  // With expected_size 100 the buffer holds 101 bytes. Data inflating to 101 ends normally but
  // fails the size comparison, while longer data runs out of room and gives Z_BUF_ERROR, as does
  // input that stops early.
  if (code != Z_STREAM_END) {
    reason = code == Z_BUF_ERROR ? "gzip data is truncated or longer than recorded" : zlib_reason(stream, code);
  } else if (stream.total_out != expected_size) {
    reason = "gzip data does not have the recorded size";
  } else if (stream.avail_in != 0) {
    // inflate stops at the end of the first gzip member, so a second member appended to it is
    // refused here too.
    reason = "trailing bytes after the gzip data";
  }
  inflateEnd(&stream);
  if (!reason.empty()) return common::err(std::move(reason));
  out.resize(expected_size);
  return out;
}

}  // namespace shell
