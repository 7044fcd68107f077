// Internals of the native media unit, shared by its sources and its tests only.
//
// A framework call runs as a `NativeJob` on a helper thread. The job is owned jointly (shared
// pointer) by the waiting thread and the helper, so a helper that is abandoned after the grace
// period still finds its job, its semaphore and its buffers alive when it finally returns. The
// helper decodes and encodes into memory only; the waiting thread alone touches the output file.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "media/native/facet_native.h"

typedef struct _VipsImage VipsImage;

namespace facet_native {

// A missing callback counts as cancelled.
inline bool asks_cancel(facet_native_cancelled_fn cancelled, void* context) {
  return cancelled == nullptr || cancelled(context) != 0;
}

// Time-out and grace of every framework call; tests pass smaller ones.
struct WaitLimits {
  int64_t timeout_ms = 5000;
  int64_t grace_ms = 1000;
};

// The stop request shared by the cancel block and the helper thread.
class StopControl {
 public:
  // Sets the flag and kills the image being evaluated, if any. Never blocks on the helper's work.
  void request_stop();
  bool stop_requested() const { return stop_.load(std::memory_order_acquire); }

  // The helper registers the image whose evaluation a stop must kill, and clears it (nullptr)
  // before it drops its reference to that image.
  void set_image_in_flight(VipsImage* image);

 private:
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  VipsImage* image_in_flight_ = nullptr;  // guarded by mutex_
};

// What a helper hands back: its status (1 or 0) and, for a thumbnail, the encoded JPEG.
struct NativeOutcome {
  int32_t status = FACET_NATIVE_FAILED;
  int64_t width = -1;
  int64_t height = -1;
  int64_t duration_ms = -1;
  int32_t orientation = -1;
  std::vector<unsigned char> jpeg;  // thumbnails only
};

using NativeWork = std::function<NativeOutcome(StopControl&)>;

// Runs `work` on a helper thread and waits for it with the bounded wait. On 1, `outcome` holds
// the helper's result; on -2 or -3 it is left untouched.
int32_t run_bounded(NativeWork work, WaitLimits limits, facet_native_cancelled_fn cancelled, void* context,
                    NativeOutcome& outcome);

// Framework work, run on the helper thread. Each answers status 0 on any failure.
NativeOutcome probe_image(const std::string& path, StopControl& stop);
NativeOutcome thumbnail_image(const std::string& path, int max_pixel_size, StopControl& stop);
NativeOutcome probe_video(const std::string& path, StopControl& stop);
NativeOutcome thumbnail_video(const std::string& path, int max_pixel_size, StopControl& stop);

// Encodes an image as the thumbnail JPEG (quality 82, no metadata, alpha flattened on white);
// false when libvips fails or a stop was requested. The image stays killable while it encodes.
bool encode_jpeg(VipsImage* image, StopControl& stop, std::vector<unsigned char>& jpeg);
// The same for packed 8-bit RGB pixels.
bool encode_rgb_jpeg(const unsigned char* pixels, int width, int height, StopControl& stop,
                     std::vector<unsigned char>& jpeg);

// Starts libvips once per process with the operation cache off and every loader blocked except
// the ones we trust with files from the vault. Safe to call from any thread.
void ensure_vips_started();

// The entry points with their wait limits as parameters.
int32_t media_probe(const char* path, int is_video, int64_t* out_width, int64_t* out_height,
                    int64_t* out_duration_ms, int32_t* out_orientation, facet_native_cancelled_fn cancelled,
                    void* context, WaitLimits limits);
int32_t media_thumbnail(const char* source_path, const char* output_path, int max_pixel_size, int is_video,
                        int32_t* out_width, int32_t* out_height, facet_native_cancelled_fn cancelled,
                        void* context, WaitLimits limits);

}  // namespace facet_native
