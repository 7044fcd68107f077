// The media engine's vault records: shapes, strict readers and the canonical writer.

export * from './facetRecordTypes';
export {
  KEY_ORDER,
  createFacetId,
  emptyFacetRunExecution,
  emptyFacetRunOutput,
  facet_result_meta_keys,
  facetRecordFolder,
  facetRecordPath,
  facetRecordRelativePath,
  isFacetAssetId,
  isFacetErrorEnvelope,
  isFacetFingerprint,
  isFacetRunId,
  isFacetSha256,
  parseFacetAsset,
  parseFacetRun,
  parseFacetTransaction,
  validateFacetAsset,
  validateFacetResultMeta,
  validateFacetRun,
  validateFacetTransaction,
  writeFacetRecord,
} from './facetRecords';
export { sampleFacetAsset, sampleFacetRun, sampleFacetTransaction } from './facetRecordSamples';
