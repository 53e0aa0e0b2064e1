/*
 * Turns a command line into a Pascal string path: `"C:\a b" x` yields `C:\a b`, length byte 6.
 */
#include "client/desk/cmdline.h"

void CmdLineToPath(const char* commandLine, unsigned char* path) {
  int quotes = 0;
  int n = 0;
  for (const char* c = commandLine; c != nullptr && *c != 0 && n < 255; ++c) {
    if (*c == '"') {
      if (++quotes == 2) break;
      continue;
    }
    path[1 + n++] = static_cast<unsigned char>(*c);
  }
  path[0] = static_cast<unsigned char>(n);
}
