// The thumbnail cache: key bytes, input checks, the inventory scan, eviction by last use with
// protected files, and rendering into the cache on real images (generated here with libvips).
#include "media/facet_media_cache.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <vips/vips.h>

#include <string>
#include <vector>

#include "common/sha256.hpp"
#include "media/native/native_bridge.hpp"
#include "media/native/native_internal.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using facet_media::InstallationCacheInventory;
using test_support::TempDir;
// Budgets and record sizes below are whole multiples of this, so an expected total can be read as
// a number of one-MiB records.
constexpr uint64_t mib = 1024 * 1024;

// The accepted form is the prefix plus exactly 64 lower-case hex digits. Rendering requests pass
// this same value whatever the pixels are, so in those tests the cache key varies with the target
// alone.
const std::string fingerprint = "sha256:" + std::string(64, 'a');

TEST(CacheKey, BytesOfTheSixFields) {
  std::string expected_input = "vault-1";
  // Each field ends in a zero byte, the last one too, so bytes cannot shift between neighbours:
  // "ab" then "c" hashes differently from "a" then "bc".
  expected_input += '\0';
  // Just the 64 digits enter the key; the "sha256:" prefix is dropped first.
  expected_input += std::string(64, 'a') + '\0';
  // The target goes in as four big-endian bytes: 00 00 01 00 is 256. The explicit length 4 is
  // needed because building the string from a plain literal would stop at the first zero byte.
  expected_input += std::string("\x00\x00\x01\x00", 4) + '\0';
  expected_input += std::string("facet-media-cache-v1") + '\0';
  expected_input += std::string("imageio-avfoundation-v1") + '\0';
  expected_input += std::string("image/jpeg") + '\0';
  const auto key = facet_media::cache_key("vault-1", fingerprint, 256);
  ASSERT_TRUE(key.ok());
  EXPECT_EQ(key.value(), common::sha256::hex_of(expected_input));
  // Changing one field while the others stay equal must give another key, so vaults do not share
  // entries and each size has its own.
  EXPECT_NE(facet_media::cache_key("vault-2", fingerprint, 256).value(), key.value());
  EXPECT_NE(facet_media::cache_key("vault-1", fingerprint, 512).value(), key.value());
}

TEST(CacheKey, FingerprintsAndTargets) {
  struct FingerprintCase {
    const char* name;
    std::string text;
    bool valid;
  };
  const FingerprintCase fingerprints[] = {
      {"canonical", fingerprint, true},
      {"upper-case digits", "sha256:" + std::string(64, 'A'), false},
      {"63 digits", "sha256:" + std::string(63, 'a'), false},
      {"65 digits", "sha256:" + std::string(65, 'a'), false},
      {"no prefix", std::string(64, 'a'), false},
      {"other prefix", "sha512:" + std::string(64, 'a'), false},
      {"not hex", "sha256:" + std::string(63, 'a') + "g", false},
  };
  for (const auto& c : fingerprints) {
    SCOPED_TRACE(c.name);
    const auto digits = facet_media::canonical_fingerprint(c.text);
    EXPECT_EQ(digits.ok(), c.valid);
    if (!c.valid) {
      EXPECT_EQ(digits.error(), "FACET_MEDIA_INVALID_FINGERPRINT");
      // cache_key checks the fingerprint itself and passes on the same error, so a caller need not
      // validate it first.
      EXPECT_EQ(facet_media::cache_key("v", c.text, 256).error(), "FACET_MEDIA_INVALID_FINGERPRINT");
    }
  }
  for (const uint64_t target : {128, 256, 512, 1024, 2048, 4096}) {
    EXPECT_TRUE(facet_media::validate_target(target).ok()) << target;
  }
  // Being in range is not enough (300 lies between 128 and 4096 but is refused), and neither is
  // being a power of two (8192 is refused). 127 and 4097 sit just outside the two ends.
  for (const uint64_t target : {0, 127, 300, 4097, 8192}) {
    SCOPED_TRACE(target);
    const auto refused = facet_media::validate_target(target);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "FACET_MEDIA_TARGET_INVALID");
  }
}

