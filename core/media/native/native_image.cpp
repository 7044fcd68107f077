// Images: libvips for JPEG, PNG, WebP, GIF, TIFF and HEIF/AVIF, GdkPixbuf's BMP loader for BMP.
//
// Files come from the vault, so nothing here may pick a decoder by what a file claims to be
// beyond the few we trust: every libvips loader is blocked except those six (its ImageMagick,
// SVG, PDF and raw loaders would open anything), and a BMP goes to GdkPixbuf's "bmp" loader by
// name, never through GdkPixbuf's own format sniffing. Files are opened as sources, not by file
// name, because libvips reads "name[options]" out of a file name.
//
// Probes read headers only. Thumbnails use `vips_thumbnail_source` (shrink-on-load, auto-rotate,
// first page, never enlarged), JPEG decoded by libjpeg at the largest scale that keeps the target,
// and fail on truncated data rather than render grey padding.
#include "media/native/native_internal.hpp"

#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <unistd.h>
#include <vips/vips.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>
#include <vector>

namespace facet_native {
namespace {

// Owns one GObject reference.
template <typename T>
class GRef {
 public:
  GRef() = default;
  explicit GRef(T* object) : object_(object) {}
  ~GRef() { reset(); }
  GRef(const GRef&) = delete;
  GRef& operator=(const GRef&) = delete;
  T* get() const { return object_; }
  T** out() {
    reset();
    return &object_;
  }
  void reset(T* object = nullptr) {
    if (object_ != nullptr) g_object_unref(object_);
    object_ = object;
  }

 private:
  T* object_ = nullptr;
};

// Keeps the thumbnail pipeline killable while it is evaluated.
class ImageInFlight {
 public:
  ImageInFlight(StopControl& stop, VipsImage* image) : stop_(stop) { stop_.set_image_in_flight(image); }
  ~ImageInFlight() { stop_.set_image_in_flight(nullptr); }
  ImageInFlight(const ImageInFlight&) = delete;
  ImageInFlight& operator=(const ImageInFlight&) = delete;

