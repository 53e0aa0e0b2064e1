// TAPI32.DLL of this platform: a test-grade simulated exchange of configured lines.
//
// Lines come from VellTapiConfigure or, at the first lineInitialize without one, from the
// environment variable VELL_TAPI_LINES ("1A,Modem A,5551000;1B,Modem B,5552000,busy"; the
// flags are busy, noanswer, nodial (an address that cannot make calls), voice (a line
// without a data modem) and addresses=N (a line reporting N addresses, 1 to 16; the
// exchange still calls on the first)).
// A call placed to the number of another line of this process offers the call there; when
// the line that takes it answers, the exchange joins the two calls with a socket pair, and
// each side's lineGetID("comm/datamodem") hands a duplicate of its end. A number no line
// has is a bad address; a line marked busy, or in a call, is busy; a line marked noanswer,
// or not open to take calls, rings and is given up as not answered.
//
// Line messages are queued and handed to the application's callback only by
// VellTapiDeliver, the stand-in for the hidden window whose messages a program's message
// loop dispatches: nothing calls back into the program from inside one of its own calls.
// The provider links nothing of the program; it runs only between programs' lines in one
// process.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win32/tapi.h"

namespace {

// Keeps one table of lines, calls and queued messages in a single Exchange, which the exported
// functions read and change under its mutex. A program gets an application handle from
// lineInitialize, a line handle from lineOpen and a call handle from lineMakeCall, or from the
// LINE_CALLSTATE message that offers a call. The call functions settle the outcome at once and
// record it through SetState, so a program learns of it when VellTapiDeliver empties the queue.
// Once lineAnswer has connected a call, lineGetID gives out descriptors for its data until a drop,
// deallocation or close on either side ends it.
constexpr DWORD kApiVersion = 0x00010004;
constexpr char kDeviceClass[] = "comm/datamodem";
constexpr char kPortName[] = "Simulated modem";

// One entry of the configuration text as Parse reads it; it stays unchanged while the line is
// opened and closed.
struct LineConfig {
  // Read as hexadecimal, so "1A" is 26; it is reported in the capabilities and is not the device
  // id, which is the position in Exchange::lines.
  DWORD permanentId = 0;
  std::string name;
  std::string number;  // digits only
  bool busy = false;
  bool noAnswer = false;
  bool noDial = false;  // the address cannot make calls
  bool voiceOnly = false;  // no data modem on the line
  DWORD addresses = 1;     // the addresses the line's capabilities report
};

// A configured line and its open state. There is no destructor, so the descriptors must be closed
// with CloseLineDescriptors before a Line is dropped.
struct Line {
  LineConfig config;
  HLINE handle = 0;  // 0: closed
  HLINEAPP app = 0;
  DWORD_PTR instance = 0;
  // Taken from lineOpen; without LINECALLPRIVILEGE_OWNER the line is not offered calls, and
  // callers get no answer.
  DWORD privileges = 0;
  int idle[2] = {-1, -1};  // the line's own descriptor pair while open: nothing moves on it
};

// One side of a call. A call between two lines has two of these, each naming the other as peer.
struct Call {
  // An index rather than a pointer; it is checked against the number of lines before each use as
  // an index.
  DWORD line = 0;   // device id
  // 0 when there is no far side, or once either side has hung up.
  HCALL peer = 0;
  DWORD state = 0;
  DWORD mode = 0;
  int fd = -1;      // this side's end once connected
  bool announced = false;  // the owner privilege went with the first state message
};

// Names the application instead of holding its callback, so the callback is looked up at delivery
// and an application that has shut down is not called.
struct Message {
  HLINEAPP app;
  // Holds a handle despite its name: the call for LINE_CALLSTATE, the line or the call for
  // LINE_REPLY.
  DWORD device;
  DWORD message;
  DWORD_PTR instance, p1, p2, p3;
};

struct Exchange {
  // Recursive because exported functions call each other with the lock held: lineShutdown calls
  // lineClose.
  std::recursive_mutex mutex;
  bool configured = false;
  std::vector<Line> lines;
  std::map<HLINEAPP, LINECALLBACK> apps;
  std::map<HCALL, Call> calls;
  std::deque<Message> queue;
  // One counter serves applications, lines and calls, so handles of different kinds do not
  // coincide; starting above 0 keeps 0 free to mean none.
  DWORD nextHandle = 0x100;
  // Starts at 1 because a request number is returned in the same LONG as the negative LINEERR_
  // codes.
  LONG nextRequest = 1;
};

Exchange& X() {
  // A static object, not a heap one: the library can be unloaded (FreeLibrary, and the
  // platform's reset between test cases), and its state must go with it.
  static Exchange exchange;
  return exchange;
}

// Reduces a number to its digits so that differently written numbers compare equal: "555-1000"
// becomes "5551000". Null gives an empty string.
std::string Digits(const char* text) {
  std::string out;
  for (const char* p = text; p && *p; ++p)
    if (*p >= '0' && *p <= '9') out += *p;
  return out;
}

// Splits the text at semicolons into entries and each entry at commas into fields. Null or empty
// text is valid and gives no lines. On false, `out` may already hold the entries before the bad
// one, so callers must not use it.
bool Parse(const char* text, std::vector<LineConfig>* out) {
  out->clear();
  std::string all = text ? text : "";
  size_t start = 0;
  // With <= an empty remainder still gets one pass, which the empty-entry test skips; `end + 1`
  // then moves past the size and ends the loop.
  while (start <= all.size()) {
    size_t end = all.find(';', start);
    if (end == std::string::npos) end = all.size();
    std::string entry = all.substr(start, end - start);
    start = end + 1;
    // Lets a trailing or doubled semicolon pass.
    if (entry.empty()) continue;
    std::vector<std::string> parts;
    size_t p = 0;
    while (true) {
      size_t comma = entry.find(',', p);
      parts.push_back(entry.substr(p, comma == std::string::npos ? std::string::npos : comma - p));
      if (comma == std::string::npos) break;
      p = comma + 1;
    }
    // A trailing comma makes an empty fourth field, which passes here but matches no flag below
    // and is rejected there.
    if (parts.size() < 3 || parts.size() > 4 || parts[0].empty() || parts[1].empty() || parts[1].size() > 99)
      return false;
    char* stop = nullptr;
    LineConfig c;
    c.permanentId = static_cast<DWORD>(std::strtoul(parts[0].c_str(), &stop, 16));
    // strtoul stops at the first character that is not hexadecimal, so "1G" is refused instead of
    // being read as 1.
    if (!stop || *stop) return false;
    c.name = parts[1];
    c.number = Digits(parts[2].c_str());
    if (parts.size() == 4) {
      if (parts[3] == "busy") c.busy = true;
      else if (parts[3] == "noanswer") c.noAnswer = true;
      else if (parts[3] == "nodial") c.noDial = true;
      else if (parts[3] == "voice") c.voiceOnly = true;
      else if (parts[3].rfind("addresses=", 0) == 0) {
        const std::string n = parts[3].substr(10);
        // At most two digits reach stoul, so it can neither throw nor overflow; the range check
        // then refuses 0 and 17 to 99.
        if (n.empty() || n.size() > 2 || n.find_first_not_of("0123456789") != std::string::npos) return false;
        c.addresses = static_cast<DWORD>(std::stoul(n));
        if (c.addresses < 1 || c.addresses > 16) return false;
      } else return false;
    }
    out->push_back(c);
  }
  return true;
}

// Setting each entry to -1 makes a second call harmless, which matters because a closed line may
// later be cleared by VellTapiConfigure or VellTapiReset.
void CloseLineDescriptors(Line& line) {
  for (int& fd : line.idle) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

// Queues a message for the line's application, copying the handle and instance as they are now. A
// closed line has nobody to tell, so its message is dropped.
void Post(const Line& line, DWORD device, DWORD message, DWORD_PTR p1, DWORD_PTR p2, DWORD_PTR p3) {
  if (!line.handle) return;
  X().queue.push_back(Message{line.app, device, message, line.instance, p1, p2, p3});
}

// Moves a call to `state` and tells its line's owner.
void SetState(HCALL h, DWORD state, DWORD mode) {
  // An unknown handle is ignored. The call is changed at once, before its message is delivered, so
  // lineGetCallStatus can already show a later state than the program has been told of.
  auto it = X().calls.find(h);
  if (it == X().calls.end()) return;
  Call& call = it->second;
  call.state = state;
  call.mode = mode;
  // The first message for a call carries the owner privilege and later ones carry 0: a caller gets
  // DIALING with OWNER, then RINGBACK with 0.
  const DWORD privilege = call.announced ? 0 : LINECALLPRIVILEGE_OWNER;
  call.announced = true;
  if (call.line < X().lines.size()) Post(X().lines[call.line], h, LINE_CALLSTATE, state, mode, privilege);
}

// The channel goes down for every descriptor of it, the program's duplicates too: the
// line has dropped.
void CloseCallEnd(Call& call) {
  if (call.fd >= 0) {
    ::shutdown(call.fd, SHUT_RDWR);
    ::close(call.fd);
  }
  // Makes a repeated close do nothing, and sends lineGetID back to the line's idle pair.
  call.fd = -1;
}

// Ends the call's far side: disconnected (normal) for its owner.
void HangUpPeer(Call& call) {
  // Leaves this side's own descriptor and state alone; the callers follow it with CloseCallEnd.
  if (!call.peer) return;
  auto peer = X().calls.find(call.peer);
  // Both links are cut before the far side is told, so a later hang-up from either end finds no
  // peer and sends no second message.
  call.peer = 0;
  if (peer == X().calls.end()) return;
  peer->second.peer = 0;
  CloseCallEnd(peer->second);
  if (peer->second.state != LINECALLSTATE_IDLE && peer->second.state != LINECALLSTATE_DISCONNECTED)
    SetState(peer->first, LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_NORMAL);
}

// Finds an open line by handle, or null. The pointer goes into Exchange::lines, so it must not be
// kept across a change to that vector.
Line* OpenLine(HLINE h) {
  for (Line& line : X().lines)
    if (line.handle && line.handle == h) return &line;
  return nullptr;
}

// Pointer difference gives the index: the third line is device 2. The pointer must come from
// Exchange::lines.
DWORD DeviceOf(const Line* line) { return static_cast<DWORD>(line - X().lines.data()); }

// A call that is still dialing, ringing or offered already occupies the line. One that is idle or
// disconnected does not, even before it is deallocated.
bool LineInCall(DWORD device) {
  for (auto& [h, call] : X().calls)
    if (call.line == device && call.state != LINECALLSTATE_IDLE && call.state != LINECALLSTATE_DISCONNECTED)
      return true;
  return false;
}

// Room check of a caller's structure: the fixed part must fit.
bool Fits(const void* s, size_t fixed) {
  // Relies on the total size being the structure's first DWORD, filled in by the caller; it must
  // pass before Begin writes to the structure.
  if (!s) return false;
  DWORD total;
  std::memcpy(&total, s, sizeof total);
  return total >= fixed;
}

// Appends `bytes` after the fixed part when they fit; sets the needed and used sizes and
// answers the offset (0 when they did not fit).
DWORD Append(void* s, size_t* used, const void* bytes, size_t size, DWORD* needed) {
  // `needed` grows even when the bytes do not fit, so the caller learns the full size. With 4
  // bytes of room, an 8-byte name adds 8 to `needed`, leaves `used` alone and returns 0. No real
  // offset is 0, since the fixed part comes first.
  DWORD total;
  std::memcpy(&total, s, sizeof total);
  const size_t at = *used;
  *needed = static_cast<DWORD>(*needed + size);
  if (at + size > total) return 0;
  std::memcpy(static_cast<char*>(s) + at, bytes, size);
  *used = at + size;
  return static_cast<DWORD>(at);
}

// Clears the fixed part but keeps the caller's total size, and starts the needed and used sizes at
// the fixed size for Append to build on.
template <class T>
void Begin(T* s) {
  const DWORD total = s->dwTotalSize;
  std::memset(s, 0, sizeof *s);
  s->dwTotalSize = total;
  s->dwNeededSize = sizeof *s;
  s->dwUsedSize = sizeof *s;
}

// Common checks for functions that take an application, a device and a version. Returns 0 when all
// hold, which lets callers write `if (LONG e = Validate(...)) return e;`.
LONG Validate(HLINEAPP app, DWORD device, DWORD version) {
  if (!X().apps.count(app)) return static_cast<LONG>(LINEERR_INVALAPPHANDLE);
  if (device >= X().lines.size()) return static_cast<LONG>(LINEERR_BADDEVICEID);
  if (version != kApiVersion) return static_cast<LONG>(LINEERR_INCOMPATIBLEAPIVERSION);
  return 0;
}

}  // namespace

// C linkage keeps the names unmangled, and default visibility exports them, so they can be looked
// up by name.
#define TAPI_EXPORT extern "C" __attribute__((visibility("default")))

// Replaces the lines with those in the text, all closed. The text is parsed into a local list
// first, so a malformed one returns an error and leaves the present lines as they were.
TAPI_EXPORT LONG VellTapiConfigure(LPCSTR text) {
  std::lock_guard lock(X().mutex);
  std::vector<LineConfig> configs;
  if (!Parse(text, &configs)) return static_cast<LONG>(LINEERR_INVALPARAM);
  for (Line& line : X().lines) CloseLineDescriptors(line);
  X().lines.clear();
  for (const LineConfig& c : configs) X().lines.push_back(Line{c});
  // Keeps lineInitialize from reading the environment, even when the text named no lines.
  X().configured = true;
  return 0;
}

// Returns the exchange to its unconfigured state, so the next lineInitialize reads the environment
// again. The handle counters run on, so a handle kept from before does not match a new one.
TAPI_EXPORT void VellTapiReset() {
  std::lock_guard lock(X().mutex);
  for (Line& line : X().lines) CloseLineDescriptors(line);
  for (auto& [h, call] : X().calls) CloseCallEnd(call);
  X().lines.clear();
  X().apps.clear();
  X().calls.clear();
  X().queue.clear();
  X().configured = false;
}

// Takes up to `max` messages in order and returns how many it took, including those whose
// application is gone. Messages queued by a callback are handed out in the same run if `max`
// allows.
TAPI_EXPORT LONG VellTapiDeliver(DWORD max) {
  LONG handed = 0;
  while (static_cast<DWORD>(handed) < max) {
    Message m;
    LINECALLBACK callback = nullptr;
    {
      std::lock_guard lock(X().mutex);
      if (X().queue.empty()) break;
      m = X().queue.front();
      X().queue.pop_front();
      auto app = X().apps.find(m.app);
      if (app != X().apps.end()) callback = app->second;
    }
    // Called after the lock is released, so the callback may use the line functions and other
    // threads are not held up while it runs.
    if (callback) callback(m.device, m.message, m.instance, m.p1, m.p2, m.p3);
    ++handed;
  }
  return handed;
}

// Each call registers a new application handle, even for a callback already registered.
TAPI_EXPORT LONG lineInitialize(HLINEAPP* app, HINSTANCE, LINECALLBACK callback, LPCSTR, DWORD* devices) {
  if (!app || !callback || !devices) return static_cast<LONG>(LINEERR_INVALPOINTER);
  std::lock_guard lock(X().mutex);
  if (!X().configured) {
    std::vector<LineConfig> configs;
    // A malformed variable gives no lines, because the partly filled list is dropped; `configured`
    // is set either way, so it is not read again until a reset.
    if (Parse(std::getenv("VELL_TAPI_LINES"), &configs))
      for (const LineConfig& c : configs) X().lines.push_back(Line{c});
    X().configured = true;
  }
  *app = X().nextHandle++;
  X().apps[*app] = callback;
  *devices = static_cast<DWORD>(X().lines.size());
  return 0;
}

TAPI_EXPORT LONG lineClose(HLINE h);

// Closes the application's open lines before forgetting it, which ends their calls and disconnects
// the far sides. lineClose leaves the vector's size alone, so the loop can go on.
TAPI_EXPORT LONG lineShutdown(HLINEAPP app) {
  std::lock_guard lock(X().mutex);
  if (!X().apps.count(app)) return static_cast<LONG>(LINEERR_INVALAPPHANDLE);
  for (Line& line : X().lines)
    if (line.handle && line.app == app) (void)lineClose(line.handle);
  X().apps.erase(app);
  return 0;
}

// One version is offered, so the caller's range must contain 0x00010004: 0x00010003 to 0x00010004
// succeeds, while a range starting at 0x00020000 fails.
TAPI_EXPORT LONG lineNegotiateAPIVersion(HLINEAPP app, DWORD device, DWORD low, DWORD high, DWORD* version,
                                        LINEEXTENSIONID* extension) {
  std::lock_guard lock(X().mutex);
  if (!version || !extension) return static_cast<LONG>(LINEERR_INVALPOINTER);
  if (!X().apps.count(app)) return static_cast<LONG>(LINEERR_INVALAPPHANDLE);
  if (device >= X().lines.size()) return static_cast<LONG>(LINEERR_BADDEVICEID);
  if (low > kApiVersion || high < kApiVersion) return static_cast<LONG>(LINEERR_INCOMPATIBLEAPIVERSION);
  *version = kApiVersion;
  std::memset(extension, 0, sizeof *extension);
  return 0;
}

// Succeeds even when the line's name does not fit: the name's offset and size then stay 0, and
// dwNeededSize tells the caller how much to allocate for a second try.
TAPI_EXPORT LONG lineGetDevCaps(HLINEAPP app, DWORD device, DWORD version, DWORD, LINEDEVCAPS* caps) {
  std::lock_guard lock(X().mutex);
  if (LONG e = Validate(app, device, version)) return e;
  if (!Fits(caps, sizeof *caps)) return static_cast<LONG>(LINEERR_STRUCTURETOOSMALL);
  Begin(caps);
  const Line& line = X().lines[device];
  size_t used = sizeof *caps;
  caps->dwPermanentLineID = line.config.permanentId;
  caps->dwStringFormat = STRINGFORMAT_ASCII;
  caps->dwAddressModes = LINEADDRESSMODE_ADDRESSID;
  caps->dwNumAddresses = line.config.addresses;
  caps->dwBearerModes = LINEBEARERMODE_VOICE | LINEBEARERMODE_DATA;
  caps->dwMaxRate = 28800;
  caps->dwMediaModes =
      line.config.voiceOnly ? LINEMEDIAMODE_INTERACTIVEVOICE : LINEMEDIAMODE_DATAMODEM | LINEMEDIAMODE_INTERACTIVEVOICE;
  caps->dwMaxNumActiveCalls = 1;
  caps->dwLineStates = 0x3;
  const DWORD at = Append(caps, &used, line.config.name.c_str(), line.config.name.size() + 1, &caps->dwNeededSize);
  if (at) {
    caps->dwLineNameOffset = at;
    caps->dwLineNameSize = static_cast<DWORD>(line.config.name.size() + 1);
  }
  caps->dwUsedSize = static_cast<DWORD>(used);
  return 0;
}

// Answers for address 0 alone. A line configured with addresses=4 reports four in lineGetDevCaps,
// yet address 1 is refused here.
TAPI_EXPORT LONG lineGetAddressCaps(HLINEAPP app, DWORD device, DWORD address, DWORD version, DWORD,
                                   LINEADDRESSCAPS* caps) {
  std::lock_guard lock(X().mutex);
  if (LONG e = Validate(app, device, version)) return e;
  if (address != 0) return static_cast<LONG>(LINEERR_INVALADDRESSID);
  if (!Fits(caps, sizeof *caps)) return static_cast<LONG>(LINEERR_STRUCTURETOOSMALL);
  Begin(caps);
  caps->dwLineDeviceID = device;
  caps->dwAddressStates = 0x1;
  caps->dwCallStates = 0x1FFFF;
  caps->dwMaxNumActiveCalls = 1;
  caps->dwCallFeatures = LINECALLFEATURE_ANSWER | 0x20;  // answer, drop
  caps->dwAddressFeatures = LINEADDRFEATURE_MAKECALL;
  return 0;
}

TAPI_EXPORT LONG lineGetTranslateCaps(HLINEAPP app, DWORD version, LINETRANSLATECAPS* caps) {
  std::lock_guard lock(X().mutex);
  if (!X().apps.count(app)) return static_cast<LONG>(LINEERR_INVALAPPHANDLE);
  if (version != kApiVersion) return static_cast<LONG>(LINEERR_INCOMPATIBLEAPIVERSION);
  if (!Fits(caps, sizeof *caps)) return static_cast<LONG>(LINEERR_STRUCTURETOOSMALL);
  Begin(caps);
  return 0;
}

// A line has one opener at a time; a second open fails with LINEERR_ALLOCATED, even from the same
// application.
TAPI_EXPORT LONG lineOpen(HLINEAPP app, DWORD device, HLINE* out, DWORD version, DWORD, DWORD_PTR instance,
                         DWORD privileges, DWORD, const LINECALLPARAMS*) {
  std::lock_guard lock(X().mutex);
  if (!out) return static_cast<LONG>(LINEERR_INVALPOINTER);
  if (LONG e = Validate(app, device, version)) return e;
  Line& line = X().lines[device];
  if (line.handle) return static_cast<LONG>(LINEERR_ALLOCATED);
  // Made before the handle is set, so a failure leaves the line closed. The pair gives lineGetID
  // something to duplicate while no call is connected.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, line.idle) != 0)
    return static_cast<LONG>(LINEERR_RESOURCEUNAVAIL);
  line.handle = X().nextHandle++;
  line.app = app;
  line.instance = instance;
  line.privileges = privileges;
  *out = line.handle;
  return 0;
}

TAPI_EXPORT LONG lineDeallocateCall(HCALL h);

// Ends the line's calls, disconnects their far sides, silences its queued messages and frees the
// line for another lineOpen.
TAPI_EXPORT LONG lineClose(HLINE h) {
  std::lock_guard lock(X().mutex);
  Line* line = OpenLine(h);
  if (!line) return static_cast<LONG>(LINEERR_INVALLINEHANDLE);
  const DWORD device = DeviceOf(line);
  // Handles are collected first because erasing from the map while walking it would invalidate the
  // iterator.
  std::vector<HCALL> mine;
  for (auto& [c, call] : X().calls)
    if (call.line == device) mine.push_back(c);
  for (HCALL c : mine) {
    HangUpPeer(X().calls[c]);
    CloseCallEnd(X().calls[c]);
    X().calls.erase(c);
  }
  // Messages of the line that are still queued go nowhere now.
  for (auto& m : X().queue)
    if (m.app == line->app && m.instance == line->instance) m.app = 0;
  CloseLineDescriptors(*line);
  // Cleared last: the queue is matched against line->app above, and a cleared value would miss the
  // line's messages. Those messages stay queued with application 0, so VellTapiDeliver counts them
  // but calls nobody.
  line->handle = 0;
  line->app = 0;
  return 0;
}

TAPI_EXPORT LONG lineSetStatusMessages(HLINE h, DWORD, DWORD) {
  std::lock_guard lock(X().mutex);
  return OpenLine(h) ? 0 : static_cast<LONG>(LINEERR_INVALLINEHANDLE);
}

TAPI_EXPORT LONG lineGetAddressStatus(HLINE h, DWORD address, LINEADDRESSSTATUS* status) {
  std::lock_guard lock(X().mutex);
  Line* line = OpenLine(h);
  if (!line) return static_cast<LONG>(LINEERR_INVALLINEHANDLE);
  if (address != 0) return static_cast<LONG>(LINEERR_INVALADDRESSID);
  if (!Fits(status, sizeof *status)) return static_cast<LONG>(LINEERR_STRUCTURETOOSMALL);
  Begin(status);
  const bool inCall = LineInCall(DeviceOf(line));
  status->dwNumInUse = 1;
  status->dwNumActiveCalls = inCall ? 1 : 0;
  // Making a call is offered only while the line is free and not marked nodial.
  status->dwAddressFeatures = inCall || line->config.noDial ? 0 : LINEADDRFEATURE_MAKECALL;
  return 0;
}

TAPI_EXPORT LONG lineGetLineDevStatus(HLINE h, LINEDEVSTATUS* status) {
  std::lock_guard lock(X().mutex);
  Line* line = OpenLine(h);
  if (!line) return static_cast<LONG>(LINEERR_INVALLINEHANDLE);
  if (!Fits(status, sizeof *status)) return static_cast<LONG>(LINEERR_STRUCTURETOOSMALL);
  Begin(status);
  status->dwNumOpens = 1;
  status->dwOpenMediaModes = LINEMEDIAMODE_DATAMODEM;
  status->dwNumActiveCalls = LineInCall(DeviceOf(line)) ? 1 : 0;
  status->dwDevStatusFlags = 0x3;  // connected, in service
  return 0;
}

// Gives the digits to dial and the text to show. For "555-1000" these take 8 and 9 bytes with
// their terminators, so dwNeededSize is the fixed part plus 17.
TAPI_EXPORT LONG lineTranslateAddress(HLINEAPP app, DWORD device, DWORD version, LPCSTR address, DWORD, DWORD,
                                     LINETRANSLATEOUTPUT* output) {
  std::lock_guard lock(X().mutex);
  if (LONG e = Validate(app, device, version)) return e;
  if (!address) return static_cast<LONG>(LINEERR_INVALPOINTER);
  if (!Fits(output, sizeof *output)) return static_cast<LONG>(LINEERR_STRUCTURETOOSMALL);
  Begin(output);
  const std::string dialable = Digits(address);
  if (dialable.empty()) return static_cast<LONG>(LINEERR_INVALADDRESS);
  size_t used = sizeof *output;
  const DWORD d = Append(output, &used, dialable.c_str(), dialable.size() + 1, &output->dwNeededSize);
  const DWORD s = Append(output, &used, address, std::strlen(address) + 1, &output->dwNeededSize);
  // Both strings are described or neither, so a caller with too little room does not get half a
  // result.
  if (d && s) {
    output->dwDialableStringOffset = d;
    output->dwDialableStringSize = static_cast<DWORD>(dialable.size() + 1);
    output->dwDisplayableStringOffset = s;
    output->dwDisplayableStringSize = static_cast<DWORD>(std::strlen(address) + 1);
  }
  output->dwUsedSize = static_cast<DWORD>(used);
  return 0;
}

// Decides the call's whole outcome before returning. The result is a request number, so a failed
// connection is not an error here: it arrives as a DISCONNECTED state whose mode gives the reason.
TAPI_EXPORT LONG lineMakeCall(HLINE h, HCALL* out, LPCSTR address, DWORD, const LINECALLPARAMS*) {
  std::lock_guard lock(X().mutex);
  Line* line = OpenLine(h);
  if (!line) return static_cast<LONG>(LINEERR_INVALLINEHANDLE);
  if (!out || !address) return static_cast<LONG>(LINEERR_INVALPOINTER);
  const DWORD device = DeviceOf(line);
  if (LineInCall(device)) return static_cast<LONG>(LINEERR_INUSE);
  const HCALL caller = X().nextHandle++;
  X().calls[caller] = Call{device};
  *out = caller;
  const LONG request = X().nextRequest++;
  // Queued ahead of the state messages, so the program sees its request confirmed before the call
  // moves.
  Post(*line, h, LINE_REPLY, static_cast<DWORD_PTR>(request), 0, 0);
  SetState(caller, LINECALLSTATE_DIALING, 0);

  const std::string number = Digits(address);
  Line* target = nullptr;
  // There is no break, so if two lines share a number the later one is taken. An empty number
  // matches nothing, not even a line configured without digits.
  for (Line& l : X().lines)
    if (!number.empty() && l.config.number == number) target = &l;
  // Dialing the line's own number counts as a bad address.
  if (!target || target == line) {
    SetState(caller, LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_BADADDRESS);
  } else if (target->config.busy || LineInCall(DeviceOf(target))) {
    SetState(caller, LINECALLSTATE_BUSY, 0);
    SetState(caller, LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_BUSY);
  } else if (target->config.noAnswer || !target->handle || !(target->privileges & LINECALLPRIVILEGE_OWNER)) {
    SetState(caller, LINECALLSTATE_RINGBACK, 0);
    SetState(caller, LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_NOANSWER);
  } else {
    // The far side gets its own call handle. With one application at 0x100 and two lines opened as
    // 0x101 and 0x102, the first call is 0x103 for the caller and 0x104 for the callee.
    const HCALL callee = X().nextHandle++;
    X().calls[callee] = Call{DeviceOf(target), caller};
    // The links must run both ways: lineAnswer reaches the caller through the callee's peer, and
    // HangUpPeer may start from either side.
    X().calls[caller].peer = callee;
    SetState(caller, LINECALLSTATE_RINGBACK, 0);
    SetState(callee, LINECALLSTATE_OFFERING, 0);
  }
  return request;
}

// Works on an offered call whose caller is still there; once the caller has hung up, the peer is 0
// and the answer is refused.
TAPI_EXPORT LONG lineAnswer(HCALL h, LPCSTR, DWORD) {
  std::lock_guard lock(X().mutex);
  auto it = X().calls.find(h);
  if (it == X().calls.end()) return static_cast<LONG>(LINEERR_INVALCALLHANDLE);
  Call& callee = it->second;
  if (callee.state != LINECALLSTATE_OFFERING || !callee.peer) return static_cast<LONG>(LINEERR_INVALCALLSTATE);
  auto peer = X().calls.find(callee.peer);
  if (peer == X().calls.end()) return static_cast<LONG>(LINEERR_INVALCALLSTATE);
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
    return static_cast<LONG>(LINEERR_RESOURCEUNAVAIL);
  // Both ends are in place before either side is told CONNECTED, so a program that reacts with
  // lineGetID gets the joined channel and not the idle pair.
  callee.fd = pair[0];
  peer->second.fd = pair[1];
  const LONG request = X().nextRequest++;
  if (callee.line < X().lines.size())
    Post(X().lines[callee.line], h, LINE_REPLY, static_cast<DWORD_PTR>(request), 0, 0);
  SetState(h, LINECALLSTATE_ACCEPTED, 0);
  SetState(h, LINECALLSTATE_CONNECTED, 0);
  SetState(peer->first, LINECALLSTATE_CONNECTED, 0);
  return request;
}

// Hangs up but keeps the call, in the idle state, until lineDeallocateCall or lineClose removes
// it. Dropping it again queues no further state message.
TAPI_EXPORT LONG lineDrop(HCALL h, LPCSTR, DWORD) {
  std::lock_guard lock(X().mutex);
  auto it = X().calls.find(h);
  if (it == X().calls.end()) return static_cast<LONG>(LINEERR_INVALCALLHANDLE);
  HangUpPeer(it->second);
  CloseCallEnd(it->second);
  const LONG request = X().nextRequest++;
  if (it->second.state != LINECALLSTATE_IDLE) SetState(h, LINECALLSTATE_IDLE, 0);
  return request;
}

// Removes the call without a state message to its own line. If it was still joined to another
// call, that side is disconnected first.
TAPI_EXPORT LONG lineDeallocateCall(HCALL h) {
  std::lock_guard lock(X().mutex);
  auto it = X().calls.find(h);
  if (it == X().calls.end()) return static_cast<LONG>(LINEERR_INVALCALLHANDLE);
  HangUpPeer(it->second);
  CloseCallEnd(it->second);
  X().calls.erase(it);
  return 0;
}

TAPI_EXPORT LONG lineGetCallStatus(HCALL h, LINECALLSTATUS* status) {
  std::lock_guard lock(X().mutex);
  auto it = X().calls.find(h);
  if (it == X().calls.end()) return static_cast<LONG>(LINEERR_INVALCALLHANDLE);
  if (!Fits(status, sizeof *status)) return static_cast<LONG>(LINEERR_STRUCTURETOOSMALL);
  Begin(status);
  status->dwCallState = it->second.state;
  status->dwCallStateMode = it->second.mode;
  status->dwCallPrivilege = LINECALLPRIVILEGE_OWNER;
  return 0;
}

// hLine stays 0 when the call's line is closed or its device id lies outside the present list.
TAPI_EXPORT LONG lineGetCallInfo(HCALL h, LINECALLINFO* info) {
  std::lock_guard lock(X().mutex);
  auto it = X().calls.find(h);
  if (it == X().calls.end()) return static_cast<LONG>(LINEERR_INVALCALLHANDLE);
  if (!Fits(info, sizeof *info)) return static_cast<LONG>(LINEERR_STRUCTURETOOSMALL);
  Begin(info);
  const Call& call = it->second;
  if (call.line < X().lines.size()) info->hLine = X().lines[call.line].handle;
  info->dwLineDeviceID = call.line;
  info->dwBearerMode = LINEBEARERMODE_DATA;
  info->dwRate = 28800;
  info->dwMediaMode = LINEMEDIAMODE_DATAMODEM;
  info->dwCallID = h;
  return 0;
}

// Writes a descriptor number followed by the port name. Selecting by call gives the connected
// channel, or the line's idle pair before connection; selecting by line or address gives the idle
// pair even during a call.
TAPI_EXPORT LONG lineGetID(HLINE h, DWORD address, HCALL callHandle, DWORD select, VARSTRING* id, LPCSTR deviceClass) {
  std::lock_guard lock(X().mutex);
  if (!deviceClass || std::strcmp(deviceClass, kDeviceClass) != 0) return static_cast<LONG>(LINEERR_INVALDEVICECLASS);
  if (!Fits(id, sizeof *id)) return static_cast<LONG>(LINEERR_STRUCTURETOOSMALL);
  int source = -1;
  if (select == LINECALLSELECT_CALL) {
    auto it = X().calls.find(callHandle);
    if (it == X().calls.end()) return static_cast<LONG>(LINEERR_INVALCALLHANDLE);
    source = it->second.fd;
    if (source < 0 && it->second.line < X().lines.size()) source = X().lines[it->second.line].idle[0];
  } else if (select == LINECALLSELECT_ADDRESS || select == LINECALLSELECT_LINE) {
    Line* line = OpenLine(h);
    if (!line) return static_cast<LONG>(LINEERR_INVALLINEHANDLE);
    if (select == LINECALLSELECT_ADDRESS && address != 0) return static_cast<LONG>(LINEERR_INVALADDRESSID);
    source = line->idle[0];
  } else {
    return static_cast<LONG>(LINEERR_INVALPARAM);
  }
  Begin(id);
  // 4 bytes for the descriptor plus 16 for the name with its terminator, 20 in all.
  const size_t size = sizeof(DWORD) + sizeof kPortName;
  id->dwNeededSize = static_cast<DWORD>(sizeof *id + size);
  // Checked before duplicating, so a call that merely asks for the size leaves no descriptor open.
  if (id->dwTotalSize < id->dwNeededSize) return 0;  // the caller grows the structure and asks again
  // The duplicate belongs to the caller, who must close it; closing it leaves the exchange's own
  // end open. 0 is a valid descriptor, hence the test for less than 0.
  const int handle = source >= 0 ? ::fcntl(source, F_DUPFD_CLOEXEC, 0) : -1;
  if (handle < 0) return static_cast<LONG>(LINEERR_RESOURCEUNAVAIL);
  const DWORD value = static_cast<DWORD>(handle);
  char* bytes = reinterpret_cast<char*>(id) + sizeof *id;
  std::memcpy(bytes, &value, sizeof value);
  std::memcpy(bytes + sizeof value, kPortName, sizeof kPortName);
  id->dwStringFormat = STRINGFORMAT_BINARY;
  id->dwStringOffset = sizeof *id;
  id->dwStringSize = static_cast<DWORD>(size);
  id->dwUsedSize = id->dwNeededSize;
  return 0;
}

// Shows nothing; it succeeds whenever the device exists.
TAPI_EXPORT LONG lineConfigDialog(DWORD device, HWND, LPCSTR) {
  std::lock_guard lock(X().mutex);
  return device < X().lines.size() ? 0 : static_cast<LONG>(LINEERR_BADDEVICEID);
}

TAPI_EXPORT LONG lineTranslateDialog(HLINEAPP app, DWORD device, DWORD version, HWND, LPCSTR) {
  std::lock_guard lock(X().mutex);
  return Validate(app, device, version);
}
