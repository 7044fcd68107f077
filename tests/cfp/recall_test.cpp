// Recall through the real dispatcher on a small vault with a full-text index, vectors and one
// private folder, as the page and the assistant call it.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/json.hpp"
#include "common/sha256.hpp"
#include "indexes/crystal_index.hpp"
#include "indexes/search.hpp"
#include "support/hostile_yaml.hpp"
#include "support/test_app.hpp"

namespace {

namespace fs = std::filesystem;
using common::json::Value;
using test_support::write_file;

// The object is taken by value, so a case can change one key of a shared base request without
// affecting the cases that follow.
Value with(Value object, const char* key, const Value& value) {
  object[key] = value;
  return object;
}

// Wraps one running application and a vault folder below its root. The order of the members
// matters: vault is computed from app.root, so app has to be constructed first.
struct RecallApp {
  test_support::TestApp app;
  fs::path vault = app.root / "vault";

  std::string vault_text() const { return vault.string(); }
  std::string at(std::string_view rel) const { return (vault / rel).string(); }

  // Sends the arguments as JSON text through the dispatcher. The check does not end the test, so
  // after a failure the error value is returned and the caller carries on with it; the message
  // shows the raw answer.
  Value ok(const std::string& name, const Value& args) {
    const command::Answer answer = app.call(name, args.dump());
    EXPECT_TRUE(answer.ok) << name << ": " << answer.json;
    return app.value_of(answer);
  }
  // The counterpart of ok: the command must fail, and its error value is returned for comparison.
  Value error(const std::string& name, const Value& args) {
    const command::Answer answer = app.call(name, args.dump());
    EXPECT_FALSE(answer.ok) << name << ": " << answer.json;
    return app.value_of(answer);
  }

  // Makes a folder private in the order the application needs. The marker file comes first because
  // it yields the id, then the id is added to the registry that was loaded, so earlier private
  // folders stay listed. The roots are refreshed last, once the saved registry names the new
  // folder. This refresh also makes recall usable at all, since recall refuses to run before the
  // roots are ready.
  void make_private(std::string_view rel) {
    fs::create_directories(vault / rel);
    const Value marker = ok("sanctum_marker_write", {{"dirPath", at(rel)}});
    Value registry = ok("sanctum_registry_load", {{"vaultPath", vault_text()}});
    registry["sanctum_ids"].push_back(marker["id"]);
    ok("sanctum_registry_save", {{"vaultPath", vault_text()}, {"registry", registry}});
    ok("cfp_refresh_sanctum_roots", {{"vaultPath", vault_text()}});
  }

  // Stores a vector row directly, without computing an embedding. The hash is stored as given and
  // need not match any file, and the file itself need not exist; the fixture relies on this for
  // its image.
  void upsert_vector(std::string_view rel, const Value& vector, std::string_view media, std::string_view hash) {
    ok("embedding_upsert", {{"record",
                             {{"file_path", at(rel)},
                              {"content_hash", hash},
                              {"vector", vector},
                              {"model_id", "m"},
                              {"vault_namespace", "master"},
                              {"embedded_at", "t"},
                              {"token_count", 1},
                              {"media_type", media}}}});
  }

  // Two notes, one image known only by its vector, and a private note that matches the query.
  void build_fixture() {
    // "Intro line." and its newline take 12 units and "The " takes 4, so the matching phrase
    // starts at 16. It is 16 units long, which gives the range [16,32] expected later.
    write_file(vault / "notes/alpha.md", "Intro line.\nThe quarterly Report is here.\n");
    write_file(vault / "notes/beta.md", "quarterly numbers, nothing else\n");
    make_private("secret");
    write_file(vault / "secret/hidden.md", "quarterly report secret\n");
    // Built after the notes are written, the private one included, so that recall's own filtering
    // is put to the test.
    ok("search_build_index", {{"vaultPath", vault_text()}});
    // The store has to be open before the rows below can be inserted.
    ok("embedding_open_vault", {{"vaultPath", vault_text()}});
    upsert_vector("notes/alpha.md", Value::array({1.0, 0.0}), "text", std::string(64, 'a'));
    // The same vector as the query's, so the private note is as close as a note can be and would
    // show up if it were not filtered out.
    upsert_vector("secret/hidden.md", Value::array({1.0, 0.0}), "text", std::string(64, 'b'));
    // A unit vector (0.64 + 0.36 = 1) whose cosine with the query vector is 0.8, so it is near but
    // not identical. The hash has 20 characters, more than the 16 a revision marker uses, which
    // makes the cut visible.
    upsert_vector("pics/p.png", Value::array({0.8, 0.6}), "image", "0123456789abcdef0123");
  }

