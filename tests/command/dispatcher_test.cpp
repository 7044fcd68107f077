/*
 * Sends commands through command::Dispatcher to a small hand-built registry whose handlers echo,
 * fail, throw or block, and compares what comes back. The fixture hides the callback style of the
 * dispatcher: call() waits on a future for the answer, while call_here() requires the answer to
 * have arrived before the dispatcher returned. Two pieces of process-wide state link handlers and
 * tests: a run counter that shows whether a bad argument got as far as a handler, and a gate that
 * holds slow_cmd until fast_cmd has been answered. Error texts are mostly compared whole, so
 * rewording one in the dispatcher or the argument readers fails a test here.
 */
#include "command/dispatcher.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "command/registry.hpp"
#include "support/test_app.hpp"

namespace {

using command::CommandMode;
using command::Required;
using common::json::Value;

// A record with a decoder of its own, as subsystems define them.
struct Point {
  std::int32_t x = 0;
};
// Reports the first problem as bare text; the dispatcher puts the key and command name in front.
// For {"p":{}} the object check passes, the lookup finds no x, and the caller reads: invalid args
// `p` for command `point_cmd`: missing field `x`.
common::Result<Point, std::string> decode_point(const Value& v) {
  if (!v.is_object()) return common::err(common::json::invalid_type(v, "struct Point"));
  const Value* x = common::json::find_last(v, "x");
  if (x == nullptr) return common::err(std::string("missing field `x`"));
  auto read = common::json::read_i32(*x);
  if (!read.ok()) return common::err(read.error());
  return Point{read.value()};
}

// Atomic because handlers run on dispatcher threads while the test body reads it. It is not reset
// between tests, so compare it with a value taken just before the call.
std::atomic<int> handler_runs{0};

// An absent n and a null n both reach the handler as an empty optional, so both are answered as
// null.
command::Reply echo_handler(command::Call& call) {
  ++handler_runs;
  Value out = Value::object();
  // Set s before n: the expected answers are compared as text and list the keys in this order.
  out["s"] = call.get<std::string>("s");
  auto n = call.opt<std::int32_t>("n");
  out["n"] = n ? Value(*n) : Value(nullptr);
  return out;
}
command::Reply point_handler(command::Call& call) {
  ++handler_runs;
  return Value(call.get<Point>("p").x);
}
// Fails with an object instead of a string, so the tests can tell a handler's own error from an
// argument error, which is a string even for this command.
command::Reply record_error_handler(command::Call&) {
  Value record = Value::object();
  record["error_code"] = "InvalidRequest";
  record["message"] = "Bad request.";
  return command::reply_error_record(record);
}
// Shared by a synchronous and an asynchronous row with different worker_error texts, so one
// exception gives two answers: "Vault read worker failed." and "Spawn error: disk on fire".
command::Reply throwing_handler(command::Call&) { throw std::runtime_error("disk on fire"); }
// The bytes 0xff and 0xfe cannot occur in UTF-8, so the handler itself succeeds and the failure
// comes when its value is written as JSON.
command::Reply bad_utf8_handler(command::Call&) { return Value(std::string("\xff\xfe")); }
command::Reply label_handler(command::Call& call) { return Value(call.caller().window_label); }
// Answers the fixed order [v, w], with null for a missing w, whatever order the payload had.
command::Reply json_echo_handler(command::Call& call) {
  Value out = Value::array();
  out.push_back(call.get<Value>("v"));
  auto w = call.opt<Value>("w");
  out.push_back(w ? *w : Value(nullptr));
  return out;
}

// Two asynchronous commands: `slow` waits until the answer of `fast` has been delivered, so
// their answers arrive in the opposite order of the calls.
std::mutex gate_mutex;
std::condition_variable gate_cv;
// Stays true after a run, so the test that uses the gate sets it back to false before dispatching.
bool fast_answered = false;  // guarded by gate_mutex
command::Reply slow_handler(command::Call&) {
  std::unique_lock<std::mutex> lock(gate_mutex);
  // The predicate covers spurious wakeups and the case where fast_cmd was answered before this
  // wait began. The wait blocks its thread, so fast_cmd must be able to run on another one.
  gate_cv.wait(lock, [] { return fast_answered; });
  return Value("slow");
}
command::Reply fast_handler(command::Call&) { return Value("fast"); }

// An asynchronous command that waits for a blocking job and answers whether the job ran on the
// handler's own thread.
command::Reply blocking_job_handler(command::Call& call) {
  const auto handler_thread = std::this_thread::get_id();
  // The id is captured by value and compared inside the job. A job that failed to run also answers
  // false, so only true proves that it ran on the handler's thread.
  auto job =
      call.app().runtime().run_blocking([handler_thread] { return std::this_thread::get_id() == handler_thread; });
  return Value(job.ok() && job.value());
}

// Designated initializers must follow the declaration order of the entry's fields: name, mode,
// params, handler, worker_error. Rows that give no mode serve as the synchronous commands.
command::Registry test_registry() {
  command::Registry registry;
  registry.add({.name = "echo_cmd",
                .params = {{"s", &command::arg::string, Required::yes}, {"n", &command::arg::i32, Required::no}},
                .handler = &echo_handler});
  // The decoder is bound as a template argument, so the row names a custom record type in the same
  // way as the built-in readers.
  registry.add({.name = "point_cmd",
                .params = {{"p", &command::arg::record<Point, &decode_point>, Required::yes}},
                .handler = &point_handler});
  // The required request lets one command fail in two ways: {} stops at the argument check with a
  // string, {"request":{}} reaches the handler and returns its record.
  registry.add({.name = "record_error_cmd",
                .mode = CommandMode::async,
                .params = {{"request", &command::arg::json, Required::yes}},
                .handler = &record_error_handler});
  registry.add(
      {.name = "throwing_cmd", .handler = &throwing_handler, .worker_error = "Vault read worker failed."});
  registry.add({.name = "throwing_async_cmd",
                .mode = CommandMode::async,
                .handler = &throwing_handler,
                .worker_error = "Spawn error: "});
  registry.add({.name = "bad_utf8_cmd", .handler = &bad_utf8_handler});
  registry.add({.name = "label_cmd", .handler = &label_handler});
  registry.add({.name = "json_echo_cmd",
                .params = {{"v", &command::arg::json, Required::yes}, {"w", &command::arg::json, Required::no}},
                .handler = &json_echo_handler});
  registry.add({.name = "slow_cmd", .mode = CommandMode::async, .handler = &slow_handler});
  registry.add({.name = "fast_cmd", .mode = CommandMode::async, .handler = &fast_handler});
  registry.add({.name = "blocking_job_cmd", .mode = CommandMode::async, .handler = &blocking_job_handler});
  return registry;
}

// Each test gets its own application, registry and dispatcher, while the handlers' counter and
// gate are shared by the whole process.
class DispatcherTest : public ::testing::Test {
 protected:
  DispatcherTest() : registry_(test_registry()), dispatcher_(registry_, app_.application->handle()) {}

