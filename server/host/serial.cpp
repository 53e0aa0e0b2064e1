/*
 * Makes sessions from the port files of a post office and later puts together the settings text
 * for their links. CreatePortSessions reads and parses each file, creates the session and keeps
 * its PortRecord in a map keyed by the session's address. BuildPortConfig looks that record up and
 * fetches the modem file through a small cache. Records and cache are static and outlive the
 * calls, until ReleasePortRecords and ResetModemFileCache empty them.
 */
#include "server/host/serial.h"

#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <vector>

#include "protocol/qvp_link.h"
#include "runtime/klkeyword.h"
#include "server/log/srvlog.h"
#include "server/session/session.h"
#include "server/store/format/srverrors.h"

namespace {

// The fields of a port file that are read into the port record.
struct PortFileKeys {
  int16_t portnum = 0;
  unsigned char portname[32] = {};
  unsigned char port[64] = {};
  unsigned char modemfile[32] = {};
  int16_t conntype = 0;
};
constexpr uint16_t Off(size_t offset) { return static_cast<uint16_t>(offset); }
const SettingsKeyTable kPortFileKeys[] = {
    {"PORTNUM", kKLKeyShort, Off(offsetof(PortFileKeys, portnum)), 0, 0},
    {"PORTNAME", kKLKeyText, Off(offsetof(PortFileKeys, portname)), 31, 0},
    {"PORT", kKLKeyText, Off(offsetof(PortFileKeys, port)), 63, 0},
    {"MODEMFILE", kKLKeyText, Off(offsetof(PortFileKeys, modemfile)), 31, 0},
    {"CONNTYPE", kKLKeyShort, Off(offsetof(PortFileKeys, conntype)), 0, 0},
    {"", 0, 0, 0, 0},
};

std::string Text(const unsigned char* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

// Port records by session (the records outlive every connection of their session).
std::map<const Session*, PortRecord>& Ports() {
  static std::map<const Session*, PortRecord> ports;
  return ports;
}

struct CachedFile {
  int32_t kind;
  std::string name;
  std::string text;
};
// Nothing is evicted at this size; FindModemFile refuses further files until the cache is reset.
constexpr size_t kModemCacheSize = 12;
std::vector<CachedFile>& ModemCache() {
  static std::vector<CachedFile> cache;
  return cache;
}

bool ReadWholeFile(const std::string& path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) return false;
  std::ostringstream s;
  s << in.rdbuf();
  *text = s.str();
  // An empty file counts as read, with empty text.
  return !in.bad();
}

// The name is joined to a folder path, so separators and the two dot names are refused to keep the
// file inside that folder. A NUL would cut the path short when the file is opened.
bool SafeFileName(const std::string& name) {
  return !name.empty() && name.size() <= 31 && name != "." && name != ".." &&
         name.find_first_of("/\\:") == std::string::npos && name.find('\0') == std::string::npos;
}

}  // namespace

// The leading space matters, as the result is appended directly to other settings.
std::string AnswerPatterns(bool modem) {
  std::string s = " L1 '\xED\xED' L2 '\xEA\xEA' L3 '\r\r' L4 '\r\n\r\n'";
  if (modem) s += " L5 RING L6 'NO CARRIER' L7 '3\r' L8 '2\r'";
  return s;
}

bool IsPortFileName(const std::string& name) {
  // The ending alone is not enough: "SES" is refused, "COM1.ses" is accepted.
  if (name.size() <= 3) return false;
  std::string end = name.substr(name.size() - 3);
  // The unsigned char parameter keeps bytes above 127 from reaching toupper as negative values,
  // for which it is undefined.
  std::transform(end.begin(), end.end(), end.begin(), [](unsigned char c) { return std::toupper(c); });
  return end == "SES";
}

bool ParsePortFile(const std::string& text, PortRecord* out) {
  PortFileKeys keys;
  // Without a NUL, find gives npos and the whole text is taken.
  const std::string line = text.substr(0, text.find('\0'));
  (void)KLParseKeyValueLine(line.c_str(), kPortFileKeys, &keys, 0, nullptr);
  *out = PortRecord{};
  out->number = keys.portnum;
  out->portName = Text(keys.portname);
  out->device = Text(keys.port);
  out->modemName = Text(keys.modemfile);
  out->connType = keys.conntype;
  out->settings = line;
  // *out is filled even when the result is false. A file without CONNTYPE is judged as type 0.
  return out->connType == kConnSerial || out->connType == kConnTAPI || out->connType == kConnISDN;
}

