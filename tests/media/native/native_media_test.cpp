// The native probe and thumbnail renderer on real files that the test makes: images through
// libvips' savers (and a hand-written BMP), videos through the ffmpeg command with their track
// matrix patched in place. Thumbnails are read back to check size, upright orientation (a red
// block marks the stored top-left corner) and the absence of metadata.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vips/vips.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "media/native/facet_native.h"
#include "media/native/native_bridge.hpp"
#include "media/native/native_internal.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

// ---- fixtures ----

struct Rgb {
  // Plain ints, so that the subtractions in near() can go below zero.
  int r, g, b;
};
constexpr Rgb red{220, 20, 20};
constexpr Rgb blue{20, 20, 220};
constexpr Rgb grey{128, 128, 128};

// Packed RGB pixels: grey with a red block over the top-left quarter as stored.
std::vector<unsigned char> marked_pixels(int width, int height) {
  // The cast comes first so the whole product is computed in size_t rather than int.
  std::vector<unsigned char> pixels(static_cast<size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Both halves round down. A 60×40 image is red where x < 30 and y < 20, and grey in the
      // other three quarters.
      const Rgb c = (x < width / 2 && y < height / 2) ? red : grey;
      unsigned char* p = pixels.data() + (static_cast<size_t>(y) * width + x) * 3;
      p[0] = static_cast<unsigned char>(c.r);
      p[1] = static_cast<unsigned char>(c.g);
      p[2] = static_cast<unsigned char>(c.b);
    }
  }
  return pixels;
}

// Saves the marked image by the file name's suffix; orientation 0 writes none.
void save_marked(const fs::path& path, int width, int height, int orientation = 0) {
  // libvips has to be running before the first vips call below. Fixtures are often made before the
  // code under test is called, so this helper can't rely on a probe to start it.
  facet_native::ensure_vips_started();
  const std::vector<unsigned char> pixels = marked_pixels(width, height);
  // The copying constructor gives the image its own pixels, so it does not depend on the lifetime
  // of the local vector.
  VipsImage* image =
      vips_image_new_from_memory_copy(pixels.data(), pixels.size(), width, height, 3, VIPS_FORMAT_UCHAR);
  ASSERT_NE(image, nullptr);
  // This only sets a metadata field and the pixels stay as stored, so a reader has to apply the
  // turn itself to show the image upright.
  if (orientation > 0) vips_image_set_int(image, VIPS_META_ORIENTATION, orientation);
  const int saved = vips_image_write_to_file(image, path.c_str(), nullptr);
  // Released before the assertion, because a failing ASSERT returns from this function at once. It
  // returns from the helper only, and the calling test goes on.
  g_object_unref(image);
  ASSERT_EQ(saved, 0) << vips_error_buffer();
}

// Appends the lowest `bytes` bytes of the value, least significant first: 54 in four bytes becomes
// 36 00 00 00.
void put_le(std::string& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// A 24-bit bottom-up BMP of the marked image.
void save_marked_bmp(const fs::path& path, int width, int height) {
  const std::vector<unsigned char> pixels = marked_pixels(width, height);
  // BMP rows are padded to a multiple of four bytes. A width of 90 gives 270 bytes of pixels,
  // rounded up to 272.
  const int row_bytes = (width * 3 + 3) / 4 * 4;
  std::string bmp = "BM";
  // 54 is the 14-byte file header plus the 40-byte info header. It also serves below as the offset
  // of the pixels. A 90×60 image makes a file of 54 + 272 × 60 = 16374 bytes.
  put_le(bmp, static_cast<uint32_t>(54 + row_bytes * height), 4);
  put_le(bmp, 0, 4);
  put_le(bmp, 54, 4);
  put_le(bmp, 40, 4);
  put_le(bmp, static_cast<uint32_t>(width), 4);
  // A positive height means the rows are stored bottom-up, which the row loop below has to match,
  // or the red block would show at the bottom.
  put_le(bmp, static_cast<uint32_t>(height), 4);
  put_le(bmp, 1, 2);
  put_le(bmp, 24, 2);
  put_le(bmp, 0, 4);
  put_le(bmp, static_cast<uint32_t>(row_bytes * height), 4);
  put_le(bmp, 2835, 4);
  put_le(bmp, 2835, 4);
  put_le(bmp, 0, 4);
  put_le(bmp, 0, 4);
  for (int y = height - 1; y >= 0; --y) {
    for (int x = 0; x < width; ++x) {
      const unsigned char* p = pixels.data() + (static_cast<size_t>(y) * width + x) * 3;
      // BMP stores each pixel as blue, green, red, so the packed RGB is written backwards.
      bmp.push_back(static_cast<char>(p[2]));
      bmp.push_back(static_cast<char>(p[1]));
      bmp.push_back(static_cast<char>(p[0]));
    }
    // Fills the row up to row_bytes: two zero bytes at width 90, none when width × 3 is already a
    // multiple of four.
    bmp.append(static_cast<size_t>(row_bytes - width * 3), '\0');
  }
  write_file(path, bmp);
}

bool have_ffmpeg() { return std::system("ffmpeg -hide_banner -version > /dev/null 2>&1") == 0; }

// A 2 s H.264 clip, top half red and bottom half blue.
void make_clip(const fs::path& path, int width, int height) {
  // Each colour source is half the clip's height because vstack puts one on top of the other:
  // 1920×1080 is made from two 1920×540 halves.
  const std::string size = std::to_string(width) + "x" + std::to_string(height / 2);
  // 0xdc1414 and 0x1414dc are the `red` and `blue` constants in hex, and must change together with
  // them. The yuv420p format halves the colour planes, so both sides of the clip have to be even.
  const std::string command = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i \"color=c=0xdc1414:s=" + size +
                              ":d=2:r=10[a];color=c=0x1414dc:s=" + size +
                              ":d=2:r=10[b];[a][b]vstack\" -c:v libx264 -preset ultrafast -pix_fmt yuv420p '" +
                              path.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
}

// Each byte goes through unsigned char first. A plain char of 0x80 or more could be negative, and
// its sign bits would spill over the higher bytes.
uint32_t get_be32(const std::string& bytes, size_t at) {
  return (static_cast<uint32_t>(static_cast<unsigned char>(bytes[at])) << 24) |
         (static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 16) |
         (static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 8) |
         static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 3]));
}

