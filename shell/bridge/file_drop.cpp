/*
 * Builds the file-drop payload and reads a test's drop request into the same shape.
 * read_test_file_drop checks the body field by field, returns at the first mismatch with an error
 * that names the field, and ends in file_drop_payload, so an accepted request has the shape that
 * function gives. Nothing is kept between calls.
 */
#include "shell/bridge/file_drop.hpp"

namespace shell {

common::json::Value file_drop_payload(std::string_view type, const std::vector<std::string>& paths, double x,
                                      double y) {
  common::json::Value payload = common::json::Value::object();
  payload["type"] = std::string(type);
  payload["paths"] = paths;
  payload["x"] = x;
  payload["y"] = y;
  return payload;
}

common::Result<common::json::Value, std::string> read_test_file_drop(const common::json::Value& body) {
  if (!body.is_object()) return common::err("drop request " + common::json::invalid_type(body, "a map"));
  const common::json::Value* type = common::json::find_last(body, "type");
  if (type == nullptr) return common::err(std::string("drop request needs a type"));
  auto type_text = common::json::read_string(*type);
  if (!type_text.ok()) return common::err("drop type: " + type_text.error());
  const std::string& kind = type_text.value();
  if (kind != "enter" && kind != "over" && kind != "drop" && kind != "leave") {
    return common::err("drop type: " + common::json::invalid_value(*type, "enter, over, drop or leave"));
  }
  std::vector<std::string> paths;
  if (const common::json::Value* list = common::json::find_last(body, "paths"); list != nullptr) {
    auto read = common::json::read_string_list(*list);
    if (!read.ok()) return common::err("drop paths: " + read.error());
    for (const std::string& path : read.value()) {
      // The empty test must stand first, because front() on an empty string is undefined. "a/b"
      // fails for lacking the leading slash, and a NUL is refused even inside an otherwise
      // absolute path.
      if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) {
        return common::err("drop paths: not an absolute path: " + path);
      }
    }
    paths = std::move(read).value();
  }
  // An absent coordinate keeps its 0, while one that is present must pass read_f64.
  double coordinates[2] = {0, 0};
  const char* names[2] = {"x", "y"};
  for (int idx = 0; idx < 2; ++idx) {
    const common::json::Value* value = common::json::find_last(body, names[idx]);
    if (value == nullptr) continue;
    auto number = common::json::read_f64(*value);
    if (!number.ok()) return common::err(std::string("drop ") + names[idx] + ": " + number.error());
    coordinates[idx] = number.value();
  }
  return file_drop_payload(kind, paths, coordinates[0], coordinates[1]);
}

}  // namespace shell
