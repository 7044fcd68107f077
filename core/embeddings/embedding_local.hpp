// Embedding vectors of the open vault, per file and chunk.
//
// The long-lived service is created empty at start; the commands that open a vault's store fill
// it and replace it when the UI switches vaults.
#pragma once

namespace embedding_local {

class EmbeddingState {
 public:
  EmbeddingState() = default;
  EmbeddingState(const EmbeddingState&) = delete;
  EmbeddingState& operator=(const EmbeddingState&) = delete;
};

}  // namespace embedding_local
