// Videos: FFmpeg opens QuickTime-family files only (MOV, MP4, M4A, 3GP, 3G2, MJ2) over the plain
// file protocol, so a playlist or any other container named ".mp4" opens nothing else, and reads
// the first video stream that is not an attached cover picture.
//
// The displayed size is the coded size through the stream's display matrix (QuickTime's
// convention: a point (x, y) shows at (a·x + c·y, b·x + d·y)), so a portrait recording reports
// its portrait size; the first frame is scaled and then turned the same way. A stop request
// reaches FFmpeg through its interrupt callback, and the decode loop checks it between packets.
#include "media/native/native_internal.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

namespace facet_native {
namespace {

constexpr const char* trusted_formats = "mov,mp4,m4a,3gp,3g2,mj2";

int stop_interrupt(void* opaque) { return static_cast<const StopControl*>(opaque)->stop_requested() ? 1 : 0; }

void quiet_ffmpeg() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

struct FormatCloser {
  void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
using FormatInput = std::unique_ptr<AVFormatContext, FormatCloser>;

FormatInput open_input(const std::string& path, StopControl& stop) {
  quiet_ffmpeg();
  AVFormatContext* context = avformat_alloc_context();
  if (context == nullptr) return nullptr;
  context->interrupt_callback.callback = &stop_interrupt;
  context->interrupt_callback.opaque = &stop;
  AVDictionary* options = nullptr;
  av_dict_set(&options, "format_whitelist", trusted_formats, 0);
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  // The "file:" prefix keeps a colon inside a file name from naming another protocol.
  const std::string url = "file:" + path;
  const int opened = avformat_open_input(&context, url.c_str(), nullptr, &options);
  // An option left over was not applied: the whitelists would not hold.
  const bool all_applied = av_dict_count(options) == 0;
  av_dict_free(&options);
  if (opened < 0) return nullptr;  // avformat_open_input freed the context
  FormatInput input(context);
  if (!all_applied) return nullptr;
  return input;
}

AVStream* first_video_stream(AVFormatContext* context) {
  for (unsigned int stream_idx = 0; stream_idx < context->nb_streams; ++stream_idx) {
    AVStream* stream = context->streams[stream_idx];
    if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
        (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) == 0) {
      return stream;
    }
  }
  return nullptr;
}

// The upper-left 2×2 block of the display matrix (a, b, c, d), identity when the stream has none.
struct Transform {
  double a = 1;
  double b = 0;
  double c = 0;
  double d = 1;
};

Transform display_transform(const AVStream* stream) {
  size_t size = 0;
  const uint8_t* data = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
  if (data == nullptr || size < 9 * sizeof(int32_t)) return {};
  int32_t matrix[9];
  std::memcpy(matrix, data, sizeof(matrix));
  // 16.16 fixed point, row-major: a b u / c d v / x y w.
  constexpr double one = 65536.0;
  return {matrix[0] / one, matrix[1] / one, matrix[3] / one, matrix[4] / one};
}

int64_t round_half_away(double value) { return static_cast<int64_t>(std::llround(value)); }

// Displayed width and height of a coded width × height.
void displayed_size(const Transform& t, double width, double height, int64_t& out_width, int64_t& out_height) {
  out_width = round_half_away(std::fabs(t.a * width + t.c * height));
  out_height = round_half_away(std::fabs(t.b * width + t.d * height));
}

// The quarter-turn and mirror nearest to a transform: each output axis takes exactly one input
// axis with sign +1 or -1.
struct QuarterTurn {
  int a = 1;
  int b = 0;
  int c = 0;
  int d = 1;
  bool swaps_axes() const { return a == 0; }
};

int sign_of(double value) { return value < 0 ? -1 : 1; }

QuarterTurn nearest_quarter_turn(const Transform& t) {
  QuarterTurn turn;
  if (std::fabs(t.a) + std::fabs(t.d) >= std::fabs(t.b) + std::fabs(t.c)) {
    turn = {sign_of(t.a), 0, 0, sign_of(t.d)};
  } else {
    turn = {0, sign_of(t.b), sign_of(t.c), 0};
  }
  return turn;
}

// Places each pixel of a packed RGB image (width × height) where the turn shows it.
std::vector<unsigned char> turn_pixels(const std::vector<unsigned char>& pixels, int width, int height,
                                       const QuarterTurn& turn, int& out_width, int& out_height) {
  out_width = turn.swaps_axes() ? height : width;
  out_height = turn.swaps_axes() ? width : height;
  // Coordinates a·x + c·y run over [-(n-1), 0] when their sign is negative; shift them to 0.
  const int shift_x = (turn.a + turn.c) < 0 ? out_width - 1 : 0;
  const int shift_y = (turn.b + turn.d) < 0 ? out_height - 1 : 0;
  std::vector<unsigned char> turned(pixels.size());
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const int to_x = turn.a * x + turn.c * y + shift_x;
      const int to_y = turn.b * x + turn.d * y + shift_y;
      const size_t from = (static_cast<size_t>(y) * width + x) * 3;
      const size_t to = (static_cast<size_t>(to_y) * out_width + to_x) * 3;
      std::copy_n(pixels.data() + from, 3, turned.data() + to);
    }
  }
  return turned;
}

