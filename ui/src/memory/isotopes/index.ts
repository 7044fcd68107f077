// Isotope traits: consolidation of delivered traits, the drain that fetches them, and the pool
// whose strongest traits the chat injects into its system prompt.

export { consolidateIsotopeBatch, isotope_injectable_event, type DeliveredIsotope, type IsotopeInjectableDetail } from './isotopeConsolidate';
export { createIsotopeDrain, runIsotopeDrain } from './isotopeDrain';
export { getInjectablePool, getIsotopeInjection, isotopePoolSettled, runIsotopeInjectionPool } from './isotopePool';
export {
  buildIsotopeInjection,
  parseInjectable,
  resonancesToInjectable,
  selectInjectedIsotopes,
  tierConfidence,
  type InjectableIsotope,
  type InjectionOptions,
} from './isotopeTraits';
