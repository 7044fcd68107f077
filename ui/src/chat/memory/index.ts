export * from "./memoryInjection";
export * from "./contextBlocks";
