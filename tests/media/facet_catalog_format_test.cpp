/*
 * Pins down the stored format of a catalog by running tables of accepted and refused data through
 * its encoders, decoders and readers. The order goes from small to large: single entries,
 * operation lists, record lines, the fold of numbered segments into live entries, the control
 * files CURRENT, TAIL and DELTA_BINDING.json, and publication. Tests that read a whole catalog
 * write raw bytes into a fresh HandCatalog for each case, so no case sees another's files, and
 * compare a short text holding either the result or the error word. The seeded tests at the end
 * mutate valid bytes, judge each answer against reference_fold or the control file's own rule, and
 * take a snapshot before and after to show that reading changes nothing.
 */
#include "media/facet_catalog_index.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "media/facet_catalog_test_support.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace catalog_test;
using test_support::read_file;
using test_support::write_file;

// Turns a result into one string, so that a failed EXPECT_EQ prints the error word itself and not
// just true or false. For Result<void> overload resolution picks this plain function over the
// template below.
std::string error_of(const fc::Result<void>& result) { return result.ok() ? "ok" : result.error(); }
template <typename T>
std::string error_of(const fc::Result<T>& result) {
  return result.ok() ? "ok" : result.error();
}

// ---- Entries ----

struct EntryCase {
  const char* name;
  // Applied to a fresh entry that is valid as it stands, so a refused row has a single cause.
  std::function<void(fc::CatalogEntry&)> change;
  bool valid;
};

// Limits come in pairs, the last accepted size beside the first refused one: 512 and 513 bytes for
// a key, 16384 and 16385 for a location, 128 and 129 for the verification time. Rows about large
// byte lengths set both length fields together, because a mismatch alone is already refused. In
// the asset ids the third group must start with 4 (UUID version) and the fourth must carry variant
// bits 10: a is 1010 and passes, c is 1100 and does not.
const EntryCase entry_cases[] = {
    {"defaults", [](fc::CatalogEntry&) {}, true},
    {"key of 512 bytes", [](fc::CatalogEntry& e) { e.key = std::string(512, 'k'); }, true},
    {"key of 513 bytes", [](fc::CatalogEntry& e) { e.key = std::string(513, 'k'); }, false},
    {"empty key", [](fc::CatalogEntry& e) { e.key.clear(); }, false},
    {"location led by a dot component", [](fc::CatalogEntry& e) { e.location = "./p/a.png"; }, true},
    {"location of plain names", [](fc::CatalogEntry& e) { e.location = "a/b/c.png"; }, true},
    {"location of 16384 bytes", [](fc::CatalogEntry& e) { e.location = std::string(16384, 'l'); }, true},
    {"location of 16385 bytes", [](fc::CatalogEntry& e) { e.location = std::string(16385, 'l'); }, false},
    {"absolute location", [](fc::CatalogEntry& e) { e.location = "/etc/a.png"; }, false},
    {"parent component", [](fc::CatalogEntry& e) { e.location = "p/../../a.png"; }, false},
    {"parent at the end", [](fc::CatalogEntry& e) { e.location = "p/.."; }, false},
    {"backslash", [](fc::CatalogEntry& e) { e.location = "p\\a.png"; }, false},
    {"empty location", [](fc::CatalogEntry& e) { e.location.clear(); }, false},
    {"null modification time", [](fc::CatalogEntry& e) { e.observation.modified_ns.reset(); }, true},
    {"empty modification time", [](fc::CatalogEntry& e) { e.observation.modified_ns = ""; }, false},
    {"modification time of 65 bytes",
     [](fc::CatalogEntry& e) { e.observation.modified_ns = std::string(65, '1'); }, false},
    {"identity of 513 bytes", [](fc::CatalogEntry& e) { e.observation.file_identity = std::string(513, 'i'); },
     false},
    {"change token of 512 bytes", [](fc::CatalogEntry& e) { e.observation.change_token = std::string(512, 'c'); },
     true},
    {"byte lengths differ", [](fc::CatalogEntry& e) { e.verified_byte_length = 4; }, false},
    {"byte length 2^53-1",
     [](fc::CatalogEntry& e) { e.verified_byte_length = e.observation.byte_length = fc::max_safe_integer; }, true},
    {"byte length 2^53",
     [](fc::CatalogEntry& e) { e.verified_byte_length = e.observation.byte_length = fc::max_safe_integer + 1; },
     false},
    {"fingerprint with upper case",
     [](fc::CatalogEntry& e) { e.verified_fingerprint = "sha256:" + std::string(64, 'A'); }, false},
    {"fingerprint one digit short",
     [](fc::CatalogEntry& e) { e.verified_fingerprint = "sha256:" + std::string(63, '0'); }, false},
    {"fingerprint of another hash",
     [](fc::CatalogEntry& e) { e.verified_fingerprint = "sha512:" + std::string(64, '0'); }, false},
    {"asset id with upper-case hex",
     [](fc::CatalogEntry& e) { e.asset_id = "fac_asset_123E4567-E89B-42D3-A456-426614174000"; }, false},
    {"asset id of a version-1 UUID",
     [](fc::CatalogEntry& e) { e.asset_id = "fac_asset_123e4567-e89b-12d3-a456-426614174000"; }, false},
    {"asset id with variant bits 11",
     [](fc::CatalogEntry& e) { e.asset_id = "fac_asset_123e4567-e89b-42d3-c456-426614174000"; }, false},
    {"asset id in simple form",
     [](fc::CatalogEntry& e) { e.asset_id = "fac_asset_123e4567e89b42d3a456426614174000"; }, false},
    {"asset id braced",
     [](fc::CatalogEntry& e) { e.asset_id = "fac_asset_{123e4567-e89b-42d3-a456-426614174000}"; }, false},
    {"asset id without its prefix",
     [](fc::CatalogEntry& e) { e.asset_id = "123e4567-e89b-42d3-a456-426614174000"; }, false},
    {"verified at of 128 bytes", [](fc::CatalogEntry& e) { e.verified_at = std::string(128, 't'); }, true},
    {"verified at of 129 bytes", [](fc::CatalogEntry& e) { e.verified_at = std::string(129, 't'); }, false},
    {"another hash version", [](fc::CatalogEntry& e) { e.hash_version = "sha256-v2"; }, false},
};

TEST(FacetCatalogEntry, ValidationTable) {
  for (const auto& c : entry_cases) {
    SCOPED_TRACE(c.name);
    // A new entry for each row keeps one row's change from leaking into the next.
    fc::CatalogEntry e = entry("k");
    c.change(e);
    EXPECT_EQ(error_of(fc::validate_entry(e)), c.valid ? "ok" : "FACET_CATALOG_INVALID_REQUEST");
    // The same breach read back from a segment is the store's fault, not the caller's.
    const std::string stored = upsert_line(scan_a, e);
    // The last byte is the newline that ends a stored line. It is cut off because
    // decode_record_line takes one line without its terminator.
    EXPECT_EQ(error_of(fc::decode_record_line(stored.substr(0, stored.size() - 1))),
              c.valid ? "ok" : "FACET_CATALOG_CORRUPT");
  }
}

// ---- Encoding ----