// Writes a track matrix into the file's first track header, as a camera does for a portrait
// recording (the ffmpeg command of Debian 12 cannot set one while encoding).
void patch_track_matrix(const fs::path& path, const std::array<int32_t, 9>& matrix) {
  std::string bytes = read_file(path);
  const size_t at = bytes.find("tkhd");
  ASSERT_NE(at, std::string::npos);
  // The byte after the four-letter type is the version. Version 1 stores the times and the
  // duration in 64 bits, which moves the matrix further back.
  const bool long_times = bytes[at + 4] == 1;
  // version/flags, created, modified, track id, reserved, duration, reserved ×2, layer,
  // alternate group, volume, reserved
  const size_t matrix_at = at + 4 + 4 + (long_times ? 8 + 8 + 4 + 4 + 8 : 4 + 4 + 4 + 4 + 4) + 8 + 8;
  // The nine values are overwritten in place as big-endian 32-bit numbers. The file keeps its
  // length, so no box size or sample offset has to be adjusted.
  for (size_t i = 0; i < matrix.size(); ++i) {
    const auto value = static_cast<uint32_t>(matrix[i]);
    for (int b = 0; b < 4; ++b) {
      bytes[matrix_at + i * 4 + static_cast<size_t>(b)] = static_cast<char>((value >> (24 - 8 * b)) & 0xff);
    }
  }
  // Reads the second value back through get_be32 to check that the bytes landed where intended and
  // in the right order.
  ASSERT_EQ(get_be32(bytes, matrix_at + 4), static_cast<uint32_t>(matrix[1]));
  write_file(path, bytes);
}

// The first two columns are 16.16 fixed point (65536 is 1.0) and the last is 2.30 (1 << 30 is
// 1.0). A point (x, y) goes to (1080 - y, x), so the stored top-left corner lands at the top
// right. The shift of 1080 is the height of the stored clip and keeps the turned picture at
// non-negative coordinates.
constexpr std::array<int32_t, 9> quarter_turn_clockwise = {0, 65536, 0, -65536, 0, 0, 1080 << 16, 0, 1 << 30};

// ---- reading results ----

struct Probe {
  // The status starts at "failed" and the other fields at -1, so a value that does not apply, such
  // as an image's duration, is expected to read as -1 after the call.
  int32_t status = 0;
  int64_t width = -1;
  int64_t height = -1;
  int64_t duration_ms = -1;
  int32_t orientation = -1;
};

// A cancel callback answers nonzero to stop the work. These two ignore their context, so a null
// one will do.
int never_cancelled(void*) { return 0; }
int always_cancelled(void*) { return 1; }

Probe probe(const fs::path& path, bool video) {
  Probe p;
  p.status = facet_macos_media_probe(path.c_str(), video ? 1 : 0, &p.width, &p.height, &p.duration_ms,
                                     &p.orientation, &never_cancelled, nullptr);
  return p;
}

struct Thumb {
  int32_t status = 0;
  int32_t width = 0;
  int32_t height = 0;
};

Thumb thumbnail(const fs::path& source, const fs::path& output, int max, bool video) {
  Thumb t;
  t.status = facet_macos_media_thumbnail(source.c_str(), output.c_str(), max, video ? 1 : 0, &t.width, &t.height,
                                         &never_cancelled, nullptr);
  return t;
}

// A decoded JPEG as packed RGB.
struct Decoded {
  int width = 0;
  int height = 0;
  // Starts as true so that a decode that fails early can't pass a check that metadata is absent.
  bool has_orientation = true;
  std::vector<unsigned char> rgb;

  // There is no range check: x and y must lie inside the decoded image.
  Rgb at(int x, int y) const {
    const unsigned char* p = rgb.data() + (static_cast<size_t>(y) * width + x) * 3;
    return {p[0], p[1], p[2]};
  }
};

// Uses EXPECT and ADD_FAILURE rather than ASSERT, because gtest's fatal assertions return without
// a value and don't compile in a function that returns one.
Decoded decode_jpeg(const fs::path& path) {
  Decoded decoded;
  const std::string bytes = read_file(path);
  EXPECT_GE(bytes.size(), 3u);
  // The explicit length compares exactly three bytes, the start-of-image marker and the first byte
  // of the next marker. The output names end in .thumb, so the content is what shows the format.
  EXPECT_EQ(bytes.substr(0, 3), std::string("\xff\xd8\xff", 3)) << "not a JPEG";
  VipsImage* image = vips_image_new_from_buffer(bytes.data(), bytes.size(), "", nullptr);
  if (image == nullptr) {
    ADD_FAILURE() << vips_error_buffer();
    return decoded;
  }
  decoded.width = vips_image_get_width(image);
  decoded.height = vips_image_get_height(image);
  // An EXIF block counts even when it holds no orientation, since thumbnails are meant to carry
  // neither.
  decoded.has_orientation = vips_image_get_typeof(image, VIPS_META_ORIENTATION) != 0 ||
                            vips_image_get_typeof(image, "exif-data") != 0;
  size_t size = 0;
  void* memory = vips_image_write_to_memory(image, &size);
  // Three bytes for each pixel means three 8-bit bands. at() relies on this layout, and a grey or
  // four-band image would fail here.
  EXPECT_EQ(size, static_cast<size_t>(decoded.width) * decoded.height * 3);
  // The pixels are copied into the vector first, then libvips' buffer is given back with g_free.
  decoded.rgb.assign(static_cast<unsigned char*>(memory), static_cast<unsigned char*>(memory) + size);
  g_free(memory);
  g_object_unref(image);
  return decoded;
}

