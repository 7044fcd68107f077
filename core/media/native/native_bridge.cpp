/*
 * Wraps the two C entry points for probing and thumbnailing so that callers get a Result instead
 * of status codes and out-parameters. Both wrappers follow one order: convert the paths, make the
 * blocking call with the cancel flag as context, map the status, and only then read the outputs. A
 * failed step returns its error word at once, so outputs of an unsuccessful call are never used.
 */
#include "media/native/native_bridge.hpp"

#include "media/native/facet_native.h"

namespace facet_media {

bool is_video_mime(std::string_view mime_type) {
  return mime_type.size() >= 6 && mime_type.substr(0, 6) == "video/";
}

// Since null answers 1, passing a null cancel_flag to either wrapper ends in the cancelled error;
// a caller that never cancels still has to supply a flag holding false.
int native_cancelled(void* context) {
  if (context == nullptr) return 1;
  return static_cast<const std::atomic<bool>*>(context)->load(std::memory_order_acquire) ? 1 : 0;
}

common::Result<void, std::string> native_status(int32_t status) {
  switch (status) {
    case FACET_NATIVE_DONE: return {};
    case FACET_NATIVE_CANCELLED: return common::err(std::string(cancelled_error));
    case FACET_NATIVE_TIMED_OUT: return common::err(std::string(native_timeout_error));
    default: return common::err(std::string(decode_failed_error));
  }
}

common::Result<std::string, std::string> path_c_string(const std::filesystem::path& path) {
  const std::string& text = path.native();
  // c_str() readers stop at the first NUL, so "a.jpg\0.png" would otherwise open "a.jpg".
  if (text.find('\0') != std::string::npos) return common::err(std::string(path_rejected_error));
  return text;
}

namespace {

// The native side reads the flag through a non-const context; it never writes it.
void* cancel_context(const std::atomic<bool>* cancel_flag) { return const_cast<std::atomic<bool>*>(cancel_flag); }

}  // namespace

common::Result<FacetMediaProbeResult, std::string> probe_native(const std::filesystem::path& path,
                                                                std::string_view mime_type,
                                                                const std::atomic<bool>* cancel_flag) {
  auto c_path = path_c_string(path);
  if (!c_path.ok()) return common::err(std::move(c_path).error());
  const bool video = is_video_mime(mime_type);
  // -1 means not reported. The native probe sets duration only for videos and orientation only for
  // images, so the other one keeps -1 and its optional stays empty.
  int64_t width = -1;
  int64_t height = -1;
  int64_t duration_ms = -1;
  int32_t orientation = -1;
  auto status =
      native_status(facet_macos_media_probe(c_path.value().c_str(), video ? 1 : 0, &width, &height, &duration_ms,
                                            &orientation, &native_cancelled, cancel_context(cancel_flag)));
  if (!status.ok()) return common::err(std::move(status).error());

  // Largest uint32_t. The range test comes before the cast, which would turn 4294967296 into 0; an
  // out-of-range side is left empty and the probe still succeeds.
  constexpr int64_t max_side = 4'294'967'295;
  FacetMediaProbeResult result;
  result.media_type = video ? "video" : "image";
  if (width >= 1 && width <= max_side) result.width = static_cast<uint32_t>(width);
  if (height >= 1 && height <= max_side) result.height = static_cast<uint32_t>(height);
  // 1500 ms becomes 1.5; zero counts as a known duration.
  if (duration_ms >= 0) result.duration_seconds = static_cast<double>(duration_ms) / 1000.0;
  if (orientation >= 0) result.orientation = orientation;
  return result;
}

common::Result<NativeThumbnailSize, std::string> thumbnail_native(const std::filesystem::path& source,
                                                                  const std::filesystem::path& output,
                                                                  int max_pixel_size, std::string_view mime_type,
                                                                  const std::atomic<bool>* cancel_flag) {
  auto c_source = path_c_string(source);
  if (!c_source.ok()) return common::err(std::move(c_source).error());
  auto c_output = path_c_string(output);
  if (!c_output.ok()) return common::err(std::move(c_output).error());
  int32_t width = 0;
  int32_t height = 0;
  // A cancel noticed after the write still returns an error, so a file may exist at `output` then.
  auto status = native_status(facet_macos_media_thumbnail(
      c_source.value().c_str(), c_output.value().c_str(), max_pixel_size, is_video_mime(mime_type) ? 1 : 0, &width,
      &height, &native_cancelled, cancel_context(cancel_flag)));
  if (!status.ok()) return common::err(std::move(status).error());
  // Checked while still signed: a negative side would become a huge uint32_t.
  if (width < 1 || height < 1 || width > max_pixel_size || height > max_pixel_size) {
    return common::err(std::string(decode_failed_error));
  }
  return NativeThumbnailSize{static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
}

}  // namespace facet_media
