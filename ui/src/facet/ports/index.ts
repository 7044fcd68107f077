// The media engine's ports to the core's media commands and to the shell's file access.
export {
  FACET_CORE_COMMANDS,
  facet_media_cancelled,
  facet_vault_authority_unavailable,
  NativeFacetCorePort,
  type FacetCancellableHashRequest,
  type FacetInvoke,
} from './NativeFacetCorePort';
export { NativeFacetFilePort, type FacetFileAccess } from './NativeFacetFilePort';