  // Turns the callback into a blocking call. The answer has to be given exactly once: a second
  // set_value would throw, and none at all would leave get() waiting forever. The args text must
  // be valid JSON, since value() is taken without a check.
  command::Answer call(const std::string& name, const std::string& args, bool bytes = false,
                       const std::string& label = "main") {
    std::promise<command::Answer> promise;
    auto future = promise.get_future();
    command::CommandRequest request;
    request.command = name;
    request.payload = common::json::parse(args).value();
    request.payload_is_bytes = bytes;
    request.caller = {label, label};
    request.answer = [&promise](command::Answer a) { promise.set_value(std::move(a)); };
    dispatcher_.dispatch_or_not_found(std::move(request));
    return future.get();
  }

  // The same call through run_here_or_not_found; fails the test unless it was answered on this
  // thread before returning.
  command::Answer call_here(const std::string& name, const std::string& args) {
    // An optional tells "never answered" apart from an answer that happens to be empty. The thread
    // id starts as one that matches no running thread.
    std::optional<command::Answer> answered;
    std::thread::id answered_on;
    command::CommandRequest request;
    request.command = name;
    request.payload = common::json::parse(args).value();
    request.caller = {"main", "main"};
    request.answer = [&](command::Answer a) {
      answered = std::move(a);
      answered_on = std::this_thread::get_id();
    };
    dispatcher_.run_here_or_not_found(std::move(request));
    // EXPECT and not ASSERT, because gtest's fatal assertions need a function returning void; the
    // default Answer below lets the test go on after a failure.
    EXPECT_TRUE(answered.has_value());
    EXPECT_EQ(answered_on, std::this_thread::get_id());
    return answered.value_or(command::Answer{});
  }