// An inventory of `count` records of `bytes` each in `scope`, ticks following on from the clock.
void add_records(InstallationCacheInventory& inventory, const fs::path& scope, int count, uint64_t bytes) {
  for (int n = 0; n < count; ++n) {
    // The clock is read before it advances, so the first record is e0.entry with tick 1. Since the
    // clock lives in the inventory, a second call continues the numbering and neither names nor
    // ticks repeat.
    const fs::path path = scope / ("e" + std::to_string(inventory.clock) + ".entry");
    inventory.entries[path] = {scope, bytes, ++inventory.clock};
    // The per-scope and overall sums must be kept in step with the records by hand here, because
    // eviction works from these totals.
    inventory.scope_bytes[scope] += bytes;
    inventory.total_bytes += bytes;
  }
}

TEST(CacheEviction, ScopeBudgetEvictsOldestUnprotectedOfThatScope) {
  TempDir dir;  // the records name files that do not exist: deleting them succeeds
  const fs::path scope_a = dir / "vaults/a";
  const fs::path scope_b = dir / "vaults/b";
  InstallationCacheInventory inventory;
  // Scope a gets ticks 1 to 250 and scope b 251 to 255, so a holds the oldest records.
  add_records(inventory, scope_a, 250, mib);
  add_records(inventory, scope_b, 5, mib);
  // This counts on the entries being ordered by path: the first key is then e0.entry in vaults/a,
  // the record with tick 1.
  const fs::path oldest = inventory.entries.begin()->first;
  std::set<fs::path> protected_paths;
  for (const auto& [path, entry] : inventory.entries) {
    // Protecting the second oldest shows that eviction steps over a protected record and carries
    // on with the next, instead of stopping there.
    if (entry.scope == scope_a && entry.last_use == 2) protected_paths.insert(path);
  }
  std::atomic<bool> cancel{false};
  // The third argument is the room needed for a new entry. 250 MiB held plus 10 MiB incoming is
  // 260, and removing four records leaves 246 + 10 = 256 MiB, which fits the scope budget.
  ASSERT_TRUE(facet_media::evict_inventory_candidates(inventory, scope_a, 10 * mib,
                                                      facet_media::scope_budget_bytes, protected_paths, cancel)
                  .ok());
  EXPECT_EQ(inventory.scope_bytes[scope_a], 246 * mib);
  EXPECT_EQ(inventory.scope_bytes[scope_b], 5 * mib);
  EXPECT_EQ(inventory.total_bytes, 251 * mib);
  // Ticks 1, 3, 4 and 5 went; the protected tick 2 stayed.
  std::set<uint64_t> gone = {1, 2, 3, 4, 5};
  // Erasing the ticks that survive leaves in the set those of the first five that were evicted.
  for (const auto& [path, entry] : inventory.entries) gone.erase(entry.last_use);
  EXPECT_EQ(gone, (std::set<uint64_t>{1, 3, 4, 5}));
  EXPECT_FALSE(inventory.entries.contains(oldest));
}

TEST(CacheEviction, EverythingProtectedAnswersTheBudgetError) {
  TempDir dir;
  const fs::path scope = dir / "vaults/a";
  InstallationCacheInventory inventory;
  // 256 one-MiB records already fill the scope budget, so one more MiB needs an eviction, and with
  // every path protected there is no candidate.
  add_records(inventory, scope, 256, mib);
  std::set<fs::path> protected_paths;
  for (const auto& [path, entry] : inventory.entries) protected_paths.insert(path);
  std::atomic<bool> cancel{false};
  const auto refused = facet_media::evict_inventory_candidates(
      inventory, scope, mib, facet_media::scope_budget_bytes, protected_paths, cancel);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "FACET_MEDIA_CACHE_BUDGET");
  EXPECT_EQ(inventory.entries.size(), 256u);

  // With the flag set, the call reports cancellation even though nothing is protected and 256 + 1
  // MiB is far over the 10 MiB budget passed here.
  cancel = true;
  EXPECT_EQ(facet_media::evict_inventory_candidates(inventory, std::nullopt, mib, 10 * mib, {}, cancel).error(),
            "FACET_MEDIA_CANCELLED");
}

