// The Telephony API (TAPI32.DLL, API version 1.4) as the program binds it at run time.
//
// Types, constants and entry-point signatures of the subset in use, declared by us. The
// library itself is our provider in platform/tapi32 (a shared object named TAPI32.DLL that
// LoadLibraryA finds through dlopen): a test-grade simulated exchange of configured lines.
//
// Handles of the line family are 32-bit values. A communications handle handed out by
// lineGetID for the class "comm/datamodem" is, on this platform, a host stream descriptor
// in the VARSTRING's first double word; vell::platform::AdoptCommDescriptor
// (platform/comm_stream.h) makes it a HANDLE that ReadFile and WriteFile take.
#pragma once

#include <cstddef>

#include "platform/win32/types.h"

// These handle types are set by out-parameters and used in order: lineInitialize gives an
// HLINEAPP, lineOpen takes it and gives an HLINE, and lineMakeCall takes that and gives an HCALL.
// Later progress reaches the callback given to lineInitialize. All three are plain DWORDs, so the
// compiler accepts an HCALL where an HLINE is wanted; the argument order needs checking by eye.
typedef DWORD HLINEAPP;
typedef DWORD HLINE;
typedef DWORD HCALL;

// In TAPI, `device` holds a line or call handle, depending on the message, not a device number.
// `instance` is the value given to lineOpen, and as a DWORD_PTR it is wide enough to carry a
// pointer to the caller's object. The meaning of the three parameters depends on the message.
typedef void (*LINECALLBACK)(DWORD device, DWORD message, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR param2,
                             DWORD_PTR param3);

// ---- Line messages ----
#define LINE_ADDRESSSTATE 0
// Message numbers count up from 0 and are not bits, so compare them for equality.
#define LINE_CALLINFO 1
#define LINE_CALLSTATE 2
#define LINE_CLOSE 3
#define LINE_DEVSPECIFIC 4
#define LINE_DEVSPECIFICFEATURE 5
#define LINE_GATHERDIGITS 6
#define LINE_GENERATE 7
#define LINE_LINEDEVSTATE 8
#define LINE_MONITORDIGITS 9
#define LINE_MONITORMEDIA 10
#define LINE_MONITORTONE 11
// Carries the outcome of an asynchronous request: param1 is the request id the call returned,
// param2 is 0 or a LINEERR code.
#define LINE_REPLY 12
#define LINE_REQUEST 13

// ---- Call states, privileges, disconnect modes ----
#define LINECALLSTATE_IDLE 0x00000001
// Each state is one bit, so a mask such as dwCallStates can name several (connected or
// disconnected is 0x100 | 0x4000 = 0x4100), while dwCallState holds the one current state.
#define LINECALLSTATE_OFFERING 0x00000002
#define LINECALLSTATE_ACCEPTED 0x00000004
#define LINECALLSTATE_DIALTONE 0x00000008
#define LINECALLSTATE_DIALING 0x00000010
#define LINECALLSTATE_RINGBACK 0x00000020
#define LINECALLSTATE_BUSY 0x00000040
#define LINECALLSTATE_SPECIALINFO 0x00000080
#define LINECALLSTATE_CONNECTED 0x00000100
#define LINECALLSTATE_PROCEEDING 0x00000200
#define LINECALLSTATE_ONHOLD 0x00000400
#define LINECALLSTATE_CONFERENCED 0x00000800
#define LINECALLSTATE_ONHOLDPENDCONF 0x00001000
#define LINECALLSTATE_ONHOLDPENDTRANSFER 0x00002000
#define LINECALLSTATE_DISCONNECTED 0x00004000
#define LINECALLSTATE_UNKNOWN 0x00008000

// NONE is a bit of its own, not 0, so a non-zero privilege does not mean that the call may be
// controlled; test for the OWNER bit.
#define LINECALLPRIVILEGE_NONE 0x00000001
#define LINECALLPRIVILEGE_MONITOR 0x00000002
#define LINECALLPRIVILEGE_OWNER 0x00000004

