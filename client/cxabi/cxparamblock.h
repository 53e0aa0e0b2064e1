// The client-extension interface: the parameter block deskclient passes to an extension's
// entry point CXEntry, its selectors and their data, the result codes, and the table of
// host functions an extension calls back. One header for both sides: deskclient's extension
// host and every extension library include it.
//
// The block keeps the field order of the interface as extensions have always seen it, with
// pointers and references at the width of the machine (x86-64: 8 bytes), so its offsets are
// not those of a 32-bit build; they are fixed below and checked by the compiler. The host
// zero-fills the block before every call and fills the common fields; the extension writes
// its result into `result`.
//
// Layout on x86-64 (offsets in bytes, tCXParamBlock 136 bytes):
//     0  result              int32    CXResult of the call
//     8  componentRef        pointer  the extension's reference for its component (selector 0 answers it)
//    16  instanceRef         pointer  the extension's reference for the instance (selector 2 answers it)
//    24  hostFunctions       pointer  the host function table from its CXSendData entry on
//    32  hostInstance        pointer  the host's record of the instance (opaque to extensions)
//    40  reserved            8 bytes  zero
//    48  hostCallbacks       pointer  the host callback table (CXHostCallbacks)
//    56  selector            uint16   CXSelector 0-10
//    64  data                72 bytes the selector's data (CXSelectorData below)
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

struct tCXParamBlock;
struct CXInstance;  // the host's record of an instance

// Results (0 success).
typedef int32_t CXResult;
enum : int32_t {
  kCXOk = 0,
  kCXNoMemory = 5000,
  kCXConfigurationError = 5001,
  kCXVersionMismatch = 5002,
  kCXNotImplemented = 5003,  // also the answer to a selector an extension does not serve
  kCXCommunicationError = 5004,
  kCXNotAllInterpreted = 5005,  // also: no owner for a host call, a version above the host's
  kCXOutOfOrder = 5006,
  kCXMoreDataExpected = 5007,
  kCXCannotLoad = 5008,
  kCXPartlyInterpreted = 5009,
};

// The interface version of both sides: an extension answering a higher one is not loaded.
enum : uint16_t { kCXInterfaceVersion = 5500 };

// Selectors.
typedef uint16_t CXSelector;
enum : uint16_t {
  kCXOpenComponent = 0,
  kCXCloseComponent = 1,
  kCXNewInstance = 2,
  kCXDisposeInstance = 3,
  kCXRateData = 4,
  kCXData = 5,
  kCXIdle = 6,
  kCXDraw = 7,
  kCXGetExtent = 8,
  kCXCommand = 9,
  kCXInputEvent = 10,
};

// Mode bits of the open answer: renders data (into the host's window); shows data in a window
// of its own (the instance gets the bit when the host wants that window); offers a "new"
// menu item (and, when the mode is exactly this value, a chat type).
enum : uint16_t { kCXModeRenders = 1, kCXModeOwnWindow = 2, kCXModeNewItem = 8 };
// Capability bits of the open answer: commands 5, 6 and 9; clicks; keys; idle calls; a
// chat extension's data sent as request 9 rather than as chat text.
enum : uint32_t {
  kCXCapCommand5 = 1,
  kCXCapCommand6 = 2,
  kCXCapCommand9 = 4,
  kCXCapClicks = 8,
  kCXCapKeys = 16,
  kCXCapIdle = 32,
  kCXCapChatAsData = 0x80,
};
// Sub-codes of selector 5: a chunk of data, more data, the end (chats add 22 and 23).
enum : uint16_t { kCXDataChunk = 12, kCXDataMore = 13, kCXDataEnd = 24, kCXDataChatEvent = 22, kCXDataChatName = 23 };
// Input event kinds of selector 10 and the modifier bits of a click.
enum : uint16_t { kCXInputClick = 1, kCXInputKey = 2 };
enum : uint32_t { kCXModCommand = 0x100, kCXModShift = 0x200, kCXModOption = 0x800 };

// A rectangle as the interface passes it.
struct CXRect {
  int32_t top, left, bottom, right;
};

