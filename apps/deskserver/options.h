// deskserver's command line: what the operator gave, or why it cannot be taken.
#pragma once

#include <string>

struct ServerOptions {
  int port = -1;  // -1: TCPPORT of the INI file, else 510
  bool loopback = false;
  bool console = false;
  bool hasAdminPassword = false;
  std::string adminPassword;
  bool hasData = false;
  std::string data;
  bool help = false;
  bool version = false;
};

// Reads argv[1..argc-1] into `out`. Every option is taken as "--opt value" and "--opt=value".
// Answers an empty text when all was taken, else the one line that says what is wrong (an
// unknown option, a missing value, a port that is no number from 1 to 65535).
std::string ParseServerOptions(int argc, char** argv, ServerOptions* out);

// The text --help prints.
const char* ServerUsage();