TEST(FacetCatalogEncoding, GoldenBytes) {
  // The key mixes characters that JSON must escape (quote, newline) with some it need not (slash,
  // a two-byte UTF-8 letter). The expected bytes show the first two escaped and the others written
  // raw, so a serializer that starts to escape slashes or non-ASCII text fails here.
  fc::CatalogEntry e = entry("k\"\xC3\xA9/\n");
  // An absent identity must be written as an explicit null. The member may not be dropped, since
  // the line decoder refuses an observation that lacks a member such as modifiedNs.
  e.observation.file_identity.reset();
  EXPECT_EQ(
      upsert_line(scan_a, e),
      "{\"kind\":\"upsert\",\"schema_version\":1,\"scan_id\":\"" + scan_a +
          "\",\"entry\":{\"key\":\"k\\\"\xC3\xA9/\\n\",\"location\":\"p/k\\\"\xC3\xA9/\\n.png\","
          "\"observation\":{\"byteLength\":3,\"modifiedNs\":\"1\",\"fileIdentity\":null,\"changeToken\":\"4:5\"},"
          "\"verifiedFingerprint\":\"sha256:" +
          std::string(64, '0') + "\",\"assetId\":\"" + std::string(asset_id) +
          "\",\"verifiedByteLength\":3,\"verifiedAt\":\"2026-12-15T00:00:00.000Z\",\"hashVersion\":\"sha256-v1\"}}"
          "\n");
  EXPECT_EQ(tombstone_line(scan_a, "x"),
            "{\"kind\":\"tombstone\",\"schema_version\":1,\"scan_id\":\"" + scan_a + "\",\"key\":\"x\"}\n");
  EXPECT_EQ(complete_line(scan_a),
            "{\"kind\":\"complete_scan\",\"schema_version\":1,\"scan_id\":\"" + scan_a + "\"}\n");
  EXPECT_EQ(delta_line({tombstone_op("x")}),
            "{\"kind\":\"delta\",\"schema_version\":1,\"binding_schema_version\":1,\"binding_revision\":1,"
            "\"authority_session_id\":\"" +
                std::string(20, 's') +
                "\",\"runtime_epoch\":\"facet_runtime_epoch_1\",\"operations\":[{\"kind\":\"tombstone\",\"key\":"
                "\"x\"}]}\n");
  // The binding uses camelCase names, unlike the snake_case envelope of the record lines, and
  // compact() adds no newline of its own.
  EXPECT_EQ(fc::compact(fc::encode_binding({.authority_session_id = std::string(16, 'a'),
                                            .runtime_epoch = "facet_runtime_epoch_1",
                                            .revision = 2}))
                .value(),
            "{\"schemaVersion\":1,\"authoritySessionId\":\"aaaaaaaaaaaaaaaa\",\"runtimeEpoch\":\"facet_runtime_"
            "epoch_1\","
            "\"revision\":2}");
  // Ordinals are padded to eight digits but never cut: 1 gains seven zeros, while 123456789 keeps
  // all nine digits. Names therefore stop sorting by ordinal once a ninth digit appears, and
  // readers have to order by the parsed number.
  EXPECT_EQ(fc::segment_file_name(1), "segment-00000001.ndjson");
  EXPECT_EQ(fc::segment_file_name(123456789), "segment-123456789.ndjson");
}

TEST(FacetCatalogEncoding, ContentAndDeltaLimits) {
  // One call may encode 1 to 256 records. The vector starts at the upper limit, and one more copy
  // of its first record takes it to 257. Repeated tombstones for the same key are fine here,
  // unlike in a delta's operation list.
  std::vector<fc::SegmentRecord> records(256, {.kind = fc::RecordKind::tombstone, .scan_id = scan_a, .key = "k"});
  EXPECT_EQ(error_of(fc::encode_records(records)), "ok");
  records.push_back(records.front());
  EXPECT_EQ(error_of(fc::encode_records(records)), "FACET_CATALOG_INVALID_REQUEST");
  EXPECT_EQ(error_of(fc::encode_records({})), "FACET_CATALOG_INVALID_REQUEST");
  // A delta record has no place among content records, so this encoder refuses the kind even when
  // it stands alone.
  EXPECT_EQ(error_of(fc::encode_records({{.kind = fc::RecordKind::delta}})), "FACET_CATALOG_INVALID_REQUEST");
  // Two tombstones with keys of 512 bytes are far from 1 MiB; a large set of long keys is not.
  std::vector<fc::SegmentRecord> big(
      256, {.kind = fc::RecordKind::tombstone, .scan_id = scan_a, .key = std::string(512, 'k')});
  // The keys come to 256 * 512 = 131072 bytes, an eighth of 1 MiB, so even with the envelope
  // around each record the set stays within the limit.
  EXPECT_EQ(error_of(fc::encode_records(big)), "ok");
  // Text that is not UTF-8 cannot be written at all.
  EXPECT_EQ(error_of(fc::encode_records({{.kind = fc::RecordKind::tombstone, .scan_id = scan_a, .key = "\xFF"}})),
            "FACET_CATALOG_INVALID_REQUEST");
}

// ---- Operation lists ----

struct OperationListCase {
  const char* name;
  // Passed to validate_delta_operations as it stands, without going through JSON.
  std::vector<fc::Operation> operations;
  std::string expected;  // "ok u/t" or the error
};

// Numbers the keys so that they are all distinct. With equal keys the duplicate rule would refuse
// the list first and the count limit would go untested.
std::vector<fc::Operation> many_tombstones(std::size_t count) {
  std::vector<fc::Operation> operations;
  for (std::size_t i = 0; i < count; ++i) operations.push_back(tombstone_op("k" + std::to_string(i)));
  return operations;
}