// Qualifies LINECALLSTATE_DISCONNECTED: the mode comes in param2 of that LINE_CALLSTATE message
// and in dwCallStateMode. Under another call state the same number has another meaning, so check
// the state first.
#define LINEDISCONNECTMODE_NORMAL 0x00000001
#define LINEDISCONNECTMODE_UNKNOWN 0x00000002
#define LINEDISCONNECTMODE_REJECT 0x00000004
#define LINEDISCONNECTMODE_PICKUP 0x00000008
#define LINEDISCONNECTMODE_FORWARDED 0x00000010
#define LINEDISCONNECTMODE_BUSY 0x00000020
#define LINEDISCONNECTMODE_NOANSWER 0x00000040
#define LINEDISCONNECTMODE_BADADDRESS 0x00000080
#define LINEDISCONNECTMODE_UNREACHABLE 0x00000100
#define LINEDISCONNECTMODE_CONGESTION 0x00000200
#define LINEDISCONNECTMODE_INCOMPATIBLE 0x00000400
#define LINEDISCONNECTMODE_UNAVAIL 0x00000800

// Media modes combine as a mask: voice and data modem together are 0x04 | 0x10 = 0x14.
#define LINEMEDIAMODE_INTERACTIVEVOICE 0x00000004
#define LINEMEDIAMODE_DATAMODEM 0x00000010
#define LINEMEDIAMODE_DIGITALDATA 0x00000100
#define LINEMEDIAMODE_MIXED 0x00001000
#define LINEBEARERMODE_VOICE 0x00000001
#define LINEBEARERMODE_DATA 0x00000008
#define LINECALLPARAMFLAGS_IDLE 0x00000002
#define LINEADDRESSMODE_ADDRESSID 0x00000001
// Tested with & against dwCallFeatures; the MAKECALL bit below belongs to dwAddressFeatures
// instead.
#define LINECALLFEATURE_ANSWER 0x00000004
#define LINEADDRFEATURE_MAKECALL 0x00000002
// The select argument of lineGetID: it decides which of the line, address and call arguments
// identifies the device.
#define LINECALLSELECT_LINE 0x00000001
#define LINECALLSELECT_ADDRESS 0x00000002
#define LINECALLSELECT_CALL 0x00000004
#define STRINGFORMAT_ASCII 0x00000001
#define STRINGFORMAT_BINARY 0x00000004

// ---- Result codes ----
#define LINEERR_ALLOCATED 0x80000001
// These codes have the top bit set, so in a 32-bit LONG they are negative: 0x80000002 reads as
// -2147483646. TAPI's asynchronous calls, such as lineMakeCall and lineDrop, answer a positive
// request id when accepted, so test for a result below 0, not for a non-zero one.
#define LINEERR_BADDEVICEID 0x80000002
#define LINEERR_INCOMPATIBLEAPIVERSION 0x8000000C
#define LINEERR_INUSE 0x8000000F
#define LINEERR_INVALADDRESS 0x80000010
#define LINEERR_INVALADDRESSID 0x80000011
#define LINEERR_INVALAPPHANDLE 0x80000014
#define LINEERR_INVALCALLHANDLE 0x80000018
#define LINEERR_INVALCALLSTATE 0x8000001C
#define LINEERR_INVALDEVICECLASS 0x80000023
#define LINEERR_INVALLINEHANDLE 0x8000002B
#define LINEERR_INVALPARAM 0x80000032
#define LINEERR_INVALPOINTER 0x80000035
#define LINEERR_NODEVICE 0x80000042
#define LINEERR_NOMEM 0x80000044
#define LINEERR_OPERATIONFAILED 0x80000048
#define LINEERR_OPERATIONUNAVAIL 0x80000049
#define LINEERR_RESOURCEUNAVAIL 0x8000004B
#define LINEERR_STRUCTURETOOSMALL 0x8000004D
#define LINEERR_UNINITIALIZED 0x80000050
#define LINEERR_REINIT 0x80000052
#define LINEERR_NOMULTIPLEINSTANCE 0x80000056

// ---- Structures (fixed parts; variable data follows at the offsets given) ----

struct LINEEXTENSIONID {
  DWORD dwExtensionID0, dwExtensionID1, dwExtensionID2, dwExtensionID3;
};

// The caller sets dwTotalSize to the whole buffer before the call. A dwNeededSize above it on
// return means the data did not fit, and the call is repeated with a larger buffer. dwStringOffset
// counts from the start of the structure: the header is 24 bytes, so one double word placed right
// behind it needs a buffer of 28.
struct VARSTRING {
  DWORD dwTotalSize, dwNeededSize, dwUsedSize;
  DWORD dwStringFormat, dwStringSize, dwStringOffset;
};

