// One line for what a vault operation answered, so a table of cases can name the expected
// refusal as "ErrorCode: message" or "ok".
#pragma once

#include <string>

#include "files/vault_capabilities.hpp"

namespace files_test {

template <typename T>
std::string outcome_text(const vault_capabilities::Outcome<T>& outcome) {
  return outcome.ok() ? "ok" : outcome.error().error_code + ": " + outcome.error().message;
}

}  // namespace files_test
