// ISDN controller messages as the program handles them: a decoded record with one slot
// per parameter (CapiMessage), and the conversion between that record and the message
// coding (platform/capi_format.h has the header and the constants).
//
// Parameters are listed per command and subcommand in the interface's own order. Words
// and bytes are kept as 16-bit values, double words as 32-bit values, structs as a pointer
// to the struct's first (length) byte, and the two compounds (B protocol, Additional Info)
// as a flag: 0 composed from their members, 1 the default (coded as the empty struct).
//
// The Data parameter is 32 bits wide on the interface: it carries a handle of the
// data-handle table (platform/capi_exchange.h), never an address.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/klerr.h"

// Parameter slots. 0-2 end a list or a compound, 3 is the address, then the parameters in
// alphabetical order of their names.
enum CapiParam : uint8_t {
  kCapiEndList = 0,
  kCapiEndCompound = 1,
  kCapiEndSpare = 2,
  kCapiAddress = 3,
  kCapiAdditionalInfo,
  kCapiB1Configuration,
  kCapiB1Protocol,
  kCapiB2Configuration,
  kCapiB2Protocol,
  kCapiB3Configuration,
  kCapiB3Protocol,
  kCapiBC,
  kCapiBChannelInfo,
  kCapiBProtocol,
  kCapiCalledNumber,
  kCapiCalledSubaddress,
  kCapiCallingNumber,
  kCapiCallingSubaddress,
  kCapiCipMask,
  kCapiCipMask2,
  kCapiCipValue,
  kCapiClass,
  kCapiConnectedNumber,
  kCapiConnectedSubaddress,
  kCapiData,
  kCapiDataHandle,
  kCapiDataLength,
  kCapiFacilityConfParam,
  kCapiFacilityDataArray,
  kCapiFacilityIndParam,
  kCapiFacilityReqParam,
  kCapiFacilityRespParams,
  kCapiFacilitySelector,
  kCapiFlags,
  kCapiFunction,
  kCapiHLC,
  kCapiInfo,
  kCapiInfoElement,
  kCapiInfoMask,
  kCapiInfoNumber,
  kCapiKeypadFacility,
  kCapiLLC,
  kCapiManuData,
  kCapiManuId,
  kCapiNCPI,
  kCapiReason,
  kCapiReasonB3,
  kCapiReject,
  kCapiUserUserData,
  kCapiParamCount
};
static_assert(kCapiParamCount == 49);

// Kinds of parameter.
enum CapiParamType : uint8_t {
  kCapiTypeByte = 1,
  kCapiTypeWord = 2,
  kCapiTypeDword = 3,
  kCapiTypeStruct = 4,
  kCapiTypeCompound = 5,
  kCapiTypeEnd = 6,
};
CapiParamType CapiTypeOf(CapiParam p);

struct CapiMessage {
  // Header.
  uint16_t applId = 0;
  uint8_t command = 0;
  uint8_t subcommand = 0;
  uint16_t number = 0;
  uint16_t length = 0;  // total length of the message last composed or decoded

  // Byte, word and double-word parameters and the compounds' flags, by slot (the address
  // is value[kCapiAddress]).
  uint32_t value[kCapiParamCount] = {};
  // Struct parameters by slot: the struct's length byte, or nullptr for the empty struct.
  const uint8_t* structs[kCapiParamCount] = {};

  uint32_t address() const { return value[kCapiAddress]; }
  uint16_t Word(CapiParam p) const { return static_cast<uint16_t>(value[p]); }
};

// The parameter list of a command and subcommand (ending with kCapiEndList), or nullptr
// for a message the interface does not define.
const uint8_t* CapiParamList(uint8_t command, uint8_t subcommand);

// Writes `message` into `out` (`size` bytes) and its total length into *length. 0x1102
// for a command and subcommand without a parameter list, 0x2007 when the message does not
// fit. On failure `out` holds nothing of use.
KLErr CapiCompose(const CapiMessage& message, uint8_t* out, size_t size, uint16_t* length);

// Decodes the message at `bytes`, of which `available` bytes may be read, into *out
// (cleared first). Struct slots point into `bytes`. 0x1102 for a message shorter than 12
// bytes, longer than `available` or without a parameter list; 0x2007 for a parameter or
// struct that reaches past the message or past the compound it belongs to. On failure
// *out is cleared.
KLErr CapiDecompose(const uint8_t* bytes, size_t available, CapiMessage* out);

// The contents of a struct (after its length head) and their length; nullptr and 0 for
// the empty or absent struct.
const uint8_t* CapiStructData(const uint8_t* s, size_t* length);