// The result counts the files that describe a usable port, not the sessions made: a file whose
// session then fails is logged but still counted. With countOnly no session is created and no
// record kept.
uint32_t CreatePortSessions(const std::string& postOffice, bool countOnly) {
  const std::string folder = postOffice + "/Ports";
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return 0;
  std::vector<std::string> names;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (IsPortFileName(name)) names.push_back(name);
  }
  closedir(dir);
  // readdir gives no fixed order; sorting makes the order in which sessions are created the same
  // on every start.
  std::sort(names.begin(), names.end());
  uint32_t count = 0;
  for (const std::string& name : names) {
    std::string text;
    if (!ReadWholeFile(folder + "/" + name, &text)) {
      LogErrorPrintf(0, 0, 0, "Bad Session file %s", name.c_str());
      continue;
    }
    PortRecord record;
    if (!ParsePortFile(text, &record)) continue;
    ++count;
    if (countOnly) continue;
    int32_t e = record.number > 0 ? 0 : kSrvErrNotConfigured;
    // A number already held by a session is refused before NewSession is tried. The loop is passed
    // over when the number was not above 0.
    for (uint32_t i = 0; e == 0 && i < SessionTable.count; ++i)
      if (SessionTable.records[i]->number == static_cast<uint32_t>(record.number)) e = kSrvErrNotConfigured;  // taken
    Session* session = nullptr;
    if (e == 0) e = NewSession(static_cast<uint32_t>(record.number), &session);
    if (e != 0) {
      LogErrorPrintf(0, e, 0, "Session %d (Serial port) could not be created:", record.number);
      continue;
    }
    record.postOffice = postOffice;
    session->pooled = false;
    session->connType = record.connType;
    LogPrintf("Session %d: %s %s", record.number, record.portName.c_str(), record.device.c_str());
    // The move comes last because the log line above still needs the record's strings.
    Ports()[session] = std::move(record);
  }
  return count;
}

// The pointer stays good while other ports are added, as map nodes do not move, but not after
// ReleasePortRecords.
const PortRecord* PortOfSession(const Session* session) {
  const auto it = Ports().find(session);
  return it == Ports().end() ? nullptr : &it->second;
}

void ReleasePortRecords() { Ports().clear(); }

// The cache is searched before its size is tested, so files already held are still served when it
// is full. Kind is part of the key, since a modem file and a script may share a name.
KLErr FindModemFile(const std::string& postOffice, int32_t kind, const std::string& name, std::string* text) {
  text->clear();
  if (!SafeFileName(name)) return kSrvErrDirectoryInconsistent;
  for (const CachedFile& f : ModemCache()) {
    if (f.kind == kind && f.name == name) {
      *text = f.text;
      return 0;
    }
  }
  if (ModemCache().size() >= kModemCacheSize) return kSrvErrResourceLimit;
  const std::string path = postOffice + (kind == kModemFileKind ? "/Modems/" : "/Scripts/") + name;
  // A failed read is not cached, so the next call tries the disk again.
  if (!ReadWholeFile(path, text)) return kSrvErrPortNotInstalled;
  ModemCache().push_back({kind, name, *text});
  return 0;
}

void ResetModemFileCache() { ModemCache().clear(); }

// A port without a modem file succeeds with empty modem text. If the modem file cannot be had,
// *connType is already set but *config is left as it was.
KLErr BuildPortConfig(const Session* session, int32_t* connType, std::string* config, std::string* modemText) {
  const PortRecord* port = PortOfSession(session);
  if (port == nullptr) return kSrvErrNotConfigured;
  *connType = port->connType;
  modemText->clear();
  if (!port->modemName.empty()) {
    const int32_t e = FindModemFile(port->postOffice, kModemFileKind, port->modemName, modemText);
    if (e != 0) return e;
  }
  *config = port->settings + " ORIG 0" + AnswerPatterns(true);
  return 0;
}

// st must reach up to the highest kLinkStat index used here. Seven 32-bit counters with their
// labels fit the 160 bytes.
std::string LinkCountersLine(const uint32_t* st) {
  char line[160];
  std::snprintf(line, sizeof line, "Pkt: %ld tx %ld to %ld nak %ld rx %ld err %ld dup %ld oos",
                static_cast<long>(st[kLinkStatAcks]), static_cast<long>(st[kLinkStatRetransmissions]),
                static_cast<long>(st[kLinkStatNacks]), static_cast<long>(st[kLinkStatReceived]),
                static_cast<long>(st[kLinkStatBadChecks]), static_cast<long>(st[kLinkStatDuplicates]),
                static_cast<long>(st[kLinkStatOutOfSequence]));
  return line;
}
