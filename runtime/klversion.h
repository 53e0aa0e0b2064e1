// Version of the runtime library, shown in programs' start-up log lines.
#pragma once

const char* KLRuntimeVersion();