TEST(CacheEviction, RootBudgetEvictsAcrossScopes) {
  TempDir dir;
  InstallationCacheInventory inventory;
  // Ticks 1 to 300 belong to a and 301 to 512 to b. Together they hold 512 MiB, so 2 MiB more
  // means two records must go.
  add_records(inventory, dir / "vaults/a", 300, mib);
  add_records(inventory, dir / "vaults/b", 212, mib);
  std::atomic<bool> cancel{false};
  // Passing no scope measures the overall total and takes candidates from every scope. Scope a's
  // own 300 MiB is not held against the scope budget in this call.
  ASSERT_TRUE(facet_media::evict_inventory_candidates(inventory, std::nullopt, 2 * mib,
                                                      facet_media::root_budget_bytes, {}, cancel)
                  .ok());
  EXPECT_EQ(inventory.total_bytes, 510 * mib);
  EXPECT_EQ(inventory.scope_bytes[dir / "vaults/a"], 298 * mib) << "the oldest were in a";
}

// Sets the time explicitly, since files written back to back could otherwise carry equal or
// unpredictable times. A failed ASSERT in here leaves just this helper, not the calling test.
void write_with_mtime(const fs::path& path, std::string_view bytes, time_t seconds) {
  test_support::write_file(path, bytes);
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(CacheInventory, ScanOrdersByModificationTimeAndCountsOnlyEntries) {
  TempDir dir;
  const fs::path root = dir / "facet-media";
  const fs::path scope = root / "vaults/v1";
  // The newer file is written first, so creation order and modification order disagree and the
  // ticks can come out right only by reading the times.
  write_with_mtime(scope / "new.entry", "123", 2000);
  write_with_mtime(scope / "old.entry", "12345", 1000);
  // The temporary file and the tag file are older than both entries. Were they counted, the total
  // would be 24 bytes instead of 3 + 5 = 8, and the entries' ticks would move up.
  write_with_mtime(scope / ".k.u.tmp", "1234567", 500);
  write_with_mtime(root / "CACHEDIR.TAG", "Signature", 100);
  facet_media::FacetMediaState state;
  std::atomic<bool> cancel{false};
  ASSERT_TRUE(state.ensure_cache_inventory(root, cancel).ok());
  ASSERT_TRUE(state
                  .with_inventory(root,
                                  [&](InstallationCacheInventory& inventory) -> common::Result<void, std::string> {
                                    EXPECT_EQ(inventory.entries.size(), 2u);
                                    EXPECT_EQ(inventory.total_bytes, 8u);
                                    EXPECT_EQ(inventory.entries[scope / "old.entry"].last_use, 1u);
                                    EXPECT_EQ(inventory.entries[scope / "new.entry"].last_use, 2u);
                                    EXPECT_EQ(inventory.clock, 2u);
                                    return {};
                                  })
                  .ok());
  // Touch moves an entry to the newest tick; forget removes it and its bytes.
  state.touch_cache_entry(root, scope, scope / "old.entry", 5);
  state.forget_cache_entry(root, scope / "new.entry");
  (void)state.with_inventory(root,
                             [&](InstallationCacheInventory& inventory) -> common::Result<void, std::string> {
                               EXPECT_EQ(inventory.entries[scope / "old.entry"].last_use, 3u);
                               EXPECT_EQ(inventory.total_bytes, 5u);
                               EXPECT_FALSE(inventory.entries.contains(scope / "new.entry"));
                               return {};
                             });

  facet_media::FacetMediaState fresh;
  EXPECT_TRUE(fresh.ensure_cache_inventory(dir / "missing", cancel).ok()) << "a missing root is empty";
}

TEST(CacheInventory, TooManyEntriesIsRetriedNextTime) {
  TempDir dir;
  const fs::path scope = dir / "root/vaults/v";
  fs::create_directories(scope);
  // The `<=` makes one file more than the limit. They stay empty because the limit is on the
  // number of files, not on bytes.
  for (size_t n = 0; n <= facet_media::max_inventory_files; ++n) {
    const int fd = ::open((scope / (std::to_string(n) + ".entry")).c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  facet_media::FacetMediaState state;
  std::atomic<bool> cancel{false};
  EXPECT_EQ(state.ensure_cache_inventory(dir / "root", cancel).error(), "FACET_MEDIA_CACHE_INVENTORY_LIMIT");
  // Removing one file leaves exactly the limit, which is accepted. The same state object is used
  // again, which shows that the failed scan was not remembered.
  fs::remove(scope / "0.entry");
  EXPECT_TRUE(state.ensure_cache_inventory(dir / "root", cancel).ok());
}

// ---- Rendering into the cache ----

struct CacheFixture {
  // Must stay the first member: the paths below are initialised from it in declaration order, and
  // it is destroyed after them.
  TempDir dir;
  fs::path vault = dir / "vault";
  facet_media::CacheFolders folders{dir / "data", dir / "cache"};
  facet_media::FacetMediaState state;
  std::atomic<bool> cancel{false};

  CacheFixture() { fs::create_directories(vault); }

  fs::path photo(const std::string& name, int width, int height, int orientation) {
    // libvips has to be running before the first image call below.
    facet_native::ensure_vips_started();
    VipsImage* image = nullptr;
    EXPECT_EQ(vips_black(&image, width, height, "bands", 3, nullptr), 0);
    // The orientation is metadata only; the pixels keep the given width and height, and the saver
    // writes the value into the JPEG.
    vips_image_set_int(image, VIPS_META_ORIENTATION, orientation);
    // The extension in the name chooses the file format when libvips saves.
    const fs::path path = vault / name;
    EXPECT_EQ(vips_image_write_to_file(image, path.c_str(), nullptr), 0);
    g_object_unref(image);
    return path;
  }

  facet_media::RenderRequest request(const fs::path& source, uint32_t target) {
    // The source is observed at the moment the request is built, so it must already exist, and any
    // change between here and the render counts as a changed source.
    return {vault, source, facet_media::observe_path(source).value(), fingerprint, "image/jpeg", target, 2 * mib};
  }

  common::Result<facet_media::RenderedThumbnail, std::string> render(const fs::path& source, uint32_t target) {
    return facet_media::render_to_cache(state, folders, request(source, target), cancel);
  }
};

TEST(RenderToCache, GeneratesThenHits) {
  CacheFixture f;
  // Orientation 6 means a quarter turn, so the 4000x3000 picture is shown as 3000x4000. Fitting
  // the long side to 512 gives a width of 3000 * 512 / 4000 = 384, while the source size is
  // reported unrotated.
  const fs::path source = f.photo("p.jpg", 4000, 3000, 6);
  const auto first = f.render(source, 512);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first.value().disposition, facet_media::CacheDisposition::generated);
  EXPECT_EQ(first.value().pixel_width, 384u);
  EXPECT_EQ(first.value().pixel_height, 512u);
  EXPECT_EQ(first.value().source_width, 4000u);
  EXPECT_EQ(first.value().source_height, 3000u);
  EXPECT_EQ(first.value().entry_path.extension(), ".entry");
  struct stat st {};
  ASSERT_EQ(::stat(first.value().entry_path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(static_cast<uint64_t>(st.st_size), first.value().byte_length);
  // The rotation is already in the thumbnail's pixels; a tag left in place would make a viewer
  // turn it a second time.
  const auto entry_probe = facet_media::probe_native(first.value().entry_path, "image/jpeg", &f.cancel).value();
  EXPECT_FALSE(entry_probe.orientation.has_value()) << "the entry carries no orientation tag";
  // No temporary file is left beside the entry.
  int files = 0;
  for (const auto& item : fs::directory_iterator(first.value().entry_path.parent_path())) {
    // A temporary file adds 100, so a sum of 1 means exactly one file and no temporary among them.
    files += item.path().extension() == ".tmp" ? 100 : 1;
  }
  EXPECT_EQ(files, 1);

  const auto second = f.render(source, 512);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second.value().disposition, facet_media::CacheDisposition::disk_hit);
  EXPECT_EQ(second.value().entry_path, first.value().entry_path);
  EXPECT_EQ(second.value().pixel_width, 384u);
  // The source size is reported on a hit too, not just when the thumbnail is generated.
  EXPECT_EQ(second.value().source_width, 4000u);

  // A renamed file with the same content keeps its entry.
  fs::rename(source, f.vault / "renamed.jpg");
  // The path is not part of the key, so the same vault, fingerprint and target lead back to the
  // same entry.
  const auto renamed = f.render(f.vault / "renamed.jpg", 512);
  ASSERT_TRUE(renamed.ok());
  EXPECT_EQ(renamed.value().disposition, facet_media::CacheDisposition::disk_hit);
}

TEST(RenderToCache, UnusableEntriesAreRenderedAgain) {
  CacheFixture f;
  const fs::path source = f.photo("p.jpg", 800, 600, 1);
  const auto first = f.render(source, 128);
  ASSERT_TRUE(first.ok()) << first.error();
  const fs::path entry = first.value().entry_path;

  struct Case {
    const char* name;
    std::function<void()> spoil;
  };
  const Case cases[] = {
      {"empty entry", [&] { test_support::write_file(entry, ""); }},
      {"entry larger than the target",
       [&] { fs::copy_file(f.photo("big.jpg", 400, 300, 1), entry, fs::copy_options::overwrite_existing); }},
  };
  // The cases run in sequence on one path: each spoils the good entry that the render before it
  // put back.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.spoil();
    const auto again = f.render(source, 128);
    ASSERT_TRUE(again.ok()) << again.error();
    // A disk hit here would mean the spoiled file had been accepted. The 800x600 source at target
    // 128 gives 128x96, hence the width below.
    EXPECT_EQ(again.value().disposition, facet_media::CacheDisposition::generated);
    EXPECT_EQ(again.value().pixel_width, 128u);
  }

  // An entry that cannot be probed fails the request and stays for a look.
  test_support::write_file(entry, "not a jpeg");
  const auto broken = f.render(source, 128);
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error(), "FACET_MEDIA_DECODE_FAILED");
  EXPECT_TRUE(fs::exists(entry));
}

TEST(RenderToCache, Refusals) {
  CacheFixture f;
  // All requests in this test share one fingerprint and the target 256, hence one key. None of
  // them may succeed, or a later one could be answered from the cache instead of reaching its own
  // refusal.
  const fs::path source = f.photo("p.jpg", 300, 200, 1);
  auto changed = f.request(source, 256);
  // One byte off the observed length is enough for the source to count as changed.
  changed.expected.byte_length += 1;
  EXPECT_EQ(facet_media::render_to_cache(f.state, f.folders, changed, f.cancel).error(),
            "FACET_MEDIA_SOURCE_CHANGED");

  test_support::write_file(f.vault / "fake.jpg", "no image here");
  EXPECT_EQ(f.render(f.vault / "fake.jpg", 256).error(), "FACET_MEDIA_DECODE_FAILED");

  auto tiny_limit = f.request(source, 256);
  // No encoded JPEG fits in 10 bytes, so the limit is exceeded whatever the picture holds.
  tiny_limit.entry_limit = 10;
  EXPECT_EQ(facet_media::render_to_cache(f.state, f.folders, tiny_limit, f.cancel).error(),
            "FACET_MEDIA_ENTRY_BUDGET");

  facet_media::CacheFolders nowhere{f.dir / "data", ""};
  EXPECT_EQ(facet_media::render_to_cache(f.state, nowhere, f.request(source, 256), f.cancel).error(),
            "FACET_MEDIA_CACHE_UNAVAILABLE");

  // Set last because the flag stays up for every later render through this fixture.
  f.cancel = true;
  EXPECT_EQ(f.render(source, 256).error(), "FACET_MEDIA_CANCELLED");
  // No failed render left a temporary file.
  for (const auto& item : fs::recursive_directory_iterator(f.dir / "cache")) {
    EXPECT_NE(item.path().extension(), ".tmp") << item.path();
  }
}

}  // namespace