TEST(FacetCatalogOperations, DeltaListTable) {
  // A delta needs 1 to 256 operations and may name each key once, whether the two mentions are of
  // the same kind or not. An observe is refused because it is no delta operation.
  const OperationListCase cases[] = {
      {"three upserts and two tombstones",
       {upsert_op(entry("a")), upsert_op(entry("b")), upsert_op(entry("c")), tombstone_op("d"), tombstone_op("e")},
       "ok 3/2"},
      {"empty", {}, "FACET_CATALOG_INVALID_REQUEST"},
      {"256", many_tombstones(256), "ok 0/256"},
      {"257", many_tombstones(257), "FACET_CATALOG_INVALID_REQUEST"},
      {"a key upserted and tombstoned",
       {upsert_op(entry("a")), tombstone_op("a")},
       "FACET_CATALOG_INVALID_REQUEST"},
      {"a key tombstoned twice", {tombstone_op("a"), tombstone_op("a")}, "FACET_CATALOG_INVALID_REQUEST"},
      {"empty tombstone key", {tombstone_op("")}, "FACET_CATALOG_INVALID_REQUEST"},
      {"tombstone key of 513 bytes", {tombstone_op(std::string(513, 'k'))}, "FACET_CATALOG_INVALID_REQUEST"},
      {"an observe", {observe_op("a")}, "FACET_CATALOG_INVALID_REQUEST"},
      {"an invalid entry",
       {upsert_op([] {
         auto e = entry("a");
         e.hash_version = "x";
         return e;
       }())},
       "FACET_CATALOG_INVALID_REQUEST"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Success is rendered as upserts/tombstones, so the first row with three upserts and two
    // tombstones reads "ok 3/2", and a refusal is rendered as the bare error word.
    auto summary = fc::validate_delta_operations(c.operations);
    const std::string got = summary.ok() ? "ok " + std::to_string(summary.value().upserts) + "/" +
                                               std::to_string(summary.value().tombstones)
                                         : summary.error();
    EXPECT_EQ(got, c.expected);
    if (summary.ok()) {
      common::json::Value list = common::json::Value::array();
      for (const auto& op : c.operations) list.push_back(fc::encode_operation(op));
      // serialized_bytes has to equal the length of the compact JSON array, brackets and commas
      // included. The size limit of a delta segment is derived from this number, so a drift of
      // even one byte would move that limit.
      EXPECT_EQ(summary.value().serialized_bytes, fc::compact(list).value().size());
    }
  }
}

TEST(FacetCatalogOperations, ListAboveOneMebibyte) {
  // 256 upserts whose locations are 16 KiB each exceed 1 MiB together.
  std::vector<fc::Operation> operations;
  // 70 locations of 16000 bytes make 1120000 bytes, above 1048576. The count stays under 256 and
  // each location under 16384 bytes, so the total size is the only reason left to refuse the list.
  for (int i = 0; i < 70; ++i) {
    fc::CatalogEntry e = entry("k" + std::to_string(i));
    e.location = std::string(16000, 'l');
    operations.push_back(upsert_op(e));
  }
  EXPECT_EQ(error_of(fc::validate_delta_operations(operations)), "FACET_CATALOG_INVALID_REQUEST");
}

// Caller operations: shape errors are the caller's, never a crash or another word.
TEST(FacetCatalogOperations, DecodingCallerData) {
  const std::string good_entry = fc::compact(fc::encode_entry(entry("a"))).value();
  struct Case {
    const char* name;
    std::string json;
    // Chooses the decoder. A delta takes tombstones but no observe, a checkpoint takes observe but
    // no tombstone.
    bool checkpoint;
    bool ok;
  } cases[] = {
      {"upsert and tombstone",
       "[{\"kind\":\"upsert\",\"entry\":" + good_entry + "},{\"kind\":\"tombstone\",\"key\":\"b\"}]", false, true},
      {"observe in a delta", "[{\"kind\":\"observe\",\"key\":\"b\"}]", false, false},
      {"observe in a checkpoint", "[{\"kind\":\"observe\",\"key\":\"b\"}]", true, true},
      {"tombstone in a checkpoint", "[{\"kind\":\"tombstone\",\"key\":\"b\"}]", true, false},
      {"key twice in an operation", "[{\"kind\":\"observe\",\"key\":\"b\",\"key\":\"c\"}]", true, false},
      {"unknown key ignored", "[{\"kind\":\"observe\",\"key\":\"b\",\"extra\":1}]", true, true},
      {"not a list", "{\"kind\":\"observe\",\"key\":\"b\"}", true, false},
      {"entry without observation",
       "[{\"kind\":\"upsert\",\"entry\":{\"key\":\"a\",\"location\":\"a\",\"verifiedFingerprint\":\"x\"}}]", true,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The text is parsed before the decoder sees it, so a repeated member has to survive parsing
    // for the decoder to be able to refuse it. A parser that silently kept one of the two would
    // make the "key twice" row pass as valid.
    auto value = common::json::parse(c.json).value();
    auto decoded = c.checkpoint ? fc::decode_checkpoint_operations(value) : fc::decode_delta_operations(value);
    EXPECT_EQ(error_of(decoded), c.ok ? "ok" : "FACET_CATALOG_INVALID_REQUEST");
  }
}

// ---- Record lines ----

TEST(FacetCatalogRecords, LineTable) {
  // The valid entry as text. Several rows edit this text directly, because the defects they need,
  // such as repeated or absent members, cannot be expressed through a CatalogEntry.
  const std::string entry_json = fc::compact(fc::encode_entry(entry("a"))).value();
  // Left open on purpose: each row appends an entry and the closing brace, with extra members in
  // between where it needs them.
  const std::string head = "{\"kind\":\"upsert\",\"schema_version\":1,\"scan_id\":\"" + scan_a + "\",\"entry\":";
  struct Case {
    const char* name;
    std::string line;
    bool ok;
  } cases[] = {
      {"upsert", head + entry_json + "}", true},
      {"keys in another order",
       "{\"entry\":" + entry_json + ",\"scan_id\":\"" + scan_a + "\",\"schema_version\":1,\"kind\":\"upsert\"}",
       true},
      {"unknown key ignored", head + entry_json + ",\"later\":[1,2]}", true},
      {"kind twice",
       "{\"kind\":\"upsert\",\"kind\":\"upsert\",\"schema_version\":1,\"scan_id\":\"" + scan_a +
           "\",\"entry\":" + entry_json + "}",
       false},
      {"key twice in the entry", head + entry_json.substr(0, entry_json.size() - 1) + ",\"key\":\"b\"}}", false},
      {"key twice in the observation",
       head +
           [&] {
             std::string e = entry_json;
             // The added member has the same value as the original, so the refusal is caused by
             // the repetition and not by two values that disagree.
             e.insert(e.find("\"byteLength\""), "\"byteLength\":3,");
             return e;
           }() +
           "}",
       false},
      {"observation without modifiedNs",
       head +
           [&] {
             std::string e = entry_json;
             // The comma goes with the member, which keeps the rest valid JSON. Null is an
             // accepted modification time, but a missing member is not, so the decoder has to tell
             // the two apart.
             e.erase(e.find("\"modifiedNs\""), std::string("\"modifiedNs\":\"1\",").size());
             return e;
           }() +
           "}",
       false},
      {"schema version 2", "{\"kind\":\"complete_scan\",\"schema_version\":2,\"scan_id\":\"" + scan_a + "\"}",
       false},
      {"schema version 1.0", "{\"kind\":\"complete_scan\",\"schema_version\":1.0,\"scan_id\":\"" + scan_a + "\"}",
       false},
      {"schema version 1e0", "{\"kind\":\"complete_scan\",\"schema_version\":1e0,\"scan_id\":\"" + scan_a + "\"}",
       false},
      {"byte length 2^64",
       head +
           [&] {
             std::string e = entry_json;
             // The 14 characters replaced are the whole of "byteLength":3, quotes included. The
             // opening quote in the search text keeps it from matching inside verifiedByteLength.
             // The new number is 2^64, one more than an unsigned 64-bit integer can hold.
             e.replace(e.find("\"byteLength\":3"), 14, "\"byteLength\":18446744073709551616");
             return e;
           }() +
           "}",
       false},
      {"negative byte length",
       head +
           [&] {
             std::string e = entry_json;
             // Same 14-character replacement as above, this time with a number below zero.
             e.replace(e.find("\"byteLength\":3"), 14, "\"byteLength\":-3");
             return e;
           }() +
           "}",
       false},
      {"unknown kind", "{\"kind\":\"erase\",\"schema_version\":1,\"scan_id\":\"" + scan_a + "\"}", false},
      {"scan id too short", "{\"kind\":\"complete_scan\",\"schema_version\":1,\"scan_id\":\"abc\"}", false},
      {"scan id with a dot", "{\"kind\":\"complete_scan\",\"schema_version\":1,\"scan_id\":\"" + scan_a + ".\"}",
       false},
      {"tombstone key of 513 bytes",
       "{\"kind\":\"tombstone\",\"schema_version\":1,\"scan_id\":\"" + scan_a + "\",\"key\":\"" +
           std::string(513, 'k') + "\"}",
       false},
      {"delta revision 0",
       [] {
         std::string l = delta_line({tombstone_op("x")});
         // Replaces the 20 characters of "binding_revision":1. Revisions start at 1, so 0 is
         // refused.
         l.replace(l.find("\"binding_revision\":1"), 20, "\"binding_revision\":0");
         return l.substr(0, l.size() - 1);
       }(),
       false},
      {"delta with a duplicate key",
       [] {
         std::string l = delta_line({tombstone_op("x"), tombstone_op("y")});
         // Starts from two different keys and renames the second in the text (9 characters for 9),
         // which gives a line that is well formed apart from the duplicate key.
         l.replace(l.find("\"key\":\"y\""), 9, "\"key\":\"x\"");
         return l.substr(0, l.size() - 1);
       }(),
       false},
      {"array", "[1]", false},
      {"trailing comma", "{\"kind\":\"complete_scan\",\"schema_version\":1,\"scan_id\":\"" + scan_a + "\",}",
       false},
      {"CR at the end", "{\"kind\":\"complete_scan\",\"schema_version\":1,\"scan_id\":\"" + scan_a + "\"}\r",
       true},
      {"invalid UTF-8 in a text",
       "{\"kind\":\"tombstone\",\"schema_version\":1,\"scan_id\":\"" + scan_a + "\",\"key\":\"\xC3\x28\"}", false},
      {"nested 100000 deep", std::string(100000, '[') + std::string(100000, ']'), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All refusals share one word, whatever the defect, since the line stands for bytes already in
    // the store.
    EXPECT_EQ(error_of(fc::decode_record_line(c.line)), c.ok ? "ok" : "FACET_CATALOG_CORRUPT");
  }
}

// ---- Generations ----

struct FoldCase {
  const char* name;
  // Pairs of ordinal and raw file content, written as given, so a row can hold bytes that the
  // encoders would refuse to produce.
  std::vector<std::pair<std::uint64_t, std::string>> segments;
  // Upper bound of the fold. Segments with a greater ordinal are left out and not even read.
  std::uint64_t highest;
  std::string expected;  // live keys joined by ",", then "|segments|operations|last scan", or an error
};

// Renders a fold as one line of text. The live keys come out in the order of the entries
// container, and the expected texts rely on that being key order.
std::string fold_text(const fc::Result<fc::MaterializedGeneration>& fold) {
  if (!fold.ok()) return fold.error();
  std::string keys;
  for (const auto& [key, e] : fold.value().entries) keys += (keys.empty() ? "" : ",") + key;
  // The first character is enough to tell the scans used here apart: a for scan_a, b for scan_b,
  // and a dash when no scan was completed.
  return keys + "|" + std::to_string(fold.value().segments_read) + "|" +
         std::to_string(fold.value().operations_applied) + "|" +
         (fold.value().last_complete_scan ? fold.value().last_complete_scan->substr(0, 1) : "-");
}

TEST(FacetCatalogFold, RulesTable) {
  // All upserts made here belong to scan_a, so a marker for scan_b tests that scans are kept
  // apart.
  const auto e = [](const char* key) { return upsert_line(scan_a, entry(key)); };
  std::vector<fc::Operation> ten;
  for (int i = 0; i < 10; ++i) ten.push_back(tombstone_op("t" + std::to_string(i)));
  // An upsert counts at once, while a tombstone waits until the marker of its own scan comes after
  // it, even in a later segment. Second row: segment 1 upserts and tombstones a, segment 2 holds
  // the marker, so no key is left, two segments were read, two operations were counted and scan a
  // is the last complete one. Markers are not counted as operations. A delta needs no marker and
  // counts each operation it carries, hence 1 + 10 = 11 in the row with ten.
  const FoldCase cases[] = {
      {"upserts replace by key", {{1, e("a") + e("b")}, {2, e("a")}}, 10, "a,b|2|3|-"},
      {"upsert then tombstone then marker removes",
       {{1, e("a") + tombstone_line(scan_a, "a")}, {2, complete_line(scan_a)}},
       10,
       "|2|2|a"},
      {"tombstones without marker remove nothing",
       {{1, e("a") + e("b") + tombstone_line(scan_a, "a")}},
       10,
       "a,b|1|3|-"},
      {"marker of another scan",
       {{1, e("a") + tombstone_line(scan_a, "a") + complete_line(scan_b)}},
       10,
       "a|1|2|b"},
      {"marker before its tombstones",
       {{1, e("a") + complete_line(scan_a) + tombstone_line(scan_a, "a")}},
       10,
       "a|1|2|a"},
      {"marker without tombstones", {{1, e("a") + complete_line(scan_a)}}, 10, "a|1|1|a"},
      {"delta tombstone at once", {{1, e("a") + e("b")}, {2, delta_line({tombstone_op("a")})}}, 10, "b|2|3|-"},
      {"delta of ten counts ten", {{1, e("a")}, {2, delta_line(ten)}}, 10, "a|2|11|-"},
      {"highest 3 over 1, 2, 5", {{1, e("a")}, {2, e("b")}, {5, e("c")}}, 3, "a,b|2|2|-"},
      {"gap folds like no gap", {{1, e("a")}, {2, e("b")}, {5, e("c")}}, 10, "a,b,c|3|3|-"},
      {"blank lines and no final newline",
       {{1, "\n" + e("a") + "\n\n" +
                [&] {
                  auto l = e("b");
                  // Drops the final newline, so the last record runs to the end of the file and
                  // still has to be read.
                  l.pop_back();
                  return l;
                }()}},
       10,
       "a,b|1|2|-"},
      {"256 records",
       {{1,
         [] {
           std::string s;
           // All 256 tombstones are counted as operations although no such key exists and no
           // marker follows. The limit is on records in a segment, not on distinct keys.
           for (int i = 0; i < 256; ++i) s += tombstone_line(scan_a, "k");
           return s;
         }()}},
       10,
       "|1|256|-"},
      {"257 records",
       {{1,
         [] {
           std::string s;
           // One record above the limit makes the whole segment corrupt; the first 256 are not
           // salvaged.
           for (int i = 0; i < 257; ++i) s += tombstone_line(scan_a, "k");
           return s;
         }()}},
       10,
       "FACET_CATALOG_CORRUPT"},
      {"empty segment", {{1, ""}}, 10, "FACET_CATALOG_CORRUPT"},
      {"only newlines", {{1, "\n\n"}}, 10, "FACET_CATALOG_CORRUPT"},
      {"two deltas",
       {{1, delta_line({tombstone_op("a")}) + delta_line({tombstone_op("b")})}},
       10,
       "FACET_CATALOG_CORRUPT"},
      {"delta beside a record", {{1, e("a") + delta_line({tombstone_op("b")})}}, 10, "FACET_CATALOG_CORRUPT"},
      {"a bad segment beyond the highest is not read", {{1, e("a")}, {2, "junk"}}, 1, "a|1|1|-"},
      {"a bad line spoils the generation", {{1, e("a")}, {2, e("b") + "junk\n"}}, 10, "FACET_CATALOG_CORRUPT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HandCatalog hand;
    for (const auto& [ordinal, bytes] : c.segments) hand.segment(ordinal, bytes);
    // The highest ordinal is passed separately from the files on disk, which is how a row can
    // leave an existing segment out of the fold.
    EXPECT_EQ(fold_text(fc::materialize_generation(hand.catalog, generation, c.highest)), c.expected);
  }
}

TEST(FacetCatalogFold, SegmentSizes) {
  // A content segment of 1048576 bytes is read, one byte more is corrupt.
  const auto padded = [](std::size_t size) {
    std::string s = upsert_line(scan_a, entry("a"));
    // Newlines are used as filler because blank lines are skipped: the file grows to an exact size
    // while its content remains one record. The size must not be below that of the record, or the
    // unsigned subtraction wraps round.
    s += std::string(size - s.size(), '\n');
    return s;
  };
  {
    HandCatalog hand;
    hand.segment(1, padded(1048576));
    EXPECT_EQ(fold_text(fc::materialize_generation(hand.catalog, generation, 1)), "a|1|1|-");
  }
  {
    HandCatalog hand;
    hand.segment(1, padded(1048577));
    EXPECT_EQ(fold_text(fc::materialize_generation(hand.catalog, generation, 1)), "FACET_CATALOG_CORRUPT");
  }
  {
    HandCatalog hand;
    // 1049601 is 1048576 + 1024 + 1, one byte more than 1 MiB of operations plus the allowance of
    // 1024.
    hand.segment(1, std::string(1049601, '\n'));
    EXPECT_EQ(fold_text(fc::materialize_generation(hand.catalog, generation, 1)), "FACET_CATALOG_CORRUPT");
  }
  // A delta segment may pass 1 MiB as long as it stays within S + 1024: 64 upserts with long
  // locations, sized so S lands just under 1 MiB.
  const auto upserts = [](std::size_t location_bytes) {
    std::vector<fc::Operation> operations;
    for (int i = 0; i < 64; ++i) {
      // Starting at 10 gives the keys k10 to k73, all of equal length. Each operation then takes
      // the same number of bytes, and key order equals numeric order.
      fc::CatalogEntry e = entry("k" + std::to_string(i + 10));
      e.location = std::string(location_bytes, 'l');
      operations.push_back(upsert_op(e));
    }
    return operations;
  };
  // Everything that is not location text: braces, member names, keys and commas for 64 operations.
  // It does not depend on the location length, because the letter l needs no escaping.
  const std::size_t overhead = fc::validate_delta_operations(upserts(15000)).value().serialized_bytes - 64 * 15000;
  // 1048000 / 64 is 16375 bytes for each operation, less its share of the overhead. Integer
  // division drops the remainder, so S becomes 1048000 plus overhead % 64, which is at most
  // 1048063 and so under 1048576. Each location also stays within its own limit of 16384 bytes.
  const std::vector<fc::Operation> operations = upserts(1048000 / 64 - overhead / 64);
  const std::string delta = delta_line(operations);
  const std::size_t s = fc::validate_delta_operations(operations).value().serialized_bytes;
  // The last accepted size and the first refused one. Padding with newlines leaves S unchanged, so
  // the limit has to be computed from the operations and not from the file size.
  for (std::size_t size : {s + 1024, s + 1025}) {
    SCOPED_TRACE(size);
    HandCatalog hand;
    hand.segment(1, delta + std::string(size - delta.size(), '\n'));
    EXPECT_EQ(fold_text(fc::materialize_generation(hand.catalog, generation, 1)),
              size == s + 1024 ? [] {
                std::string keys;
                for (int i = 10; i < 74; ++i) keys += (keys.empty() ? "k" : ",k") + std::to_string(i);
                return keys + "|1|64|-";
              }()
                               : "FACET_CATALOG_CORRUPT");
  }
  // Guards the setup: the accepted file must really be larger than a content segment may be, or
  // the loop above would not prove that deltas have a limit of their own.
  EXPECT_GT(s + 1024, fc::max_content_bytes);
}

struct ListingCase {
  const char* name;
  // File names planted in the generation folder. They are listed out of order in the first row, to
  // show that the result is sorted by number: 2, 10, 1 becomes 1,2,10.
  std::vector<std::string> names;
  std::string expected;  // ordinals joined by ",", or an error
};

TEST(FacetCatalogListing, NamesTable) {
  // TAIL and names that begin with a dot and end in .tmp are passed over. Anything else that is
  // not a segment name makes the listing fail, so a stray file is reported and not ignored. Two
  // spellings of one ordinal, such as 1 and 00000001, are refused because it would be unclear
  // which file counts. 18446744073709551616 is 2^64 and does not fit the ordinal.
  const ListingCase cases[] = {
      {"segments in ordinal order",
       {"segment-00000002.ndjson", "segment-00000010.ndjson", "segment-00000001.ndjson"},
       "1,2,10"},
      {"tail and leftovers skipped",
       {"TAIL", ".segment-00000001.ndjson.abc.tmp", ".x.tmp", "segment-00000003.ndjson"},
       "3"},
      {"plus sign and short form", {"segment-+7.ndjson", "segment-123456789.ndjson"}, "7,123456789"},
      {"same ordinal twice", {"segment-1.ndjson", "segment-00000001.ndjson"}, "FACET_CATALOG_CORRUPT"},
      {"a stray hidden file", {".DS_Store", "segment-00000001.ndjson"}, "FACET_CATALOG_CORRUPT"},
      {"a bare .tmp is a leftover", {".tmp"}, ""},
      {"ordinal above 64 bits", {"segment-18446744073709551616.ndjson"}, "FACET_CATALOG_CORRUPT"},
      {"no digits", {"segment-.ndjson"}, "FACET_CATALOG_CORRUPT"},
      {"another name", {"notes.txt"}, "FACET_CATALOG_CORRUPT"},
      {"invalid UTF-8", {"segment-0000000\xFF.ndjson"}, "FACET_CATALOG_CORRUPT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HandCatalog hand;
    // The content is no valid record, yet listing succeeds, so it goes by names alone. Bad content
    // only comes to light when the segments are folded.
    for (const auto& name : c.names) write_file(hand.gen / name, "x");
    auto listed = fc::list_segments(hand.catalog, generation);
    std::string got;
    if (!listed.ok()) {
      got = listed.error();
    } else {
      for (const auto& s : listed.value()) got += (got.empty() ? "" : ",") + std::to_string(s.ordinal);
    }
    EXPECT_EQ(got, c.expected);
  }
  test_support::TempDir empty;
  // A generation folder that does not exist lists as empty and is not an error.
  EXPECT_EQ(fc::list_segments(empty.path(), generation).value().size(), 0u);
  // The generation name becomes part of a path, so a name that would climb out of the catalog is
  // refused.
  EXPECT_EQ(error_of(fc::list_segments(empty.path(), "../x")), "FACET_CATALOG_CORRUPT");
}

// ---- CURRENT, TAIL and the binding ----

TEST(FacetCatalogControlFiles, CurrentTable) {
  struct Case {
    const char* name;
    // With nullopt no CURRENT file is written at all, which is a valid state and differs from an
    // empty file.
    std::optional<std::string> bytes;
    std::string expected;
  } cases[] = {
      {"missing", std::nullopt, "none"},
      {"name and newline", generation + "\n", generation},
      {"Unicode white space around", "\xE3\x80\x80\t " + generation + "\xC2\xA0\r\n", generation},
      {"names a missing generation", std::string(64, 'd') + "\n", "FACET_CATALOG_CORRUPT"},
      {"not an OpaqueId", "../../x\n", "FACET_CATALOG_CORRUPT"},
      {"empty", "", "FACET_CATALOG_CORRUPT"},
      {"invalid UTF-8", generation + "\xFF", "FACET_CATALOG_CORRUPT"},
      {"193 bytes", generation + std::string(129, ' '), "FACET_CATALOG_CORRUPT"},
      {"192 bytes", generation + std::string(128, ' '), generation},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HandCatalog hand;
    if (c.bytes) hand.current(*c.bytes);
    auto current = fc::read_current(hand.catalog);
    EXPECT_EQ(current.ok() ? current.value().value_or("none") : current.error(), c.expected);
  }
  HandCatalog folder;
  fs::create_directory(folder.catalog / "CURRENT");
  EXPECT_EQ(error_of(fc::read_current(folder.catalog)), "FACET_CATALOG_CORRUPT");
  // The file behind the link holds a perfectly good name, so it is the link itself that is refused
  // and not what it points to.
  HandCatalog link;
  write_file(link.dir.path() / "elsewhere", generation + "\n");
  fs::create_symlink(link.dir.path() / "elsewhere", link.catalog / "CURRENT");
  EXPECT_EQ(error_of(fc::read_current(link.catalog)), "FACET_CATALOG_CORRUPT");
  // Opening a FIFO for reading normally blocks until a writer appears. A reader that did so would
  // hang this test, so returning at all is part of what is checked.
  HandCatalog fifo;
  ASSERT_EQ(::mkfifo((fifo.catalog / "CURRENT").c_str(), 0600), 0);
  EXPECT_EQ(error_of(fc::read_current(fifo.catalog)), "FACET_CATALOG_CORRUPT");
  HandCatalog huge;
  huge.current(generation + std::string(1 << 20, ' '));
  EXPECT_EQ(error_of(fc::read_current(huge.catalog)), "FACET_CATALOG_CORRUPT");
  // CURRENT below something that is not a folder reads as missing.
  test_support::TempDir file_dir;
  write_file(file_dir.path() / "catalog", "x");
  EXPECT_FALSE(fc::read_current(file_dir.path() / "catalog").value().has_value());
}

TEST(FacetCatalogControlFiles, TailTable) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string expected;
  } cases[] = {
      {"seven with spaces before and a newline", "   7\n", "7"},
      {"plus sign", "+12\n", "12"},
      {"2^53-1", "9007199254740991\n", "9007199254740991"},
      {"2^53", "9007199254740992\n", "FACET_CATALOG_CORRUPT"},
      {"zero", "0\n", "FACET_CATALOG_CORRUPT"},
      {"negative", "-1\n", "FACET_CATALOG_CORRUPT"},
      {"only white space", "  \n", "FACET_CATALOG_CORRUPT"},
      {"empty", "", "FACET_CATALOG_CORRUPT"},
      {"two numbers", "1 2\n", "FACET_CATALOG_CORRUPT"},
      {"plus alone", "+\n", "FACET_CATALOG_CORRUPT"},
      {"33 bytes", std::string(31, ' ') + "7\n", "FACET_CATALOG_CORRUPT"},
      {"32 bytes", std::string(30, ' ') + "7\n", "7"},
      {"invalid UTF-8", "7\xFF", "FACET_CATALOG_CORRUPT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HandCatalog hand;
    write_file(hand.gen / "TAIL", c.bytes);
    auto tail = fc::read_generation_tail(hand.catalog, generation);
    EXPECT_EQ(tail.ok() ? std::to_string(tail.value()) : tail.error(), c.expected);
  }
  // A TAIL that is absent or not a regular file gives another word than one with bad content: the
  // first asks for maintenance, the second reports corruption. CURRENT makes no such difference
  // and calls a folder or FIFO corrupt.
  HandCatalog missing;
  EXPECT_EQ(error_of(fc::read_generation_tail(missing.catalog, generation)),
            "FACET_CATALOG_DELTA_MAINTENANCE_REQUIRED");
  HandCatalog folder;
  fs::create_directory(folder.gen / "TAIL");
  EXPECT_EQ(error_of(fc::read_generation_tail(folder.catalog, generation)),
            "FACET_CATALOG_DELTA_MAINTENANCE_REQUIRED");
  HandCatalog fifo;
  ASSERT_EQ(::mkfifo((fifo.gen / "TAIL").c_str(), 0600), 0);
  EXPECT_EQ(error_of(fc::read_generation_tail(fifo.catalog, generation)),
            "FACET_CATALOG_DELTA_MAINTENANCE_REQUIRED");
  // Writing keeps to the same range as reading, so a value that could not be read back is refused.
  // Here the word is the one for corruption although the number comes from the caller.
  EXPECT_EQ(error_of(fc::write_generation_tail(missing.catalog, generation, 0)), "FACET_CATALOG_CORRUPT");
  EXPECT_EQ(error_of(fc::write_generation_tail(missing.catalog, generation, fc::max_safe_integer + 1)),
            "FACET_CATALOG_CORRUPT");
  // The return value is the number of bytes written, the digit and its newline.
  EXPECT_EQ(fc::write_generation_tail(missing.catalog, generation, 3).value(), 2u);
  EXPECT_EQ(read_file(missing.gen / "TAIL"), "3\n");
}

TEST(FacetCatalogControlFiles, BindingThatIsNotAFile) {
  for (const char* kind : {"fifo", "folder", "link"}) {
    SCOPED_TRACE(kind);
    HandCatalog hand;
    const fs::path path = hand.catalog / "DELTA_BINDING.json";
    // The comparison goes through string_view because == on two char pointers would compare
    // addresses and not text.
    if (std::string_view(kind) == "fifo") {
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    }
    if (std::string_view(kind) == "folder") fs::create_directory(path);
    if (std::string_view(kind) == "link") fs::create_symlink(hand.dir.path() / "elsewhere", path);
    // The session and epoch passed in have the same form as those accepted in BindingTable, which
    // leaves the object at the path as the reason for the refusal.
    EXPECT_EQ(error_of(fc::resolve_delta_binding(hand.catalog, std::string(16, 'a'), "facet_runtime_epoch_1", {})),
              "FACET_CATALOG_CORRUPT");
    // The link points to a file that does not exist. Resolving must not create that file by
    // writing through the link.
    EXPECT_FALSE(fs::exists(hand.dir.path() / "elsewhere"));
  }
}

TEST(FacetCatalogControlFiles, BindingTable) {
  const std::string good =
      "{\"schemaVersion\":1,\"authoritySessionId\":\"aaaaaaaaaaaaaaaa\",\"runtimeEpoch\":\"facet_runtime_epoch_"
      "1\","
      "\"revision\":1}\n";
  struct Case {
    const char* name;
    std::string bytes;
    bool ok;
  } cases[] = {
      {"good", good, true},
      {"extra key", good.substr(0, good.size() - 2) + ",\"x\":1}\n", false},
      {"key twice", good.substr(0, good.size() - 2) + ",\"revision\":2}\n", false},
      {"revision 0",
       "{\"schemaVersion\":1,\"authoritySessionId\":\"aaaaaaaaaaaaaaaa\",\"runtimeEpoch\":\"facet_runtime_epoch_"
       "1\",\"revision\":0}",
       false},
      {"missing epoch", "{\"schemaVersion\":1,\"authoritySessionId\":\"aaaaaaaaaaaaaaaa\",\"revision\":1}", false},
      {"schema 2",
       "{\"schemaVersion\":2,\"authoritySessionId\":\"aaaaaaaaaaaaaaaa\",\"runtimeEpoch\":\"facet_runtime_epoch_"
       "1\",\"revision\":1}",
       false},
      {"1025 bytes", good + std::string(1025 - good.size(), ' '), false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_of(fc::decode_binding(c.bytes)), c.ok ? "ok" : "FACET_CATALOG_CORRUPT");
  }
}

// ---- Publication ----

TEST(FacetCatalogPublish, SegmentsAreWrittenOnce) {
  test_support::TempDir dir;
  // The folder g does not exist yet, so publishing also has to create the parent, whose mode is
  // checked below.
  const fs::path target = dir.path() / "g" / "segment-00000001.ndjson";
  EXPECT_EQ(fc::write_temp_and_publish(target, "one\n", fc::Replace::refused).value(), 4u);
  // With Replace::refused an existing target is an error and its bytes stay as they were. A
  // segment is therefore written once and never altered.
  EXPECT_EQ(error_of(fc::write_temp_and_publish(target, "two\n", fc::Replace::refused)), "FACET_CATALOG_CORRUPT");
  EXPECT_EQ(read_file(target), "one\n");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // Only the owner may read or write the file, and only the owner may enter the folder created for
  // it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(target.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // No temporary file is left beside it, and a replaceable file is replaced.
  EXPECT_EQ(snapshot(dir.path()).size(), 1u);
  // The same call with Replace::allowed serves files that change over time, such as TAIL: the
  // second write takes the place of the first and no further file is left behind.
  EXPECT_EQ(fc::write_temp_and_publish(dir.path() / "g" / "TAIL", "2\n", fc::Replace::allowed).value(), 2u);
  EXPECT_EQ(fc::write_temp_and_publish(dir.path() / "g" / "TAIL", "3\n", fc::Replace::allowed).value(), 2u);
  EXPECT_EQ(read_file(dir.path() / "g" / "TAIL"), "3\n");
  EXPECT_EQ(snapshot(dir.path()).size(), 2u);
}

TEST(FacetCatalogPublish, TokensAndNames) {
  const std::string token = fc::opaque_token();
  // Two UUIDs in simple form, 32 hex digits each, joined without a separator.
  EXPECT_EQ(token.size(), 64u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(token, fc::opaque_token());
  // Version nibbles of both UUIDs.
  EXPECT_EQ(token[12], '4');
  // The version digit is the 13th of a UUID, index 12. In the second half that is 32 + 12 = 44.
  EXPECT_EQ(token[44], '4');
  // An unusable name gets a different word depending on its use: corrupt when it is to locate a
  // generation, invalid request when a caller wants it written to CURRENT.
  EXPECT_EQ(error_of(fc::generation_dir("/c", "short")), "FACET_CATALOG_CORRUPT");
  EXPECT_EQ(error_of(fc::write_current("/c", "../../../../etc")), "FACET_CATALOG_INVALID_REQUEST");
}

// ---- Reading damaged generations ----

// The fold of one segment by a trivially correct reference: each line decoded on its own, then
// the folding rules applied directly. None when the segment as a whole must be refused.
std::optional<std::map<std::string, fc::CatalogEntry>> reference_fold(const std::string& bytes) {
  std::vector<fc::SegmentRecord> records;
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::size_t end = bytes.find('\n', at);
    // A last line without a newline runs to the end of the bytes. The position then moves one past
    // the end, which ends the loop.
    if (end == std::string::npos) end = bytes.size();
    const std::string line_bytes = bytes.substr(at, end - at);
    at = end + 1;
    // Only a line with no bytes at all counts as blank. One that holds a lone carriage return
    // still goes to the decoder.
    if (line_bytes.empty()) continue;
    auto record = fc::decode_record_line(line_bytes);
    // One bad line refuses the whole segment, and records decoded before it are thrown away.
    if (!record.ok()) return std::nullopt;
    records.push_back(record.value());
  }
  if (records.empty()) return std::nullopt;
  for (const auto& r : records) {
    // A delta must be the only record of its segment, so a second delta is refused just like a mix
    // with other kinds.
    if (r.kind == fc::RecordKind::delta && records.size() != 1) return std::nullopt;
  }
  std::map<std::string, fc::CatalogEntry> live;
  // Tombstones waiting for their marker, by scan id. Those still here at the end have removed
  // nothing.
  std::map<std::string, std::vector<std::string>> pending;
  for (const auto& r : records) {
    if (r.kind == fc::RecordKind::upsert) live[r.entry->key] = *r.entry;
    if (r.kind == fc::RecordKind::tombstone) pending[r.scan_id].push_back(r.key);
    if (r.kind == fc::RecordKind::complete_scan) {
      // Removes the keys named by this scan's tombstones, even where an upsert for the same key
      // came between tombstone and marker.
      for (const auto& key : pending[r.scan_id]) live.erase(key);
      // Clears the scan's list once it is applied. Without this, a second marker of the same scan
      // would also remove a key upserted again after the first.
      pending.erase(r.scan_id);
    }
    // Delta operations act at once, in the order of the list. The else branch can take the rest as
    // tombstones because an observe is refused in a delta.
    for (const auto& op : r.operations) {
      if (op.kind == fc::OperationKind::upsert)
        live[op.entry->key] = *op.entry;
      else
        live.erase(op.key);
    }
  }
  return live;
}

// Seeded mutations of a valid generation: each read answers the catalog's code or the fold of the
// whole records, and no file changes.
TEST(FacetCatalogFuzz, MutatedSegmentsNeverCrashOrChangeFiles) {
  const std::string valid = upsert_line(scan_a, entry("a")) + upsert_line(scan_a, entry("b")) +
                            tombstone_line(scan_a, "a") + complete_line(scan_a);
  std::vector<std::string> inputs;
  // Every prefix, from the empty file to the whole text. A cut just before a newline still ends in
  // a whole record and must fold, while a cut inside a line must be refused.
  for (std::size_t cut = 0; cut <= valid.size(); ++cut) inputs.push_back(valid.substr(0, cut));
  // A fixed seed gives the same sequence on each run, so a failure can be repeated. Adding or
  // removing a draw changes all the inputs after it.
  std::mt19937 random(20261215);
  for (int round = 0; round < 400; ++round) {
    std::string s = valid;
    const std::size_t at = random() % s.size();
    // Each of the five mutations gets 80 of the 400 rounds: flip one bit, insert any byte, put a
    // carriage return before a newline, insert bytes that are not UTF-8 (F0 cannot be followed by
    // 28), or insert a kind member after a comma. Not all of them damage the line, so the
    // reference decides which result is right.
    switch (round % 5) {
      case 0: s[at] = static_cast<char>(s[at] ^ (1 << (random() % 8))); break;
      case 1: s.insert(at, 1, static_cast<char>(random() % 256)); break;
      case 2: s.insert(s.find('\n', at) == std::string::npos ? s.size() : s.find('\n', at), "\r"); break;
      case 3: s.insert(at, "\xF0\x28\x8C\x28"); break;
      case 4:
        s.insert(s.find(',', at) == std::string::npos ? 1 : s.find(',', at) + 1, "\"kind\":\"upsert\",");
        break;
    }
    inputs.push_back(s);
  }
  inputs.push_back(delta_line({tombstone_op("a")}));
  // A valid delta spoiled only by its neighbor, the counterpart of the lone delta in the line
  // above.
  inputs.push_back(delta_line({tombstone_op("a")}) + complete_line(scan_a));
  for (const std::string& input : inputs) {
    HandCatalog hand;
    hand.current();
    hand.segment(1, input);
    // Makes the generation look complete. The fold has to pass over this file, and the snapshot
    // would show if it were rewritten.
    write_file(hand.gen / "TAIL", "2\n");
    const auto before = snapshot(hand.dir.path());
    auto fold = fc::materialize_generation(hand.catalog, generation, 10);
    const auto expected = reference_fold(input);
    if (expected) {
      ASSERT_TRUE(fold.ok()) << input;
      // Compares whole entries and not only their keys, so a mutated field that still decodes has
      // to come through the fold unchanged.
      EXPECT_EQ(fold.value().entries, *expected) << input;
    } else {
      ASSERT_FALSE(fold.ok()) << input;
      EXPECT_EQ(fold.error(), "FACET_CATALOG_CORRUPT");
    }
    EXPECT_EQ(snapshot(hand.dir.path()), before);
  }
}

TEST(FacetCatalogFuzz, SpecialFilesUnderSegmentNames) {
  struct Case {
    const char* name;
    // Puts the object in place. An ASSERT inside one of these lambdas returns from the lambda
    // only, and the test body carries on.
    std::function<void(const HandCatalog&)> plant;
  } cases[] = {
      {"FIFO",
       [](const HandCatalog& h) { ASSERT_EQ(::mkfifo((h.gen / fc::segment_file_name(1)).c_str(), 0600), 0); }},
      {"folder", [](const HandCatalog& h) { fs::create_directory(h.gen / fc::segment_file_name(1)); }},
      {"link",
       [](const HandCatalog& h) {
         // The target is a segment that would fold without error if it were a regular file in the
         // generation, so the refusal can only come from the link.
         write_file(h.dir.path() / "outside", complete_line(scan_a));
         fs::create_symlink(h.dir.path() / "outside", h.gen / fc::segment_file_name(1));
       }},
      {"1049601 bytes", [](const HandCatalog& h) { h.segment(1, std::string(1049601, '\n')); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HandCatalog hand;
    c.plant(hand);
    const auto before = snapshot(hand.dir.path());
    EXPECT_EQ(fold_text(fc::materialize_generation(hand.catalog, generation, 10)), "FACET_CATALOG_CORRUPT");
    EXPECT_EQ(snapshot(hand.dir.path()), before);
  }
}

}  // namespace

namespace {

// Seeded mutations of CURRENT, TAIL and the binding: each read answers one of its own codes or a
// value that satisfies the file's rule, and leaves every file as it was.
TEST(FacetCatalogFuzz, MutatedControlFiles) {
  const std::string binding =
      "{\"schemaVersion\":1,\"authoritySessionId\":\"aaaaaaaaaaaaaaaa\",\"runtimeEpoch\":\"facet_runtime_epoch_"
      "1\","
      "\"revision\":1}\n";
  std::mt19937 random(1215);
  const auto mutate = [&](std::string s) {
    // An empty string has no position to choose, and the remainder by a size of zero is undefined.
    if (s.empty()) return s;
    const std::size_t at = random() % s.size();
    switch (random() % 4) {
      case 0: s[at] = static_cast<char>(s[at] ^ (1 << (random() % 8))); break;
      case 1: s.insert(at, 1, static_cast<char>(random() % 256)); break;
      // Removes one to three bytes; erase stops by itself at the end of the string.
      case 2: s.erase(at, 1 + random() % 3); break;
      default: s.insert(at, "\r\n\xC2\xA0"); break;
    }
    return s;
  };
  for (int round = 0; round < 300; ++round) {
    HandCatalog hand;
    hand.current(mutate(generation + "\n"));
    // The plus sign gives the mutations an optional character to hit besides the digits.
    write_file(hand.gen / "TAIL", mutate("+42\n"));
    write_file(hand.catalog / "DELTA_BINDING.json", mutate(binding));
    const auto before = snapshot(hand.dir.path());
    auto current = fc::read_current(hand.catalog);
    if (current.ok()) {
      ASSERT_TRUE(current.value().has_value());
      // A mutation that alters the name points to a generation that is not there and is refused.
      // Success is therefore possible only where the white space around the name was hit, and the
      // answer must be the original name.
      EXPECT_EQ(*current.value(), generation);
    } else {
      EXPECT_EQ(current.error(), "FACET_CATALOG_CORRUPT");
    }
    auto tail = fc::read_generation_tail(hand.catalog, generation);
    if (tail.ok()) {
      // Only the range can be checked, not the value 42: losing the digit 4 leaves "+2", which is
      // a valid tail of 2.
      EXPECT_GE(tail.value(), 1u);
      EXPECT_LE(tail.value(), fc::max_safe_integer);
    } else {
      // The word for required maintenance cannot occur here, because TAIL is present as a regular
      // file in every round.
      EXPECT_EQ(tail.error(), "FACET_CATALOG_CORRUPT");
    }
    auto decoded = fc::decode_binding(read_file(hand.catalog / "DELTA_BINDING.json"));
    if (decoded.ok()) {
      // Whatever decoding accepts has to pass the separate validation too, so the two may not
      // drift apart in their rules.
      EXPECT_TRUE(fc::validate_delta_binding(decoded.value()).ok());
    } else {
      EXPECT_EQ(decoded.error(), "FACET_CATALOG_CORRUPT");
    }
    EXPECT_EQ(snapshot(hand.dir.path()), before);
  }
}

}  // namespace
