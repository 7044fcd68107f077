// The media library's side of the native renderer: C status codes to error words, paths to C
// text, the cancel flag as a C callback, and probe outputs to `FacetMediaProbeResult`.
//
// Every native call of the media library goes through these functions, so the status mapping
// and the video test (a MIME type that begins with "video/", case-sensitive) exist once.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace facet_media {

inline constexpr std::string_view decode_failed_error = "FACET_MEDIA_DECODE_FAILED";
inline constexpr std::string_view cancelled_error = "FACET_MEDIA_CANCELLED";
inline constexpr std::string_view native_timeout_error = "FACET_MEDIA_NATIVE_TIMEOUT";
inline constexpr std::string_view path_rejected_error = "FACET_MEDIA_PATH_REJECTED";

struct FacetMediaProbeResult {
  std::string media_type;         // "video" or "image", from the MIME type
  std::optional<uint32_t> width;  // displayed width (videos) or stored width (images)
  std::optional<uint32_t> height;
  std::optional<double> duration_seconds;  // videos only
  std::optional<int32_t> orientation;      // images that carry one only
};

// Pixel size of a written thumbnail, each side 1 to the requested maximum.
struct NativeThumbnailSize {
  uint32_t width = 0;
  uint32_t height = 0;
};

// True when the MIME type is at least 6 bytes long and begins with "video/".
bool is_video_mime(std::string_view mime_type);

// The cancel callback handed to the native unit: `context` points to a std::atomic<bool>;
// a null context answers cancelled.
int native_cancelled(void* context);

// 1 is success; -2 "FACET_MEDIA_CANCELLED"; -3 "FACET_MEDIA_NATIVE_TIMEOUT"; anything else
// "FACET_MEDIA_DECODE_FAILED".
common::Result<void, std::string> native_status(int32_t status);

// The path as NUL-terminated text; "FACET_MEDIA_PATH_REJECTED" when it holds a NUL byte.
common::Result<std::string, std::string> path_c_string(const std::filesystem::path& path);

// Probes an absolute path; errors are the four words above.
common::Result<FacetMediaProbeResult, std::string> probe_native(const std::filesystem::path& path,
                                                                std::string_view mime_type,
                                                                const std::atomic<bool>* cancel_flag);

// Writes a JPEG thumbnail of `source` at `output` whose longer side is at most `max_pixel_size`;
// the answered size is checked to lie between 1 and that maximum.
common::Result<NativeThumbnailSize, std::string> thumbnail_native(const std::filesystem::path& source,
                                                                  const std::filesystem::path& output,
                                                                  int max_pixel_size, std::string_view mime_type,
                                                                  const std::atomic<bool>* cancel_flag);

}  // namespace facet_media
