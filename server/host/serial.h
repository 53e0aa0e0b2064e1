// Port sessions: deskserver answering modems and direct serial lines. Each port is described
// by a session file in the post office's "Ports" folder (a settings text whose name ends in
// "SES"); one session is made per file, and its task opens its own link with a configuration
// built from the file, waits for a caller and resets the line after each call.
//
// Keys of a port file beside the link's own (PORT, CONFIG, CONNTYPE, ...):
//   PORTNUM   the session number (1-32767)
//   PORTNAME  the port's name in logs (at most 31 characters)
//   MODEMFILE the modem file in the post office's "Modems" folder (at most 31 characters)
#pragma once

#include "runtime/klerr.h"
#include <cstdint>
#include <string>

struct Session;

// The patterns a listening link reports as a line's first bytes: the two framings' sync
// pairs, CR CR and CR LF CR LF, and with `modem` the modem's answer results.
std::string AnswerPatterns(bool modem);

// Whether a file name makes a port file: longer than three characters and ending in "SES"
// (in any case).
bool IsPortFileName(const std::string& name);

// What a port file gives its session.
struct PortRecord {
  int16_t number = 0;
  std::string portName;
  std::string device;
  std::string modemName;
  int16_t connType = 0;
  std::string settings;  // the file's text, the start of every configuration
  std::string postOffice;  // where its modem file is looked for
};

// Reads a port file's text. False when it is no port record a session can serve.
bool ParsePortFile(const std::string& text, PortRecord* out);

// Scans `postOffice`/Ports and, unless `countOnly`, makes a port session for every file of
// connection type 4, 16 or 18 ("Session %d: %#s %#s"; "Session %d (Serial port) could not be
// created:" with the error). The number of such files; unreadable files are logged ("Bad
// Session file") and skipped. A missing folder makes none.
uint32_t CreatePortSessions(const std::string& postOffice, bool countOnly);
// The port record of a port session; null for other sessions.
const PortRecord* PortOfSession(const Session* session);
// Forgets every port session's record (server stop and tests).
void ReleasePortRecords();

// The configuration of the next connection attempt of a port session: the file's settings,
// " ORIG 0" and the answer and modem patterns; the connection type; the modem file's text
// (empty without a modem). 0; 1072 not a port session; FindModemFile's codes.
KLErr BuildPortConfig(const Session* session, int32_t* connType, std::string* config, std::string* modemText);

// The text of modem file (kind 1, folder "Modems") or script (kind 0, "Scripts") `name`,
// through a cache of at most 12 names shared by all sessions. 0; 1018 when the cache is full
// and the name is new; 1050 for a name with separators or ".." or over 31 characters; the
// file's error (1058 not found).
inline constexpr int32_t kModemFileKind = 1;
inline constexpr int32_t kScriptFileKind = 0;
KLErr FindModemFile(const std::string& postOffice, int32_t kind, const std::string& name, std::string* text);
void ResetModemFileCache();

// "Pkt: %ld tx %ld to %ld nak %ld rx %ld err %ld dup %ld oos" from a link's counters.
std::string LinkCountersLine(const uint32_t* statistics);