// Embedded by value in other structures here, adding 16 bytes at each place; a change of size
// moves every field after it.
struct LINEDIALPARAMS {
  DWORD dwDialPause, dwDialSpeed, dwDigitDuration, dwWaitForDialtone;
};

// The fixed part is 60 double words, 240 bytes, counting the three embedded dial parameter blocks
// as 12. The names and texts need room beyond that.
struct LINEDEVCAPS {
  DWORD dwTotalSize, dwNeededSize, dwUsedSize;
  DWORD dwProviderInfoSize, dwProviderInfoOffset, dwSwitchInfoSize, dwSwitchInfoOffset;
  // The permanent id names a line across sessions, while the device number passed to the calls is
  // a position in the current set. Store the permanent id when a line must be found again.
  DWORD dwPermanentLineID, dwLineNameSize, dwLineNameOffset, dwStringFormat, dwAddressModes, dwNumAddresses;
  DWORD dwBearerModes, dwMaxRate, dwMediaModes, dwGenerateToneModes, dwGenerateToneMaxNumFreq;
  DWORD dwGenerateDigitModes, dwMonitorToneMaxNumFreq, dwMonitorToneMaxNumEntries, dwMonitorDigitModes;
  DWORD dwGatherDigitsMinTimeout, dwGatherDigitsMaxTimeout, dwMedCtlDigitMaxListSize, dwMedCtlMediaMaxListSize;
  DWORD dwMedCtlToneMaxListSize, dwMedCtlCallStateMaxListSize, dwDevCapFlags, dwMaxNumActiveCalls, dwAnswerMode;
  DWORD dwRingModes, dwLineStates, dwUUIAcceptSize, dwUUIAnswerSize, dwUUIMakeCallSize, dwUUIDropSize;
  DWORD dwUUISendUserUserInfoSize, dwUUICallInfoSize;
  LINEDIALPARAMS MinDialParams, MaxDialParams, DefaultDialParams;
  DWORD dwNumTerminals, dwTerminalCapsSize, dwTerminalCapsOffset, dwTerminalTextEntrySize, dwTerminalTextSize;
  DWORD dwTerminalTextOffset, dwDevSpecificSize, dwDevSpecificOffset, dwLineFeatures;
};

// Describes what an address can do at all; LINEADDRESSSTATUS tells what it can do now. Both have a
// dwAddressFeatures field, so choose the structure by the question asked. The fixed part is 45
// double words, 180 bytes.
struct LINEADDRESSCAPS {
  DWORD dwTotalSize, dwNeededSize, dwUsedSize;
  DWORD dwLineDeviceID, dwAddressSize, dwAddressOffset, dwDevSpecificSize, dwDevSpecificOffset;
  DWORD dwAddressSharing, dwAddressStates, dwCallInfoStates, dwCallerIDFlags, dwCalledIDFlags;
  DWORD dwConnectedIDFlags, dwRedirectionIDFlags, dwRedirectingIDFlags, dwCallStates, dwDialToneModes;
  DWORD dwBusyModes, dwSpecialInfo, dwDisconnectModes, dwMaxNumActiveCalls, dwMaxNumOnHoldCalls;
  DWORD dwMaxNumOnHoldPendingCalls, dwMaxNumConference, dwMaxNumTransConf, dwAddrCapFlags, dwCallFeatures;
  DWORD dwRemoveFromConfCaps, dwRemoveFromConfState, dwTransferModes, dwParkModes, dwForwardModes;
  DWORD dwMaxForwardEntries, dwMaxSpecificEntries, dwMinFwdNumRings, dwMaxFwdNumRings, dwMaxCallCompletions;
  DWORD dwCallCompletionConds, dwCallCompletionModes, dwNumCompletionMessages, dwCompletionMsgTextEntrySize;
  DWORD dwCompletionMsgTextSize, dwCompletionMsgTextOffset, dwAddressFeatures;
};

struct LINEADDRESSSTATUS {
  DWORD dwTotalSize, dwNeededSize, dwUsedSize;
  DWORD dwNumInUse, dwNumActiveCalls, dwNumOnHoldCalls, dwNumOnHoldPendCalls, dwAddressFeatures;
  DWORD dwNumRingsNoAnswer, dwForwardNumEntries, dwForwardSize, dwForwardOffset;
  DWORD dwTerminalModesSize, dwTerminalModesOffset, dwDevSpecificSize, dwDevSpecificOffset;
};
// The library is loaded at run time, so both sides must agree on the layout in memory. The check
// catches an added or dropped field (16 double words are 64 bytes) but not two swapped ones.
static_assert(sizeof(LINEADDRESSSTATUS) == 64);

