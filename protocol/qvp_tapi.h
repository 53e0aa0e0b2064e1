// The telephony line: the run-time binding of TAPI32.DLL, the program's registration with
// TAPI (KLTapiSystem) and one line device (KLTapiLine) that places or answers a data call,
// follows its states and hands over the call's communications handle.
//
// Results: TAPI's own LINEERR codes (negative) pass through; the line adds the codes
// below. Trace lines ("KLTapi: ...") go to the console while [DEBUG] KLTAPI is nonzero.
//
// Single-threaded: TAPI's line messages reach the callback through KLTapiDeliverMessages,
// which the owner's idle step calls in the place of a message loop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/win32/tapi.h"
#include "platform/win32/types.h"
#include "runtime/klerr.h"

inline constexpr int32_t kTapiErrMemory = 1901;
inline constexpr int32_t kTapiErrNotFound = 1902;
inline constexpr int32_t kTapiErrAlreadyOpen = 1903;
inline constexpr int32_t kTapiErrNoLine = 1904;
inline constexpr int32_t kTapiErrNoCall = 1905;
inline constexpr int32_t kTapiErrNotSupported = 1906;
inline constexpr int32_t kTapiErrParameter = 1990;
inline constexpr int32_t kTapiErrProgramError = 1991;
inline constexpr int32_t kTapiErrUserCancel = 1999;

inline constexpr uint32_t kTapiApiVersion = 0x00010004;
inline constexpr uint32_t kTapiNone = 0xFFFFFFFFu;
inline constexpr size_t kTapiNumberMax = 80;   // a number must be shorter
inline constexpr size_t kTapiNameMax = 99;

// Notification codes sent to a line's owner.
enum KLTapiNotice : uint32_t {
  kTapiIdle = 0,
  kTapiOffering = 1,
  kTapiAccepted = 2,
  kTapiDialTone = 3,
  kTapiDialing = 4,
  kTapiRingback = 5,
  kTapiBusy = 6,
  kTapiConnected = 7,
  kTapiProceeding = 8,
  kTapiOnHold = 9,
  kTapiConferenced = 10,
  kTapiOnHoldPendConf = 11,
  kTapiDisconnected = 12,
};

// ---- The binding ----

// Every entry point in use, bound by name on its first call. TAPI32.DLL is loaded once (a
// failure is remembered); a missing library or function answers LINEERR_OPERATIONUNAVAIL.
namespace KLTapi32 {
LONG lineAnswer(HCALL call, LPCSTR info, DWORD size);
LONG lineClose(HLINE line);
LONG lineConfigDialog(DWORD device, HWND owner, LPCSTR device_class);
LONG lineDeallocateCall(HCALL call);
LONG lineDrop(HCALL call, LPCSTR info, DWORD size);
LONG lineGetAddressCaps(HLINEAPP app, DWORD device, DWORD address, DWORD api, DWORD ext, LINEADDRESSCAPS* caps);
LONG lineGetAddressStatus(HLINE line, DWORD address, LINEADDRESSSTATUS* status);
LONG lineGetCallInfo(HCALL call, LINECALLINFO* info);
LONG lineGetCallStatus(HCALL call, LINECALLSTATUS* status);
LONG lineGetDevCaps(HLINEAPP app, DWORD device, DWORD api, DWORD ext, LINEDEVCAPS* caps);
LONG lineGetID(HLINE line, DWORD address, HCALL call, DWORD select, VARSTRING* id, LPCSTR device_class);
LONG lineGetLineDevStatus(HLINE line, LINEDEVSTATUS* status);
LONG lineGetTranslateCaps(HLINEAPP app, DWORD api, LINETRANSLATECAPS* caps);
LONG lineInitialize(HLINEAPP* app, HINSTANCE instance, LINECALLBACK callback, LPCSTR name, DWORD* devices);
LONG lineMakeCall(HLINE line, HCALL* call, LPCSTR address, DWORD country, const LINECALLPARAMS* params);
LONG lineNegotiateAPIVersion(HLINEAPP app, DWORD device, DWORD low, DWORD high, DWORD* version,
                             LINEEXTENSIONID* extension);
LONG lineOpen(HLINEAPP app, DWORD device, HLINE* line, DWORD api, DWORD ext, DWORD_PTR instance, DWORD privileges,
              DWORD media, const LINECALLPARAMS* params);
LONG lineSetStatusMessages(HLINE line, DWORD line_states, DWORD address_states);
LONG lineShutdown(HLINEAPP app);
LONG lineTranslateAddress(HLINEAPP app, DWORD device, DWORD api, LPCSTR address, DWORD card, DWORD flags,
                          LINETRANSLATEOUTPUT* output);
LONG lineTranslateDialog(HLINEAPP app, DWORD device, DWORD api, HWND owner, LPCSTR address);
// Tests: forget the binding so the next call loads the library again.
void ResetBinding();
}  // namespace KLTapi32

// Hands the line messages TAPI has queued to the line callback (at most `max`). 0 when the
// library is not loaded.
int32_t KLTapiDeliverMessages(uint32_t max = 64);

// The trace of a code: its name line and, for TAPI's codes, nothing more (the provider has
// no message table).
void KLTapiReportError(int32_t code);
// The name of a code with its leading blank (" teNoCall", " LINEERR_INUSE"); null for a
// code without one.
const char* KLTapiErrorName(int32_t code);

class KLTapiLine;

