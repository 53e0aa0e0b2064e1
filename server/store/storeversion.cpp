// Version of the object store, shown in start-up log lines.
const char* SrvStoreVersion() { return "1"; }
