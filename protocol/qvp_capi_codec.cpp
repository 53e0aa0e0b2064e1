// Composing and decoding controller messages through the runtime's byte cursor.
#include "protocol/qvp_capi_codec.h"

#include <cstring>

#include "platform/capi_format.h"
#include "runtime/klbytes.h"

namespace c = vell::capi;

namespace {

// Short names for the list marks. A parameter list gives the parameters in the order they travel,
// starting with the address and closing with E; CapiCompose and CapiDecompose both walk these
// lists, so changing one changes what is sent and what is accepted alike.
constexpr uint8_t E = kCapiEndList;
constexpr uint8_t EC = kCapiEndCompound;
constexpr uint8_t A = kCapiAddress;

// The two compounds with their members.
#define B_PROTOCOL                                                                                               \
  kCapiBProtocol, kCapiB1Protocol, kCapiB2Protocol, kCapiB3Protocol, kCapiB1Configuration, kCapiB2Configuration, \
      kCapiB3Configuration, EC
// A compound stands as its own id, its members, then EC. The codec remembers one open compound at
// a time, so one must be closed before the next begins, as in the connect request, and they cannot
// be nested.
#define ADDITIONAL_INFO \
  kCapiAdditionalInfo, kCapiBChannelInfo, kCapiKeypadFacility, kCapiUserUserData, kCapiFacilityDataArray, EC

// Requests.
const uint8_t kAlertReq[] = {A, ADDITIONAL_INFO, E};
const uint8_t kConnectReq[] = {
    A,          kCapiCipValue, kCapiCalledNumber, kCapiCallingNumber, kCapiCalledSubaddress, kCapiCallingSubaddress,
    B_PROTOCOL, kCapiBC,       kCapiLLC,          kCapiHLC,           ADDITIONAL_INFO,       E};
const uint8_t kDisconnectReq[] = {A, ADDITIONAL_INFO, E};
const uint8_t kListenReq[] = {A, kCapiInfoMask, kCapiCipMask, kCapiCipMask2, kCapiCallingNumber, kCapiCallingSubaddress,
                              E};
const uint8_t kInfoReq[] = {A, kCapiCalledNumber, ADDITIONAL_INFO, E};
const uint8_t kFacilityReq[] = {A, kCapiFacilitySelector, kCapiFacilityReqParam, E};
const uint8_t kSelectBReq[] = {A, B_PROTOCOL, E};
const uint8_t kNcpiOnly[] = {A, kCapiNCPI, E};  // CONNECT_B3, DISCONNECT_B3, RESET_B3 requests
// Data is a dword like any other number here. The codec carries that value and the length but
// never touches the payload bytes themselves.
const uint8_t kDataB3Req[] = {A, kCapiData, kCapiDataLength, kCapiDataHandle, kCapiFlags, E};
// Confirmations.
const uint8_t kInfoOnly[] = {A, kCapiInfo, E};
const uint8_t kFacilityConf[] = {A, kCapiInfo, kCapiFacilitySelector, kCapiFacilityConfParam, E};
const uint8_t kDataB3Conf[] = {A, kCapiDataHandle, kCapiInfo, E};
// Shared by the manufacturer confirmation, indication and response; there is no list for a
// manufacturer request, so composing one is refused.
const uint8_t kManufacturer[] = {A, kCapiManuId, kCapiClass, kCapiFunction, kCapiManuData, E};
// Indications.
const uint8_t kConnectInd[] = {A,
                               kCapiCipValue,
                               kCapiCalledNumber,
                               kCapiCallingNumber,
                               kCapiCalledSubaddress,
                               kCapiCallingSubaddress,
                               kCapiBC,
                               kCapiLLC,
                               kCapiHLC,
                               ADDITIONAL_INFO,
                               E};
const uint8_t kConnectActiveInd[] = {A, kCapiConnectedNumber, kCapiConnectedSubaddress, kCapiLLC, E};
const uint8_t kDisconnectInd[] = {A, kCapiReason, E};
const uint8_t kInfoInd[] = {A, kCapiInfoNumber, kCapiInfoElement, E};
const uint8_t kFacilityInd[] = {A, kCapiFacilitySelector, kCapiFacilityIndParam, E};
const uint8_t kDisconnectB3Ind[] = {A, kCapiReasonB3, kCapiNCPI, E};
const uint8_t kDataB3Ind[] = {A, kCapiData, kCapiDataLength, kCapiDataHandle, kCapiFlags, E};
// Responses.
const uint8_t kAddressOnly[] = {A, E};
const uint8_t kConnectResp[] = {A,        kCapiReject,     B_PROTOCOL, kCapiConnectedNumber, kCapiConnectedSubaddress,
                                kCapiLLC, ADDITIONAL_INFO, E};
const uint8_t kFacilityResp[] = {A, kCapiFacilitySelector, kCapiFacilityRespParams, E};
const uint8_t kConnectB3Resp[] = {A, kCapiReject, kCapiNCPI, E};
const uint8_t kDataB3Resp[] = {A, kCapiDataHandle, E};

#undef B_PROTOCOL
#undef ADDITIONAL_INFO

// Type of every slot.
// clang-format off
constexpr CapiParamType kTypes[kCapiParamCount] = {
    kCapiTypeEnd,      kCapiTypeEnd,     kCapiTypeEnd,     kCapiTypeDword,   // ends, address
    kCapiTypeCompound, kCapiTypeStruct,  kCapiTypeWord,    kCapiTypeStruct,  // AdditionalInfo, B1c, B1p, B2c
    kCapiTypeWord,     kCapiTypeStruct,  kCapiTypeWord,    kCapiTypeStruct,  // B2p, B3c, B3p, BC
    kCapiTypeStruct,   kCapiTypeCompound, kCapiTypeStruct, kCapiTypeStruct,  // BChannel, BProtocol, Called, CalledSub
    kCapiTypeStruct,   kCapiTypeStruct,  kCapiTypeDword,   kCapiTypeDword,   // Calling, CallingSub, CipMask, CipMask2
    kCapiTypeWord,     kCapiTypeDword,   kCapiTypeStruct,  kCapiTypeStruct,  // CipValue, Class, Connected, ConnectedSub
    kCapiTypeDword,    kCapiTypeWord,    kCapiTypeWord,    kCapiTypeStruct,  // Data, DataHandle, DataLength, FacConf
    kCapiTypeStruct,   kCapiTypeStruct,  kCapiTypeStruct,  kCapiTypeStruct,  // FacData, FacInd, FacReq, FacResp
    kCapiTypeWord,     kCapiTypeWord,    kCapiTypeDword,   kCapiTypeStruct,  // FacSelector, Flags, Function, HLC
    kCapiTypeWord,     kCapiTypeStruct,  kCapiTypeDword,   kCapiTypeWord,    // Info, InfoElement, InfoMask, InfoNumber
    kCapiTypeStruct,   kCapiTypeStruct,  kCapiTypeStruct,  kCapiTypeDword,   // Keypad, LLC, ManuData, ManuId
    kCapiTypeStruct,   kCapiTypeWord,    kCapiTypeWord,    kCapiTypeWord,    // NCPI, Reason, ReasonB3, Reject
    kCapiTypeStruct,                                                         // UserUser
};
// clang-format on

// Bytes of a struct as it stands in memory (head included); 1 for the empty struct.
size_t StructSize(const uint8_t* s) {
  // A null pointer counts as the single zero byte that an empty struct takes.
  if (!s) return 1;
  // The long form has a three-byte head, the mark and a 16-bit length with the low byte first: FF
  // 2C 01 is followed by 300 bytes and measures 303.
  if (s[0] == c::kLongStruct) return 3 + (s[1] | (s[2] << 8));
  return 1 + s[0];
}

}  // namespace