  // The default query occurs in alpha.md with a capital R and does not occur as a whole in
  // beta.md.
  Value request(const Value& profiles, std::string_view query = "quarterly report") const {
    return {{"protocol_version", "cfp/0.1"}, {"query", query}, {"profiles", profiles}};
  }
  // The query vector equals the one stored for alpha.md, so that note has distance 0. The time-out
  // is an argument beside the request, not a field in it.
  Value recall_args(const Value& request, std::uint64_t timeout = 30) const {
    return {{"request", request},
            {"queryVector", Value::array({1.0, 0.0})},
            {"vaultPath", vault_text()},
            {"timeoutSecs", timeout}};
  }
};

TEST(CfpRecall, AnswersOneGroupPerProfileWithFusedHitsAndNoPrivatePath) {
  RecallApp t;
  t.build_fixture();
  // The profiles are asked for with the images first, yet default_search must come back first: the
  // answer has an order of its own.
  const Value response = t.ok("cfp_recall", t.recall_args(t.request({"search_images", "default_search"})));
  EXPECT_EQ(response["protocol_version"], "cfp/0.1");
  // 36 characters is the length of a UUID in text form, 32 digits and 4 hyphens.
  EXPECT_EQ(response["request_id"].get<std::string>().size(), 36u);
  EXPECT_TRUE(response["errors"].is_null());
  ASSERT_EQ(response["groups"].size(), 2u);
  EXPECT_EQ(response["groups"][0]["profile_id"], "default_search");
  EXPECT_EQ(response["groups"][1]["profile_id"], "search_images");

  // Collects the paths of both groups while every hit is checked for a private path, a confidence
  // within 0 to 1 and a marker of the right length. The set then proves that the loop did see the
  // expected note.
  std::set<std::string> paths;
  for (const auto& group : response["groups"]) {
    EXPECT_TRUE(group["group_meta"].is_null());
    for (const auto& hit : group["hits"]) {
      const std::string path = hit["file_path"].get<std::string>();
      paths.insert(path);
      EXPECT_EQ(path.find("/secret/"), std::string::npos) << path;
      const double confidence = hit["trust_evidence"]["confidence"].get<double>();
      EXPECT_GE(confidence, 0.0) << path;
      EXPECT_LE(confidence, 1.0) << path;
      // "sha256:" is 7 characters and is followed by 16 digits.
      EXPECT_EQ(hit["revision_marker"].get<std::string>().size(), 7u + 16u) << path;
    }
  }
  EXPECT_TRUE(paths.contains(t.at("notes/alpha.md")));

  // Position 0 matters: the note matched by both text and vector must rank first.
  const Value& alpha = response["groups"][0]["hits"][0];
  ASSERT_EQ(alpha["file_path"], t.at("notes/alpha.md"));
  // Found by full text and vector; the whole query matches "quarterly Report" regardless of case.
  EXPECT_EQ(alpha["locator"].dump(), R"({"kind":"text","char_range":[16,32]})");
  EXPECT_EQ(alpha["trust_evidence"]["routing_path"].dump(), R"(["bm25","vec"])");
  // Both layers refer to the same file, so their evidence is merged into a single reference.
  EXPECT_EQ(alpha["trust_evidence"]["lineage"].size(), 1u);
  EXPECT_EQ(alpha["media_type"], "text");
  EXPECT_EQ(alpha["artifact_type"], "document");
  EXPECT_TRUE(alpha["crystal_meta"].is_null());
  // A text hit's marker comes from its bytes even though its vector row stores a content hash.
  auto alpha_digest = common::sha256::file(t.at("notes/alpha.md"));
  ASSERT_TRUE(alpha_digest.ok());
  EXPECT_EQ(alpha["revision_marker"], "sha256:" + alpha_digest.value().hex.substr(0, 16));

  // The image file does not exist; its stored content hash gives the marker.
  const Value& image = response["groups"][1]["hits"][0];
  EXPECT_EQ(image["file_path"], t.at("pics/p.png"));
  EXPECT_EQ(image["revision_marker"], "sha256:0123456789abcdef");
  EXPECT_EQ(image["media_type"], "image");
  // An image has no text position, so the locator covers the whole file.
  EXPECT_EQ(image["locator"].dump(), R"({"kind":"whole_file"})");
}

TEST(CfpRecall, RefusesUntilThePrivateFolderRootsAreReady) {
  RecallApp t;
  // The vault exists, but no private folder was registered and the roots were not refreshed. An
  // answer given now could include private paths, so the call has to fail.
  fs::create_directories(t.vault);
  const Value error = t.error("cfp_recall", t.recall_args(t.request({"default_search"})));
  EXPECT_EQ(
      error.dump(),
      R"({"error_code":"engine_unavailable","message":"ZIR Odirodo roots are not initialized; refusing recall","details":null})");
}

// The request is a complete JSON body, so a case can replace a key or give it a value of an
// unexpected type.
struct ErrorCase {
  const char* name;
  Value request;
  std::uint64_t timeout;
  std::string expected;  // the error record
};

TEST(CfpRecall, FailingRequestsAnswerTheirProtocolError) {
  RecallApp t;
  t.build_fixture();
  const Value base = t.request({"default_search"});
  // The texts fix which check wins and how null is read. The wrong version is reported although
  // the profile list is empty too, so the version is checked first. A project_boundary that is
  // present but null still conflicts with the global intent, and a null scope_intent is invalid
  // instead of counting as absent. The long query is one character over the limit.
  const ErrorCase cases[] = {
      {"time-out of zero", base, 0,
       R"({"error_code":"engine_unavailable","message":"Recall timeout after 0s","details":null})"},
      {"wrong version even with no profiles", with(t.request(Value::array()), "protocol_version", "CFP/0.1"), 30,
       R"({"error_code":"protocol_version_unsupported","message":"Unsupported protocol version: 'CFP/0.1'. This implementation supports only 'cfp/0.1'.","details":{"received_version":"CFP/0.1","supported_versions":["cfp/0.1"]}})"},
      {"no profiles", t.request(Value::array()), 30,
       R"({"error_code":"profile_not_found","message":"profiles array must not be empty","details":null})"},
      {"query too long", t.request({"default_search"}, std::string(10001, 'q')), 30,
       R"({"error_code":"query_too_large","message":"Query length exceeds 10000 chars","details":null})"},
      {"empty namespace", with(base, "vault_scope", {"master", ""}), 30,
       R"({"error_code":"vault_scope_invalid","message":"vault_scope contains empty namespace","details":null})"},
      {"global with boundary",
       with(base, "query_context", {{"scope_intent", "global"}, {"project_boundary", nullptr}}), 30,
       R"({"error_code":"vault_scope_invalid","message":"query_context.scope_intent='global' forbids project_boundary","details":null})"},
      {"project without boundary", with(base, "query_context", {{"scope_intent", "project"}}), 30,
       R"({"error_code":"vault_scope_invalid","message":"query_context.scope_intent='project' requires project_boundary","details":null})"},
      {"unknown intent", with(base, "query_context", {{"scope_intent", nullptr}}), 30,
       R"({"error_code":"vault_scope_invalid","message":"invalid query_context.scope_intent: expected 'project' or 'global'","details":null})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(t.error("cfp_recall", t.recall_args(c.request, c.timeout)).dump(), c.expected);
  }
  const Value boundary = t.error(
      "cfp_recall", t.recall_args(with(base, "query_context", {{"project_boundary", {{"member_paths", "a"}}}})));
  // The member list is given as a string. The end of the message describes the conversion failure,
  // so the comparison stops at the prefix.
  EXPECT_EQ(boundary["error_code"], "vault_scope_invalid");
  EXPECT_TRUE(boundary["message"].get<std::string>().starts_with("invalid query_context.project_boundary: "));
}

TEST(CfpRecall, UnknownProfilesAndBoundariesStillAnswer) {
  RecallApp t;
  t.build_fixture();
  // One unknown name does not fail the call: the known profile still gets its group, and the other
  // becomes an entry in the errors.
  const Value response = t.ok("cfp_recall", t.recall_args(t.request({"default_search", "nope"})));
  ASSERT_EQ(response["groups"].size(), 1u);
  EXPECT_EQ(response["errors"].dump(),
            R"([{"error_code":"profile_not_found","message":"Profile not found: nope","details":null}])");

  // A project with an empty member list contains nothing, so it must give no hits. Reading the
  // empty list as "no restriction" would open the whole vault to the query.
  Value bounded = t.request({"default_search"});
  bounded["query_context"] = {{"scope_intent", "project"},
                              {"project_boundary", {{"member_paths", Value::array()}}}};
  const Value empty = t.ok("cfp_recall", t.recall_args(bounded));
  ASSERT_EQ(empty["groups"].size(), 1u);
  EXPECT_TRUE(empty["groups"][0]["hits"].empty());

  Value limited = t.request({"default_search"});
  // Zero is a real limit and yields an empty group; it does not mean unlimited.
  limited["limit"] = 0;
  EXPECT_TRUE(t.ok("cfp_recall", t.recall_args(limited))["groups"][0]["hits"].empty());
}

TEST(CfpRecall, MalformedArgumentsFailBeforeRecallRuns) {
  RecallApp t;
  t.build_fixture();
  // In turn: a body that is not an object, one without a query, a negative limit, a fractional
  // limit and a profile that is not a string.
  const Value bad_requests[] = {
      Value::array(),
      {{"protocol_version", "cfp/0.1"}, {"profiles", {"default_search"}}},
      with(t.request({"default_search"}), "limit", -1),
      with(t.request({"default_search"}), "limit", 1.5),
      t.request({1}),
  };
  for (const auto& request : bad_requests) {
    SCOPED_TRACE(request.dump());
    // These failures answer with a plain string, whereas recall's own errors are objects with an
    // error_code. The type shows that the arguments were refused before recall ran.
    EXPECT_TRUE(t.error("cfp_recall", t.recall_args(request)).is_string());
  }
}

TEST(CfpRecallForAi, AnswersVaultRelativePathsAndFixedSentences) {
  RecallApp t;
  t.build_fixture();
  // The host's context goes in beside the request as an argument of its own, so the scope is not
  // part of what the request says.
  auto args = [&](const Value& request, const Value& host) {
    Value out = t.recall_args(request);
    out["hostQueryContext"] = host;
    return out;
  };
  const Value response =
      t.ok("cfp_recall_for_ai", args(t.request({"default_search", "nope"}), {{"scope_intent", "global"}}));
  ASSERT_FALSE(response["groups"][0]["hits"].empty());
  for (const auto& hit : response["groups"][0]["hits"]) {
    const std::string path = hit["file_path"].get<std::string>();
    // A leading slash would mean that an absolute path of the user's machine had reached the
    // assistant.
    EXPECT_FALSE(path.starts_with("/")) << path;
    for (const auto& ref : hit["trust_evidence"]["lineage"]) {
      // References of kind file_path must have been rewritten together with the hit's path; other
      // kinds are not paths and are skipped here.
      if (ref["kind"] == "file_path") {
        EXPECT_EQ(ref["ref"], path);
      }
    }
  }
  EXPECT_EQ(response["groups"][0]["hits"][0]["file_path"], "notes/alpha.md");
  // The page gets "Profile not found: nope" for the same mistake. Here the sentence is fixed and
  // the requested name is not repeated.
  EXPECT_EQ(
      response["errors"].dump(),
      R"([{"error_code":"profile_not_found","message":"Requested recall profile was not found.","details":null}])");

  // A context without a scope_intent and, below, one whose intent is null give the same sentence,
  // so the answer does not reveal which check failed.
  EXPECT_EQ(t.error("cfp_recall_for_ai", args(t.request({"default_search"}), {{"project", 1}})).dump(),
            R"({"error_code":"vault_scope_invalid","message":"Recall scope is invalid.","details":null})");
  EXPECT_EQ(t.error("cfp_recall_for_ai", args(t.request({"default_search"}), {{"scope_intent", nullptr}})).dump(),
            R"({"error_code":"vault_scope_invalid","message":"Recall scope is invalid.","details":null})");
  Value timed_out = args(t.request({"default_search"}), {{"scope_intent", "global"}});
  // The same time-out as in the page's test, but the answer leaves out the number of seconds.
  timed_out["timeoutSecs"] = 0;
  EXPECT_EQ(t.error("cfp_recall_for_ai", timed_out).dump(),
            R"({"error_code":"engine_unavailable","message":"Recall engine is unavailable.","details":null})");
  EXPECT_EQ(
      t.error("cfp_recall_for_ai",
              args(with(t.request({"default_search"}), "protocol_version", "2.0"), {{"scope_intent", "global"}}))
          .dump(),
      R"({"error_code":"protocol_version_unsupported","message":"Unsupported CFP protocol version.","details":{"received_version":"2.0","supported_versions":["cfp/0.1"]}})");
  // The assistant cannot widen its own scope.
  EXPECT_TRUE(t.error("cfp_recall_for_ai", args(with(t.request({"default_search"}), "vault_scope", {"master"}),
                                                {{"scope_intent", "global"}}))
                  .is_string());
}

TEST(CfpWriteProfile, StoresTheTextAndRecallUsesIt) {
  RecallApp t;
  t.build_fixture();
  // The profile gives its whole weight to full text and restricts the files to PNG. The only such
  // file in the fixture is the image that has just a vector row.
  const std::string text =
      "# mine\nprofile_id: text_only\nlayer_weights: {bm25: 1, crystal: 0, vec: 0}\n"
      "filters: {file_ext: [PNG]}\nlocator_preferences: []\n";
  EXPECT_EQ(t.ok("cfp_write_profile", {{"vaultPath", t.vault_text()}, {"profileYaml", text}}), "text_only");
  const fs::path folder = t.vault / ".quorvantis/cfp-profiles";
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  // Comparing the complete set of names also shows that the write left no temporary file behind.
  EXPECT_EQ(names, std::set<std::string>{"text_only.yaml"});

  const Value response = t.ok("cfp_recall", t.recall_args(t.request({"text_only"})));
  ASSERT_EQ(response["groups"].size(), 1u);
  // The image is still returned although the vector layer has weight 0: a weight scales a layer's
  // score but does not switch the layer off. The filter says "PNG" and the file ends in ".png", so
  // extensions are compared without regard to case.
  ASSERT_EQ(response["groups"][0]["hits"].size(), 1u);
  EXPECT_EQ(response["groups"][0]["hits"][0]["file_path"], t.at("pics/p.png"));

  // This text would otherwise be a valid profile, so the reserved id is the reason it is refused.
  EXPECT_EQ(
      t.error("cfp_write_profile", {{"vaultPath", t.vault_text()},
                                    {"profileYaml",
                                     "profile_id: default_search\nlayer_weights: {bm25: 1, crystal: 0, vec: "
                                     "0}\nlocator_preferences: []\n"}})
          .dump(),
      R"({"error_code":"profile_write_rejected","message":"ProfileError::Validation: profile_id \"default_search\" is reserved (built-in SSOT); override it via the settings flow, not this write capability","details":null})");
}

// Hostile profile texts are answered at once: the profile whose later documents made the writer
// spin is stored (only its first document counts), aliases that loop are refused.
TEST(CfpWriteProfile, AnswersHostileYamlAtOnce) {
  RecallApp t;
  fs::create_directories(t.vault);
  // Builds the arguments from a named hostile text, so that both calls differ in nothing but that
  // text.
  const auto write = [&](const std::string& name) {
    return Value{{"vaultPath", t.vault_text()}, {"profileYaml", test_support::hostile_yaml_named(name).text}};
  };
  EXPECT_EQ(t.ok("cfp_write_profile", write("profile-whose-documents-spin.yaml")), "fuzzed");
  EXPECT_EQ(
      t.error("cfp_write_profile", write("alias-inside-its-sequence.yaml")).dump(),
      R"({"error_code":"profile_write_rejected","message":"ProfileError::Parse: yaml-cpp: error at line 2, column 8: alias *a lies inside the node it names","details":null})");
}

}  // namespace

