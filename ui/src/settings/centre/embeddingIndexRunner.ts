// The background embedding run the re-verification starts. The embedding client registers it
// when the workspace starts; kept apart from the settings actions so that the client can reach it
// without loading the settings centre.

type EmbeddingIndexRunner = (vaultPath: string) => void | Promise<void>;
let runEmbeddingIndex: EmbeddingIndexRunner = () => {};

/** The embedding client registers its background run here when it starts. */
export function registerEmbeddingIndexRunner(runner: EmbeddingIndexRunner): () => void {
  runEmbeddingIndex = runner;
  return () => {
    if (runEmbeddingIndex === runner) runEmbeddingIndex = () => {};
  };
}

export function runRegisteredEmbeddingIndex(vaultPath: string): void | Promise<void> {
  return runEmbeddingIndex(vaultPath);
}