struct LINEDEVSTATUS {
  DWORD dwTotalSize, dwNeededSize, dwUsedSize;
  DWORD dwNumOpens, dwOpenMediaModes, dwNumActiveCalls, dwNumOnHoldCalls, dwNumOnHoldPendCalls;
  DWORD dwLineFeatures, dwNumCallCompletions, dwRingMode, dwSignalLevel, dwBatteryLevel, dwRoamMode;
  DWORD dwDevStatusFlags, dwTerminalModesSize, dwTerminalModesOffset, dwDevSpecificSize, dwDevSpecificOffset;
};
static_assert(sizeof(LINEDEVSTATUS) == 76);

struct LINECALLSTATUS {
  DWORD dwTotalSize, dwNeededSize, dwUsedSize;
  DWORD dwCallState, dwCallStateMode, dwCallPrivilege, dwCallFeatures, dwDevSpecificSize, dwDevSpecificOffset;
};
static_assert(sizeof(LINECALLSTATUS) == 36);

// The fixed part is 296 bytes; the fields past dwReason are not read here.
struct LINECALLINFO {
  DWORD dwTotalSize, dwNeededSize, dwUsedSize;
  HLINE hLine;
  DWORD dwLineDeviceID, dwAddressID, dwBearerMode, dwRate, dwMediaMode, dwAppSpecific, dwCallID;
  DWORD dwRelatedCallID, dwCallParamFlags, dwCallStates, dwMonitorDigitModes, dwMonitorMediaModes;
  LINEDIALPARAMS DialParams;
  DWORD dwOrigin, dwReason;
  // Keeps the structure at full size: the 22 double words before it take 88 bytes and these 52
  // take 208, together 296. Naming another field ahead of it means shortening the array by as many
  // double words.
  DWORD dwRest[52];
};
static_assert(sizeof(LINECALLINFO) == 296);

struct LINETRANSLATECAPS {
  DWORD dwTotalSize, dwNeededSize, dwUsedSize;
  DWORD dwNumLocations, dwLocationListSize, dwLocationListOffset, dwCurrentLocationID;
  DWORD dwNumCards, dwCardListSize, dwCardListOffset, dwCurrentPreferredCardID;
};
static_assert(sizeof(LINETRANSLATECAPS) == 44);

// Both strings lie in the variable part, found by offsets from the start of the structure. The
// dialable one is meant for lineMakeCall, the displayable one for showing to the user.
struct LINETRANSLATEOUTPUT {
  DWORD dwTotalSize, dwNeededSize, dwUsedSize;
  DWORD dwDialableStringSize, dwDialableStringOffset, dwDisplayableStringSize, dwDisplayableStringOffset;
  DWORD dwCurrentCountry, dwDestCountry, dwTranslateResults;
};
static_assert(sizeof(LINETRANSLATEOUTPUT) == 40);

// Input from the caller, hence no needed or used size. dwTotalSize must cover the strings placed
// behind the fixed part; the first of them can start at offset 112.
struct LINECALLPARAMS {
  DWORD dwTotalSize, dwBearerMode, dwMinRate, dwMaxRate, dwMediaMode, dwCallParamFlags, dwAddressMode, dwAddressID;
  LINEDIALPARAMS DialParams;
  DWORD dwOrigAddressSize, dwOrigAddressOffset, dwDisplayableAddressSize, dwDisplayableAddressOffset;
  DWORD dwCalledPartySize, dwCalledPartyOffset, dwCommentSize, dwCommentOffset, dwUserUserInfoSize;
  DWORD dwUserUserInfoOffset, dwHighLevelCompSize, dwHighLevelCompOffset, dwLowLevelCompSize;
  DWORD dwLowLevelCompOffset, dwDevSpecificSize, dwDevSpecificOffset;
};
static_assert(sizeof(LINECALLPARAMS) == 112);