// The tolerance absorbs lossy compression and resizing. It still tells the fixtures apart: red
// needs r above 180 and grey needs r below 168, so no pixel passes for both.
bool near(Rgb a, Rgb b) {
  return std::abs(a.r - b.r) < 40 && std::abs(a.g - b.g) < 40 && std::abs(a.b - b.b) < 40;
}

enum class Corner { top_left, top_right, bottom_left, bottom_right };

// Samples the middle of a quarter, away from the colour edges that scaling and JPEG blur. In a
// 256×144 thumbnail the points are x = 64 or 192 and y = 36 or 108.
Rgb corner_colour(const Decoded& d, Corner corner) {
  const int left = d.width / 4;
  const int right = d.width * 3 / 4;
  const int top = d.height / 4;
  const int bottom = d.height * 3 / 4;
  switch (corner) {
    case Corner::top_left: return d.at(left, top);
    case Corner::top_right: return d.at(right, top);
    case Corner::bottom_left: return d.at(left, bottom);
    case Corner::bottom_right: return d.at(right, bottom);
  }
  // Reached by none of the four named corners; it gives the function a value on every path.
  return {};
}

// Swaps along the diagonal. Turning or mirroring a picture keeps opposite corners opposite, so the
// quarter facing the red block has to be grey in every orientation.
Corner opposite(Corner corner) {
  switch (corner) {
    case Corner::top_left: return Corner::bottom_right;
    case Corner::top_right: return Corner::bottom_left;
    case Corner::bottom_left: return Corner::top_right;
    case Corner::bottom_right: return Corner::top_left;
  }
  return corner;
}

// ---- images ----

struct OrientationCase {
  int orientation;
  bool portrait;         // the stored 60×40 shows as 40×60
  Corner marked_corner;  // where the stored top-left quarter shows
};

// Values 1 to 4 keep the sides and 5 to 8 swap them. For 6 the picture is shown turned clockwise:
// 60×40 becomes 40×60 and the red top-left quarter moves to the top right.
const OrientationCase orientation_cases[] = {
    {1, false, Corner::top_left},    {2, false, Corner::top_right},  {3, false, Corner::bottom_right},
    {4, false, Corner::bottom_left}, {5, true, Corner::top_left},    {6, true, Corner::top_right},
    {7, true, Corner::bottom_right}, {8, true, Corner::bottom_left},
};

TEST(NativeImage, JpegOrientationsProbeStoredAndThumbnailUpright) {
  TempDir dir;
  for (const OrientationCase& c : orientation_cases) {
    SCOPED_TRACE("orientation " + std::to_string(c.orientation));
    const fs::path source = dir / ("o" + std::to_string(c.orientation) + ".jpg");
    save_marked(source, 60, 40, c.orientation);
    // The probe reports the size as stored and leaves the turn to the caller, so all eight cases
    // expect 60×40. Only the thumbnail has the orientation applied.
    const Probe p = probe(source, false);
    EXPECT_EQ(p.status, 1);
    EXPECT_EQ(p.width, 60);
    EXPECT_EQ(p.height, 40);
    EXPECT_EQ(p.orientation, c.orientation);
    EXPECT_EQ(p.duration_ms, -1);

    const fs::path output = dir / ("o" + std::to_string(c.orientation) + ".thumb");
    const Thumb t = thumbnail(source, output, 32, false);
    // Fatal, because the checks below read the output, which is only there to decode after a
    // success.
    ASSERT_EQ(t.status, 1);
    // Only the longer side is pinned. The shorter would be 32 × 40 / 60 = 21.3, and its rounding
    // is not under test here.
    EXPECT_EQ(std::max(t.width, t.height), 32);
    EXPECT_EQ(t.height > t.width, c.portrait);
    const Decoded d = decode_jpeg(output);
    EXPECT_EQ(d.width, t.width);
    EXPECT_EQ(d.height, t.height);
    EXPECT_FALSE(d.has_orientation) << "the thumbnail carries no metadata";
    EXPECT_TRUE(near(corner_colour(d, c.marked_corner), red));
    // Without this check a thumbnail that came out red all over would pass.
    EXPECT_TRUE(near(corner_colour(d, opposite(c.marked_corner)), grey));
  }
}

TEST(NativeImage, LargePortraitPhotoAtFiveHundredTwelve) {
  TempDir dir;
  const fs::path source = dir / "photo.jpg";
  save_marked(source, 4000, 3000, 6);
  const Probe p = probe(source, false);
  EXPECT_EQ(p.status, 1);
  EXPECT_EQ(p.width, 4000);
  EXPECT_EQ(p.height, 3000);
  EXPECT_EQ(p.orientation, 6);
  const Thumb t = thumbnail(source, dir / "photo.thumb", 512, false);
  ASSERT_EQ(t.status, 1);
  // Upright the photo is 3000×4000, so the limit applies to the 4000 side: 512 / 4000 = 0.128, and
  // 3000 × 0.128 = 384.
  EXPECT_EQ(t.width, 384);
  EXPECT_EQ(t.height, 512);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "photo.thumb").c_str(), &st), 0);
  // The mask drops the file type bits. The thumbnail must be readable and writable by its owner
  // alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(decode_jpeg(dir / "photo.thumb").has_orientation);
}

// A JPEG is decoded at 1/2, 1/4 or 1/8 of its size when that still covers the target; one
// factor too many would leave a thumbnail short of the target, since nothing is enlarged.
struct JpegScaleCase {
  // `max` limits the longer side, whichever that is, and the expected size follows from the
  // proportions.
  int width, height, max;
  int expect_width, expect_height;
};

