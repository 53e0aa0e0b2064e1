// A resource library for the runtime tests: nothing but its resource table.
extern "C" __attribute__((visibility("default"))) int VellTestResourceLibrary() { return 1; }