// Selector 0: the host's version in, the extension's answer out (kept by the host).
struct CXOpenData {
  uint16_t hostVersion;       // in: 5500
  uint16_t hostVersion2;      // in: 5500
  uint16_t version;           // out: the extension's interface version (at most 5500)
  uint16_t reserved6;
  uint16_t mode;              // out: kCXMode* bits
  uint16_t typeId;            // out: the chat type of a chat extension
  uint16_t reserved12;
  uint16_t reserved14;
  uint32_t signatureLength;   // out: bytes of the signature pattern
  uint32_t reserved20;
  const uint8_t* signature;   // out: the pattern ('?' matches any byte); copied by the host
  uint32_t ratingLength;      // out: leading bytes of the data passed for a rating
  uint32_t dataType;          // out: the four-character type of the data it shows
  const unsigned char* displayName;  // out: length-prefixed; copied by the host
  uint32_t state[4];          // out: the component's state words (selector 4 passes them)
  uint32_t capabilities;      // out: kCXCap* bits
  uint32_t reserved68;
};

// Selector 2: a new instance.
struct CXNewInstanceData {
  int32_t serverVersion;   // of the current login, 0 without one
  uint32_t serverId;       // of the current login, 0 without one
  uint16_t mode;           // 1: the instance renders data
  uint16_t reserved10;
  uint32_t expectedLength;
  uint32_t datum;          // the caller's value
};

// Selector 4: rate data.
struct CXRateData {
  const uint8_t* data;
  uint32_t byteCount;
  uint32_t dataType;              // the caller's four-character type of the data, 0 when none
  const unsigned char* fileName;  // length-prefixed, or null
  uint32_t modeMask;
  uint32_t state[4];              // in and out: the component's state words
  uint16_t kind;                  // the caller's kind
  uint16_t reserved46;
  uint32_t score;                 // out: 0 cannot show it
  uint32_t reserved52;
};

// Selector 5: data.
struct CXDataData {
  uint16_t subCode;   // kCXData*
  uint16_t chunk;     // running chunk number
  uint32_t reserved4;
  const void* bytes;
  uint32_t byteCount;
  uint8_t lastChunk;
  uint8_t reserved21[3];
};

// Selector 7: draw into the port's device context.
struct CXDrawData {
  CXRect destination;
  CXRect clip;
  uint16_t printing;  // 1 when printing (extensions of version 5500 and later)
  uint16_t reserved34;
  uint32_t reserved36;
  void* deviceContext;
};

// Selector 8: the extent of what the instance shows.
struct CXExtentData {
  uint16_t height;
  uint16_t width;
};

// Selector 9: a client command (5, 6 or 9).
struct CXCommandData {
  uint32_t command;
};

// Selector 10: a click or a key.
struct CXInputPoint {
  uint16_t vertical;
  uint16_t horizontal;
};
struct CXInputKey {
  uint8_t character;
  uint8_t keyCode;
  uint16_t reserved;
};
union CXInputWhere {
  CXInputPoint point;  // a click
  CXInputKey key;      // a key
};
struct CXInputData {
  uint16_t kind;  // kCXInputClick or kCXInputKey
  uint16_t reserved2;
  CXInputWhere where;
  uint32_t modifiers;  // a click: kCXMod* bits
  uint32_t reserved12;
  void* deviceContext;
};

union CXSelectorData {
  CXOpenData open;
  CXNewInstanceData newInstance;
  CXRateData rate;
  CXDataData data;
  CXDrawData draw;
  CXExtentData extent;
  CXCommandData command;
  CXInputData input;
  uint8_t bytes[72];
};

// What a chat extension is handed with selector 5, sub-code 22 (a chat event): the event (0 a
// message, 1 joined, 2 left, 3 the chat's own data), the participant's row, the message's
// length and the message; sub-code 23 hands a participant's name (length-prefixed) as the
// data's bytes.
struct CXChatEvent {
  uint16_t event;
  uint16_t row;
  uint16_t length;
  uint16_t reserved;
  const uint8_t* message;
};

// One entry of the host function table, called through its own type below.
typedef void (*CXHostEntry)();
// The host functions, in table order from the CXSendData entry the block points at; each
// writes its result into the block's result field and returns it.
typedef CXResult (*CXSendDataProc)(tCXParamBlock* block, uint16_t kind, const void* data, uint32_t length,
                                   uint32_t datum, uint32_t flag);