// In the first case 2040 / 8 = 255 is one pixel short of 256, so a quarter is the smallest decode
// that will do. In the odd-sided case half of 4001 rounds up to 2001, which still leaves 1024
// within reach.
const JpegScaleCase jpeg_scale_cases[] = {
    {2040, 1530, 256, 256, 192},    // 7.97 times the target: an eighth would give 255
    {2048, 1536, 256, 256, 192},    // exactly an eighth, nothing left to resize
    {1024, 768, 512, 512, 384},     // exactly a half
    {4001, 3001, 1024, 1024, 768},  // odd sides: the half decode rounds them up
    {1530, 2040, 1024, 768, 1024},  // portrait, just under twice the target
    {300, 200, 1024, 300, 200},     // smaller than the target: kept
};

TEST(NativeImage, JpegDecodedSmallerStillFillsTheTarget) {
  TempDir dir;
  for (const JpegScaleCase& c : jpeg_scale_cases) {
    // The name carries all three numbers, which keeps the cases' files apart in the shared
    // directory.
    const std::string name =
        std::to_string(c.width) + "x" + std::to_string(c.height) + "@" + std::to_string(c.max);
    SCOPED_TRACE(name);
    const fs::path source = dir / (name + ".jpg");
    save_marked(source, c.width, c.height);
    const Thumb t = thumbnail(source, dir / (name + ".thumb"), c.max, false);
    ASSERT_EQ(t.status, 1);
    EXPECT_EQ(t.width, c.expect_width);
    EXPECT_EQ(t.height, c.expect_height);
    const Decoded d = decode_jpeg(dir / (name + ".thumb"));
    EXPECT_EQ(d.width, c.expect_width);
    EXPECT_EQ(d.height, c.expect_height);
    // A right size alone would not show that the picture survived both the reduced decode and the
    // resize, so the colours are checked too.
    EXPECT_TRUE(near(corner_colour(d, Corner::top_left), red));
    EXPECT_TRUE(near(corner_colour(d, Corner::bottom_right), grey));
  }
}

struct FormatCase {
  const char* name;
  const char* file_name;
  bool bmp;
  // -1 stands for a file that carries no orientation, the same value a probe gives.
  int32_t orientation;  // what the file carries: libvips writes EXIF into WebP, TIFF has a tag
};

// The suffix of file_name picks the libvips saver in save_marked. The BMP row goes through the
// hand-written writer instead.
const FormatCase format_cases[] = {
    {"PNG", "a.png", false, -1}, {"GIF", "a.gif", false, -1},   {"WebP", "a.webp", false, 1},
    {"TIFF", "a.tif", false, 1}, {"AVIF", "a.avif", false, -1}, {"BMP", "a.bmp", true, -1},
};

TEST(NativeImage, FormatsProbeAndThumbnail) {
  TempDir dir;
  for (const FormatCase& c : format_cases) {
    SCOPED_TRACE(c.name);
    const fs::path source = dir / c.file_name;
    if (c.bmp) {
      save_marked_bmp(source, 90, 60);
    } else {
      save_marked(source, 90, 60);
    }
    const Probe p = probe(source, false);
    EXPECT_EQ(p.status, 1);
    EXPECT_EQ(p.width, 90);
    EXPECT_EQ(p.height, 60);
    EXPECT_EQ(p.orientation, c.orientation);

    const fs::path output = dir / (std::string(c.file_name) + ".thumb");
    // 45 is half of 90, so the expected 45×30 needs no rounding.
    const Thumb t = thumbnail(source, output, 45, false);
    ASSERT_EQ(t.status, 1);
    EXPECT_EQ(t.width, 45);
    EXPECT_EQ(t.height, 30);
    const Decoded d = decode_jpeg(output);
    EXPECT_EQ(d.width, 45);
    EXPECT_TRUE(near(corner_colour(d, Corner::top_left), red));
    EXPECT_TRUE(near(corner_colour(d, Corner::bottom_right), grey));

    // Never enlarged.
    const Thumb whole = thumbnail(source, dir / (std::string(c.file_name) + ".big"), 4096, false);
    EXPECT_EQ(whole.status, 1);
    EXPECT_EQ(whole.width, 90);
    EXPECT_EQ(whole.height, 60);
  }
}

// A 4×3 grey TIFF of one strip written by hand, in either byte order, with the Orientation tag
// only when `orientation` is above 0 (libvips' own saver always writes one).
std::string hand_made_tiff(bool little_endian, int orientation) {
  // The entries are listed in ascending tag order, as TIFF requires. Tag 273, the place of the
  // pixels, is a placeholder filled in while writing, and tag 279 gives the strip's 4 × 3 = 12
  // bytes.
  std::vector<std::array<uint32_t, 3>> entries = {// tag, type (3 short, 4 long), value
                                                  {256, 3, 4}, {257, 3, 3}, {258, 3, 8}, {259, 3, 1}, {262, 3, 1},
                                                  {273, 4, 0}, {277, 3, 1}, {278, 3, 3}, {279, 4, 12}};
  // Position 6 lies between tags 273 and 277, which keeps the list ascending. Adding or removing
  // an entry before it means changing this index.
  if (orientation > 0) entries.insert(entries.begin() + 6, {274, 3, static_cast<uint32_t>(orientation)});
  std::string out;
  // Writes the low `width` bytes of a value in the chosen order: 42 in two bytes is 2A 00
  // little-endian and 00 2A big-endian.
  const auto put = [&](uint32_t value, int width) {
    for (int idx = 0; idx < width; ++idx) {
      const int shift = 8 * (little_endian ? idx : width - 1 - idx);
      out.push_back(static_cast<char>((value >> shift) & 0xff));
    }
  };
  out += little_endian ? "II" : "MM";
  put(42, 2);
  // The directory starts at offset 8, right behind this 8-byte header.
  put(8, 4);
  put(static_cast<uint32_t>(entries.size()), 2);
  // The pixels follow the header, the entry count, 12 bytes for each entry and the 4-byte link to
  // the next directory. With nine entries that is offset 122, and with the orientation tag 134.
  const uint32_t pixels_at = static_cast<uint32_t>(8 + 2 + entries.size() * 12 + 4);
  for (const auto& [tag, type, value] : entries) {
    put(tag, 2);
    put(type, 2);
    put(1, 4);
    // A short value sits in the first two bytes of the four.
    if (type == 3) {
      // Written as one big-endian 4-byte number, 4 would be 00 00 00 04 and its first two bytes
      // would read as 0. The split gives 00 04 00 00.
      put(value, 2);
      put(0, 2);
    } else {
      put(tag == 273 ? pixels_at : value, 4);
    }
  }
  // A zero link says that no further directory follows.
  put(0, 4);
  out += std::string(12, '\x80');
  return out;
}

