// Records for the embedding store's tests, with defaults for the fields a test does not name.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "embeddings/embedding_local.hpp"

namespace embedding_test {

inline embedding_local::VectorRecord record_of(std::string path, std::string hash, std::vector<float> vector,
                                               std::string media = "text", std::string space = "master") {
  embedding_local::VectorRecord record;
  record.file_path = std::move(path);
  record.content_hash = std::move(hash);
  record.vector = std::move(vector);
  record.model_id = "model-a";
  record.vault_namespace = std::move(space);
  record.embedded_at = "2026-01-01T00:00:00Z";
  record.token_count = 7;
  record.media_type = std::move(media);
  return record;
}

}  // namespace embedding_test
