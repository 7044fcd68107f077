// The assistant's hosts: the editor's inline AI float and its state.

export { createSynapseFloat, type FloatEditor, type FloatMode, type FloatPorts, type FloatRequest, type FloatState, type SynapseFloat } from './synapseFloatStore';
export { FLOAT_MARGIN, placeFloat } from './floatPlacement';
