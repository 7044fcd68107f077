/*
 * Checks the text protocol between the page and the shell in both directions. A message is parsed
 * as JSON first, and `read_bridge_message` then turns the value into one of several message types
 * or an error that names the fault. The request id is read from the value by a separate call. On
 * the way back, `reply_text` wraps an answer in an object whose `ok` tells the page whether to
 * read `value` or `error`.
 */
#include "shell/bridge/bridge_message.hpp"

#include <gtest/gtest.h>

namespace {

using common::json::Value;

// Takes the value without a check, so the text given has to be valid JSON. Faults in a message's
// shape are left to the reader under test.
Value parse(const char* text) { return common::json::parse(text).value(); }

struct ReadCase {
  const char* label;
  const char* message;
  const char* error;  // null when the message must be read
};

// The two calls treat `args` differently: `invoke` lets an array through for a later stage to
// answer, while `service` accepts an object or null and refuses a string. Event names may hold
// `:`, `/`, `.`, `_` and `-`, but a blank or an empty name is refused.
const ReadCase read_cases[] = {
    {"invoke", R"({"kind":"invoke","cmd":"test_ping","args":{}})", nullptr},
    {"invoke without args", R"({"kind":"invoke","cmd":"test_ping"})", nullptr},
    {"invoke with args that are no object (the dispatcher answers them)",
     R"({"kind":"invoke","cmd":"x","args":[1]})", nullptr},
    {"service", R"({"kind":"service","service":"fs","op":"exists","args":{"path":"/a"}})", nullptr},
    {"service with null args", R"({"kind":"service","service":"app","op":"name","args":null})", nullptr},
    {"emit to all", R"({"kind":"emit","event":"quorvantis:theme","payload":{"dark":true}})", nullptr},
    {"emit to one window", R"({"kind":"emit","event":"a/b.c_d-e","payload":1,"target":"editor-1"})", nullptr},
    {"listen", R"({"kind":"listen","event":"menu:check-for-updates"})", nullptr},
    {"unlisten", R"({"kind":"unlisten","event":"fs:watch"})", nullptr},
    {"not an object", R"(["invoke"])", "invalid bridge message: not a JSON object"},
    {"no kind", R"({"cmd":"test_ping"})", "invalid bridge message: missing `kind`"},
    {"kind not a string", R"({"kind":1})", "invalid bridge message: `kind` must be a string"},
    {"unknown kind", R"({"kind":"eval","code":"1"})", "invalid bridge message: unknown kind `eval`"},
    {"invoke without cmd", R"({"kind":"invoke","args":{}})", "invalid bridge message: missing `cmd`"},
    {"cmd not a string", R"({"kind":"invoke","cmd":5})", "invalid bridge message: `cmd` must be a string"},
    {"service without op", R"({"kind":"service","service":"fs"})", "invalid bridge message: missing `op`"},
    {"service args not an object", R"({"kind":"service","service":"fs","op":"exists","args":"x"})",
     "invalid bridge message: `args` must be an object"},
    {"emit with a bad event name", R"({"kind":"emit","event":"a b"})",
     "invalid bridge message: invalid event name"},
    {"emit with an empty event name", R"({"kind":"emit","event":""})",
     "invalid bridge message: invalid event name"},
    {"emit with a target that is no string", R"({"kind":"emit","event":"x","target":3})",
     "invalid bridge message: `target` must be a string"},
    {"listen without event", R"({"kind":"listen"})", "invalid bridge message: missing `event`"},
};

TEST(BridgeMessage, ReadsTheFiveKindsAndRefusesTheRest) {
  for (const ReadCase& c : read_cases) {
    SCOPED_TRACE(c.label);
    auto message = shell::read_bridge_message(parse(c.message));
    if (c.error == nullptr) {
      EXPECT_TRUE(message.ok()) << message.error();
    } else {
      ASSERT_FALSE(message.ok());
      EXPECT_EQ(message.error(), c.error);
    }
  }
}

TEST(BridgeMessage, KeepsWhatItPassesOn) {
  auto invoke = shell::read_bridge_message(parse(R"({"kind":"invoke","cmd":"a","args":{"x":1},"cmd":"b"})"));
  ASSERT_TRUE(invoke.ok());
  const auto& call = std::get<shell::InvokeMessage>(invoke.value());
  EXPECT_EQ(call.cmd, "b") << "of a key given twice the last one counts";
  EXPECT_EQ(call.args, parse(R"({"x":1})"));

  auto bare = shell::read_bridge_message(parse(R"({"kind":"invoke","cmd":"a"})"));
  // Missing arguments become an empty object, so whoever handles the command need not treat their
  // absence as a case of its own.
  EXPECT_EQ(std::get<shell::InvokeMessage>(bare.value()).args, Value::object());

  auto emit = shell::read_bridge_message(parse(R"({"kind":"emit","event":"e"})"));
  const auto& event = std::get<shell::EmitMessage>(emit.value());
  EXPECT_TRUE(event.payload.is_null());
  // An absent target means the event goes to all windows, which is why it stays distinct from a
  // given name.
  EXPECT_FALSE(event.target.has_value());

  auto unlisten = shell::read_bridge_message(parse(R"({"kind":"unlisten","event":"e"})"));
  // Listening and unlistening share one message type, and only this flag tells them apart.
  EXPECT_FALSE(std::get<shell::ListenMessage>(unlisten.value()).listen);
}

struct IdCase {
  const char* label;
  const char* message;
  std::optional<std::int64_t> id;
};

// The upper bound is 2^53 - 1. From 2^53 on, neighbouring integers can share one JavaScript
// number, so a reply could no longer be matched to its request with certainty. Zero, negatives,
// fractions and strings give no id.
const IdCase id_cases[] = {
    {"one", R"({"id":1})", 1},
    {"largest exact JavaScript integer", R"({"id":9007199254740991})", 9007199254740991},
    {"beyond exact JavaScript integers", R"({"id":9007199254740992})", std::nullopt},
    {"zero", R"({"id":0})", std::nullopt},
    {"negative", R"({"id":-3})", std::nullopt},
    {"fraction", R"({"id":1.5})", std::nullopt},
    {"string", R"({"id":"1"})", std::nullopt},
    {"absent", R"({})", std::nullopt},
};

TEST(BridgeMessage, RequestIdsArePositiveJavaScriptIntegers) {
  for (const IdCase& c : id_cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(shell::read_request_id(parse(c.message)), c.id);
  }
}

TEST(BridgeMessage, RepliesWrapTheAnswerText) {
  // The answer's text is already JSON and is inserted as it stands. Encoding it again would give
  // the page a string with quotes inside it instead of `pong`.
  EXPECT_EQ(shell::reply_text(command::Answer{true, "\"pong\""}), R"({"ok":true,"value":"pong"})");
  EXPECT_EQ(shell::reply_text(command::Answer{false, R"({"error_code":"InvalidRequest","message":"m"})"}),
            R"({"ok":false,"error":{"error_code":"InvalidRequest","message":"m"}})");
  EXPECT_EQ(shell::reply_text(true, Value(nullptr)), R"({"ok":true,"value":null})");
  // Text the page could not decode becomes an error the page can read.
  EXPECT_EQ(parse(shell::reply_text(true, Value(std::string("\xff"))).c_str())["ok"], Value(false));
}

}  // namespace
