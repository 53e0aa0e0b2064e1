/*
 * Reads the command line in one pass from left to right and holds the help text. Each word is
 * tried against the known options in turn: the two Take helpers match a name and answer 0 for no
 * match, 1 for a match and -1 for a misused option, and the parser turns -1 into the error text.
 * Value options may use up two words, so the helper for them moves the caller's index. The first
 * mistake ends the pass, and fields set by earlier words keep their new values.
 */
#include "apps/deskserver/options.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

// "--port 510" and "--port=510": the value of option `name` at argv[*i], moving *i past it.
// 0 when argv[*i] is not `name`; -1 when it is and its value is missing.
int TakeValue(std::string_view name, int argc, char** argv, int* i, std::string* value) {
  const std::string_view a = argv[*i];
  if (a == name) {
    // The value would lie past the last argument, so nothing is read and *i stays where it is.
    if (*i + 1 >= argc) return -1;
    *value = argv[++*i];
    return 1;
  }
  // The length test comes first so that a[name.size()] is inside the word. The '=' test keeps a
  // longer name apart: "--portable" does not match "--port".
  if (a.size() > name.size() && a.substr(0, name.size()) == name && a[name.size()] == '=') {
    *value = std::string(a.substr(name.size() + 1));
    // The value sits in the same word, so *i does not move. "--port=" also answers 1, with an
    // empty value, which leaves the check for emptiness to the caller.
    return 1;
  }
  return 0;
}

// A flag without a value: "--loopback". "--loopback=..." is refused as a mistake.
int TakeFlag(std::string_view name, char** argv, int i) {
  const std::string_view a = argv[i];
  if (a == name) return 1;
  if (a.size() > name.size() && a.substr(0, name.size()) == name && a[name.size()] == '=') return -1;
  return 0;
}

// Takes decimal digits only, with no sign or blanks, and writes *port only on success, so a
// refused text leaves the default in place.
bool ParsePort(const std::string& text, int* port) {
  // Five digits at most keep n at 99999 or below, so the sum cannot overflow an int. Leading zeros
  // count as digits: "00510" gives 510, "000510" is refused.
  if (text.empty() || text.size() > 5) return false;
  int n = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    // "510" builds up as 5, 51, 510.
    n = n * 10 + (c - '0');
  }
  if (n < 1 || n > 65535) return false;
  *port = n;
  return true;
}

}  // namespace

std::string ParseServerOptions(int argc, char** argv, ServerOptions* out) {
  // After "--port 510" at i = 1, TakeValue leaves i at 2, on the value, and ++i goes on to the
  // next option at 3.
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    std::string value;
    int got = 0;
    if (a == "--help" || a == "-h") {
      // The pass goes on after --help, so a mistake in a later word is still reported.
      out->help = true;
      continue;
    }
    if (a == "--version") {
      out->version = true;
      continue;
    }
    if ((got = TakeValue("--port", argc, argv, &i, &value)) != 0) {
      if (got < 0) return "option --port needs a TCP port number";
      if (!ParsePort(value, &out->port)) return "--port " + value + ": not a TCP port (a number from 1 to 65535)";
      continue;
    }
    if ((got = TakeValue("--data", argc, argv, &i, &value)) != 0) {
      // "--data=" matches with an empty value, hence the second test; --port needs none here
      // because ParsePort refuses an empty text.
      if (got < 0 || value.empty()) return "option --data needs a folder";
      out->data = value;
      out->hasData = true;
      continue;
    }
    if ((got = TakeValue("--admin-password", argc, argv, &i, &value)) != 0) {
      if (got < 0) return "option --admin-password needs a password";
      out->adminPassword = value;
      // The flag tells an empty password that was given from no password at all.
      out->hasAdminPassword = true;
      continue;
    }
    if ((got = TakeFlag("--loopback", argv, i)) != 0) {
      if (got < 0) return "option --loopback takes no value";
      out->loopback = true;
      continue;
    }
    if ((got = TakeFlag("--console", argv, i)) != 0) {
      if (got < 0) return "option --console takes no value";
      out->console = true;
      continue;
    }
    // A lone "-" is too short to be an option and is reported as an unexpected argument.
    if (a.size() > 1 && a[0] == '-') return "unknown option " + a + " (--help lists the options)";
    return "unexpected argument " + a + " (--help lists the options)";
  }
  return "";
}

const char* ServerUsage() {
  // The adjacent literals join into one constant with static storage, so the caller must not free
  // it.
  return "Usage: deskserver [options]\n"
         "The Velloridge post-office server: serves clients on TCP until SIGTERM or SIGINT.\n"
         "\n"
         "Options (each also as --opt=value):\n"
         "  --data FOLDER          data folder (post office, deskserver.INI, log); else the\n"
         "                         environment variable VELLORIDGE_DESKSERVER_DATA, else\n"
         "                         ~/.velloridge/deskserver\n"
         "  --port N               TCP port, 1-65535 (else TCPPORT of the INI file, else 510);\n"
         "                         kept in the INI file once the server listens on it\n"
         "  --loopback             listen on 127.0.0.1 only\n"
         "  --admin-password P     the administrator's password (1-12 characters) on the first\n"
         "                         start; else DESKSERVER_ADMIN_PASSWORD, else asked on the terminal\n"
         "  --console              show the console window (also CONSOLE=1)\n"
         "  -h, --help             print this text and stop\n"
         "  --version              print the version and stop\n"
         "\n"
         "Settings in section [ZUDarid] of deskserver.INI in the data folder:\n"
         "  TCPPORT       TCP port (default 510)          NETSESSIONS   session pool, 1-2500 (64)\n"
         "  DEBUG         0 keeps no log (1: deskserver.LOG in the data folder, and standard error)\n"
         "  LOGMAXKB      log size that starts a new file (16384)   LOGDAILY  1: a new file each day (0)\n"
         "  LOGINDELAY    ticks a failed login waits (60)\n"
         "  LOGINTIMEOUT  seconds to log in (off)         SELFREGISTER  1 lets users register (0)\n"
         "  PRELOGINPERADDRESS  connections an address may hold before login\n"
         "  LISTENBACKLOG connections the TCP port queues before they are taken (system maximum)\n"
         "  UDPPORT       datagram port (off)             PIPE          0 turns the local pipe off (1)\n"
         "  TCPCLUIPORT   command-line terminal port (off; TCPCLUIADDRESS, default 127.0.0.1)\n"
         "  CONSOLE       1 shows the console window      APPLETALK, IPX  1 takes those networks\n"
         "\n"
         "Exit status: 0 stopped, 1 could not start or serve, 2 bad command line, 75 restart asked,\n"
         "78 no administrator's password on the first start.\n"
         "docs/deskserver.md tells how to run it as a service and what to back up.\n";
}