// ---- Entry points of TAPI32.DLL in use, as bound by name ----
typedef LONG (*LPFN_LINEANSWER)(HCALL call, LPCSTR user_user_info, DWORD size);
typedef LONG (*LPFN_LINECLOSE)(HLINE line);
typedef LONG (*LPFN_LINECONFIGDIALOG)(DWORD device, HWND owner, LPCSTR device_class);
// Gives up the call handle, whereas lineDrop ends the connection; a finished call needs both
// steps, the drop first.
typedef LONG (*LPFN_LINEDEALLOCATECALL)(HCALL call);
typedef LONG (*LPFN_LINEDROP)(HCALL call, LPCSTR user_user_info, DWORD size);
typedef LONG (*LPFN_LINEGETADDRESSCAPS)(HLINEAPP app, DWORD device, DWORD address, DWORD api_version,
                                        DWORD ext_version, LINEADDRESSCAPS* caps);
typedef LONG (*LPFN_LINEGETADDRESSSTATUS)(HLINE line, DWORD address, LINEADDRESSSTATUS* status);
typedef LONG (*LPFN_LINEGETCALLINFO)(HCALL call, LINECALLINFO* info);
typedef LONG (*LPFN_LINEGETCALLSTATUS)(HCALL call, LINECALLSTATUS* status);
typedef LONG (*LPFN_LINEGETDEVCAPS)(HLINEAPP app, DWORD device, DWORD api_version, DWORD ext_version,
                                    LINEDEVCAPS* caps);
typedef LONG (*LPFN_LINEGETID)(HLINE line, DWORD address, HCALL call, DWORD select, VARSTRING* id,
                               LPCSTR device_class);
typedef LONG (*LPFN_LINEGETLINEDEVSTATUS)(HLINE line, LINEDEVSTATUS* status);
typedef LONG (*LPFN_LINEGETTRANSLATECAPS)(HLINEAPP app, DWORD api_version, LINETRANSLATECAPS* caps);
typedef LONG (*LPFN_LINEINITIALIZE)(HLINEAPP* app, HINSTANCE instance, LINECALLBACK callback, LPCSTR app_name,
                                    DWORD* devices);
// In TAPI the handle in *call may be used only after LINE_REPLY reports success for the returned
// request id, so the variable must stay alive until then.
typedef LONG (*LPFN_LINEMAKECALL)(HLINE line, HCALL* call, LPCSTR address, DWORD country,
                                  const LINECALLPARAMS* params);
// Comes before lineOpen and the capability queries, which take the version it settles on. A
// version has its major number in the high word and its minor in the low: 1.4 is 0x00010004.
typedef LONG (*LPFN_LINENEGOTIATEAPIVERSION)(HLINEAPP app, DWORD device, DWORD low, DWORD high, DWORD* version,
                                             LINEEXTENSIONID* extension);
typedef LONG (*LPFN_LINEOPEN)(HLINEAPP app, DWORD device, HLINE* line, DWORD api_version, DWORD ext_version,
                              DWORD_PTR instance, DWORD privileges, DWORD media_modes, const LINECALLPARAMS* params);
typedef LONG (*LPFN_LINESETSTATUSMESSAGES)(HLINE line, DWORD line_states, DWORD address_states);
typedef LONG (*LPFN_LINESHUTDOWN)(HLINEAPP app);
typedef LONG (*LPFN_LINETRANSLATEADDRESS)(HLINEAPP app, DWORD device, DWORD api_version, LPCSTR address,
                                          DWORD card, DWORD flags, LINETRANSLATEOUTPUT* output);
typedef LONG (*LPFN_LINETRANSLATEDIALOG)(HLINEAPP app, DWORD device, DWORD api_version, HWND owner,
                                         LPCSTR address);

// ---- The simulated exchange's own entry points (test and tool control) ----
// VellTapiConfigure(text): the lines, "permanent-id-hex,name,number[,busy|noanswer|nodial|voice|addresses=N]" separated by
// ';' (replaces any earlier set; without a call the provider reads VELL_TAPI_LINES at
// lineInitialize). 0 or LINEERR_INVALPARAM. VellTapiDeliver(max): hands up to `max`
// queued line messages to their applications' callbacks, as a message loop would; the
// number handed. VellTapiReset(): forgets every application, line and call.
typedef LONG (*LPFN_VELLTAPICONFIGURE)(LPCSTR text);
// The result is a count and not a LINEERR code: 0 means that no message was handed over.
typedef LONG (*LPFN_VELLTAPIDELIVER)(DWORD max);
// Handles obtained before a reset no longer name anything, so start again from lineInitialize.
typedef void (*LPFN_VELLTAPIRESET)();