// An id beyond the table reads as kCapiTypeEnd, which both walkers take for the end of a compound.
// A new parameter therefore needs its entry in kTypes before it may appear in a list.
CapiParamType CapiTypeOf(CapiParam p) { return p < kCapiParamCount ? kTypes[p] : kCapiTypeEnd; }

// Picks by subcommand first, as the same command has different parameters in each direction. Null
// means the pair is not supported, and both callers turn that into kInfoIllegalCommand.
const uint8_t* CapiParamList(uint8_t command, uint8_t subcommand) {
  switch (subcommand) {
    case c::kReq:
      switch (command) {
        case c::kAlert:
          return kAlertReq;
        case c::kConnect:
          return kConnectReq;
        case c::kDisconnect:
          return kDisconnectReq;
        case c::kListen:
          return kListenReq;
        case c::kInfo:
          return kInfoReq;
        case c::kFacility:
          return kFacilityReq;
        case c::kSelectBProtocol:
          return kSelectBReq;
        case c::kConnectB3:
        case c::kDisconnectB3:
        case c::kResetB3:
          return kNcpiOnly;
        case c::kDataB3:
          return kDataB3Req;
        default:
          return nullptr;
      }
    case c::kConf:
      switch (command) {
        case c::kAlert:
        case c::kConnect:
        case c::kDisconnect:
        case c::kListen:
        case c::kInfo:
        case c::kSelectBProtocol:
        case c::kConnectB3:
        case c::kDisconnectB3:
        case c::kResetB3:
          // These confirmations differ only in their command byte: each reports the address and a
          // result.
          return kInfoOnly;
        case c::kFacility:
          return kFacilityConf;
        case c::kDataB3:
          return kDataB3Conf;
        case c::kManufacturer:
          return kManufacturer;
        default:
          return nullptr;
      }
    case c::kInd:
      switch (command) {
        case c::kConnect:
          return kConnectInd;
        case c::kConnectActive:
          return kConnectActiveInd;
        case c::kDisconnect:
          return kDisconnectInd;
        case c::kInfo:
          return kInfoInd;
        case c::kFacility:
          return kFacilityInd;
        case c::kConnectB3:
        case c::kConnectB3Active:
        case c::kResetB3:
        case c::kConnectB3T90Active:
          return kNcpiOnly;
        case c::kDisconnectB3:
          return kDisconnectB3Ind;
        case c::kDataB3:
          return kDataB3Ind;
        case c::kManufacturer:
          return kManufacturer;
        default:
          return nullptr;
      }
    case c::kResp:
      switch (command) {
        case c::kConnect:
          return kConnectResp;
        case c::kFacility:
          return kFacilityResp;
        case c::kConnectB3:
          return kConnectB3Resp;
        case c::kDataB3:
          return kDataB3Resp;
        case c::kManufacturer:
          return kManufacturer;
        case c::kConnectActive:
        case c::kDisconnect:
        case c::kInfo:
        case c::kConnectB3Active:
        case c::kDisconnectB3:
        case c::kResetB3:
        case c::kConnectB3T90Active:
          // These responses merely acknowledge the indication, so the address is all they carry.
          return kAddressOnly;
        default:
          return nullptr;
      }
    default:
      return nullptr;
  }
}

