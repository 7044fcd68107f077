// The field kinds request decoders build their `RecordField` lists from, and the null-or-value
// writing their answers share. Each field writes into its target when read, so the target must
// outlive the `read_record` call.
#pragma once

#include <optional>
#include <string_view>
#include <utility>

#include "common/json.hpp"
#include "files/vault_capabilities.hpp"

namespace vault_capabilities {

// A field read by `reader` (a JSON value to a Result of the target's type).
template <typename T, typename Reader>
RecordField field_into(std::string_view key, bool required, T& target, Reader reader) {
  return {key, required, [&target, reader](const Json& item) -> common::Result<void, std::string> {
            auto read = reader(item);
            if (!read.ok()) return common::err(std::move(read).error());
            target = std::move(read).value();
            return {};
          }};
}

// An optional field for which null means the same as leaving it out: `target` stays empty.
template <typename T, typename Reader>
RecordField nullable_field_into(std::string_view key, std::optional<T>& target, Reader reader) {
  return {key, false, [&target, reader](const Json& item) -> common::Result<void, std::string> {
            if (item.is_null()) {
              target.reset();
              return {};
            }
            auto read = reader(item);
            if (!read.ok()) return common::err(std::move(read).error());
            target = std::move(read).value();
            return {};
          }};
}

template <typename T>
Json or_null(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

}  // namespace vault_capabilities
