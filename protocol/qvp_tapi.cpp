// The TAPI32.DLL binding, KLTapiSystem and KLTapiLine.
#include "protocol/qvp_tapi.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "platform/comm_stream.h"
#include "platform/win32/file.h"
#include "platform/win32/kernel.h"
#include "platform/win32/module.h"
#include "protocol/qvp_globals.h"
#include "runtime/klconsole.h"
#include "runtime/klsys.h"

namespace {

// ---- The binding ----

constexpr char kLibrary[] = "TAPI32.DLL";
// LINEERR codes have their top bit set, so the cast makes this a negative LONG. A wrapper whose
// entry point is absent returns it, and callers handle a missing TAPI32.DLL through the same path
// as a failed TAPI call.
constexpr LONG kUnavailable = static_cast<LONG>(LINEERR_OPERATIONUNAVAIL);
const HMODULE kLoadFailed = reinterpret_cast<HMODULE>(static_cast<intptr_t>(-1));
// Distinct from null so that a failed lookup is remembered: null means "look it up", -1 means
// "looked up and absent". Neither value may reach a caller as an address.
const FARPROC kMissing = reinterpret_cast<FARPROC>(static_cast<intptr_t>(-1));

HMODULE gModule = nullptr;  // null: not tried yet; kLoadFailed: loading failed

// The slot of one entry point: 0 not bound, the address, or kMissing.
struct Slot {
  const char* name;
  FARPROC address;
};

// Resolves lazily on the first use and caches both outcomes, so an absent library or export costs
// one lookup until ResetBinding clears the slot. Nothing here locks gModule or the slots.
FARPROC Bind(Slot& slot) {
  if (!slot.address) {
    if (!gModule) {
      gModule = LoadLibraryA(kLibrary);
      if (!gModule) gModule = kLoadFailed;
    }
    FARPROC found = gModule != kLoadFailed ? GetProcAddress(gModule, slot.name) : nullptr;
    slot.address = found ? found : kMissing;
  }
  return slot.address == kMissing ? nullptr : slot.address;
}

// F must match the real signature and calling convention of the export, since nothing checks it.
// The intermediate void (*)() cast is the neutral function type that compilers accept without a
// mismatched-cast warning.
template <class F>
F Entry(Slot& slot) {
  return reinterpret_cast<F>(reinterpret_cast<void (*)()>(Bind(slot)));
}

#define TAPI_SLOT(name) Slot s_##name{#name, nullptr}
TAPI_SLOT(lineAnswer);
TAPI_SLOT(lineClose);
TAPI_SLOT(lineConfigDialog);
TAPI_SLOT(lineDeallocateCall);
TAPI_SLOT(lineDrop);
TAPI_SLOT(lineGetAddressCaps);
TAPI_SLOT(lineGetAddressStatus);
TAPI_SLOT(lineGetCallInfo);
TAPI_SLOT(lineGetCallStatus);
TAPI_SLOT(lineGetDevCaps);
TAPI_SLOT(lineGetID);
TAPI_SLOT(lineGetLineDevStatus);
TAPI_SLOT(lineGetTranslateCaps);
TAPI_SLOT(lineInitialize);
TAPI_SLOT(lineMakeCall);
TAPI_SLOT(lineNegotiateAPIVersion);
TAPI_SLOT(lineOpen);
TAPI_SLOT(lineSetStatusMessages);
TAPI_SLOT(lineShutdown);
TAPI_SLOT(lineTranslateAddress);
TAPI_SLOT(lineTranslateDialog);
TAPI_SLOT(VellTapiDeliver);
#undef TAPI_SLOT

// ResetBinding walks this table, so a slot added above must be listed here too; otherwise it would
// keep an address into a library that has been freed.
Slot* const kSlots[] = {&s_lineAnswer, &s_lineClose, &s_lineConfigDialog, &s_lineDeallocateCall, &s_lineDrop,
                        &s_lineGetAddressCaps, &s_lineGetAddressStatus, &s_lineGetCallInfo, &s_lineGetCallStatus,
                        &s_lineGetDevCaps, &s_lineGetID, &s_lineGetLineDevStatus, &s_lineGetTranslateCaps,
                        &s_lineInitialize, &s_lineMakeCall, &s_lineNegotiateAPIVersion, &s_lineOpen,
                        &s_lineSetStatusMessages, &s_lineShutdown, &s_lineTranslateAddress, &s_lineTranslateDialog,
                        &s_VellTapiDeliver};

// Serves as the whole body of a wrapper: it returns on both paths, so nothing placed after it
// would run. The variadic arguments are passed on in the order written.
#define TAPI_CALL(name, type, ...)                 \
  do {                                             \
    auto f = Entry<type>(s_##name);                \
    return f ? f(__VA_ARGS__) : kUnavailable;      \
  } while (0)

// ---- Tracing ----

int32_t gTraceKey = -1;  // [DEBUG] KLTAPI, read once per process
// Follows gTraceKey once a KLTapiSystem has been constructed; until then Trace prints nothing.
int32_t gTrace = 0;

template <class... A>
void Trace(KLFormat<A...> format, A... args) {
  if (gTrace) KLConsolePrintf(format, args...);
}

// Handles and DWORD_PTR parameters can be 64 bits wide while the trace formats print 32. The low
// half is kept: 0x123456789 becomes 0x23456789.
uint32_t Hex(uint64_t v) { return static_cast<uint32_t>(v & 0xFFFFFFFFu); }

// Indexed by code minus 0x80000001, so the order is fixed by the TAPI error values. LINEERR_INUSE
// is 0x8000000F, which gives index 14, "INUSE". A null entry holds the place of a code without a
// name and keeps the later ones aligned.
const char* const kLineErrorNames[] = {
    "ALLOCATED", "BADDEVICEID", "BEARERMODEUNAVAIL", nullptr, "CALLUNAVAIL", "COMPLETIONOVERRUN",
    "CONFERENCEFULL", "DIALBILLING", "DIALDIALTONE", "DIALPROMPT", "DIALQUIET", "INCOMPATIBLEAPIVERSION",
    "INCOMPATIBLEEXTVERSION", "INIFILECORRUPT", "INUSE", "INVALADDRESS", "INVALADDRESSID", "INVALADDRESSMODE",
    "INVALADDRESSSTATE", "INVALAPPHANDLE", "INVALAPPNAME", "INVALBEARERMODE", "INVALCALLCOMPLMODE",
    "INVALCALLHANDLE", "INVALCALLPARAMS", "INVALCALLPRIVILEGE", "INVALCALLSELECT", "INVALCALLSTATE",
    "INVALCALLSTATELIST", "INVALCARD", "INVALCOMPLETIONID", "INVALCONFCALLHANDLE", "INVALCONSULTCALLHANDLE",
    "INVALCOUNTRYCODE", "INVALDEVICECLASS", "INVALDEVICEHANDLE", "INVALDIALPARAMS", "INVALDIGITLIST",
    "INVALDIGITMODE", "INVALDIGITS", "INVALEXTVERSION", "INVALGROUPID", "INVALLINEHANDLE", "INVALLINESTATE",
    "INVALLOCATION", "INVALMEDIALIST", "INVALMEDIAMODE", "INVALMESSAGEID", nullptr, "INVALPARAM", "INVALPARKID",
    "INVALPARKMODE", "INVALPOINTER", "INVALPRIVSELECT", "INVALRATE", "INVALREQUESTMODE", "INVALTERMINALID",
    "INVALTERMINALMODE", "INVALTIMEOUT", "INVALTONE", "INVALTONELIST", "INVALTONEMODE", "INVALTRANSFERMODE",
    "LINEMAPPERFAILED", "NOCONFERENCE", "NODEVICE", "NODRIVER", "NOMEM", "NOREQUEST", "NOTOWNER",
    "NOTREGISTERED", "OPERATIONFAILED", "OPERATIONUNAVAIL", "RATEUNAVAIL", "RESOURCEUNAVAIL", "REQUESTOVERRUN",
    "STRUCTURETOOSMALL", "TARGETNOTFOUND", "TARGETSELF", "UNINITIALIZED", "USERUSERINFOTOOBIG", "REINIT",
    "ADDRESSBLOCKED", "BILLINGREJECTED", "INVALFEATURE", "NOMULTIPLEINSTANCE"};
// 0x56 entries cover 0x80000001 to 0x80000056, the range KLTapiErrorName lets through. A dropped
// or doubled entry fails the build instead of shifting the names.
static_assert(sizeof kLineErrorNames / sizeof kLineErrorNames[0] == 0x56);

// The line callback handed to lineInitialize: the instance is the KLTapiLine of lineOpen.
void LineCallback(DWORD device, DWORD message, DWORD_PTR instance, DWORD_PTR p1, DWORD_PTR p2, DWORD_PTR p3) {
  // The instance is the `this` pointer that KLTapiLine::Open gave to lineOpen, so the line object
  // must stay at its address while its line is open. Messages with a zero instance belong to no
  // line and are dropped.
  if (instance) reinterpret_cast<KLTapiLine*>(instance)->HandleMessage(device, message, p1, p2, p3);
}

// Asks TAPI for a structure of `first` bytes and again, grown to its needed size, until it
// fits. `ask` fills it and answers TAPI's result. 1901 (or `memory`) without memory.
template <class Ask>
KLErr Fetch(std::unique_ptr<uint8_t[]>* buffer, uint32_t first, Ask ask, int32_t memory = kTapiErrMemory) {
  uint32_t size = first;
  // The needed size may grow between two calls, so one retry is not always enough. The bound of
  // eight rounds stops a provider that keeps asking for more; running out counts as a memory
  // error.
  for (int round = 0; round < 8; ++round) {
    buffer->reset(new (std::nothrow) uint8_t[size]());
    if (!*buffer) return KLErr(memory);
    std::memcpy(buffer->get(), &size, sizeof size);
    const LONG result = ask(buffer->get());
    // A nonzero result ends the loop at once, with no retry; growth is driven solely by the needed
    // size of a successful call.
    if (result != 0) return KLErr(result);
    uint32_t needed = 0;
    std::memcpy(&needed, buffer->get() + 4, sizeof needed);
    if (needed <= size) return KLErr(0);
    size = needed;
  }
  return KLErr(memory);
}

// Copies the bytes out instead of casting the buffer, which avoids alignment and aliasing trouble.
// A missing buffer reads as zero. The offset is not checked, so it must lie within the size the
// buffer was fetched with.
template <class T>
T Field(const std::unique_ptr<uint8_t[]>& buffer, size_t offset) {
  T v{};
  if (buffer) std::memcpy(&v, buffer.get() + offset, sizeof v);
  return v;
}

#define FIELD(buffer, type, field) Field<DWORD>(buffer, offsetof(type, field))

// Resetting the handle to INVALID_HANDLE_VALUE makes a repeated call do nothing, which lets Close
// and TakeHandle call this without knowing whether a handle is held.
void CloseComm(HANDLE* h) {
  if (*h != INVALID_HANDLE_VALUE) (void)CloseHandle(*h);
  *h = INVALID_HANDLE_VALUE;
}

}  // namespace

namespace KLTapi32 {
// The wrappers in this namespace carry the names of the TAPI functions but bind at run time, so
// the program starts without TAPI32.DLL. Results pass through unchanged: zero or a positive
// request ID for success, negative for an error.
LONG lineAnswer(HCALL call, LPCSTR info, DWORD size) { TAPI_CALL(lineAnswer, LPFN_LINEANSWER, call, info, size); }
LONG lineClose(HLINE line) { TAPI_CALL(lineClose, LPFN_LINECLOSE, line); }
LONG lineConfigDialog(DWORD device, HWND owner, LPCSTR c) {
  TAPI_CALL(lineConfigDialog, LPFN_LINECONFIGDIALOG, device, owner, c);
}
LONG lineDeallocateCall(HCALL call) { TAPI_CALL(lineDeallocateCall, LPFN_LINEDEALLOCATECALL, call); }
LONG lineDrop(HCALL call, LPCSTR info, DWORD size) { TAPI_CALL(lineDrop, LPFN_LINEDROP, call, info, size); }
LONG lineGetAddressCaps(HLINEAPP app, DWORD device, DWORD address, DWORD api, DWORD ext, LINEADDRESSCAPS* caps) {
  TAPI_CALL(lineGetAddressCaps, LPFN_LINEGETADDRESSCAPS, app, device, address, api, ext, caps);
}
LONG lineGetAddressStatus(HLINE line, DWORD address, LINEADDRESSSTATUS* status) {
  TAPI_CALL(lineGetAddressStatus, LPFN_LINEGETADDRESSSTATUS, line, address, status);
}
LONG lineGetCallInfo(HCALL call, LINECALLINFO* info) { TAPI_CALL(lineGetCallInfo, LPFN_LINEGETCALLINFO, call, info); }
LONG lineGetCallStatus(HCALL call, LINECALLSTATUS* status) {
  TAPI_CALL(lineGetCallStatus, LPFN_LINEGETCALLSTATUS, call, status);
}
LONG lineGetDevCaps(HLINEAPP app, DWORD device, DWORD api, DWORD ext, LINEDEVCAPS* caps) {
  TAPI_CALL(lineGetDevCaps, LPFN_LINEGETDEVCAPS, app, device, api, ext, caps);
}
LONG lineGetID(HLINE line, DWORD address, HCALL call, DWORD select, VARSTRING* id, LPCSTR c) {
  TAPI_CALL(lineGetID, LPFN_LINEGETID, line, address, call, select, id, c);
}
LONG lineGetLineDevStatus(HLINE line, LINEDEVSTATUS* status) {
  TAPI_CALL(lineGetLineDevStatus, LPFN_LINEGETLINEDEVSTATUS, line, status);
}
LONG lineGetTranslateCaps(HLINEAPP app, DWORD api, LINETRANSLATECAPS* caps) {
  TAPI_CALL(lineGetTranslateCaps, LPFN_LINEGETTRANSLATECAPS, app, api, caps);
}
LONG lineInitialize(HLINEAPP* app, HINSTANCE instance, LINECALLBACK callback, LPCSTR name, DWORD* devices) {
  TAPI_CALL(lineInitialize, LPFN_LINEINITIALIZE, app, instance, callback, name, devices);
}
LONG lineMakeCall(HLINE line, HCALL* call, LPCSTR address, DWORD country, const LINECALLPARAMS* params) {
  TAPI_CALL(lineMakeCall, LPFN_LINEMAKECALL, line, call, address, country, params);
}
LONG lineNegotiateAPIVersion(HLINEAPP app, DWORD device, DWORD low, DWORD high, DWORD* version,
                             LINEEXTENSIONID* extension) {
  TAPI_CALL(lineNegotiateAPIVersion, LPFN_LINENEGOTIATEAPIVERSION, app, device, low, high, version, extension);
}
LONG lineOpen(HLINEAPP app, DWORD device, HLINE* line, DWORD api, DWORD ext, DWORD_PTR instance, DWORD privileges,
              DWORD media, const LINECALLPARAMS* params) {
  TAPI_CALL(lineOpen, LPFN_LINEOPEN, app, device, line, api, ext, instance, privileges, media, params);
}
LONG lineSetStatusMessages(HLINE line, DWORD line_states, DWORD address_states) {
  TAPI_CALL(lineSetStatusMessages, LPFN_LINESETSTATUSMESSAGES, line, line_states, address_states);
}
LONG lineShutdown(HLINEAPP app) { TAPI_CALL(lineShutdown, LPFN_LINESHUTDOWN, app); }
LONG lineTranslateAddress(HLINEAPP app, DWORD device, DWORD api, LPCSTR address, DWORD card, DWORD flags,
                          LINETRANSLATEOUTPUT* output) {
  TAPI_CALL(lineTranslateAddress, LPFN_LINETRANSLATEADDRESS, app, device, api, address, card, flags, output);
}
LONG lineTranslateDialog(HLINEAPP app, DWORD device, DWORD api, HWND owner, LPCSTR address) {
  TAPI_CALL(lineTranslateDialog, LPFN_LINETRANSLATEDIALOG, app, device, api, owner, address);
}

// Puts the binding back to "not tried yet", so the next wrapper call loads the library and looks
// up its entry again, including those marked missing. The slots must be cleared along with the
// library because their addresses point into it. No TAPI handle should still be in use.
void ResetBinding() {
  if (gModule && gModule != kLoadFailed) (void)FreeLibrary(gModule);
  gModule = nullptr;
  for (Slot* slot : kSlots) slot->address = nullptr;
}
}  // namespace KLTapi32

// Without the export there is nothing to deliver, and 0 is returned, the same as for no messages.
int32_t KLTapiDeliverMessages(uint32_t max) {
  auto deliver = Entry<LPFN_VELLTAPIDELIVER>(s_VellTapiDeliver);
  return deliver ? deliver(max) : 0;
}

// Names begin with a space. The kTapiErr names are literals, but a LINEERR name is built in a
// per-thread buffer that the next such call on that thread overwrites, so copy it if it must last.
// Codes without a name, including 0, give null.
const char* KLTapiErrorName(int32_t code) {
  switch (code) {
    case kTapiErrMemory: return " teMemory";
    case kTapiErrNotFound: return " teNotFound";
    case kTapiErrAlreadyOpen: return " teAlreadyOpen";
    case kTapiErrNoLine: return " teNoLine";
    case kTapiErrNoCall: return " teNoCall";
    case kTapiErrNotSupported: return " teNotSupported";
    case kTapiErrParameter: return " teParameter";
    case kTapiErrProgramError: return " teProgramError";
    case kTapiErrUserCancel: return " teUserCancel";
    default: break;
  }
  const uint32_t u = static_cast<uint32_t>(code);
  // The unsigned comparison rejects 0 and positive request IDs as below the range. For 0x8000000F
  // the index is 14 and the result " LINEERR_INUSE".
  if (u < 0x80000001u || u > LINEERR_NOMULTIPLEINSTANCE) return nullptr;
  const char* name = kLineErrorNames[u - 0x80000001u];
  if (!name) return nullptr;
  // The longest table names have 22 characters; with the 9 of " LINEERR_" and the terminator that
  // makes 32 bytes, which fits.
  static thread_local char text[48];
  std::snprintf(text, sizeof text, " LINEERR_%s", name);
  return text;
}

// Prints solely when tracing is on and the code has a name, so passing a success code is harmless
// and prints nothing.
void KLTapiReportError(int32_t code) {
  const char* name = KLTapiErrorName(code);
  if (name) Trace("TAPI Message: %s - %s\n", static_cast<const char*>(nullptr), name);
  // The provider has no message table: no system text follows.
}

// ---- KLTapiSystem ----

KLTapiSystem::KLTapiSystem() {
  // -1 marks the key as not read yet; later instances reuse the stored value.
  if (gTraceKey < 0) gTraceKey = KLGetProfileInt("DEBUG", "KLTAPI", 0);
  gTrace = gTraceKey;
  Trace("KLTapi: TAPI System constructor.\n");
}

// Shutdown does not look at the user count. Lines keep a pointer to this system and call its Close
// from their Reset, so they must be destroyed or reset first.
KLTapiSystem::~KLTapiSystem() {
  Trace("KLTapi: TAPI System destructor.\n");
  if (lineApp_ != kTapiNone) (void)KLTapi32::lineShutdown(lineApp_);
}

// The application handle and device count are stored on success alone; until then Open hands out
// kTapiNone. The call blocks its thread during the waits between attempts.
KLErr KLTapiSystem::Init(HINSTANCE instance, uint32_t attempts) {
  Trace("KLTapi: TAPI System INIT.\n");
  instance_ = instance;
  LONG result = 0;
  for (uint32_t attempt = 0;; ++attempt) {
    HLINEAPP app = 0;
    DWORD count = 0;
    result = KLTapi32::lineInitialize(&app, instance_, LineCallback, "VUDOZave", &count);
    if (result == 0) {
      lineApp_ = app;
      deviceCount_ = count;
    }
    // LINEERR_REINIT means TAPI is restarting and may accept a later try; other errors are final.
    // With attempts = 3 there are at most three calls and two one-second waits, and attempts = 0
    // still makes one call.
    if (result != static_cast<LONG>(LINEERR_REINIT) || attempt + 1 >= attempts) break;
    Sleep(1000);
  }
  if (result == 0) {
    Trace("KLTapi: TAPI System INIT returns TAPI handle %08lX.\n", Hex(lineApp_));
  } else {
    Trace("KLTapi: TAPI System INIT returns %08lX.\n", Hex(static_cast<uint32_t>(result)));
  }
  return KLErr(result);
}

// Lines share the one application handle; nothing is opened here beyond counting the user. Before
// a successful Init the result is kTapiNone and nothing is counted.
uint32_t KLTapiSystem::Open() {
  Trace("KLTapi: TAPI System OPEN.\n");
  if (lineApp_ != kTapiNone) ++users_;
  return lineApp_;
}

// Lowers the count and no more; the application handle lives until the destructor. The test keeps
// the unsigned count from wrapping below zero.
void KLTapiSystem::Close() {
  Trace("KLTapi: TAPI System CLOSE.\n");
  if (users_) --users_;
}

// Offers the usable devices one by one until the callback returns nonzero, which makes the result
// 0; otherwise it is kTapiErrNotFound. The same local line object is reused for each device, so
// the callback must not keep the pointer and must leave the line closed, or the next InitDevice is
// refused. A final call with a null line and index -1 marks the end in either case.
KLErr KLTapiSystem::EnumLines(EnumCallback callback, void* user) {
  if (!callback) return KLErr(kTapiErrParameter);
  KLTapiLine line;
  int32_t index = 0;
  KLErr result = KLErr(kTapiErrNotFound);
  for (uint32_t device = 0; device < deviceCount_; ++device) {
    // Devices that fail to initialise are skipped without using up an index: if device 1 of 0, 1,
    // 2 fails, the callback sees indexes 0 and 1 for devices 0 and 2.
    if (!line.InitDevice(this, device, 0).ok()) continue;
    if (callback(&line, index++, user) != 0) {
      result = KLErr(0);
      break;
    }
  }
  (void)callback(nullptr, -1, user);
  return result;
}

// ---- KLTapiLine ----

KLTapiLine::KLTapiLine() { Trace("KLTapi: TAPI line constructor.\n"); }

// Close has to come before Reset, because Reset refuses to work while the line is open.
KLTapiLine::~KLTapiLine() {
  Trace("KLTapi: TAPI line destructor.\n");
  (void)Close();
  (void)Reset();
}

// Drops the raw TAPI structures. Values already copied out of them, such as the name, the media
// modes and the address count, stay in their members.
void KLTapiLine::FreeBuffers() {
  devCaps_.reset();
  addressCaps_.reset();
  translateCaps_.reset();
  devStatus_.reset();
  addressStatus_.reset();
  callStatus_.reset();
  callInfo_.reset();
}

// Returns the line to its unbound state and gives back its use of the system. An open line is left
// untouched and reported as kTapiErrAlreadyOpen.
KLErr KLTapiLine::Reset() {
  Trace("KLTapi: TAPI line reset.\n");
  if (line_ != kTapiNone) return KLErr(kTapiErrAlreadyOpen);
  if (system_) system_->Close();
  system_ = nullptr;
  lineApp_ = kTapiNone;
  FreeBuffers();
  return KLErr(0);
}

// Starts with Reset so that one object can be pointed at another device or system in turn. The
// system must have been initialised, since the application handle is taken from it here.
KLErr KLTapiLine::Init1(KLTapiSystem* system) {
  Trace("KLTapi: TAPI line INIT1.\n");
  KL_TRY(Reset());
  if (!system) return KLErr(kTapiErrProgramError);
  system_ = system;
  lineApp_ = system->Open();
  if (lineApp_ == kTapiNone) return KLErr(kTapiErrProgramError);
  return KLErr(0);
}

// Low and high version are the same, so negotiation succeeds just for kTapiApiVersion. The version
// must be stored before GetDevCaps, which passes it on. lineApp_ and device_ must be set already.
KLErr KLTapiLine::Init2() {
  Trace("KLTapi: TAPI line INIT2.\n");
  DWORD version = 0;
  const LONG result =
      KLTapi32::lineNegotiateAPIVersion(lineApp_, device_, kTapiApiVersion, kTapiApiVersion, &version, &extension_);
  if (result != 0) return KLErr(result);
  apiVersion_ = version;
  return GetDevCaps();
}

// The address given here is provisional: Open picks the first address that can answer calls and
// overwrites addressId_.
KLErr KLTapiLine::InitDevice(KLTapiSystem* system, uint32_t device, uint32_t address) {
  Trace("KLTapi: TAPI line INIT(line,addr).\n");
  KL_TRY(Init1(system));
  device_ = device;
  addressId_ = address;
  return Init2();
}

// Device numbers can change between sessions while the permanent ID does not, so the devices are
// probed in turn and compared by the ID that GetDevCaps reads. Devices that fail negotiation or
// the query are passed over. Without a match, device_ stays at the last one tried.
KLErr KLTapiLine::InitByPermanentId(KLTapiSystem* system, uint32_t permanentId) {
  Trace("KLTapi: TAPI line INIT(system,id).\n");
  KL_TRY(Init1(system));
  for (uint32_t device = 0; device < system->GetDeviceCount(); ++device) {
    device_ = device;
    DWORD version = 0;
    if (KLTapi32::lineNegotiateAPIVersion(lineApp_, device, kTapiApiVersion, kTapiApiVersion, &version,
                                          &extension_) != 0)
      continue;
    apiVersion_ = version;
    if (!GetDevCaps().ok()) continue;
    if (permanentId_ == permanentId) return Init2();
  }
  return KLErr(kTapiErrNotFound);
}

// Fetches the capabilities and copies out the members that Open, PlaceCall and TakeHandle depend
// on. Lack of memory is reported as LINEERR_NOMEM here rather than kTapiErrMemory.
KLErr KLTapiLine::GetDevCaps() {
  const KLErr result = Fetch(
      &devCaps_, 240,
      [&](uint8_t* b) {
        return KLTapi32::lineGetDevCaps(lineApp_, device_, apiVersion_, 0, reinterpret_cast<LINEDEVCAPS*>(b));
      },
      static_cast<int32_t>(LINEERR_NOMEM));
  if (!result.ok()) return result;
  const uint32_t total = FIELD(devCaps_, LINEDEVCAPS, dwTotalSize);
  const uint32_t size = FIELD(devCaps_, LINEDEVCAPS, dwLineNameSize);
  const uint32_t offset = FIELD(devCaps_, LINEDEVCAPS, dwLineNameOffset);
  name_[0] = '\0';
  // The name is taken only if it lies past the fixed part and inside the structure. Testing offset
  // <= total first keeps total - offset from wrapping. With total 400, offset 390 and size 20,
  // just 10 bytes remain, so the name stays empty.
  if (size && offset >= sizeof(LINEDEVCAPS) && offset <= total && size <= total - offset) {
    // Longer names are cut to kTapiNameMax bytes; the terminator goes at index n, so name_ needs
    // room for one more.
    const uint32_t n = size < kTapiNameMax ? size : kTapiNameMax;
    std::memcpy(name_, devCaps_.get() + offset, n);
    name_[n] = '\0';
  }
  addressCount_ = FIELD(devCaps_, LINEDEVCAPS, dwNumAddresses);
  permanentId_ = FIELD(devCaps_, LINEDEVCAPS, dwPermanentLineID);
  // The masked set is what lineOpen and lineMakeCall are given. SupportsMediaMode reads the
  // unmasked field instead, so the two can differ.
  mediaModes_ = FIELD(devCaps_, LINEDEVCAPS, dwMediaModes) & 0x1110u;
  bearerModes_ = FIELD(devCaps_, LINEDEVCAPS, dwBearerModes);
  lineStates_ = FIELD(devCaps_, LINEDEVCAPS, dwLineStates);
  // This class name tells lineGetID in TakeHandle which kind of device handle to return.
  std::snprintf(deviceClass_, sizeof deviceClass_, "%s",
                (mediaModes_ & LINEMEDIAMODE_DATAMODEM) ? "comm/datamodem" : "ndis");
  return KLErr(0);
}

// Needs a successful Init first, for the application handle, API version and media modes. Success
// ends with a kTapiIdle notice, so a callback that should see it must be set beforehand.
KLErr KLTapiLine::Open(uint32_t privileges) {
  Trace("KLTapi: TAPI line OPEN.\n");
  if (line_ != kTapiNone) return KLErr(kTapiErrAlreadyOpen);
  HLINE h = 0;
  const LONG result = KLTapi32::lineOpen(lineApp_, device_, &h, apiVersion_, 0, reinterpret_cast<DWORD_PTR>(this),
                                         privileges, mediaModes_, nullptr);
  if (result != 0) return KLErr(result);
  // Stored before the remaining steps because they check line_ or pass it to TAPI. If one of them
  // fails, the line stays open until Close is called.
  line_ = h;
  // Must precede the next two steps: it chooses addressId_, which GetLineId uses, and
  // addressStates_, which lineSetStatusMessages uses.
  KL_TRY(GetAddressCaps());
  KL_TRY(GetLineId());
  const LONG status = KLTapi32::lineSetStatusMessages(line_, lineStates_, addressStates_);
  if (status != 0) return KLErr(status);
  Notify(kTapiIdle, 1);
  return KLErr(0);
}

// Owner privilege makes TAPI offer incoming calls to this line. The flag makes HandleMessage
// answer them when they reach the offering state.
KLErr KLTapiLine::AcceptCalls() {
  Trace("KLTapi: TAPI line ACCEPT CALLS.\n");
  KL_TRY(Open(LINECALLPRIVILEGE_OWNER));
  autoAnswer_ = 1;
  return KLErr(0);
}

// Success means that dialling was requested, not that the call is connected; progress arrives
// through HandleMessage and Notify. A failing step breaks out of the one-pass loop to the shared
// cleanup at the end, which releases the buffers, closes the line and reports the error.
KLErr KLTapiLine::PlaceCall(const char* number) {
  Trace("KLTapi: TAPI line PLACE CALL.\n");
  autoAnswer_ = 0;
  KLErr result = KLErr(0);
  do {
    if (!number || std::strlen(number) >= kTapiNumberMax) {
      result = KLErr(kTapiErrParameter);
      break;
    }
    // No privilege is requested because this path handles its own outgoing call and takes no
    // incoming ones.
    result = Open(LINECALLPRIVILEGE_NONE);
    if (!result.ok()) break;
    result = GetAddressStatus();
    if (!result.ok()) break;
    // The address may be unable to start a call at the moment, for instance when it is in use; the
    // status was fetched just above so that this test sees the current features.
    if (!(FIELD(addressStatus_, LINEADDRESSSTATUS, dwAddressFeatures) & LINEADDRFEATURE_MAKECALL)) {
      result = KLErr(kTapiErrAlreadyOpen);
      break;
    }
    // A number with a leading plus is dialled and shown exactly as given. Others go through
    // lineTranslateAddress, which applies the dialling rules of the current location and yields
    // separate dial and display strings.
    if (number[0] == '+') {
      std::snprintf(dial_, sizeof dial_, "%s", number);
      std::snprintf(display_, sizeof display_, "%s", number);
    } else {
      std::unique_ptr<uint8_t[]> output(new (std::nothrow) uint8_t[5040]());
      if (!output) {
        result = KLErr(kTapiErrMemory);
        break;
      }
      auto* o = reinterpret_cast<LINETRANSLATEOUTPUT*>(output.get());
      const DWORD total = 5040;
      std::memcpy(output.get(), &total, sizeof total);
      const LONG translated = KLTapi32::lineTranslateAddress(lineApp_, device_, kTapiApiVersion, number, 0, 0, o);
      if (translated != 0) {
        result = KLErr(translated);
        break;
      }
      // Both strings are read only where the structure says they lie inside it.
      auto take = [&](size_t sizeField, size_t offsetField, char* out) {
        const DWORD size = Field<DWORD>(output, sizeField);
        const DWORD offset = Field<DWORD>(output, offsetField);
        out[0] = '\0';
        if (!size || offset < sizeof(LINETRANSLATEOUTPUT) || offset > total || size > total - offset) return;
        // Cut to kTapiNumberMax bytes plus a terminator, so dial_ and display_ must each hold
        // kTapiNumberMax + 1.
        const size_t n = size < kTapiNumberMax ? size : kTapiNumberMax;
        std::memcpy(out, output.get() + offset, n);
        out[n] = '\0';
      };
      take(offsetof(LINETRANSLATEOUTPUT, dwDialableStringSize), offsetof(LINETRANSLATEOUTPUT, dwDialableStringOffset),
           dial_);
      take(offsetof(LINETRANSLATEOUTPUT, dwDisplayableStringSize),
           offsetof(LINETRANSLATEOUTPUT, dwDisplayableStringOffset), display_);
    }
    Trace("KLTapi: Dialing %s (displayable) using %s (dial string)...\n", display_, dial_);
    LINECALLPARAMS params{};
    params.dwTotalSize = sizeof params;
    // One bearer mode is preferred: data, then voice. A line offering both gets data alone; a line
    // with neither gets its mode bits unchanged.
    params.dwBearerMode = (bearerModes_ & LINEBEARERMODE_DATA)    ? LINEBEARERMODE_DATA
                          : (bearerModes_ & LINEBEARERMODE_VOICE) ? LINEBEARERMODE_VOICE
                                                                  : bearerModes_;
    params.dwMediaMode = mediaModes_;
    params.dwCallParamFlags = LINECALLPARAMFLAGS_IDLE;
    params.dwAddressMode = LINEADDRESSMODE_ADDRESSID;
    params.dwAddressID = addressId_;
    HCALL call = 0;
    const LONG made = KLTapi32::lineMakeCall(line_, &call, dial_, 0, &params);
    // lineMakeCall is asynchronous and returns a positive request ID when accepted. Zero is not a
    // valid ID, so it is turned into kTapiErrProgramError below to keep it from reading as
    // success.
    if (made > 0) {
      call_ = call;
      Trace("KLTapi: lineMakeCall returned ID %08lX.\n", Hex(static_cast<uint32_t>(made)));
      return KLErr(0);
    }
    result = KLErr(made != 0 ? made : kTapiErrProgramError);
  } while (false);
  FreeBuffers();
  (void)Close();
  KLTapiReportError(result.code());
  return result;
}

// Only asks for the disconnect. call_ stays set until the idle message or Close releases it, so
// that the state messages in between are still recognised as belonging to this call.
KLErr KLTapiLine::DropCall() {
  if (call_ == kTapiNone) return KLErr(kTapiErrNoCall);
  Trace("KLTapi: TAPI line DROP CALL.\n");
  (void)KLTapi32::lineDrop(call_, nullptr, 0);
  return KLErr(0);
}

// Releases from the inside out: comm handle, call, line. The first two are released even if no
// line is open, in which case the result is kTapiErrNoLine. If lineClose fails, line_ is kept, so
// Close can be tried again and Reset still refuses.
KLErr KLTapiLine::Close() {
  Trace("KLTapi: TAPI line CLOSE.\n");
  CloseComm(&comm_);
  if (call_ != kTapiNone) (void)KLTapi32::lineDeallocateCall(call_);
  call_ = kTapiNone;
  autoAnswer_ = 0;
  if (line_ == kTapiNone) return KLErr(kTapiErrNoLine);
  const LONG result = KLTapi32::lineClose(line_);
  if (result == 0) line_ = kTapiNone;
  return KLErr(result);
}

// Asks for the device handle of the address or of the call and stores it in comm_. The call handle
// is passed just for LINECALLSELECT_CALL; a selection by address gets 0.
KLErr KLTapiLine::TakeHandle(uint32_t select) {
  std::unique_ptr<uint8_t[]> id;
  KL_TRY(Fetch(&id, sizeof(VARSTRING) + 64, [&](uint8_t* b) {
    return KLTapi32::lineGetID(line_, addressId_, select == LINECALLSELECT_CALL ? call_ : 0, select,
                               reinterpret_cast<VARSTRING*>(b), deviceClass_);
  }));
  const DWORD total = FIELD(id, VARSTRING, dwTotalSize);
  const DWORD size = FIELD(id, VARSTRING, dwStringSize);
  const DWORD offset = FIELD(id, VARSTRING, dwStringOffset);
  // The string must hold at least one DWORD and lie wholly inside the structure after its header;
  // this protects the copy below.
  if (size < sizeof(DWORD) || offset < sizeof(VARSTRING) || offset > total || size > total - offset)
    return KLErr(static_cast<int32_t>(LINEERR_OPERATIONFAILED));
  DWORD descriptor = 0;
  std::memcpy(&descriptor, id.get() + offset, sizeof descriptor);
  // The provider hands a stream descriptor in the handle's place; the platform makes it
  // the comm handle the device reads and writes.
  CloseComm(&comm_);
  // comm_ holds one handle at a time: GetLineId fills it during Open, and GetCallId replaces it
  // once a call is connected. The previous one is closed just before.
  comm_ = vell::platform::AdoptCommDescriptor(static_cast<int>(descriptor));
  return KLErr(0);
}

KLErr KLTapiLine::GetLineId() {
  Trace("KLTapi: TAPI line GET ID.\n");
  if (line_ == kTapiNone) return KLErr(kTapiErrNoLine);
  return TakeHandle(LINECALLSELECT_ADDRESS);
}

KLErr KLTapiLine::GetCallId() {
  Trace("KLTapi: TAPI line GET CALL ID.\n");
  if (call_ == kTapiNone) return KLErr(kTapiErrNoCall);
  return TakeHandle(LINECALLSELECT_CALL);
}

// Selects the first address whose calls can be answered, for outgoing use as well. If address 1 of
// three is the first match, two structures are fetched, addressId_ becomes 1 and address 2 is not
// queried. The line must be open, because the status queries at the end need its handle.
KLErr KLTapiLine::GetAddressCaps() {
  bool found = false;
  for (uint32_t address = 0; address < addressCount_ && !found; ++address) {
    KL_TRY(Fetch(&addressCaps_, 180, [&](uint8_t* b) {
      return KLTapi32::lineGetAddressCaps(lineApp_, device_, address, apiVersion_, 0,
                                          reinterpret_cast<LINEADDRESSCAPS*>(b));
    }));
    if (FIELD(addressCaps_, LINEADDRESSCAPS, dwCallFeatures) & LINECALLFEATURE_ANSWER) {
      addressId_ = address;
      addressStates_ = FIELD(addressCaps_, LINEADDRESSCAPS, dwAddressStates);
      found = true;
    }
  }
  if (!found) return KLErr(kTapiErrNotFound);
  KL_TRY(Fetch(&translateCaps_, 44, [&](uint8_t* b) {
    return KLTapi32::lineGetTranslateCaps(lineApp_, kTapiApiVersion, reinterpret_cast<LINETRANSLATECAPS*>(b));
  }));
  KL_TRY(GetLineDevStatus());
  return GetAddressStatus();
}

// Each fetch replaces the previous snapshot, so values read from addressStatus_ are as old as the
// last call.
KLErr KLTapiLine::GetAddressStatus() {
  if (line_ == kTapiNone) return KLErr(kTapiErrNoLine);
  return Fetch(&addressStatus_, 64, [&](uint8_t* b) {
    return KLTapi32::lineGetAddressStatus(line_, addressId_, reinterpret_cast<LINEADDRESSSTATUS*>(b));
  });
}

KLErr KLTapiLine::GetLineDevStatus() {
  if (line_ == kTapiNone) return KLErr(kTapiErrNoLine);
  return Fetch(&devStatus_, 76, [&](uint8_t* b) {
    return KLTapi32::lineGetLineDevStatus(line_, reinterpret_cast<LINEDEVSTATUS*>(b));
  });
}

KLErr KLTapiLine::GetCallStatus() {
  if (call_ == kTapiNone) return KLErr(kTapiErrNoCall);
  return Fetch(&callStatus_, 36, [&](uint8_t* b) {
    return KLTapi32::lineGetCallStatus(call_, reinterpret_cast<LINECALLSTATUS*>(b));
  });
}

KLErr KLTapiLine::GetCallInfo() {
  if (call_ == kTapiNone) return KLErr(kTapiErrNoCall);
  return Fetch(&callInfo_, 296, [&](uint8_t* b) {
    return KLTapi32::lineGetCallInfo(call_, reinterpret_cast<LINECALLINFO*>(b));
  });
}

// True if at least one of the requested mode bits is supported, not necessarily the whole set;
// mode 0 gives kTapiErrNotSupported. The capabilities are fetched afresh, which also refreshes the
// members taken from them.
KLErr KLTapiLine::SupportsMediaMode(uint32_t mode) {
  KL_TRY(GetDevCaps());
  return KLErr((FIELD(devCaps_, LINEDEVCAPS, dwMediaModes) & mode) ? 0 : kTapiErrNotSupported);
}

// Longer names are cut to fit and stay terminated. A null or zero-size buffer is left alone.
void KLTapiLine::GetName(char* buffer, size_t size) const {
  if (buffer && size) std::snprintf(buffer, size, "%s", name_);
}

// Fetches the capabilities if none are held, as after FreeBuffers. A failure of that fetch shows
// as a count of 0 with a success result, so the caller has to look at the value. `out` must not be
// null.
KLErr KLTapiLine::GetAddressCount(uint32_t* out) {
  if (!devCaps_ && !GetDevCaps().ok()) {
    *out = 0;
    return KLErr(0);
  }
  *out = addressCount_;
  return KLErr(0);
}

KLErr KLTapiLine::GetPermanentLineId(uint32_t* out) {
  if (!devCaps_ && !GetDevCaps().ok()) {
    *out = 0;
    return KLErr(0);
  }
  *out = permanentId_;
  return KLErr(0);
}

KLErr KLTapiLine::ConfigDialog() { return KLErr(KLTapi32::lineConfigDialog(device_, MainFrameWindow, nullptr)); }

KLErr KLTapiLine::TranslateDialog() {
  return KLErr(KLTapi32::lineTranslateDialog(lineApp_, device_, kTapiApiVersion, MainFrameWindow, nullptr));
}

// The data pointer is handed back unchanged as the last argument and must stay valid as long as
// the function can be called. A null function turns notices off.
void KLTapiLine::SetCallbackData(NotifyFunction function, void* data) {
  notify_ = function;
  notifyData_ = data;
}

// The members are updated before the callback runs, so a callback that looks at the line already
// finds the new state.
void KLTapiLine::Notify(uint32_t code, uint32_t detail) {
  lastNotice_ = code;
  if (code == kTapiDisconnected) disconnectDetail_ = detail;
  if (notify_) notify_(code, detail, notifyData_);
}

namespace {

// Turns a single-bit disconnect mode into its bit number: 0x20 gives 5. Zero, combined bits and
// bits from 12 upward fall back to 1.
uint32_t DisconnectDetail(DWORD mode) {
  for (uint32_t detail = 0; detail < 12; ++detail)
    if (mode == (1u << detail)) return detail;
  return 1;
}

}  // namespace

// Runs for messages that TAPI delivers through LineCallback. Apart from LINE_CALLSTATE they are
// traced, with two also refreshing a stored structure, and return from the first switch. For a
// call state, `device` is the call handle, p1 the state, p2 its detail and p3 the privilege.
void KLTapiLine::HandleMessage(DWORD device, DWORD message, DWORD_PTR p1, DWORD_PTR p2, DWORD_PTR p3) {
  switch (message) {
    case LINE_ADDRESSSTATE: Trace("KLTapi: AddressState %08lX, %08lX, %08lX\n", Hex(p1), Hex(p2), Hex(p3)); return;
    // The refresh uses call_, not the handle in the message; without a current call it fails with
    // kTapiErrNoCall, which is ignored.
    case LINE_CALLINFO:
      Trace("KLTapi: CallInfo %08lX, %08lX, %08lX\n", Hex(p1), Hex(p2), Hex(p3));
      (void)GetCallInfo();
      return;
    case LINE_CALLSTATE: break;
    case LINE_CLOSE: Trace("KLTapi: Close %08lX, %08lX, %08lX\n", Hex(p1), Hex(p2), Hex(p3)); return;
    case LINE_DEVSPECIFIC: Trace("KLTapi: Device-Specific %08lX, %08lX, %08lX\n", Hex(p1), Hex(p2), Hex(p3)); return;
    case LINE_DEVSPECIFICFEATURE:
      Trace("KLTapi: Device-Specific Feature %08lX, %08lX, %08lX\n", Hex(p1), Hex(p2), Hex(p3));
      return;
    case LINE_GATHERDIGITS: Trace("KLTapi: GatherDigits %08lX, %08lX, %08lX\n", Hex(p1), Hex(p2), Hex(p3)); return;
    case LINE_GENERATE: Trace("KLTapi: Generate %08lX, %08lX, %08lX\n", Hex(p1), Hex(p2), Hex(p3)); return;
    case LINE_LINEDEVSTATE:
      Trace("KLTapi: LineDevState %08lX, %08lX, %08lX\n", Hex(p1), Hex(p2), Hex(p3));
      (void)GetLineDevStatus();
      return;
    case LINE_MONITORDIGITS: Trace("KLTapi: MonitorDigits %08lX, %08lX, %08lX\n", Hex(p1), Hex(p2), Hex(p3)); return;
    case LINE_MONITORMEDIA: Trace("KLTapi: MonitorMedia %08lX, %08lX, %08lX\n", Hex(p1), Hex(p2), Hex(p3)); return;
    case LINE_MONITORTONE: Trace("KLTapi: MonitorTone %08lX, %08lX, %08lX\n", Hex(p1), Hex(p2), Hex(p3)); return;
    case LINE_REPLY: Trace("KLTapi: Reply %08lX, %08lX, %08lX\n", Hex(p1), Hex(p2), Hex(p3)); return;
    case LINE_REQUEST: Trace("KLTapi: Request %08lX, %08lX, %08lX\n", Hex(p1), Hex(p2), Hex(p3)); return;
    default:
      Trace("KLTapi: Other(%08lX) %08lX, %08lX, %08lX\n", Hex(message), Hex(p1), Hex(p2), Hex(p3));
      return;
  }

  const DWORD state = static_cast<DWORD>(p1);
  const DWORD detail = static_cast<DWORD>(p2);
  const char* privilege = "OTHER";
  if (p3 == LINECALLPRIVILEGE_MONITOR) {
    privilege = "MONITOR";
  } else if (p3 == LINECALLPRIVILEGE_OWNER) {
    privilege = "OWNER";
    // This is how an incoming call becomes the line's own. It has to happen before the comparison
    // with call_ below, or the first message of a new call would be dropped. Later messages with
    // another privilege value leave call_ as it is.
    call_ = device;
    (void)GetCallStatus();
    (void)GetCallInfo();
  } else {
    Trace("KLTapi: CallState %08lX, %08lX, %08lX\n", Hex(p3), Hex(state), Hex(detail));
  }
  // Messages about a call that is not this line's own (a monitored one) change nothing.
  if (device != call_) return;
  auto traceState = [&](const char* name) {
    Trace("KLTapi: LineCallState(%s) %08lX, %08lX, %s\n", name, Hex(state), Hex(detail), privilege);
  };
  switch (state) {
    case LINECALLSTATE_IDLE:
      traceState("Idle");
      // The notice goes out before the call handle is released, so the callback still runs with
      // the call in place. Clearing call_ afterwards makes later messages for the old handle fail
      // the comparison above.
      Notify(kTapiIdle, 1);
      (void)KLTapi32::lineDeallocateCall(call_);
      call_ = kTapiNone;
      break;
    case LINECALLSTATE_OFFERING:
      Trace("KLTapi: LineCallState(Offering) %08lX, %08lX\n", Hex(state), Hex(detail));
      Notify(kTapiOffering, 1);
      if (autoAnswer_) {
        Trace("KLTapi: Answering call...\n");
        const LONG answered = KLTapi32::lineAnswer(call_, nullptr, 0);
        // lineAnswer is asynchronous too: a positive value is a request ID, so values below 1 go
        // to the error report.
        if (answered < 1) KLTapiReportError(answered);
      }
      break;
    case LINECALLSTATE_ACCEPTED: traceState("Accepted"); Notify(kTapiAccepted, 1); break;
    case LINECALLSTATE_DIALTONE: traceState("DialTone"); Notify(kTapiDialTone, 1); break;
    case LINECALLSTATE_DIALING: traceState("Dialing"); Notify(kTapiDialing, 1); break;
    case LINECALLSTATE_RINGBACK: traceState("Ringback"); Notify(kTapiRingback, 1); break;
    case LINECALLSTATE_BUSY: traceState("Busy"); Notify(kTapiBusy, 1); break;
    // Traced without a notice, as is the unknown state, so lastNotice_ keeps the earlier state.
    case LINECALLSTATE_SPECIALINFO: traceState("SpecialInfo"); break;
    case LINECALLSTATE_CONNECTED:
      traceState("Connected");
      Notify(kTapiConnected, 1);
      (void)GetCallId();
      break;
    case LINECALLSTATE_PROCEEDING:
      Trace("LineCallState(Proceeding) %08lX, %08lX, %s\n", Hex(state), Hex(detail), privilege);
      Notify(kTapiProceeding, 1);
      break;
    case LINECALLSTATE_ONHOLD: traceState("OnHold"); Notify(kTapiOnHold, 1); break;
    case LINECALLSTATE_CONFERENCED: traceState("Conferenced"); Notify(kTapiConferenced, 1); break;
    case LINECALLSTATE_ONHOLDPENDCONF: traceState("OnHoldPendConf"); Notify(kTapiOnHoldPendConf, 1); break;
    case LINECALLSTATE_DISCONNECTED:
      traceState("Disconnected");
      // The callback receives the bit number of the disconnect mode rather than the mode itself,
      // and Notify keeps it in disconnectDetail_.
      Notify(kTapiDisconnected, DisconnectDetail(detail));
      break;
    case LINECALLSTATE_UNKNOWN: traceState("Unknown"); break;
    default: break;
  }
}