class KLTapiSystem {
 public:
  KLTapiSystem();
  ~KLTapiSystem();
  KLTapiSystem(const KLTapiSystem&) = delete;
  KLTapiSystem& operator=(const KLTapiSystem&) = delete;

  // lineInitialize, retried after 1000 ms while TAPI answers LINEERR_REINIT (at most
  // `attempts` tries in all). TAPI's result.
  KLErr Init(HINSTANCE instance, uint32_t attempts);
  // The line application handle (kTapiNone before Init); counts one more user.
  uint32_t Open();
  void Close();
  uint32_t GetDeviceCount() const { return deviceCount_; }
  uint32_t lineApp() const { return lineApp_; }
  uint32_t users() const { return users_; }

  // callback(line, index, user) for every device that initialises (index counting those
  // from 0), then once (null, -1, user). Nonzero from the callback stops with 0; after the
  // last device 1902; without a callback 1990.
  typedef int32_t (*EnumCallback)(KLTapiLine* line, int32_t index, void* user);
  KLErr EnumLines(EnumCallback callback, void* user);

 private:
  HINSTANCE instance_ = nullptr;
  uint32_t lineApp_ = kTapiNone;
  uint32_t deviceCount_ = 0;
  uint32_t users_ = 0;
};

class KLTapiLine {
 public:
  typedef void (*NotifyFunction)(uint32_t code, uint32_t detail, void* data);

  KLTapiLine();
  ~KLTapiLine();
  KLTapiLine(const KLTapiLine&) = delete;
  KLTapiLine& operator=(const KLTapiLine&) = delete;

  // 1903 while the line is open; else leaves the system and frees the buffers.
  KLErr Reset();
  // 1991 when the system is not initialised.
  KLErr Init1(KLTapiSystem* system);
  KLErr Init2();
  KLErr InitDevice(KLTapiSystem* system, uint32_t device, uint32_t address);
  // 1902 when no device has the permanent line id.
  KLErr InitByPermanentId(KLTapiSystem* system, uint32_t permanentId);
  // 0x80000044 without memory.
  KLErr GetDevCaps();
  // 1903 when open; TAPI's codes; the line handle stays none on failure.
  KLErr Open(uint32_t privileges);
  KLErr AcceptCalls();
  // 1990 for a number of 80 characters or more; 1903 when the address cannot make calls.
  // A failure closes the line and is traced.
  KLErr PlaceCall(const char* number);
  // 1905 without a call.
  KLErr DropCall();
  // 1904 without a line.
  KLErr Close();
  KLErr GetLineId();
  KLErr GetCallId();
  KLErr GetAddressCaps();
  KLErr GetAddressStatus();
  KLErr GetLineDevStatus();
  KLErr GetCallStatus();
  KLErr GetCallInfo();
  // 0 when the device offers `mode`, else 1906 (or the capabilities' error).
  KLErr SupportsMediaMode(uint32_t mode);
  void GetName(char* buffer, size_t size) const;
  KLErr GetAddressCount(uint32_t* out);
  KLErr GetPermanentLineId(uint32_t* out);
  HANDLE GetCommHandle() const { return comm_; }
  KLErr ConfigDialog();
  KLErr TranslateDialog();
  void SetCallbackData(NotifyFunction function, void* data);
  void Notify(uint32_t code, uint32_t detail);

  // The message handler the line callback runs for this line.
  void HandleMessage(DWORD device, DWORD message, DWORD_PTR p1, DWORD_PTR p2, DWORD_PTR p3);

  uint32_t line() const { return line_; }
  uint32_t call() const { return call_; }
  uint32_t lastNotice() const { return lastNotice_; }
  uint32_t disconnectDetail() const { return disconnectDetail_; }
  uint32_t autoAnswer() const { return autoAnswer_; }
  uint32_t mediaModes() const { return mediaModes_; }
  uint32_t addressId() const { return addressId_; }
  const char* dialString() const { return dial_; }
  const char* displayString() const { return display_; }

 private:
  void FreeBuffers();
  // Replaces the comm handle with the one in `id` (closing the old one).
  KLErr TakeHandle(uint32_t select);

  KLTapiSystem* system_ = nullptr;
  uint32_t lineApp_ = kTapiNone;
  uint32_t device_ = 0;
  uint32_t apiVersion_ = 0;
  LINEEXTENSIONID extension_ = {};
  uint32_t addressCount_ = 0;
  uint32_t mediaModes_ = 0;
  uint32_t bearerModes_ = 0;
  uint32_t lineStates_ = 0;
  uint32_t addressStates_ = 0;
  uint32_t line_ = kTapiNone;
  uint32_t addressId_ = 0;
  uint32_t permanentId_ = 0;
  HANDLE comm_ = INVALID_HANDLE_VALUE;
  uint32_t call_ = kTapiNone;
  NotifyFunction notify_ = nullptr;
  void* notifyData_ = nullptr;
  uint32_t lastNotice_ = 13;
  uint32_t disconnectDetail_ = 1;
  uint32_t autoAnswer_ = 0;
  char name_[kTapiNameMax + 1] = {};
  char deviceClass_[16] = "comm/datamodem";
  char dial_[kTapiNumberMax + 1] = {};
  char display_[kTapiNumberMax + 1] = {};
  // The last structures TAPI filled, each grown to its needed size.
  std::unique_ptr<uint8_t[]> devCaps_, addressCaps_, translateCaps_, devStatus_, addressStatus_, callStatus_,
      callInfo_;
};