namespace {

// Crystal notes found by their title or domain pull in the crystals they link to and that link to
// them; one linked crystal lies in a private folder. Beside them a plain note and a crystal that
// only the full text finds.
void build_crystal_fixture(RecallApp& t) {
  // Holds every metadata field, so no default should appear for it. "Zephyr" stands in the title,
  // which makes it a direct hit, and its connections name other notes by file name without
  // extension.
  write_file(t.vault / "QUORVANTIS/crystals/roadmap.md",
             "---\ntype: crystal\nquor_id: q-roadmap\ntitle: Roadmap Zephyr\nstatus: active\n"
             "confidence: 0.9\ndomain: [planning, product]\ntags: [q3, launch]\n"
             "ai_summary: Where the product goes next.\ncreated_at: 2024-03-01T09:00:00Z\n"
             "lineage_source: Chat_Distill\nquor:connections: [launch-plan, hidden-plan]\n---\n"
             "Milestones for the year.\n");
  // Does not contain the query word anywhere, so only the link from the roadmap can bring it in.
  // It also leaves out most fields, which makes its defaults visible.
  write_file(t.vault / "QUORVANTIS/crystals/launch-plan.md",
             "---\ntype: log\ntitle: Launch Plan\n---\nDates and owners.\n");
  // The opposite direction: this note links to the roadmap, and nothing in the roadmap mentions
  // it.
  write_file(t.vault / "QUORVANTIS/crystals/retro.md",
             "---\ntype: capture\ntitle: Retro notes\nquor:connections: [roadmap]\n---\nWhat went well.\n");
  // Matches by its domain alone. Its lower score of 0.15 is the bottom of the range when the
  // layer's scores are normalised.
  write_file(t.vault / "QUORVANTIS/crystals/misc.md",
             "---\ntype: crystal\ntitle: Misc\ndomain: [zephyr]\n---\nOdds and ends.\n");
  // The word is in the body alone, where the crystal layer does not look but the full text does.
  write_file(t.vault / "QUORVANTIS/crystals/aside.md",
             "---\ntype: wip\ntitle: Aside\n---\nA zephyr mentioned in passing.\n");
  write_file(t.vault / "notes/zephyr-log.md", "Zephyr shipped on time.\n");
  t.make_private("secret");
  // The roadmap links to this note as well, so it enters the crystal layer as a neighbour and has
  // to be filtered out afterwards.
  write_file(t.vault / "secret/hidden-plan.md", "---\ntype: crystal\ntitle: Hidden plan\n---\n");
  t.ok("search_build_index", {{"vaultPath", t.vault_text()}});
  t.ok("crystal_index_open_vault", {{"vaultPath", t.vault_text()}});
  // The build takes no path and works on the vault opened in the line above, so these two calls
  // cannot change places. Both indexes are built after the notes are written.
  t.ok("crystal_index_build", Value::object());
  // The vector store is opened but stays empty, so the hits in these tests come from the full text
  // and the crystals.
  t.ok("embedding_open_vault", {{"vaultPath", t.vault_text()}});
}

// Finds a hit by its exact path and returns null when there is none. The pointer leads into the
// group passed in, so the response must outlive it, and callers check for null before they
// dereference it.
const Value* hit_at(const Value& group, const std::string& path) {
  for (const auto& hit : group["hits"]) {
    if (hit["file_path"] == path) return &hit;
  }
  return nullptr;
}

// Hashes the path's text, not the file's content, and keeps 10 digits, so editing a note leaves
// its id alone while moving it gives a new one.
std::string synthetic_id(const std::string& path) { return "synth-" + common::sha256::hex_of(path).substr(0, 10); }

TEST(CfpRecallCrystal, DirectHitsAndLinkedNeighboursCarryCrystalMetadata) {
  RecallApp t;
  build_crystal_fixture(t);
  // The capture surrounds the recall alone, so the log holds nothing from building the fixture. It
  // has to be ended before another capture can start.
  testing::internal::CaptureStderr();
  const Value response = t.ok("cfp_recall", t.recall_args(t.request({"default_search"}, "zephyr")));
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_EQ(response["groups"].size(), 1u);
  const Value& group = response["groups"][0];

  // The direct hit, also found by the full text: its locator is the full text's; title, type and
  // metadata are the crystal's, every value written in the note.
  const Value* roadmap = hit_at(group, t.at("QUORVANTIS/crystals/roadmap.md"));
  ASSERT_NE(roadmap, nullptr) << group.dump();
  // Found by two layers and with the best crystal score, the roadmap must rank first.
  EXPECT_EQ(group["hits"][0]["file_path"], t.at("QUORVANTIS/crystals/roadmap.md"));
  EXPECT_EQ((*roadmap)["locator"]["kind"], "text");
  EXPECT_EQ((*roadmap)["artifact_type"], "crystal");
  EXPECT_EQ((*roadmap)["title"], "Roadmap Zephyr");
  EXPECT_EQ((*roadmap)["snippet"], "Roadmap Zephyr");
  EXPECT_EQ((*roadmap)["crystal_meta"].dump(),
            R"({"quor_id":"q-roadmap","type":"crystal","status":"active","confidence":0.9,)"
            R"("domain":["planning","product"],"title":"Roadmap Zephyr",)"
            R"("ai_summary":"Where the product goes next.","tags":["q3","launch"],)"
            R"("created_at":"2024-03-01T09:00:00Z","lineage_source":"Chat_Distill"})");
  const Value& evidence = (*roadmap)["trust_evidence"];
  // Two layers contributed, and the lineage below has one reference from each: the full text names
  // the file, the crystal layer names the quor_id.
  EXPECT_EQ(evidence["routing_path"].dump(), R"(["bm25","crystal"])");
  EXPECT_EQ(evidence["lineage"].dump(),
            R"([{"kind":"file_path","ref":")" + t.at("QUORVANTIS/crystals/roadmap.md") +
                R"(","authority_id":null},{"kind":"crystal_id","ref":"q-roadmap","authority_id":null}])");
  EXPECT_EQ(evidence["raw_scores"].dump(),
            R"({"quor_id_synthetic":false,"type_default":false,"status_default":false,)"
            R"("confidence_default":false,"domain_default":false,"lineage_source_default":false,)"
            R"("crystal_meta_incomplete":false})");

  // Linked forward (launch-plan) and backward (retro) at half the direct hit's score: 0.3 between
  // the best direct 0.6 and the domain-only 0.15, so one third once normalised. Only the crystal
  // layer knows them: whole-file locators and every value the note leaves out defaulted.
  for (const char* rel : {"QUORVANTIS/crystals/launch-plan.md", "QUORVANTIS/crystals/retro.md"}) {
    SCOPED_TRACE(rel);
    const Value* linked = hit_at(group, t.at(rel));
    ASSERT_NE(linked, nullptr) << group.dump();
    EXPECT_EQ((*linked)["locator"].dump(), R"({"kind":"whole_file"})");
    EXPECT_EQ((*linked)["trust_evidence"]["routing_path"].dump(), R"(["crystal"])");
    // Computed as (0.3 - 0.15) / (0.6 - 0.15) = 0.15 / 0.45. A third has no exact binary form,
    // hence the tolerance.
    EXPECT_NEAR((*linked)["trust_evidence"]["confidence"].get<double>(), 1.0 / 3.0, 1e-6);
    const std::string id = synthetic_id(t.at(rel));
    EXPECT_EQ((*linked)["trust_evidence"]["lineage"].dump(),
              R"([{"kind":"crystal_id","ref":")" + id + R"(","authority_id":null}])");
    // The notes write their type, so type_default is the one default flag that stays false besides
    // none other; any of the true ones is enough to mark the metadata incomplete.
    EXPECT_EQ((*linked)["trust_evidence"]["raw_scores"].dump(),
              R"({"quor_id_synthetic":true,"type_default":false,"status_default":true,)"
              R"("confidence_default":true,"domain_default":true,"lineage_source_default":true,)"
              R"("crystal_meta_incomplete":true})");
    const Value& meta = (*linked)["crystal_meta"];
    EXPECT_EQ(meta["quor_id"], id);
    EXPECT_EQ(meta["status"], "active");
    // 0.5 is exact in binary, so it can be compared directly, unlike the third above.
    EXPECT_EQ(meta["confidence"], 0.5);
    EXPECT_TRUE(meta["domain"].empty());
    EXPECT_EQ(meta["lineage_source"], "Human_Direct_Input");
    EXPECT_EQ((*linked)["artifact_type"], meta["type"]);
    EXPECT_EQ((*linked)["title"], meta["title"]);
    EXPECT_EQ((*linked)["snippet"], meta["title"]);
    // Here the file's content is hashed, in contrast to the id above, which comes from the path.
    EXPECT_EQ((*linked)["revision_marker"],
              "sha256:" + common::sha256::hex_of(test_support::read_file(t.at(rel))).substr(0, 16));
  }
  // The dereference needs no check of its own: the loop has already asserted that both notes were
  // found, and a failed assertion leaves the test.
  EXPECT_EQ(hit_at(group, t.at("QUORVANTIS/crystals/launch-plan.md"))->at("artifact_type"), "log");
  EXPECT_EQ(hit_at(group, t.at("QUORVANTIS/crystals/retro.md"))->at("artifact_type"), "capture");

  // The private neighbour reached the layer and was removed from the answer.
  EXPECT_EQ(hit_at(group, t.at("secret/hidden-plan.md")), nullptr);
  // The answer alone could not tell whether the private note was filtered or simply not found. The
  // log line, with its count of 1, shows that it had been a candidate.
  EXPECT_NE(log.find("[CFP][Sanctum] retained 1 private hit(s)"), std::string::npos) << log;

  // A crystal that only the full text finds gets the index's metadata but stays a document.
  const Value* aside = hit_at(group, t.at("QUORVANTIS/crystals/aside.md"));
  ASSERT_NE(aside, nullptr) << group.dump();
  EXPECT_EQ((*aside)["artifact_type"], "document");
  EXPECT_TRUE((*aside)["title"].is_null());
  EXPECT_EQ((*aside)["crystal_meta"]["type"], "wip");
  // The flags come from a hit of the crystal layer. This note has none, so there are no raw scores
  // although metadata is attached.
  EXPECT_TRUE((*aside)["trust_evidence"]["raw_scores"].is_null());
  EXPECT_EQ((*aside)["locator"]["kind"], "text");
  const Value* plain = hit_at(group, t.at("notes/zephyr-log.md"));
  ASSERT_NE(plain, nullptr) << group.dump();
  EXPECT_TRUE((*plain)["crystal_meta"].is_null());
  // The word opens the file and is 6 units long; the query is in lower case, so the match
  // disregards case.
  EXPECT_EQ((*plain)["locator"].dump(), R"({"kind":"text","char_range":[0,6]})");
}

