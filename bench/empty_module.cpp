// The smallest loadable library: one exported function, no dependencies of
// its own, no static constructors.

extern "C" __attribute__((visibility("default"))) int zelBenchEmptyExport();

extern "C" int zelBenchEmptyExport() { return 0; }
