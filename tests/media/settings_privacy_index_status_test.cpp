/*
 * Pins the two ends of the index status path: untrusted text goes through decode_status and back
 * out through status_text, and a filled status struct goes through encode_status into JSON. Text
 * other than the six exact words has to collapse to "unavailable", so a raw error message with a
 * path in it never reaches the answer.
 */
#include "media/settings_privacy_index_status.hpp"

#include <gtest/gtest.h>

#include <string>

#include "common/json.hpp"

namespace {

namespace spis = settings_privacy_index_status;

TEST(SettingsPrivacyIndexStatus, DecodesOnlyTheSixWordsExactly) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"ready", "ready"},
      {"not-open", "not-open"},
      {"missing", "missing"},
      {"corrupt", "corrupt"},
      {"permission-denied", "permission-denied"},
      {"unavailable", "unavailable"},
      {"Ready", "unavailable"},
      {"ready ", "unavailable"},
      {"not_open", "unavailable"},
      {"", "unavailable"},
      {std::string(4096, 'r'), "unavailable"},
      {"Permission denied: /home/u/.local/share/x", "unavailable"},
  };
  for (const auto& c : cases) {
    // The trace is cut to 40 characters so the 4096-character case does not flood a failure
    // report.
    SCOPED_TRACE(c.text.substr(0, 40));
    EXPECT_EQ(spis::status_text(spis::decode_status(c.text)), c.expected);
  }
}

TEST(SettingsPrivacyIndexStatus, AnswerKeysInOrderWithoutTheEpoch) {
  spis::PrivacyIndexStatus status;
  status.expected_vault_id = "vault-1";
  status.context_generation = 7;
  status.search = spis::RedactedIndexStatus::ready;
  status.embedding = spis::RedactedIndexStatus::permission_denied;
  status.crystal = spis::RedactedIndexStatus::missing;
  status.facet = spis::RedactedIndexStatus::not_open;
  // Comparing the dumped text, not parsed values, makes key order part of the contract.
  EXPECT_EQ(common::json::dump(spis::encode_status(status)).value(),
            R"({"schemaVersion":1,"expectedVaultId":"vault-1","contextGeneration":7,)"
            R"("search":{"status":"ready"},"embedding":{"status":"permission-denied"},)"
            R"("crystal":{"status":"missing"},"facet":{"status":"not-open"}})");
}

}  // namespace