// A crystal index a failed holder may have left half-changed is not read: the layer finds nothing
// and the full-text hits carry no crystal metadata, while recall still answers.
TEST(CfpRecallCrystal, APoisonedCrystalIndexIsNotRead) {
  RecallApp t;
  build_crystal_fixture(t);
  // Marked after the index was built, so the data is there to be read and the mark alone keeps
  // recall from using it.
  t.app.application->handle().services().crystal_index()->poison_for_test();
  const Value response = t.ok("cfp_recall", t.recall_args(t.request({"default_search"}, "zephyr")));
  const Value& group = response["groups"][0];
  const Value* roadmap = hit_at(group, t.at("QUORVANTIS/crystals/roadmap.md"));
  ASSERT_NE(roadmap, nullptr) << group.dump();
  EXPECT_TRUE((*roadmap)["crystal_meta"].is_null());
  // The full text is a separate index and still finds the roadmap, now without its metadata.
  EXPECT_EQ((*roadmap)["trust_evidence"]["routing_path"].dump(), R"(["bm25"])");
  // This note depended on a link and not on the query word, so it disappears together with the
  // crystal layer.
  EXPECT_EQ(hit_at(group, t.at("QUORVANTIS/crystals/launch-plan.md")), nullptr);
}

// The full-text slot is read through a poison mark without a word, and the mark stays for the
// status to report.
TEST(CfpRecallCrystal, APoisonedFullTextLockIsReadThroughQuietly) {
  RecallApp t;
  build_crystal_fixture(t);
  const auto& search = t.app.application->handle().services().search();
  // The index stays built behind the mark, which is why the hits below can still be expected.
  search->poison_index_for_test();
  testing::internal::CaptureStderr();
  const Value response = t.ok("cfp_recall", t.recall_args(t.request({"default_search"}, "zephyr")));
  // Checks that recall reads past the mark without logging a recovery message.
  EXPECT_EQ(testing::internal::GetCapturedStderr().find("Recovering from poisoned mutex"), std::string::npos);
  const Value* roadmap = hit_at(response["groups"][0], t.at("QUORVANTIS/crystals/roadmap.md"));
  ASSERT_NE(roadmap, nullptr) << response.dump();
  EXPECT_EQ((*roadmap)["trust_evidence"]["routing_path"][0], "bm25");
  // Asked after the recall: had reading through the mark cleared it, the status would no longer
  // report the problem.
  EXPECT_EQ(search->settings_redacted_status(), "unavailable");
}