 private:
  StopControl& stop_;
};

NativeOutcome failed() {
  vips_error_clear();  // the error buffer is process-wide; nothing reads it here
  return NativeOutcome{};
}

void drop_log_message(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

bool vips_started = false;

bool is_bmp_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::array<char, 2> magic{};
  const ssize_t got = ::read(fd, magic.data(), magic.size());
  ::close(fd);
  return got == 2 && magic[0] == 'B' && magic[1] == 'M';
}

// Longer side at most `max_side`, never enlarged, each side at least 1.
void fit_within(int width, int height, int max_side, int& fit_width, int& fit_height) {
  const int longer = std::max(width, height);
  if (longer <= max_side) {
    fit_width = width;
    fit_height = height;
    return;
  }
  const double scale = static_cast<double>(max_side) / longer;
  fit_width = std::clamp(static_cast<int>(std::lround(width * scale)), 1, max_side);
  fit_height = std::clamp(static_cast<int>(std::lround(height * scale)), 1, max_side);
}

// Feeds a file to a GdkPixbuf loader in chunks until `enough` says so or the file ends.
// Answers false when reading or the loader failed.
template <typename Enough>
bool feed_loader(const std::string& path, GdkPixbufLoader* loader, StopControl& stop, Enough enough) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::array<guchar, 64 * 1024> chunk{};
  bool fed = true;
  while (!enough() && !stop.stop_requested()) {
    const ssize_t got = ::read(fd, chunk.data(), chunk.size());
    if (got < 0) {
      fed = false;
      break;
    }
    if (got == 0) break;
    GError* error = nullptr;
    if (!gdk_pixbuf_loader_write(loader, chunk.data(), static_cast<gsize>(got), &error)) {
      g_clear_error(&error);
      fed = false;
      break;
    }
  }
  ::close(fd);
  return fed && !stop.stop_requested();
}

struct BmpSize {
  int width = -1;
  int height = -1;
  int max_side = 0;  // 0: report only; otherwise ask the loader for a fitted size
};

void on_bmp_size_prepared(GdkPixbufLoader* loader, gint width, gint height, gpointer data) {
  auto* size = static_cast<BmpSize*>(data);
  size->width = width;
  size->height = height;
  if (size->max_side > 0 && width > 0 && height > 0) {
    int fit_width = 0;
    int fit_height = 0;
    fit_within(width, height, size->max_side, fit_width, fit_height);
    if (fit_width != width || fit_height != height) {
      gdk_pixbuf_loader_set_size(loader, fit_width, fit_height);
    }
  }
}

GdkPixbufLoader* new_bmp_loader(BmpSize& size) {
  GError* error = nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("bmp", &error);
  if (loader == nullptr) {
    g_clear_error(&error);
    return nullptr;
  }
  g_signal_connect(loader, "size-prepared", G_CALLBACK(on_bmp_size_prepared), &size);
  return loader;
}

void close_loader(GdkPixbufLoader* loader) {
  GError* error = nullptr;
  // A loader closed before the end of its image reports that; the probe stops early on purpose.
  gdk_pixbuf_loader_close(loader, &error);
  g_clear_error(&error);
}

NativeOutcome probe_bmp(const std::string& path, StopControl& stop) {
  BmpSize size;
  GRef<GdkPixbufLoader> loader(new_bmp_loader(size));
  if (loader.get() == nullptr) return NativeOutcome{};
  const bool fed = feed_loader(path, loader.get(), stop, [&] { return size.width > 0; });
  close_loader(loader.get());
  if (!fed && size.width <= 0) return NativeOutcome{};
  if (size.width <= 0 || size.height <= 0) return NativeOutcome{};
  NativeOutcome outcome;
  outcome.status = FACET_NATIVE_DONE;
  outcome.width = size.width;
  outcome.height = size.height;
  return outcome;
}

NativeOutcome thumbnail_bmp(const std::string& path, int max_pixel_size, StopControl& stop) {
  BmpSize size;
  size.max_side = max_pixel_size;
  GRef<GdkPixbufLoader> loader(new_bmp_loader(size));
  if (loader.get() == nullptr) return NativeOutcome{};
  const bool fed = feed_loader(path, loader.get(), stop, [] { return false; });
  GError* error = nullptr;
  const bool closed = gdk_pixbuf_loader_close(loader.get(), &error);
  g_clear_error(&error);
  if (!fed || !closed) return NativeOutcome{};
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());  // owned by the loader
  if (pixbuf == nullptr || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 ||
      gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB) {
    return NativeOutcome{};
  }
  const int width = gdk_pixbuf_get_width(pixbuf);
  const int height = gdk_pixbuf_get_height(pixbuf);
  const int bands = gdk_pixbuf_get_n_channels(pixbuf);
  if (width < 1 || height < 1 || std::max(width, height) > max_pixel_size || (bands != 3 && bands != 4)) {
    return NativeOutcome{};
  }
  // Rows are padded to the pixbuf's stride; libvips wants them packed.
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  const size_t row_bytes = static_cast<size_t>(width) * static_cast<size_t>(bands);
  std::vector<unsigned char> packed(row_bytes * static_cast<size_t>(height));
  for (int row = 0; row < height; ++row) {
    std::copy_n(pixels + static_cast<ptrdiff_t>(row) * stride, row_bytes,
                packed.data() + static_cast<size_t>(row) * row_bytes);
  }
  GRef<VipsImage> image(
      vips_image_new_from_memory(packed.data(), packed.size(), width, height, bands, VIPS_FORMAT_UCHAR));
  if (image.get() == nullptr) return failed();
  NativeOutcome outcome;
  if (!encode_jpeg(image.get(), stop, outcome.jpeg)) return failed();
  outcome.status = FACET_NATIVE_DONE;
  outcome.width = width;
  outcome.height = height;
  return outcome;
}

// libjpeg can decode at 1/2, 1/4 or 1/8 of the stored size while it reads the file, far cheaper
// than decoding every pixel and shrinking afterwards. libvips' own thumbnail keeps a factor of
// two in hand for its resize and so decodes a 12 MP photo whole for 1024; we take the largest
// factor that still leaves at least the target, then let the thumbnail resize the rest.
int jpeg_shrink_for(int width, int height, int max_pixel_size) {
  const double shrink = static_cast<double>(std::max(width, height)) / max_pixel_size;
  for (const int factor : {8, 4, 2}) {
    if (shrink >= factor) return factor;
  }
  return 1;
}