  // Declaration order matters: members are built top to bottom, and the dispatcher is given both
  // the registry and the application's handle. It is also destroyed first, before the things it
  // was built from.
  test_support::TestApp app_;
  command::Registry registry_;
  command::Dispatcher dispatcher_;
};

// One refused call. With bytes set, the request is marked as carrying raw bytes, and the parsed
// args no longer count as a source of keys.
struct ArgCase {
  const char* label;
  const char* command;
  const char* args;
  bool bytes;
  const char* error;  // the exact error string answered
};

// Each text is a prefix naming key and command, then the reason. A missing key and a null one give
// different reasons, and an array payload counts as having no keys. 3.0 is refused for an i32
// although it is whole; 2147483648 is one more than the largest i32, 2147483647.
const ArgCase argument_cases[] = {
    {"missing required key", "echo_cmd", "{}", false,
     "invalid args `s` for command `echo_cmd`: command echo_cmd missing required key s"},
    {"payload not an object", "echo_cmd", "[1,2]", false,
     "invalid args `s` for command `echo_cmd`: command echo_cmd missing required key s"},
    {"required key null", "echo_cmd", R"({"s":null})", false,
     "invalid args `s` for command `echo_cmd`: invalid type: null, expected a string"},
    {"wrong kind", "echo_cmd", R"({"s":5})", false,
     "invalid args `s` for command `echo_cmd`: invalid type: integer `5`, expected a string"},
    {"integer given as 3.0", "echo_cmd", R"({"s":"a","n":3.0})", false,
     "invalid args `n` for command `echo_cmd`: invalid type: floating point `3.0`, expected i32"},
    {"integer out of range", "echo_cmd", R"({"s":"a","n":2147483648})", false,
     "invalid args `n` for command `echo_cmd`: invalid value: integer `2147483648`, expected i32"},
    {"only the first bad argument is reported", "echo_cmd", R"({"s":1,"n":"x"})", false,
     "invalid args `s` for command `echo_cmd`: invalid type: integer `1`, expected a string"},
    {"bytes payload", "echo_cmd", "{}", true,
     "invalid args `s` for command `echo_cmd`: command echo_cmd expected a value for key s but the "
     "IPC call used a bytes payload"},
    {"record missing a field", "point_cmd", R"({"p":{}})", false,
     "invalid args `p` for command `point_cmd`: missing field `x`"},
    {"argument error of a command whose errors are records stays a string", "record_error_cmd", "{}", false,
     "invalid args `request` for command `record_error_cmd`: command record_error_cmd missing "
     "required key request"},
};

TEST_F(DispatcherTest, ArgumentErrorsAnswerWithoutRunningTheHandler) {
  for (const auto& c : argument_cases) {
    SCOPED_TRACE(c.label);
    int runs_before = handler_runs;
    auto answer = call(c.command, c.args, c.bytes);
    EXPECT_FALSE(answer.ok);
    // Compared as a JSON string value, so an error sent as an object would fail too.
    EXPECT_EQ(app_.value_of(answer), Value(c.error));
    EXPECT_EQ(handler_runs, runs_before);
  }
}

// Successful answers are compared as raw JSON text, so key order and spacing count as well as
// values.
TEST_F(DispatcherTest, ReadsArgumentsAndEncodesAnswers) {
  struct Case {
    const char* label;
    const char* command;
    const char* args;
    const char* answer;
  };
  const Case cases[] = {
      {"optional absent", "echo_cmd", R"({"s":"a"})", R"({"s":"a","n":null})"},
      {"optional null", "echo_cmd", R"({"s":"a","n":null})", R"({"s":"a","n":null})"},
      {"optional given, extra keys ignored", "echo_cmd", R"({"zz":1,"s":"a","n":-7})", R"({"s":"a","n":-7})"},
      {"last of a repeated payload key wins", "echo_cmd", R"({"s":"first","s":"last"})",
       R"({"s":"last","n":null})"},
      {"record argument", "point_cmd", R"({"p":{"x":4}})", "4"},
      {"JSON arguments arrive whole, the last of a repeated key", "json_echo_cmd",
       R"({"v":{"a":1},"w":{"x":[1,{"y":null}],"z":"t"},"v":[2,[3]]})",
       R"([[2,[3]],{"x":[1,{"y":null}],"z":"t"}])"},
      {"an absent optional JSON argument", "json_echo_cmd", R"({"v":0})", "[0,null]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto answer = call(c.command, c.args);
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.json, c.answer);
  }
}

// Covers the failures that arise once a handler has started: an error record it returns, an
// exception in either mode, and a result that cannot be written as JSON.
TEST_F(DispatcherTest, ErrorValuesKeepTheirShape) {
  auto record = call("record_error_cmd", R"({"request":{}})");
  EXPECT_FALSE(record.ok);
  EXPECT_EQ(record.json, R"({"error_code":"InvalidRequest","message":"Bad request."})");

  auto sync_throw = call("throwing_cmd", "{}");
  EXPECT_FALSE(sync_throw.ok);
  EXPECT_EQ(app_.value_of(sync_throw), Value("Vault read worker failed."));

  auto async_throw = call("throwing_async_cmd", "{}");
  EXPECT_EQ(app_.value_of(async_throw), Value("Spawn error: disk on fire"));

  auto unwritable = call("bad_utf8_cmd", "{}");
  EXPECT_FALSE(unwritable.ok);
  // rfind with position 0 is a prefix test; the rest of the message is left open.
  EXPECT_EQ(app_.value_of(unwritable).get<std::string>().rfind("JSON error: ", 0), 0u);
}

TEST_F(DispatcherTest, NamesMatchExactlyAndBytewise) {
  // Near misses of a real name: other case, a space on either side, one letter less or more, plus
  // unrelated names and the empty one.
  const char* unknown[] = {"Echo_cmd",
                           "echo_cmd ",
                           " echo_cmd",
                           "echo_cm",
                           "echo_cmdd",
                           "abcd",
                           "a_name_that_is_exactly_fifty_bytes_long_xxxxxxxxxx",
                           ""};
  for (const char* name : unknown) {
    SCOPED_TRACE(name);
    command::CommandRequest request;
    request.command = name;
    request.answer = [](command::Answer) { ADD_FAILURE() << "an unknown name must stay unanswered"; };
    // dispatch_command reports an unknown name by returning false and must leave the callback
    // alone. dispatch_or_not_found answers instead.
    EXPECT_FALSE(dispatcher_.dispatch_command(request));
  }
  auto answer = call("echo_cmd ", "{}");
  // The name is echoed unchanged, so its trailing space gives two spaces before "not".
  EXPECT_EQ(app_.value_of(answer), Value("Command echo_cmd  not found"));
}

TEST_F(DispatcherTest, CallerLabelReachesTheHandler) {
  EXPECT_EQ(call("label_cmd", "{}", false, "editor-17").json, "\"editor-17\"");
}

TEST_F(DispatcherTest, AsynchronousAnswersArriveInTheOrderTheyFinish) {
  // The answers run on the dispatcher's threads and may still be unwinding when the test body
  // returns, so what they touch is shared with them rather than borrowed from this frame.
  struct Seen {
    std::mutex mutex;
    std::vector<std::string> order;  // guarded by mutex
    std::promise<void> both;
  };
  auto seen = std::make_shared<Seen>();
  auto both = seen->both.get_future();
  {
    // Must happen before slow_cmd is dispatched; a value left over from an earlier run would let
    // it through at once.
    std::lock_guard<std::mutex> lock(gate_mutex);
    fast_answered = false;
  }
  // The callback copies the shared pointer and the name pointer. The names are string literals, so
  // they outlive every thread.
  auto make = [seen](const char* name) {
    command::CommandRequest request;
    request.command = name;
    request.answer = [seen, name](command::Answer) {
      bool last = false;
      {
        std::lock_guard<std::mutex> lock(seen->mutex);
        seen->order.emplace_back(name);
        // Decided under the lock, so exactly one callback sees the size reach 2 and the promise is
        // set once.
        last = seen->order.size() == 2;
      }
      // The gate opens only after fast_cmd has been recorded. Opening it earlier would let
      // slow_cmd record itself first and make the order a matter of chance.
      if (std::string(name) == "fast_cmd") {
        std::lock_guard<std::mutex> lock(gate_mutex);
        fast_answered = true;
        gate_cv.notify_all();
      }
      if (last) seen->both.set_value();
    };
    return request;
  };
  auto slow = make("slow_cmd");
  auto fast = make("fast_cmd");
  // The slow command goes first, so an order that merely followed the calls would fail the final
  // comparison.
  ASSERT_TRUE(dispatcher_.dispatch_command(slow));
  ASSERT_TRUE(dispatcher_.dispatch_command(fast));
  both.wait();
  std::lock_guard<std::mutex> lock(seen->mutex);
  EXPECT_EQ(seen->order, (std::vector<std::string>{"fast_cmd", "slow_cmd"}));
}

// A caller that waits anyway (the command tool) runs every command on its own thread, and gets
// the answer the pools would give.
TEST_F(DispatcherTest, RunHereAnswersOnTheCallingThreadAsThePoolsWould) {
  struct Case {
    const char* label;
    const char* command;
    const char* args;
  };
  const Case cases[] = {
      {"synchronous", "echo_cmd", R"({"s":"a","n":2})"},
      {"asynchronous, an error record", "record_error_cmd", R"({"request":{}})"},
      {"asynchronous, an argument error", "record_error_cmd", "{}"},
      {"asynchronous, a throw", "throwing_async_cmd", "{}"},
      {"unknown name", "echo_cmd ", "{}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The pooled answer serves as the expected value, so this test keeps no texts of its own.
    const command::Answer pooled = call(c.command, c.args);
    const command::Answer here = call_here(c.command, c.args);
    EXPECT_EQ(here.ok, pooled.ok);
    EXPECT_EQ(here.json, pooled.json);
  }
  // The blocking job such a command waits for runs on that thread too, and only during the call.
  EXPECT_EQ(call("blocking_job_cmd", "{}").json, "false");
  EXPECT_EQ(call_here("blocking_job_cmd", "{}").json, "true");
  // Outside a run_here call, a job started from this same thread goes to another thread again, so
  // running jobs in place must end with the call.
  const auto here = std::this_thread::get_id();
  auto after =
      app_.application->handle().runtime().run_blocking([here] { return std::this_thread::get_id() == here; });
  ASSERT_TRUE(after.ok());
  EXPECT_FALSE(after.value());
}

}  // namespace