struct CodecFree {
  void operator()(AVCodecContext* codec) const { avcodec_free_context(&codec); }
};
struct PacketFree {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct FrameFree {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct ScalerFree {
  void operator()(SwsContext* scaler) const { sws_freeContext(scaler); }
};

// Decodes the stream's first frame into `frame`; false on any failure or stop.
bool decode_first_frame(AVFormatContext* context, AVStream* stream, StopControl& stop, AVFrame* frame) {
  const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
  if (decoder == nullptr) return false;
  std::unique_ptr<AVCodecContext, CodecFree> codec(avcodec_alloc_context3(decoder));
  if (!codec || avcodec_parameters_to_context(codec.get(), stream->codecpar) < 0) return false;
  codec->thread_count = 1;
  if (avcodec_open2(codec.get(), decoder, nullptr) < 0) return false;
  std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
  if (!packet) return false;
  bool flushing = false;
  while (!stop.stop_requested()) {
    const int received = avcodec_receive_frame(codec.get(), frame);
    if (received == 0) return true;
    if (received != AVERROR(EAGAIN) || flushing) return false;
    const int read = av_read_frame(context, packet.get());
    if (read < 0) {
      flushing = true;
      if (avcodec_send_packet(codec.get(), nullptr) < 0) return false;
      continue;
    }
    const bool ours = packet->stream_index == stream->index;
    const int sent = ours ? avcodec_send_packet(codec.get(), packet.get()) : 0;
    av_packet_unref(packet.get());
    // A damaged packet may be followed by good ones; only a decoder that refuses all is a failure.
    if (sent < 0 && sent != AVERROR_INVALIDDATA) return false;
  }
  return false;
}

}  // namespace

NativeOutcome probe_video(const std::string& path, StopControl& stop) {
  FormatInput input = open_input(path, stop);
  if (!input) return NativeOutcome{};
  const AVStream* stream = first_video_stream(input.get());
  if (stream == nullptr || stream->codecpar->width <= 0 || stream->codecpar->height <= 0) {
    return NativeOutcome{};
  }
  NativeOutcome outcome;
  outcome.status = FACET_NATIVE_DONE;
  displayed_size(display_transform(stream), stream->codecpar->width, stream->codecpar->height, outcome.width,
                 outcome.height);
  if (input->duration != AV_NOPTS_VALUE && input->duration >= 0) {
    const double seconds = static_cast<double>(input->duration) / AV_TIME_BASE;
    if (std::isfinite(seconds)) outcome.duration_ms = round_half_away(seconds * 1000.0);
  }
  return outcome;
}

NativeOutcome thumbnail_video(const std::string& path, int max_pixel_size, StopControl& stop) {
  FormatInput input = open_input(path, stop);
  if (!input) return NativeOutcome{};
  AVStream* stream = first_video_stream(input.get());
  if (stream == nullptr) return NativeOutcome{};
  // Only this stream's packets are decoded; the demuxer may skip the rest.
  for (unsigned int stream_idx = 0; stream_idx < input->nb_streams; ++stream_idx) {
    if (input->streams[stream_idx] != stream) input->streams[stream_idx]->discard = AVDISCARD_ALL;
  }
  std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
  if (!frame || !decode_first_frame(input.get(), stream, stop, frame.get())) {
    return NativeOutcome{};
  }
  if (frame->width <= 0 || frame->height <= 0) return NativeOutcome{};

  const Transform transform = display_transform(stream);
  const QuarterTurn turn = nearest_quarter_turn(transform);
  int64_t shown_width = 0;
  int64_t shown_height = 0;
  displayed_size(transform, frame->width, frame->height, shown_width, shown_height);
  if (shown_width <= 0 || shown_height <= 0) return NativeOutcome{};
  const double longer = static_cast<double>(std::max(shown_width, shown_height));
  const double scale = std::min(1.0, max_pixel_size / longer);
  const int fit_width = std::clamp(static_cast<int>(round_half_away(shown_width * scale)), 1, max_pixel_size);
  const int fit_height = std::clamp(static_cast<int>(round_half_away(shown_height * scale)), 1, max_pixel_size);
  // Scale in the frame's own orientation to the size that turns into the fitted one.
  const int scaled_width = turn.swaps_axes() ? fit_height : fit_width;
  const int scaled_height = turn.swaps_axes() ? fit_width : fit_height;

  std::unique_ptr<SwsContext, ScalerFree> scaler(
      sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), scaled_width,
                     scaled_height, AV_PIX_FMT_RGB24, SWS_BICUBIC, nullptr, nullptr, nullptr));
  if (!scaler) return NativeOutcome{};
  std::vector<unsigned char> scaled(static_cast<size_t>(scaled_width) * scaled_height * 3);
  uint8_t* planes[4] = {scaled.data(), nullptr, nullptr, nullptr};
  const int strides[4] = {scaled_width * 3, 0, 0, 0};
  if (sws_scale(scaler.get(), frame->data, frame->linesize, 0, frame->height, planes, strides) != scaled_height) {
    return NativeOutcome{};
  }
  frame.reset();
  input.reset();
  if (stop.stop_requested()) return NativeOutcome{};

  int out_width = 0;
  int out_height = 0;
  const std::vector<unsigned char> turned =
      turn_pixels(scaled, scaled_width, scaled_height, turn, out_width, out_height);
  NativeOutcome outcome;
  if (!encode_rgb_jpeg(turned.data(), out_width, out_height, stop, outcome.jpeg)) {
    return NativeOutcome{};
  }
  outcome.status = FACET_NATIVE_DONE;
  outcome.width = out_width;
  outcome.height = out_height;
  return outcome;
}

}  // namespace facet_native