TEST(CfpRecallCrystal, TheAssistantKeepsCrystalIdsAndGetsRelativePaths) {
  RecallApp t;
  build_crystal_fixture(t);
  Value args = t.recall_args(t.request({"default_search"}, "zephyr"));
  args["hostQueryContext"] = {{"scope_intent", "global"}};
  const Value response = t.ok("cfp_recall_for_ai", args);
  const Value* linked = hit_at(response["groups"][0], "QUORVANTIS/crystals/launch-plan.md");
  ASSERT_NE(linked, nullptr) << response.dump();
  // The id is still the hash of the absolute path although the hit now shows a relative one. The
  // projection rewrites paths and leaves crystal ids as they are.
  EXPECT_EQ((*linked)["trust_evidence"]["lineage"][0]["ref"],
            synthetic_id(t.at("QUORVANTIS/crystals/launch-plan.md")));
  for (const auto& hit : response["groups"][0]["hits"]) {
    EXPECT_FALSE(hit["file_path"].get<std::string>().starts_with("/")) << hit.dump();
  }
}

}  // namespace

namespace {

// A project of `members` paths: fillers that no layer knows, then the image that only a vector
// finds, as the last member.
Value project_of(const RecallApp& t, std::size_t members, bool image_last) {
  Value paths = Value::array();
  // One place is reserved for the image, so the total comes out right: 401 members with the image
  // last are 400 fillers and then the image.
  for (std::size_t index = 0; paths.size() + (image_last ? 1 : 0) < members; ++index) {
    paths.push_back(t.at("filler/f" + std::to_string(index) + ".md"));
  }
  if (image_last) paths.push_back(t.at("pics/p.png"));
  return {{"scope_intent", "project"}, {"project_boundary", {{"member_paths", paths}}}};
}

TEST(CfpRecall, AProjectOfMoreThanFourHundredMembersReachesTheLastOne) {
  RecallApp t;
  t.build_fixture();
  struct Case {
    std::size_t members;
    bool image_last;
    bool found;
  };
  // The sizes lie at and just past multiples of 400, where a list handled in portions would lose
  // its last member. The case without the image is the control: the same vector exists, but it
  // lies outside the project and must not be returned.
  for (const Case c :
       {Case{400, true, true}, Case{401, true, true}, Case{401, false, false}, Case{801, true, true}}) {
    SCOPED_TRACE(std::to_string(c.members) + (c.image_last ? " with the image last" : ""));
    Value request = t.request({"search_images"});
    // A new request is built for each case, so no boundary carries over from the one before.
    request["query_context"] = project_of(t, c.members, c.image_last);
    const Value response = t.ok("cfp_recall", t.recall_args(request));
    ASSERT_EQ(response["groups"].size(), 1u);
    const Value& hits = response["groups"][0]["hits"];
    if (!c.found) {
      EXPECT_TRUE(hits.empty()) << hits.dump();
      continue;
    }
    ASSERT_EQ(hits.size(), 1u) << hits.dump();
    EXPECT_EQ(hits[0]["file_path"], t.at("pics/p.png"));
    // Nothing but the vector row knows this file, so the hit proves that the boundary reached the
    // vector layer whole.
    EXPECT_EQ(hits[0]["trust_evidence"]["routing_path"].dump(), R"(["vec"])");
  }
}

TEST(CfpRecall, FailingLayersCountAsFindingNothing) {
  RecallApp t;
  write_file(t.vault / "notes/alpha.md", "The quarterly Report is here.\n");
  // Without this the roots would not be ready, and recall would refuse the call before it came to
  // the layers.
  t.make_private("secret");
  // No full-text index, no crystal index and no embedding store yet: every layer fails, and the
  // profile still answers, with nothing.
  const Value none = t.ok("cfp_recall", t.recall_args(t.request({"default_search", "search_images"})));
  EXPECT_TRUE(none["errors"].is_null()) << none.dump();
  ASSERT_EQ(none["groups"].size(), 2u);
  // Both groups are present and empty, so a profile whose layers fail looks the same as one that
  // found nothing.
  for (const auto& group : none["groups"]) EXPECT_TRUE(group["hits"].empty()) << group.dump();

  // The vector layer alone works: its hit is the whole answer, still without an error.
  t.ok("embedding_open_vault", {{"vaultPath", t.vault_text()}});
  // The vector equals the query's, so the distance is 0 and the layer's own score is 1.0.
  t.upsert_vector("notes/alpha.md", Value::array({1.0, 0.0}), "text", std::string(64, 'a'));
  const Value one = t.ok("cfp_recall", t.recall_args(t.request({"default_search"})));
  EXPECT_TRUE(one["errors"].is_null()) << one.dump();
  ASSERT_EQ(one["groups"][0]["hits"].size(), 1u);
  const Value& hit = one["groups"][0]["hits"][0];
  EXPECT_EQ(hit["file_path"], t.at("notes/alpha.md"));
  EXPECT_EQ(hit["trust_evidence"]["routing_path"].dump(), R"(["vec"])");
  // Found by one layer: the evidence carries that layer's score (distance 0), not the fused one.
  EXPECT_EQ(hit["trust_evidence"]["confidence"], 1.0);
}

}  // namespace

