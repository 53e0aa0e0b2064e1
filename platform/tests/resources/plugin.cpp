// A loadable library for the module tests: one exported entry point and its own
// resource table.
extern "C" __attribute__((visibility("default"))) int VellTestPluginAnswer() { return 42; }
