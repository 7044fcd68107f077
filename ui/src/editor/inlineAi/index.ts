// The editor's inline AI: the float at a selection, its state and its placement.

export {
  createSynapseFloat,
  type FloatEditor,
  type FloatMode,
  type FloatPorts,
  type FloatRequest,
  type FloatState,
  type SynapseFloat,
} from './synapseFloatStore';
export { FLOAT_MARGIN, placeFloat } from './floatPlacement';
