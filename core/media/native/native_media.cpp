// The probe and thumbnail entry points: argument checks, the helper job, and the output file.
//
// Only this (waiting) thread writes the output file, and only after the bounded wait answered 1,
// so an abandoned helper can never write into a staging path that its caller has since removed
// or reused. The size outputs are set only after the file was written completely.
#include "media/native/native_internal.hpp"

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace facet_native {
namespace {

// The frameworks take text paths; a path that is not valid UTF-8 is refused like a nil string.
bool is_text(const char* path) { return g_utf8_validate(path, -1, nullptr) != 0; }

bool write_whole_file(const char* path, const std::vector<unsigned char>& bytes) {
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t put = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (put < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return false;
    }
    written += static_cast<size_t>(put);
  }
  return ::close(fd) == 0;
}

}  // namespace

int32_t media_probe(const char* path, int is_video, int64_t* out_width, int64_t* out_height,
                    int64_t* out_duration_ms, int32_t* out_orientation, facet_native_cancelled_fn cancelled,
                    void* context, WaitLimits limits) {
  if (path == nullptr || out_width == nullptr || out_height == nullptr || out_duration_ms == nullptr ||
      out_orientation == nullptr || !is_text(path)) {
    return FACET_NATIVE_FAILED;
  }
  if (asks_cancel(cancelled, context)) return FACET_NATIVE_CANCELLED;
  const std::string source(path);
  NativeWork work = is_video != 0 ? NativeWork([source](StopControl& stop) { return probe_video(source, stop); })
                                  : NativeWork([source](StopControl& stop) { return probe_image(source, stop); });
  NativeOutcome outcome;
  const int32_t waited = run_bounded(std::move(work), limits, cancelled, context, outcome);
  if (waited != FACET_NATIVE_DONE) return waited;
  if (outcome.status != FACET_NATIVE_DONE) return FACET_NATIVE_FAILED;
  if (asks_cancel(cancelled, context)) return FACET_NATIVE_CANCELLED;
  *out_width = outcome.width;
  *out_height = outcome.height;
  if (is_video != 0) {
    *out_duration_ms = outcome.duration_ms;
  } else {
    *out_orientation = outcome.orientation;
  }
  return FACET_NATIVE_DONE;
}

int32_t media_thumbnail(const char* source_path, const char* output_path, int max_pixel_size, int is_video,
                        int32_t* out_width, int32_t* out_height, facet_native_cancelled_fn cancelled,
                        void* context, WaitLimits limits) {
  if (max_pixel_size < 1 || max_pixel_size > 4096 || source_path == nullptr || output_path == nullptr ||
      out_width == nullptr || out_height == nullptr || !is_text(source_path) || !is_text(output_path)) {
    return FACET_NATIVE_FAILED;
  }
  if (asks_cancel(cancelled, context)) return FACET_NATIVE_CANCELLED;
  const std::string source(source_path);
  NativeWork work = is_video != 0 ? NativeWork([source, max_pixel_size](StopControl& stop) {
    return thumbnail_video(source, max_pixel_size, stop);
  })
                                  : NativeWork([source, max_pixel_size](StopControl& stop) {
                                      return thumbnail_image(source, max_pixel_size, stop);
                                    });
  NativeOutcome outcome;
  const int32_t waited = run_bounded(std::move(work), limits, cancelled, context, outcome);
  if (waited != FACET_NATIVE_DONE) return waited;
  if (outcome.status != FACET_NATIVE_DONE || outcome.jpeg.empty() || outcome.width < 1 || outcome.height < 1 ||
      outcome.width > max_pixel_size || outcome.height > max_pixel_size) {
    return FACET_NATIVE_FAILED;
  }
  if (asks_cancel(cancelled, context)) return FACET_NATIVE_CANCELLED;
  if (!write_whole_file(output_path, outcome.jpeg)) return FACET_NATIVE_FAILED;
  *out_width = static_cast<int32_t>(outcome.width);
  *out_height = static_cast<int32_t>(outcome.height);
  // A cancel that came while the file was written still wins: the caller discards the file.
  if (asks_cancel(cancelled, context)) return FACET_NATIVE_CANCELLED;
  return FACET_NATIVE_DONE;
}

}  // namespace facet_native

extern "C" {

int32_t facet_macos_media_probe(const char* path, int is_video, int64_t* out_width, int64_t* out_height,
                                int64_t* out_duration_ms, int32_t* out_orientation,
                                facet_native_cancelled_fn cancelled, void* context) {
  try {
    return facet_native::media_probe(path, is_video, out_width, out_height, out_duration_ms, out_orientation,
                                     cancelled, context, {});
  } catch (...) {
    return FACET_NATIVE_FAILED;  // nothing crosses the C boundary
  }
}

int32_t facet_macos_media_thumbnail(const char* source_path, const char* output_path, int max_pixel_size,
                                    int is_video, int32_t* out_width, int32_t* out_height,
                                    facet_native_cancelled_fn cancelled, void* context) {
  try {
    return facet_native::media_thumbnail(source_path, output_path, max_pixel_size, is_video, out_width, out_height,
                                         cancelled, context, {});
  } catch (...) {
    return FACET_NATIVE_FAILED;
  }
}

}  // extern "C"
