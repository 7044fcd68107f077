// Domain names shown in the interface language, translated on this device and kept per vault.

export { displayDomain, domainDisplayAliases, domainStatusLine, ensureDomainTranslations, useDomainTranslations } from './domainService';
export type { DomainPhase, DomainSnapshot } from './domainTranslations';
