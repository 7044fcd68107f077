export * from "./memoryInjection";
export * from "./contextBlocks";
export * from "./searchService";