typedef CXResult (*CXInviteChatProc)(tCXParamBlock* block);
typedef CXResult (*CXKillInstanceProc)(tCXParamBlock* block);
typedef CXResult (*CXSetBoundsProc)(tCXParamBlock* block, int16_t horizontal, int16_t vertical);
typedef CXResult (*CXIdleProc)(tCXParamBlock* block);
typedef void (*CXLogProc)(const char* text);
typedef CXResult (*CXDirectoryProc)(tCXParamBlock* block, uint16_t kind);
typedef CXResult (*CXResumeProc)(tCXParamBlock* block, const unsigned char* name, uint16_t kind);
// Indexes of the host function table (hostFunctions[k]).
enum : int32_t {
  kCXEntrySendData = 0,
  kCXEntryInviteChat = 1,
  kCXEntryKillInstance = 2,
  kCXEntrySetBounds = 3,
  kCXEntryIdle = 4,
  kCXEntryLog = 5,
  kCXEntryDirectory = 6,
  kCXEntryResume = 7,
};

// The host callback table (13 entries, filled once at start).
struct CXHostCallbacks {
  void* programInstance;
  void* mainFrame;
  void* mdiClient;  // null in SDI mode
  void* reserved;
  CXHostEntry functions[8];  // kCXEntry* order: the block's hostFunctions points here
  void* host;               // the extension host
};

struct tCXParamBlock {
  CXResult result;
  uint32_t reserved4;
  void* componentRef;
  void* instanceRef;
  const CXHostEntry* hostFunctions;
  CXInstance* hostInstance;
  uint8_t reserved40[8];
  const CXHostCallbacks* hostCallbacks;
  CXSelector selector;
  uint16_t reserved58;
  uint32_t reserved60;
  CXSelectorData data;
};

// The entry point every extension exports.
typedef void (*CXEntryProc)(tCXParamBlock* block);

}  // extern "C"

static_assert(sizeof(void*) == 8, "the layout below is that of a 64-bit build");
static_assert(offsetof(tCXParamBlock, result) == 0);
static_assert(offsetof(tCXParamBlock, componentRef) == 8);
static_assert(offsetof(tCXParamBlock, instanceRef) == 16);
static_assert(offsetof(tCXParamBlock, hostFunctions) == 24);
static_assert(offsetof(tCXParamBlock, hostInstance) == 32);
static_assert(offsetof(tCXParamBlock, reserved40) == 40);
static_assert(offsetof(tCXParamBlock, hostCallbacks) == 48);
static_assert(offsetof(tCXParamBlock, selector) == 56);
static_assert(offsetof(tCXParamBlock, data) == 64);
static_assert(sizeof(tCXParamBlock) == 136);
static_assert(sizeof(CXSelectorData) == 72);
static_assert(offsetof(CXOpenData, version) == 4 && offsetof(CXOpenData, mode) == 8 &&
              offsetof(CXOpenData, typeId) == 10 && offsetof(CXOpenData, signatureLength) == 16 &&
              offsetof(CXOpenData, signature) == 24 && offsetof(CXOpenData, ratingLength) == 32 &&
              offsetof(CXOpenData, dataType) == 36 && offsetof(CXOpenData, displayName) == 40 &&
              offsetof(CXOpenData, state) == 48 && offsetof(CXOpenData, capabilities) == 64 &&
              sizeof(CXOpenData) == 72);
static_assert(offsetof(CXNewInstanceData, mode) == 8 && offsetof(CXNewInstanceData, expectedLength) == 12 &&
              offsetof(CXNewInstanceData, datum) == 16);
static_assert(offsetof(CXRateData, byteCount) == 8 && offsetof(CXRateData, dataType) == 12 &&
              offsetof(CXRateData, fileName) == 16 &&
              offsetof(CXRateData, modeMask) == 24 && offsetof(CXRateData, state) == 28 &&
              offsetof(CXRateData, kind) == 44 && offsetof(CXRateData, score) == 48 && sizeof(CXRateData) == 56);
static_assert(offsetof(CXDataData, bytes) == 8 && offsetof(CXDataData, byteCount) == 16 &&
              offsetof(CXDataData, lastChunk) == 20 && sizeof(CXDataData) == 24);
static_assert(offsetof(CXDrawData, clip) == 16 && offsetof(CXDrawData, printing) == 32 &&
              offsetof(CXDrawData, deviceContext) == 40 && sizeof(CXDrawData) == 48);
static_assert(offsetof(CXInputData, where) == 4 && offsetof(CXInputData, modifiers) == 8 &&
              offsetof(CXInputData, deviceContext) == 16 && sizeof(CXInputData) == 24);
static_assert(offsetof(CXChatEvent, message) == 8 && sizeof(CXChatEvent) == 16);
static_assert(offsetof(CXHostCallbacks, functions) == 32 && offsetof(CXHostCallbacks, host) == 96 &&
              sizeof(CXHostCallbacks) == 104, "13 entries of 8 bytes");