// Steps over the one- or three-byte head: 03 and three bytes gives length 3 and s + 1. A missing
// and an empty struct both give null with length 0. There is no bound to check against, so s must
// point to a complete struct, such as one CapiDecompose has accepted.
const uint8_t* CapiStructData(const uint8_t* s, size_t* length) {
  *length = 0;
  if (!s) return nullptr;
  if (s[0] == c::kLongStruct) {
    *length = s[1] | (s[2] << 8);
    return *length ? s + 3 : nullptr;
  }
  *length = s[0];
  return *length ? s + 1 : nullptr;
}

// Leaves room for the header, writes the parameters in list order, then fills the header in once
// the total is known. Write errors are not tested one by one; the writer remembers a failure and
// it is checked at the end. On an error *length is 0, while `out` may already hold part of a
// message.
KLErr CapiCompose(const CapiMessage& m, uint8_t* out, size_t size, uint16_t* length) {
  *length = 0;
  const uint8_t* list = CapiParamList(m.command, m.subcommand);
  if (!list) return c::kInfoIllegalCommand;
  KLByteWriter w(out, size, KLByteOrder::kLittle);
  (void)w.Zeros(c::kHeaderSize);
  size_t compoundAt = 0;  // position of the open compound's length byte
  for (const uint8_t* p = list; *p != kCapiEndList; ++p) {
    const auto param = static_cast<CapiParam>(*p);
    switch (CapiTypeOf(param)) {
      case kCapiTypeByte:
        (void)w.U8(static_cast<uint8_t>(m.value[param]));
        break;
      case kCapiTypeWord:
        (void)w.U16(static_cast<uint16_t>(m.value[param]));
        break;
      case kCapiTypeDword:
        (void)w.U32(m.value[param]);
        break;
      case kCapiTypeStruct:
        // A struct is stored with its head, so it is copied as it stands, and StructSize finds its
        // extent from that head.
        if (m.structs[param])
          (void)w.Bytes(m.structs[param], StructSize(m.structs[param]));
        else
          (void)w.U8(0);
        break;
      case kCapiTypeCompound:
        // The value 1 marks a compound left at its default: one zero byte goes out and its members
        // are passed over. p is moved onto the compound's end mark and the loop steps past it, so
        // the closing case below does not run for a compound that was never opened.
        if (m.value[param] == 1) {
          (void)w.U8(0);
          while (p[1] != kCapiEndCompound && p[1] != kCapiEndList) ++p;
          ++p;  // the compound's end
        } else {
          // The position is taken before the length byte is reserved, since the closing case
          // writes the length there.
          compoundAt = w.pos();
          (void)w.U8(0);
        }
        break;
      case kCapiTypeEnd: {
        // End of a composed compound: its length goes into the reserved byte, or (255
        // bytes and more) the members move up for a long head.
        if (!w.ok()) break;
        // In a B protocol request the header and address take 12 bytes, so the compound's length
        // byte is at 12. Three words and three empty structs end at 22, and 22 - 12 - 1 gives a
        // length of 9.
        const size_t total = w.pos() - compoundAt - 1;
        if (total < c::kLongStruct) {
          out[compoundAt] = static_cast<uint8_t>(total);
        } else {
          // Claims the two extra head bytes at the end first, which proves there is room before
          // anything moves. If there is none, the writer has failed and the call ends with
          // kInfoIllegalCoding.
          if (!w.Zeros(2)) break;
          // Source and target overlap, so memcpy would not do. For 300 bytes of members the head
          // becomes FF 2C 01.
          std::memmove(out + compoundAt + 3, out + compoundAt + 1, total);
          out[compoundAt] = c::kLongStruct;
          out[compoundAt + 1] = static_cast<uint8_t>(total);
          out[compoundAt + 2] = static_cast<uint8_t>(total >> 8);
        }
        break;
      }
    }
  }
  // The header's length field has 16 bits, so a longer message cannot be expressed even when it
  // fits the buffer.
  if (!w.ok() || w.pos() > 0xFFFF) return c::kInfoIllegalCoding;
  // A second writer over the start of the same buffer fills the reserved header and leaves w's
  // position, the total length, as it is.
  KLByteWriter head(out, c::kHeaderSize, KLByteOrder::kLittle);
  (void)head.U16(static_cast<uint16_t>(w.pos()));
  (void)head.U16(m.applId);
  (void)head.U8(m.command);
  (void)head.U8(m.subcommand);
  (void)head.U16(m.number);
  *length = static_cast<uint16_t>(w.pos());
  return 0;
}

