// Version of the link layer, shown in start-up log lines.
const char* QVPLinkLayerVersion() { return "1"; }
