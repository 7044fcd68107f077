"""Brute-force baseline for the embedding search benchmark.

Scores the same stored vectors against the same query with one matrix product (cosine: the dot
products over the row norms and the query norm), then takes the same per-modality quotas. The row
norms are computed once, outside the timed search, since the store keeps its v·v too; the BLAS
(OpenBLAS, from bench/setup) runs on every core unless the caller limits it. Prints the median
wall time of one search in milliseconds.

usage: brute_force_baseline.py VECTORS.f32 MEDIA.txt QUERY.f32 ROWS DIM REPEATS
"""
import sys
import time

import numpy as np

QUOTAS = [("text", 10), ("image", 5), ("pdf", 3), ("audio", 5), ("video", 3)]


def main():
    vectors_path, media_path, query_path = sys.argv[1:4]
    rows, dim, repeats = (int(arg) for arg in sys.argv[4:7])
    matrix = np.fromfile(vectors_path, dtype="<f4").reshape(rows, dim)
    with open(media_path, encoding="utf-8") as media_file:
        media = np.array(media_file.read().split())
    query = np.fromfile(query_path, dtype="<f4")
    groups = [(np.nonzero(media == name)[0], top_k) for name, top_k in QUOTAS]

    norms = np.sqrt(np.einsum("ij,ij->i", matrix, matrix))

    def search():
        scores = (matrix @ query) / (norms * np.sqrt(query @ query))
        hits = []
        for rows_of_type, top_k in groups:
            order = np.argsort(-scores[rows_of_type], kind="stable")[:top_k]
            hits.extend(rows_of_type[order].tolist())
        return hits

    search()  # warm-up
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        search()
        times.append(time.perf_counter() - start)
    print(f"{float(np.median(times)) * 1000.0:.6f}")


if __name__ == "__main__":
    main()
