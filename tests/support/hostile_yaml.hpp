// The texts of tests/support/hostile-yaml: YAML that once crashed or stalled a reader (aliases
// inside the node they name, aliases that expand a few lines into a million nodes, a profile of
// documents that made yaml-cpp spin). Every YAML reader's tests feed it each, and expect the
// bounded reader's message in that reader's own wording.
#pragma once

#include "support/temp_dir.hpp"

#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace test_support {

struct HostileYaml {
  std::string name;  // the file's name
  std::string text;
  std::string error;  // the bounded reader's message; "" when the first document reads
};

inline std::vector<HostileYaml> hostile_yaml() {
  static const std::map<std::string, std::string> errors = {
      {"alias-inside-its-mapping.yaml",
       "yaml-cpp: error at line 1, column 23: alias *a lies inside the node it names"},
      {"alias-inside-its-sequence.yaml",
       "yaml-cpp: error at line 2, column 8: alias *a lies inside the node it names"},
      {"billion-laughs.yaml",
       "yaml-cpp: error at line 6, column 36: more than 100000 nodes with aliases expanded"},
      // Its first document is a whole profile; the documents after it are never parsed.
      {"profile-whose-documents-spin.yaml", ""},
  };
  std::vector<HostileYaml> inputs;
  for (const auto& entry : std::filesystem::directory_iterator(QV_HOSTILE_YAML_DIR)) {
    const std::string name = entry.path().filename().string();
    const auto error = errors.find(name);
    if (error == errors.end()) throw std::logic_error("give " + name + " its expected outcome here");
    inputs.push_back(HostileYaml{name, read_file(entry.path()), error->second});
  }
  if (inputs.size() != errors.size()) throw std::logic_error("an input of hostile-yaml is missing");
  return inputs;
}

// The input of that name.
inline HostileYaml hostile_yaml_named(const std::string& name) {
  for (HostileYaml& input : hostile_yaml()) {
    if (input.name == name) return input;
  }
  throw std::logic_error("no hostile-yaml input " + name);
}

}  // namespace test_support