// Reads the header, finds the list for its command and walks it over the message. The result is
// built in a local and copied out only on success, so a failed call leaves *out empty. The struct
// pointers in the result point into `bytes`, which must be kept as long as the result is used.
KLErr CapiDecompose(const uint8_t* bytes, size_t available, CapiMessage* out) {
  *out = CapiMessage{};
  KLByteReader head(bytes, available, KLByteOrder::kLittle);
  const uint16_t total = head.U16();
  const uint16_t appl = head.U16();
  const uint8_t command = head.U8();
  const uint8_t sub = head.U8();
  const uint16_t number = head.U16();
  // The stated length must cover at least the smallest message and must not pass the bytes at
  // hand.
  if (!head.ok() || total < c::kMinMessage || total > available) return c::kInfoIllegalCommand;
  const uint8_t* list = CapiParamList(command, sub);
  if (!list) return c::kInfoIllegalCommand;

  CapiMessage m;
  // This reader ends at the message's own length, not at `available`, so parameters cannot run
  // into whatever follows the message in the buffer.
  KLByteReader r(bytes, total, KLByteOrder::kLittle);
  (void)r.Skip(c::kHeaderSize);
  size_t compoundEnd = 0;  // end of the open compound, 0 when none
  for (const uint8_t* p = list; *p != kCapiEndList && r.ok(); ++p) {
    const auto param = static_cast<CapiParam>(*p);
    switch (CapiTypeOf(param)) {
      case kCapiTypeByte:
        m.value[param] = r.U8();
        break;
      case kCapiTypeWord:
        m.value[param] = r.U16();
        break;
      case kCapiTypeDword:
        m.value[param] = r.U32();
        break;
      case kCapiTypeStruct: {
        // Taken before the head is read, because the stored pointer must include it for StructSize
        // and CapiStructData. An empty struct thus gives a pointer to its zero byte, not null.
        m.structs[param] = bytes + r.pos();
        size_t n = r.U8();
        if (n == c::kLongStruct) n = r.U16();
        (void)r.Skip(n);
        break;
      }
      case kCapiTypeCompound: {
        size_t n = r.U8();
        if (!r.ok()) break;
        // An empty compound is recorded as 1, the mark CapiCompose uses for a default one, so a
        // decoded message composes the same way again. As there, the walk jumps beyond the end
        // mark.
        if (n == 0) {
          m.value[param] = 1;
          while (p[1] != kCapiEndCompound && p[1] != kCapiEndList) ++p;
          ++p;
          break;
        }
        if (n == c::kLongStruct) n = r.U16();
        // A compound claiming more than the message holds is made to fail through the reader
        // itself; the loop then stops and the check after it answers kInfoIllegalCoding.
        if (!r.Has(n)) {
          (void)r.Skip(n);
          break;
        }
        // With the length byte at 12 and n = 9 the members start at 13 and the end is 22. Members
        // read up to 20 are followed by a step to 22; reading up to 23 is refused.
        compoundEnd = r.pos() + n;
        break;
      }
      case kCapiTypeEnd:
        // Members beyond the ones known here are skipped; members reaching past the
        // compound's own length are an error.
        if (r.pos() > compoundEnd) {
          *out = CapiMessage{};
          return c::kInfoIllegalCoding;
        }
        (void)r.Seek(compoundEnd);
        compoundEnd = 0;
        break;
    }
  }
  // A message that ends before its last listed parameter fails here. Bytes left over after that
  // parameter are accepted and ignored.
  if (!r.ok()) return c::kInfoIllegalCoding;
  m.length = total;
  m.applId = appl;
  m.command = command;
  m.subcommand = sub;
  m.number = number;
  *out = m;
  return 0;
}