bool thumbnail_jpeg(VipsSource* source, int max_pixel_size, GRef<VipsImage>& thumbnail) {
  GRef<VipsImage> header;
  // The header alone: pixels are decoded only when a region is asked for.
  if (vips_jpegload_source(source, header.out(), "access", VIPS_ACCESS_SEQUENTIAL, "fail_on",
                           VIPS_FAIL_ON_TRUNCATED, nullptr) != 0) {
    return false;
  }
  const int shrink =
      jpeg_shrink_for(vips_image_get_width(header.get()), vips_image_get_height(header.get()), max_pixel_size);
  header.reset();
  GRef<VipsImage> loaded;
  if (vips_jpegload_source(source, loaded.out(), "shrink", shrink, "access", VIPS_ACCESS_SEQUENTIAL, "fail_on",
                           VIPS_FAIL_ON_TRUNCATED, nullptr) != 0) {
    return false;
  }
  return vips_thumbnail_image(loaded.get(), thumbnail.out(), max_pixel_size, "height", max_pixel_size, "size",
                              VIPS_SIZE_DOWN, nullptr) == 0;
}

}  // namespace

void ensure_vips_started() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (VIPS_INIT("quorvantis") != 0) {
      vips_error_clear();
      return;
    }
    // Every render reads its file afresh: a cached decode could outlive a change to the file.
    vips_cache_set_max(0);
    // With more than one worker per image this libvips (8.14) sometimes lets a truncated JPEG
    // through "fail_on=truncated" and renders its missing rows grey (about one file in three at
    // eight workers, never at one). Refusing damaged files is the point of the flag, and the
    // media library asks for many thumbnails at once anyway, so each image gets one worker.
    vips_concurrency_set(1);
    vips_operation_block_set("VipsForeignLoad", TRUE);
    for (const char* trusted : {"VipsForeignLoadJpeg", "VipsForeignLoadPng", "VipsForeignLoadWebp",
                                "VipsForeignLoadNsgif", "VipsForeignLoadTiff", "VipsForeignLoadHeif"}) {
      vips_operation_block_set(trusted, FALSE);
    }
    // Broken files are expected input; their warnings are not ours to print.
    g_log_set_handler("VIPS",
                      static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO |
                                                  G_LOG_LEVEL_DEBUG),
                      &drop_log_message, nullptr);
    vips_started = true;
  });
}

bool encode_jpeg(VipsImage* image, StopControl& stop, std::vector<unsigned char>& jpeg) {
  GRef<VipsImage> flat;
  VipsImage* saveable = image;
  if (vips_image_hasalpha(image)) {
    // A transparent area reads as paper, not as black.
    VipsArrayDouble* white = vips_array_double_newv(1, 255.0);
    const int flattened = vips_flatten(image, flat.out(), "background", white, nullptr);
    vips_area_unref(VIPS_AREA(white));
    if (flattened != 0) return false;
    saveable = flat.get();
  }
  ImageInFlight in_flight(stop, saveable);
  if (stop.stop_requested()) return false;
  void* buffer = nullptr;
  size_t length = 0;
  if (vips_jpegsave_buffer(saveable, &buffer, &length, "Q", 82, "strip", TRUE, nullptr) != 0) {
    return false;
  }
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  jpeg.assign(bytes, bytes + length);
  g_free(buffer);
  return !jpeg.empty();
}

bool encode_rgb_jpeg(const unsigned char* pixels, int width, int height, StopControl& stop,
                     std::vector<unsigned char>& jpeg) {
  ensure_vips_started();
  if (!vips_started) return false;
  const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 3;
  GRef<VipsImage> image(vips_image_new_from_memory(pixels, bytes, width, height, 3, VIPS_FORMAT_UCHAR));
  if (image.get() == nullptr) {
    vips_error_clear();
    return false;
  }
  const bool encoded = encode_jpeg(image.get(), stop, jpeg);
  if (!encoded) vips_error_clear();
  return encoded;
}