namespace {

// Each waiting recall holds a thread of the task pool its own profile tasks need; more recalls
// than the pool has threads must still all answer.
TEST(CfpRecall, ConcurrentRecallsAllAnswer) {
  RecallApp t;
  t.build_fixture();
  // Two profiles per call, so 24 callers ask for 48 profile tasks. The 20-second limit turns a
  // pool whose threads all wait for one another into a failed answer instead of a test that hangs.
  const Value args = t.recall_args(t.request({"default_search", "search_documents"}), 20);
  // Sized in advance and not resized afterwards, because each thread writes to its own element
  // through a reference that growth would invalidate.
  std::vector<command::Answer> answers(24);
  std::vector<std::thread> callers;
  for (auto& answer : answers) {
    callers.emplace_back([&] { answer = t.app.call("cfp_recall", args.dump()); });
  }
  // Joining all callers before any answer is read keeps the reads below from racing with the
  // writes.
  for (auto& caller : callers) caller.join();
  for (const auto& answer : answers) {
    ASSERT_TRUE(answer.ok) << answer.json;
    // Checks for both groups, since a call could also succeed with a profile reported among its
    // errors.
    EXPECT_EQ(t.app.value_of(answer)["groups"].size(), 2u) << answer.json;
  }
}

}  // namespace
