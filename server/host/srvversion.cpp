// Version of the server host library, shown in start-up log lines.
const char* SrvHostVersion() { return "1"; }
