// The message format of the ISDN controller interface: header offsets, commands,
// subcommands, Info and Reason values and the fixed limits, shared by the provider library
// (platform/capi_exchange) and the program's message layer (protocol/qvp_capi_msg).
//
// A message is an 8-byte header followed by its parameters, all little-endian:
//   0 total length (u16, header included)   2 application id (u16)
//   4 command (u8)   5 subcommand (u8)      6 message number (u16)
// Parameters are bytes, words, double words and structs; a struct is a length byte and
// that many bytes, or 0xFF, a 16-bit length and that many bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vell::capi {

inline constexpr size_t kOffLength = 0;
inline constexpr size_t kOffApplId = 2;
inline constexpr size_t kOffCommand = 4;
inline constexpr size_t kOffSubcommand = 5;
inline constexpr size_t kOffNumber = 6;
inline constexpr size_t kHeaderSize = 8;
static_assert(kOffNumber + 2 == kHeaderSize);

// Every message addresses a controller, PLCI or NCCI in the double word after the header,
// so the shortest message is 12 bytes.
inline constexpr size_t kMinMessage = kHeaderSize + 4;
// No message a controller or the program exchanges is longer than this.
inline constexpr size_t kMaxMessage = 2048;
// A long struct's head: 0xFF and a 16-bit length.
inline constexpr uint8_t kLongStruct = 0xFF;

// Commands.
inline constexpr uint8_t kAlert = 0x01;
inline constexpr uint8_t kConnect = 0x02;
inline constexpr uint8_t kConnectActive = 0x03;
inline constexpr uint8_t kDisconnect = 0x04;
inline constexpr uint8_t kListen = 0x05;
inline constexpr uint8_t kInfo = 0x08;
inline constexpr uint8_t kSelectBProtocol = 0x41;
inline constexpr uint8_t kFacility = 0x80;
inline constexpr uint8_t kConnectB3 = 0x82;
inline constexpr uint8_t kConnectB3Active = 0x83;
inline constexpr uint8_t kDisconnectB3 = 0x84;
inline constexpr uint8_t kDataB3 = 0x86;
inline constexpr uint8_t kResetB3 = 0x87;
inline constexpr uint8_t kConnectB3T90Active = 0x88;
inline constexpr uint8_t kManufacturer = 0xFF;

// Subcommands.
inline constexpr uint8_t kReq = 0x80;
inline constexpr uint8_t kConf = 0x81;
inline constexpr uint8_t kInd = 0x82;
inline constexpr uint8_t kResp = 0x83;

// Info values answered by the interface's calls and carried in confirmations.
inline constexpr uint16_t kInfoOk = 0x0000;
inline constexpr uint16_t kInfoNotInstalled = 0x1009;
inline constexpr uint16_t kInfoIllegalAppl = 0x1101;
inline constexpr uint16_t kInfoIllegalCommand = 0x1102;  // or a message shorter than 12 bytes
inline constexpr uint16_t kInfoQueueFull = 0x1103;
inline constexpr uint16_t kInfoQueueEmpty = 0x1104;
inline constexpr uint16_t kInfoWrongState = 0x2001;
inline constexpr uint16_t kInfoIllegalIdent = 0x2002;  // controller, PLCI or NCCI
inline constexpr uint16_t kInfoOutOfPlci = 0x2003;
inline constexpr uint16_t kInfoOutOfNcci = 0x2004;
inline constexpr uint16_t kInfoIllegalCoding = 0x2007;
inline constexpr uint16_t kInfoDataLength = 0x300C;
inline constexpr uint16_t kInfoErrorFloor = 0x0100;  // this and above: the request failed

// Reasons of a cleared call: 0x3400 plus the network's cause with its top bit set.
inline constexpr uint16_t kReasonNormal = 0x0000;
inline constexpr uint16_t kReasonUnassigned = 0x3481;
inline constexpr uint16_t kReasonNormalClearing = 0x3490;
inline constexpr uint16_t kReasonUserBusy = 0x3491;
inline constexpr uint16_t kReasonNoUserResponding = 0x3492;
inline constexpr uint16_t kReasonNoAnswer = 0x3493;
inline constexpr uint16_t kReasonCallRejected = 0x3495;

// CONNECT_RESP Reject values.
inline constexpr uint16_t kRejectAccept = 0;
inline constexpr uint16_t kRejectIgnore = 1;
inline constexpr uint16_t kRejectNormalClearing = 2;
inline constexpr uint16_t kRejectBusy = 3;

// The service a data call uses, and the listen mask bit that selects it.
inline constexpr uint16_t kCipUnrestrictedDigital = 2;
inline constexpr uint32_t kCipMaskAny = 0x00000001;

// Sizes of the buffers the interface fills.
inline constexpr size_t kProfileSize = 64;
inline constexpr size_t kTextBufferSize = 64;  // manufacturer and serial number texts

// Profile layout: number of controllers, then the controller's B channels.
inline constexpr size_t kProfOffControllers = 0;
inline constexpr size_t kProfOffBChannels = 2;

// Identifiers: a PLCI is the controller in bits 0-6 and a call number in bits 8-15; an
// NCCI adds a connection number in bits 16-31.
inline constexpr uint32_t kControllerMask = 0x7F;
inline constexpr uint32_t kPlciMask = 0xFFFF;

}  // namespace vell::capi
