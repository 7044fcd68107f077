// What tests elsewhere may use of the deck views' test doubles.

export { installMemoryFiles, type MemoryFiles } from './testShell';
