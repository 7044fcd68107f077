/* Native media probe and thumbnail renderer: the plain C boundary between the media library and
 * the platform's media frameworks (libvips and GdkPixbuf for images, FFmpeg for videos).
 *
 * The entry-point names are the interface's own and stay the same on every platform, so the core
 * calls one set of functions wherever it runs.
 *
 * Every function answers one of the status codes below and nothing else: no error text, no
 * logging, no partial output. Each call blocks its calling thread (a blocking-pool worker) for at
 * most the time-out plus the grace period; the framework work itself runs on a helper thread
 * that the call abandons when it does not stop after a cancel. The cancel callback is polled only
 * from the calling thread, between wait slices, and is never kept after a call returns.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Status codes answered by all three functions. */
enum {
  FACET_NATIVE_DONE = 1,       /* outputs are valid */
  FACET_NATIVE_FAILED = 0,     /* not readable, decodable or encodable; a null argument; a size
                                     out of range */
  FACET_NATIVE_CANCELLED = -2, /* the callback answered cancelled, or no callback was given */
  FACET_NATIVE_TIMED_OUT = -3  /* the framework did not finish within time-out and grace */
};

/* Answers non-zero for "cancelled". Called repeatedly from the calling thread only. */
typedef int (*facet_native_cancelled_fn)(void* context);

/* A semaphore signalled once by the framework side when its work is complete. `wait_slice`
 * waits at most one slice of 10 ms and answers non-zero when it consumed a signal. The object is
 * reference counted: `retain` and `release` keep it alive while either side still needs it. */
typedef struct facet_native_semaphore facet_native_semaphore;
typedef struct facet_native_semaphore_ops {
  int (*wait_slice)(facet_native_semaphore* self);
  void (*retain)(facet_native_semaphore* self);
  void (*release)(facet_native_semaphore* self);
} facet_native_semaphore_ops;
struct facet_native_semaphore {
  const facet_native_semaphore_ops* ops;
};

/* The closure that asks the framework to stop its operation; `invoke` must not block. */
typedef struct facet_native_cancel_block facet_native_cancel_block;
typedef struct facet_native_cancel_block_ops {
  void (*invoke)(facet_native_cancel_block* self);
  void (*retain)(facet_native_cancel_block* self);
  void (*release)(facet_native_cancel_block* self);
} facet_native_cancel_block_ops;
struct facet_native_cancel_block {
  const facet_native_cancel_block_ops* ops;
};

/* The counting semaphore the native unit itself uses; created with one reference. */
facet_native_semaphore* facet_native_semaphore_create(void);
void facet_native_semaphore_signal(facet_native_semaphore* semaphore);

/* Bounded wait for one framework operation, in slices of 10 ms counted as 10 ms each.
 * Answers 1 when the operation finished without a cancel, -2 when it finished (or stopped in the
 * grace period) after a cancel, -3 when it did not finish within timeout_ms plus grace_ms. A null
 * callback counts as cancelled. cancel_block is invoked at most once. */
int32_t facet_wait_for_native_terminal(facet_native_semaphore* semaphore, int64_t timeout_ms, int64_t grace_ms,
                                       facet_native_cancelled_fn cancelled, void* context,
                                       facet_native_cancel_block* cancel_block);

/* Displayed size, duration and orientation of a file. The caller sets all four outputs to -1;
 * an output the probe cannot fill stays -1. Images are read to their header only and report
 * their stored size and, when the file carries one, their orientation; videos report the size
 * after their display matrix and the container's duration, never an orientation. */
int32_t facet_macos_media_probe(const char* path, int is_video, int64_t* out_width, int64_t* out_height,
                                int64_t* out_duration_ms, int32_t* out_orientation,
                                facet_native_cancelled_fn cancelled, void* context);

/* Writes a JPEG thumbnail (quality 82, no metadata) of an image, turned upright, or of a video's
 * first frame, turned per its display matrix, whose longer side is at most max_pixel_size
 * (1 to 4096; never enlarged). The outputs are written only when the file was written. */
int32_t facet_macos_media_thumbnail(const char* source_path, const char* output_path, int max_pixel_size,
                                    int is_video, int32_t* out_width, int32_t* out_height,
                                    facet_native_cancelled_fn cancelled, void* context);

#ifdef __cplusplus
}
#endif