// Whether the file is a TIFF whose first directory has no Orientation tag (274). libvips gives
// every TIFF an orientation, 1 when the file names none, while an image without the tag has no
// orientation to report. Classic and BigTIFF, either byte order; anything unreadable is "no".
bool is_tiff_without_orientation(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const auto read_at = [fd](uint64_t at, unsigned char* into, size_t count) {
    return ::pread(fd, into, count, static_cast<off_t>(at)) == static_cast<ssize_t>(count);
  };
  std::array<unsigned char, 16> head{};
  const ssize_t head_bytes = ::pread(fd, head.data(), head.size(), 0);
  bool without = false;
  if (head_bytes >= 8) {
    const bool little = head[0] == 'I' && head[1] == 'I';
    const bool big = head[0] == 'M' && head[1] == 'M';
    const auto number = [little](const unsigned char* bytes, size_t width) {
      uint64_t value = 0;
      for (size_t idx = 0; idx < width; ++idx) {
        value |= static_cast<uint64_t>(bytes[little ? idx : width - 1 - idx]) << (8 * idx);
      }
      return value;
    };
    const uint64_t version = (little || big) ? number(head.data() + 2, 2) : 0;
    // Classic: 4-byte offsets, 2-byte entry count, 12-byte entries; BigTIFF: 8, 8 and 20.
    const bool classic = version == 42;
    const bool big_tiff = version == 43 && head_bytes == 16;
    const uint64_t directory = classic ? number(head.data() + 4, 4) : number(head.data() + 8, 8);
    const size_t count_width = classic ? 2 : 8;
    const size_t entry_width = classic ? 12 : 20;
    std::array<unsigned char, 8> count_bytes{};
    if ((classic || big_tiff) && read_at(directory, count_bytes.data(), count_width)) {
      const uint64_t count = number(count_bytes.data(), count_width);
      std::vector<unsigned char> entries;
      if (count <= 65535) entries.resize(static_cast<size_t>(count) * entry_width);
      if (!entries.empty() && read_at(directory + count_width, entries.data(), entries.size())) {
        without = true;
        for (size_t idx = 0; idx < count; ++idx) {
          if (number(entries.data() + idx * entry_width, 2) == 274) without = false;
        }
      }
    }
  }
  ::close(fd);
  return without;
}

NativeOutcome probe_image(const std::string& path, StopControl& stop) {
  if (is_bmp_file(path)) return probe_bmp(path, stop);
  ensure_vips_started();
  if (!vips_started) return NativeOutcome{};
  GRef<VipsSource> source(vips_source_new_from_file(path.c_str()));
  if (source.get() == nullptr) return failed();
  // Opening reads the header only; pixels are decoded when a region is asked for.
  GRef<VipsImage> image(vips_image_new_from_source(source.get(), "", "access", VIPS_ACCESS_SEQUENTIAL, nullptr));
  if (image.get() == nullptr) return failed();
  NativeOutcome outcome;
  outcome.status = FACET_NATIVE_DONE;
  outcome.width = vips_image_get_width(image.get());
  outcome.height = vips_image_get_height(image.get());
  int orientation = 0;
  if (vips_image_get_typeof(image.get(), VIPS_META_ORIENTATION) != 0 &&
      vips_image_get_int(image.get(), VIPS_META_ORIENTATION, &orientation) == 0 &&
      !is_tiff_without_orientation(path)) {
    outcome.orientation = orientation;
  }
  return outcome;
}

NativeOutcome thumbnail_image(const std::string& path, int max_pixel_size, StopControl& stop) {
  if (is_bmp_file(path)) return thumbnail_bmp(path, max_pixel_size, stop);
  ensure_vips_started();
  if (!vips_started) return NativeOutcome{};
  GRef<VipsSource> source(vips_source_new_from_file(path.c_str()));
  if (source.get() == nullptr) return failed();
  GRef<VipsImage> thumbnail;
  const char* loader = vips_foreign_find_load_source(source.get());
  if (loader != nullptr && g_str_has_prefix(loader, "VipsForeignLoadJpeg")) {
    if (!thumbnail_jpeg(source.get(), max_pixel_size, thumbnail)) return failed();
  } else if (vips_thumbnail_source(source.get(), thumbnail.out(), max_pixel_size, "height", max_pixel_size, "size",
                                   VIPS_SIZE_DOWN, "fail_on", VIPS_FAIL_ON_TRUNCATED, "option_string",
                                   "fail_on=truncated", nullptr) != 0) {
    return failed();
  }
  NativeOutcome outcome;
  if (!encode_jpeg(thumbnail.get(), stop, outcome.jpeg)) return failed();
  outcome.status = FACET_NATIVE_DONE;
  outcome.width = vips_image_get_width(thumbnail.get());
  outcome.height = vips_image_get_height(thumbnail.get());
  return outcome;
}

}  // namespace facet_native