TEST(NativeImage, ATiffWithoutTheOrientationTagProbesNone) {
  TempDir dir;
  struct Case {
    const char* name;
    bool little_endian;
    int orientation;
  };
  const Case cases[] = {
      {"little-endian without the tag", true, 0},
      {"big-endian without the tag", false, 0},
      {"little-endian with orientation 6", true, 6},
      {"big-endian with orientation 1", false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path source = dir / (std::string(c.name) + ".tif");
    write_file(source, hand_made_tiff(c.little_endian, c.orientation));
    const Probe p = probe(source, false);
    EXPECT_EQ(p.status, 1);
    EXPECT_EQ(p.width, 4);
    EXPECT_EQ(p.height, 3);
    // A missing tag has to come out as -1 and not as the default of 1, so the caller can tell "not
    // stated" from "stated as upright". The last case carries a real 1 for contrast.
    EXPECT_EQ(p.orientation, c.orientation > 0 ? c.orientation : -1);
  }
}

TEST(NativeImage, TransparencyShowsAsWhite) {
  TempDir dir;
  facet_native::ensure_vips_started();
  const std::vector<unsigned char> clear(40 * 30 * 4, 0);  // black, fully transparent
  VipsImage* image = vips_image_new_from_memory_copy(clear.data(), clear.size(), 40, 30, 4, VIPS_FORMAT_UCHAR);
  ASSERT_NE(image, nullptr);
  ASSERT_EQ(vips_image_write_to_file(image, (dir / "clear.png").c_str(), nullptr), 0);
  g_object_unref(image);
  const Thumb t = thumbnail(dir / "clear.png", dir / "clear.thumb", 20, false);
  ASSERT_EQ(t.status, 1);
  const Decoded d = decode_jpeg(dir / "clear.thumb");
  // Dropping the alpha band would leave the black underneath, so only blending onto a white
  // background passes.
  EXPECT_TRUE(near(d.at(d.width / 2, d.height / 2), Rgb{255, 255, 255}));
}

// Files that must not decode: damaged, disguised, or of a kind whose loader is not trusted.
struct RefusedCase {
  const char* name;
  const char* file_name;
  std::string bytes;  // empty: made by `make` below
  bool probes;        // a damaged body may still have a readable header
};

// The front half keeps the header, so the size can still be read while the picture data breaks
// off. The whole file is left in the directory next to the cut one.
std::string truncated_jpeg(const fs::path& dir) {
  save_marked(dir / "whole.jpg", 400, 300);
  const std::string whole = read_file(dir / "whole.jpg");
  return whole.substr(0, whole.size() / 2);
}

TEST(NativeImage, RefusesWhatItMustNotDecode) {
  TempDir dir;
  const std::string svg =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"40\" height=\"30\">"
      "<rect width=\"40\" height=\"30\" fill=\"red\"/></svg>";
  // The suffixes claim formats that the contents are not, so the content has to decide. The PPM is
  // complete (4 × 4 × 3 = 48 bytes), which means it is turned down for its kind and not for
  // damage.
  const RefusedCase cases[] = {
      {"truncated JPEG", "cut.jpg", truncated_jpeg(dir.path()), true},
      {"SVG named .jpg", "drawing.jpg", svg, false},
      {"PPM named .png", "raw.png", "P6\n4 4\n255\n" + std::string(48, '\x7f'), false},
      {"text", "note.jpg", "not an image at all", false},
      {"empty file", "empty.png", "", false},
      {"BMP magic without a body", "short.bmp", "BM\x10", false},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path source = dir / c.file_name;
    write_file(source, c.bytes);
    // For the truncated JPEG the probe succeeds and the thumbnail below fails: a good probe is no
    // promise that the picture decodes.
    EXPECT_EQ(probe(source, false).status, c.probes ? 1 : 0);
    const fs::path output = dir / (std::string(c.file_name) + ".thumb");
    const Thumb t = thumbnail(source, output, 128, false);
    EXPECT_EQ(t.status, 0);
    EXPECT_EQ(t.width, 0);
    EXPECT_EQ(t.height, 0);
    // A refusal must not leave a partial output behind, even when the decode had already begun.
    EXPECT_FALSE(fs::exists(output));
  }
  // A file that does not exist gives the same 0 as one that can't be decoded.
  EXPECT_EQ(probe(dir / "missing.jpg", false).status, 0);
}

// Busy pictures cut in half slipped through now and then when the decode ran on several
// workers, so one refusal proves little: the same file is asked for again and again.
TEST(NativeImage, ATruncatedBusyJpegIsRefusedEveryTime) {
  TempDir dir;
  facet_native::ensure_vips_started();
  VipsImage* noise = nullptr;
  // Noise compresses badly, so the buffer is nearly all picture data and half its length falls
  // well inside that data.
  ASSERT_EQ(vips_gaussnoise(&noise, 400, 300, nullptr), 0);
  void* buffer = nullptr;
  size_t length = 0;
  const int saved = vips_jpegsave_buffer(noise, &buffer, &length, nullptr);
  g_object_unref(noise);
  ASSERT_EQ(saved, 0) << vips_error_buffer();
  // Only the first half of the buffer is copied into the string, so the buffer can be freed right
  // after.
  write_file(dir / "busy.jpg", std::string(static_cast<const char*>(buffer), length / 2));
  g_free(buffer);
  int thumbnailed = 0;
  for (int round = 0; round < 40; ++round) {
    const Thumb t = thumbnail(dir / "busy.jpg", dir / "busy.thumb", 128, false);
    // Counted instead of asserted, so a failure tells how many of the 40 rounds slipped through.
    if (t.status != 0) ++thumbnailed;
  }
  EXPECT_EQ(thumbnailed, 0);
  EXPECT_FALSE(fs::exists(dir / "busy.thumb"));
}

TEST(NativeImage, ArgumentsOutOfRange) {
  TempDir dir;
  const fs::path source = dir / "a.png";
  save_marked(source, 20, 10);
  const fs::path output = dir / "out.jpg";
  int32_t width = 0;
  int32_t height = 0;
  // Zero and 4097 lie just outside the accepted limits; a negative value must be turned down as
  // well.
  for (const int max : {0, 4097, -1}) {
    SCOPED_TRACE(max);
    EXPECT_EQ(facet_macos_media_thumbnail(source.c_str(), output.c_str(), max, 0, &width, &height,
                                          &never_cancelled, nullptr),
              0);
  }
  EXPECT_EQ(
      facet_macos_media_thumbnail(nullptr, output.c_str(), 64, 0, &width, &height, &never_cancelled, nullptr), 0);
  EXPECT_EQ(
      facet_macos_media_thumbnail(source.c_str(), nullptr, 64, 0, &width, &height, &never_cancelled, nullptr), 0);
  EXPECT_EQ(facet_macos_media_thumbnail(source.c_str(), output.c_str(), 64, 0, nullptr, &height, &never_cancelled,
                                        nullptr),
            0);
  // The bytes FF and FE can't occur in UTF-8. The source is a good file here, so the output path
  // alone is the reason for the 0.
  EXPECT_EQ(facet_macos_media_thumbnail(source.c_str(), "/tmp/\xff\xfe.jpg", 64, 0, &width, &height,
                                        &never_cancelled, nullptr),
            0);
  EXPECT_FALSE(fs::exists(output));
  // After all these calls the size still holds its starting value: a refused call does not report
  // one.
  EXPECT_EQ(width, 0);

  int64_t w = -1;
  int64_t h = -1;
  int64_t duration = -1;
  int32_t orientation = -1;
  EXPECT_EQ(facet_macos_media_probe(nullptr, 0, &w, &h, &duration, &orientation, &never_cancelled, nullptr), 0);
  EXPECT_EQ(
      facet_macos_media_probe(source.c_str(), 0, &w, nullptr, &duration, &orientation, &never_cancelled, nullptr),
      0);
  // C3 opens a two-byte UTF-8 sequence, and "(" is not a valid second byte.
  EXPECT_EQ(
      facet_macos_media_probe("/tmp/\xc3(.png", 0, &w, &h, &duration, &orientation, &never_cancelled, nullptr), 0);
  EXPECT_EQ(w, -1);
}

TEST(NativeImage, CancelWins) {
  TempDir dir;
  const fs::path source = dir / "a.png";
  save_marked(source, 20, 10);
  int64_t w = -1;
  int64_t h = -1;
  int64_t duration = -1;
  int32_t orientation = -1;
  int32_t width = 0;
  int32_t height = 0;
  struct CancelCase {
    const char* name;
    facet_native_cancelled_fn callback;
  };
  // A missing callback counts as cancelled, so a caller who wants the work done has to pass one.
  for (const CancelCase& c : {CancelCase{"no callback", nullptr}, CancelCase{"cancelled", &always_cancelled}}) {
    SCOPED_TRACE(c.name);
    // With video = 1 the PNG would otherwise be refused with 0. Getting -2 shows that the cancel
    // answer takes precedence over the refusal.
    for (const int video : {0, 1}) {
      EXPECT_EQ(
          facet_macos_media_probe(source.c_str(), video, &w, &h, &duration, &orientation, c.callback, nullptr),
          -2);
      EXPECT_EQ(facet_macos_media_thumbnail(source.c_str(), (dir / "o.jpg").c_str(), 64, video, &width, &height,
                                            c.callback, nullptr),
                -2);
    }
  }
  EXPECT_EQ(w, -1);
  EXPECT_EQ(width, 0);
  EXPECT_FALSE(fs::exists(dir / "o.jpg"));
}

// Cancelled once the output exists: the file was written, the answer is still "cancelled".
int cancelled_once_written(void* context) { return fs::exists(*static_cast<const fs::path*>(context)) ? 1 : 0; }

TEST(NativeImage, CancelAfterTheEncodeStillAnswersCancelled) {
  TempDir dir;
  const fs::path source = dir / "a.png";
  save_marked(source, 20, 10);
  fs::path output = dir / "o.jpg";
  int32_t width = 0;
  int32_t height = 0;
  EXPECT_EQ(facet_macos_media_thumbnail(source.c_str(), output.c_str(), 64, 0, &width, &height,
                                        &cancelled_once_written, &output),
            -2);
  // A -2 therefore does not mean that no file was written: a caller who cancels has to clean up
  // the output path itself.
  EXPECT_TRUE(fs::exists(output));
}

// ---- videos ----

TEST(NativeVideo, RotatedClipProbesItsDisplayedSizeAndTurnsItsFrame) {
  if (!have_ffmpeg()) GTEST_SKIP() << "the ffmpeg command makes the clips";
  TempDir dir;
  const fs::path plain = dir / "plain.mp4";
  make_clip(plain, 1920, 1080);
  const fs::path rotated = dir / "rotated.mp4";
  // Both clips hold the same encoded frames and differ only in the matrix, so any difference in
  // the results comes from the matrix.
  fs::copy_file(plain, rotated);
  patch_track_matrix(rotated, quarter_turn_clockwise);

  struct ClipCase {
    const char* name;
    fs::path path;
    int64_t width, height;
    int32_t thumb_width, thumb_height;
    Corner red_at, blue_at;
  };
  // Unlike an image probe, a video probe gives the size as displayed, so the turned clip expects
  // 1080×1920. The thumbnail's short side is 1080 × 256 / 1920 = 144.
  const ClipCase cases[] = {
      {"plain", plain, 1920, 1080, 256, 144, Corner::top_left, Corner::bottom_right},
      // Turned clockwise: the top (red) shows on the right.
      {"quarter turn", rotated, 1080, 1920, 144, 256, Corner::top_right, Corner::bottom_left},
  };
  for (const ClipCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Probe p = probe(c.path, true);
    EXPECT_EQ(p.status, 1);
    EXPECT_EQ(p.width, c.width);
    EXPECT_EQ(p.height, c.height);
    // The allowed 100 ms is one frame at the clip's 10 frames a second.
    EXPECT_NEAR(static_cast<double>(p.duration_ms), 2000.0, 100.0);
    EXPECT_EQ(p.orientation, -1) << "a video probe never reports an orientation";

    const fs::path output = dir / (std::string(c.name) + ".thumb");
    const Thumb t = thumbnail(c.path, output, 256, true);
    ASSERT_EQ(t.status, 1);
    EXPECT_EQ(t.width, c.thumb_width);
    EXPECT_EQ(t.height, c.thumb_height);
    const Decoded d = decode_jpeg(output);
    EXPECT_EQ(d.width, c.thumb_width);
    EXPECT_EQ(d.height, c.thumb_height);
    EXPECT_FALSE(d.has_orientation);
    EXPECT_TRUE(near(corner_colour(d, c.red_at), red));
    EXPECT_TRUE(near(corner_colour(d, c.blue_at), blue));
  }
  // The image path does not open a video.
  EXPECT_EQ(probe(plain, false).status, 0);
}

TEST(NativeVideo, RefusesOtherContainersAndProtocols) {
  if (!have_ffmpeg()) GTEST_SKIP() << "the ffmpeg command makes the clips";
  TempDir dir;
  const fs::path clip = dir / "clip.mp4";
  make_clip(clip, 320, 240);
  const fs::path matroska = dir / "clip.mkv.mp4";
  // Copying the streams changes the container only, so a refusal can't be due to the codec.
  ASSERT_EQ(std::system(("ffmpeg -hide_banner -loglevel error -y -i '" + clip.string() +
                         "' -c copy -f matroska '" + matroska.string() + "'")
                            .c_str()),
            0);
  // A playlist that would pull the clip in through another demuxer and protocol.
  const fs::path playlist = dir / "list.mp4";
  write_file(playlist,
             "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\nfile://" + clip.string() + "\n#EXT-X-ENDLIST\n");
  const fs::path concat = dir / "concat.mp4";
  write_file(concat, "ffconcat version 1.0\nfile '" + clip.string() + "'\n");
  const fs::path image = dir / "photo.mp4";
  // The saver is chosen by suffix, so the picture is saved as .jpg first and then copied to the
  // .mp4 name.
  save_marked(dir / "photo.jpg", 40, 30);
  fs::copy_file(dir / "photo.jpg", image);

  // All four end in .mp4, so the refusal has to come from what the files contain.
  for (const fs::path& refused : {matroska, playlist, concat, image}) {
    SCOPED_TRACE(refused.filename().string());
    EXPECT_EQ(probe(refused, true).status, 0);
    const Thumb t = thumbnail(refused, dir / "refused.thumb", 128, true);
    EXPECT_EQ(t.status, 0);
    EXPECT_FALSE(fs::exists(dir / "refused.thumb"));
  }
  // The control: the clip that three of the refused files are built on or point to is itself
  // accepted.
  EXPECT_EQ(probe(clip, true).status, 1);
}

// A file that blocks the framework's open (a FIFO without a writer) ignores every stop request:
// the wait gives up after the grace period and leaves the helper behind.
TEST(NativeVideo, FrameworkThatNeverReturnsIsAbandoned) {
  TempDir dir;
  const fs::path fifo = dir / "stuck.mp4";
  // Opening a FIFO for reading blocks until someone opens it for writing, which gives a dependable
  // hang without a broken video.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  int64_t w = -1;
  int64_t h = -1;
  int64_t duration = -1;
  int32_t orientation = -1;
  // Calls the inner function directly, because it takes the waiting times as a last argument that
  // the facet_macos_ entry points don't have. Short times keep the test quick.
  EXPECT_EQ(facet_native::media_probe(fifo.c_str(), 1, &w, &h, &duration, &orientation,
                                      &facet_media::native_cancelled, nullptr, {50, 30}),
            -2)
      << "a null context reads as cancelled before any work";
  // Not cancelled when the call starts, cancelled at every later question.
  std::atomic<int> questions{0};
  // fetch_add returns the old count, so the first question gets 0 and every later one 1. The
  // lambda captures nothing, as it must to convert to a function pointer, so the counter travels
  // through the context. The expected -3 sets an abandoned call apart from a plain cancel, -2.
  EXPECT_EQ(facet_native::media_probe(
                fifo.c_str(), 1, &w, &h, &duration, &orientation,
                [](void* count) { return static_cast<std::atomic<int>*>(count)->fetch_add(1) > 0 ? 1 : 0; },
                &questions, {50, 30}),
            -3);
  EXPECT_EQ(w, -1);
  // Let the abandoned helper's open return, so it ends on its own.
  const int writer = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
  // Opening the write end waits for a reader, so a valid descriptor also shows that the helper's
  // open was there to meet it.
  ASSERT_GE(writer, 0);
  ::close(writer);
}

// ---- the media library's bridge ----

TEST(NativeBridge, StatusWordsAndVideoTest) {
  struct StatusCase {
    int32_t status;
    const char* error;  // nullptr: success
  };
  // Only 1 is a success. Values without a meaning of their own, here -1 and 2, fall back to the
  // decode error, so an unexpected status can't pass as a success.
  for (const StatusCase& c :
       {StatusCase{1, nullptr}, StatusCase{0, "FACET_MEDIA_DECODE_FAILED"},
        StatusCase{-2, "FACET_MEDIA_CANCELLED"}, StatusCase{-3, "FACET_MEDIA_NATIVE_TIMEOUT"},
        StatusCase{-1, "FACET_MEDIA_DECODE_FAILED"}, StatusCase{2, "FACET_MEDIA_DECODE_FAILED"}}) {
    SCOPED_TRACE(c.status);
    const auto result = facet_media::native_status(c.status);
    EXPECT_EQ(result.ok(), c.error == nullptr);
    // error() is read only when there is one. The EXPECT above has already recorded a mismatch.
    if (c.error != nullptr && !result.ok()) {
      EXPECT_EQ(result.error(), c.error);
    }
  }
  struct MimeCase {
    const char* mime;
    bool video;
  };
  // The test is an exact, case-sensitive match of the prefix "video/": the slash is needed, and
  // nothing has to follow it.
  for (const MimeCase& c : {MimeCase{"video/mp4", true}, MimeCase{"video/", true}, MimeCase{"Video/mp4", false},
                            MimeCase{"video", false}, MimeCase{"image/jpeg", false}, MimeCase{"", false}}) {
    SCOPED_TRACE(c.mime);
    EXPECT_EQ(facet_media::is_video_mime(c.mime), c.video);
  }
  std::atomic<bool> flag{false};
  // The context is a pointer to the caller's atomic flag, and a null one reads as cancelled.
  EXPECT_EQ(facet_media::native_cancelled(nullptr), 1);
  EXPECT_EQ(facet_media::native_cancelled(&flag), 0);
  flag = true;
  EXPECT_EQ(facet_media::native_cancelled(&flag), 1);
}

TEST(NativeBridge, ProbeResults) {
  TempDir dir;
  save_marked(dir / "o6.jpg", 60, 40, 6);
  save_marked(dir / "plain.png", 60, 40);
  std::atomic<bool> cancel{false};

  const auto jpeg = facet_media::probe_native(dir / "o6.jpg", "image/jpeg", &cancel);
  ASSERT_TRUE(jpeg.ok());
  EXPECT_EQ(jpeg.value().media_type, "image");
  EXPECT_EQ(jpeg.value().width, 60u);
  EXPECT_EQ(jpeg.value().height, 40u);
  // The bridge turns the native -1 into an empty optional: the orientation has a value here, while
  // the duration below and the PNG's orientation have none.
  EXPECT_EQ(jpeg.value().orientation, 6);
  EXPECT_FALSE(jpeg.value().duration_seconds.has_value());

  const auto png = facet_media::probe_native(dir / "plain.png", "image/png", &cancel);
  ASSERT_TRUE(png.ok());
  EXPECT_FALSE(png.value().orientation.has_value());

  // The video path is taken only for a lower-case "video/" prefix.
  const auto as_video = facet_media::probe_native(dir / "plain.png", "video/mp4", &cancel);
  ASSERT_FALSE(as_video.ok());
  EXPECT_EQ(as_video.error(), "FACET_MEDIA_DECODE_FAILED");
  EXPECT_TRUE(facet_media::probe_native(dir / "plain.png", "Video/mp4", &cancel).ok());

  // The length of 12 keeps the NUL inside the path. Passed on as a C string it would end at
  // "/tmp/a" and name another file, so the bridge turns it down with an error of its own.
  const auto nul = facet_media::probe_native(fs::path(std::string("/tmp/a\0b.png", 12)), "image/png", &cancel);
  ASSERT_FALSE(nul.ok());
  EXPECT_EQ(nul.error(), "FACET_MEDIA_PATH_REJECTED");

  // The same flag served the earlier calls, so the bridge has to read it anew through the pointer
  // on each call.
  cancel = true;
  const auto cancelled = facet_media::probe_native(dir / "plain.png", "image/png", &cancel);
  ASSERT_FALSE(cancelled.ok());
  EXPECT_EQ(cancelled.error(), "FACET_MEDIA_CANCELLED");
}

TEST(NativeBridge, ThumbnailResults) {
  TempDir dir;
  save_marked(dir / "a.png", 300, 200);
  std::atomic<bool> cancel{false};
  const auto written = facet_media::thumbnail_native(dir / "a.png", dir / "a.thumb", 128, "image/png", &cancel);
  ASSERT_TRUE(written.ok());
  EXPECT_EQ(written.value().width, 128u);
  // 200 × 128 / 300 = 85.3, which is expected to round to 85.
  EXPECT_EQ(written.value().height, 85u);

  // Here it is the output path that holds the NUL: with 11 characters kept, a cut at the NUL would
  // write to "/tmp/o".
  const auto nul = facet_media::thumbnail_native(dir / "a.png", fs::path(std::string("/tmp/o\0.jpg", 11)), 128,
                                                 "image/png", &cancel);
  ASSERT_FALSE(nul.ok());
  EXPECT_EQ(nul.error(), "FACET_MEDIA_PATH_REJECTED");

  // A limit above 4096 has no error word of its own: the native call answers 0, which the bridge
  // reports as a failed decode.
  const auto too_big = facet_media::thumbnail_native(dir / "a.png", dir / "b.thumb", 8192, "image/png", &cancel);
  ASSERT_FALSE(too_big.ok());
  EXPECT_EQ(too_big.error(), "FACET_MEDIA_DECODE_FAILED");
}

}  // namespace
