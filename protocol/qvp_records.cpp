// Which record's conversions a message takes, by its code and its selectors.
#include "protocol/qvp_records.h"

#include <cstring>
#include <initializer_list>

namespace {

bool IsOneOf(uint32_t v, std::initializer_list<uint32_t> set) {
  for (uint32_t s : set)
    if (v == s) return true;
  return false;
}

// The object-type fields of an open record (7, 60, 62; 63 and 68 eight bytes in).
void AddOpenTypeFields(QVPConversions* c, uint8_t type, int32_t shift) {
  // A type in none of the groups adds nothing, leaving the record with its common fields. The
  // shift moves each listed offset for records that carry the open record further in.
  if (IsOneOf(type, {0, 1, 2, 10, 19, 24})) {
    c->Add(QVPOpenReply::kContainerConv, shift);
  } else if (IsOneOf(type, {3, 4, 5, 12, 16, 17, 22, 29, 31, 32})) {
    c->Add(QVPOpenReply::kDocumentConv, shift);
  } else if (type == 11) {
    c->Add(QVPOpenReply::kACLConv, shift);
  } else if (type == 13) {
    c->Add(QVPOpenReply::kType13Conv, shift);
  }
}

void AddObjectDataFields(QVPConversions* c, uint16_t type) {
  using T = QVPObjectDataTypes;
  switch (type) {
    case kDataList: c->Add(QVPItemData::kConv); break;
    case kDataEnvelope: c->Add(T::kEnvelope); break;
    case kDataTo: case kDataCc: case kDataBcc: case kDataFwd: c->Add(T::kNames); break;
    // An attachment takes two lists, its own and the item data's, both counted from the start of
    // the record.
    case kDataAttach:
      c->Add(T::kAttach);
      c->Add(QVPItemData::kConv);
      break;
    case kDataDirEntry: c->Add(T::kValue10); break;
    case 19: case 29: case 30: c->Add(T::kNamedEntry); break;
    case kDataHistory: c->Add(T::kHistory); break;
    case kDataChat: c->Add(T::kWordsAndText); break;
    case kDataChatName: c->Add(T::kText); break;
    case kDataInviteInfo: c->Add(T::kTwoTexts); break;
    case kDataSessionInfo: c->Add(T::kTwoWords); break;
    case kDataFileInfo: c->Add(T::kFileInfo); break;
    case kDataDirEntry2: c->Add(T::kFourTexts); break;
    case kDataFileInfoLong: c->Add(T::kFileInfoLong); break;
    case 45: c->Add(T::kWordAndValue); break;
    default: break;
  }
}

// Copied with memcpy because the offset need not be aligned. The value is taken in host byte
// order, so a selector still in another order would choose the wrong case.
uint16_t Host16(const uint8_t* record, int32_t at) {
  uint16_t v;
  std::memcpy(&v, record + at, 2);
  return v;
}

}  // namespace

// Gives the fixed part of a request, with selector-dependent lists added for codes 9, 11, 64 and
// 65. No length is passed, so the record must reach at least as far as its selector; an unlisted
// code gives an empty set.
QVPConversions QVPRequestConversions(QVPEventCode code, const uint8_t* r) {
  QVPConversions c;
  switch (code) {
    case 4: c.Add(QVPLoginRequest::kConv); break;
    case 7: case 63: c.Add(QVPOpenRequest::kConv); break;
    case 9: {
      using U = QVPUpdateRequest;
      c.Add(U::kConv);
      // The common list is followed by at most one more: field 15 adds kWordConv, while field 6
      // adds nothing here and has its list in QVPRequestExtraConversions.
      const uint16_t field = Host16(r, U::kFieldId);
      if (field == 1 || field == 2) c.Add(U::kItemConv);
      else if (field == 3) c.Add(U::kStateConv);
      else if (field == 8) c.Add(U::kTextConv);
      else if (IsOneOf(field, {15, 16, 48})) c.Add(U::kWordConv);
      else if (field == 17) c.Add(U::kWordsConv);
      else if (field == 18) c.Add(U::kACLConv);
      else if (field == 29) c.Add(U::kEntryConv);
      break;
    }
    case 10: c.Add(QVPInsertRequest::kConv); break;
    case 11: {
      c.Add(QVPDeleteRequest::kConv);
      // Types 1 and 7 add the index list and 6, 12 and 36 the range list; other types keep the
      // common fields alone.
      const uint16_t type = Host16(r, QVPDeleteRequest::kDataType);
      if (type == 1 || type == 7) c.Add(QVPDeleteRequest::kIndexConv);
      else if (IsOneOf(type, {6, 12, 36})) c.Add(QVPDeleteRequest::kRangeConv);
      break;
    }
    case 12: c.Add(QVPCloseRequest::kConv); break;
    // Codes 18, 24 and 25 use the same record as 19, 29, 55 and 57, but each group has its own
    // list.
    case 18: c.Add(QVPItemRequest::kObjectConv); break;
    case 13: c.Add(QVPCreateRequest::kConv); break;
    case 15: case 16: case 17: c.Add(QVPItemMoveRequest::kConv); break;
    case 19: case 29: case 55: case 57: c.Add(QVPItemRequest::kConv); break;
    case 20: c.Add(QVPItemExpiryRequest::kConv); break;
    case 21: case 27: c.Add(QVPUploadRequest::kConv); break;
    case 22: c.Add(QVPDownloadRequest::kConv); break;
    case 24: case 25: c.Add(QVPItemRequest::kKindConv); break;
    case 26: c.Add(QVPSendRequest::kConv); break;
    case 30: case 59: c.Add(QVPNameCheckRequest::kConv); break;
    case 34: c.Add(QVPSelectItemRequest::kConv); break;
    case 41: c.Add(QVPDirSearchRequest::kConv); break;
    case 51: c.Add(QVPLinkParamsRequest::kConv); break;
    case 52: c.Add(QVPOpenPersonRequest::kConv); break;
    case 56: c.Add(QVPRequest56::kConv); break;
    case 58: c.Add(QVPChatControlRequest::kConv); break;
    case 61: c.Add(QVPOpenUserInfoRequest::kConv); break;
    case 68: c.Add(QVPOpenPathRequest::kConv); break;
    case 64: case 65:
      c.Add(QVPUserRequest::kConv);
      // The type is a single byte, so it can be tested whatever the byte order of the record.
      if (r[QVPUserRequest::kType] == QVPUserRequest::kTypeUser) c.Add(QVPUserRequest::kUserConv);
      break;
    case 66: c.Add(QVPRetrieveRequest::kConv); break;
    default: break;
  }
  return c;
}

// Gives the offset of the 16-bit field by which QVPRequestExtraConversions chooses, and must be
// kept in step with it. A result of -1 means no selector, not no extra data: codes 4, 11, 50 and
// 68 have one fixed list.
int32_t QVPRequestExtraSelector(QVPEventCode code) {
  switch (code) {
    case 9: return QVPUpdateRequest::kFieldId;
    case 10: return QVPInsertRequest::kDataType;
    case 53: return QVPControlRequest::kOperation;
    default: return -1;
  }
}

QVPConversions QVPRequestExtraConversions(QVPEventCode code, const uint8_t* r) {
  QVPConversions c;
  switch (code) {
    case 4: c.Add(QVPLoginRequest::kExtra); break;
    case 9: {
      const uint16_t field = Host16(r, QVPUpdateRequest::kFieldId);
      // Tested before the range check, so a listed field takes kPartExtra even if it is not below
      // kDataFirstField. A field that meets neither test adds nothing.
      if (IsOneOf(field, {6, 12, 20, 32, 36, 41, 42, 44})) c.Add(QVPUpdateRequest::kPartExtra);
      else if (field >= kDataFirstField) c.Add(QVPUpdateRequest::kFieldExtra);
      break;
    }
    case 10: {
      const uint16_t type = Host16(r, QVPInsertRequest::kDataType);
      if (type == 12 || type == 13) c.Add(QVPInsertRequest::kBlockExtra);
      else if (type == 21) c.Add(QVPInsertRequest::kValue21Extra);
      else c.Add(QVPInsertRequest::kPartExtra);
      break;
    }
    case 11: c.Add(QVPDeleteRequest::kExtra); break;
    case 50: c.Add(QVPSelfRegisterRequest::kExtra); break;
    case 53:
      // Other operations of code 53 get an empty set.
      if (Host16(r, QVPControlRequest::kOperation) == QVPControlRequest::kForceLogoff)
        c.Add(QVPControlRequest::kForceLogoffExtra);
      break;
    case 68: c.Add(QVPOpenPathRequest::kExtra); break;
    default: break;
  }
  return c;
}

// Counterpart of QVPRequestConversions for events. The same code can mean another record here, as
// 9, 10 and 11 do, which share one reply list.
QVPConversions QVPEventConversions(QVPEventCode code, const uint8_t* r) {
  QVPConversions c;
  switch (code) {
    case 4: c.Add(QVPLoginRecord::kConv); break;
    case 5: c.Add(QVPLogoutReply::kConv); break;
    case 7: case 60: case 62:
      c.Add(QVPOpenReply::kConv);
      AddOpenTypeFields(&c, r[QVPOpenReply::kType], 0);
      break;
    case 8:
      c.Add(QVPObjectData::kConv);
      AddObjectDataFields(&c, Host16(r, QVPObjectData::kDataType));
      break;
    case 9: case 10: case 11: case 15: case 16: case 17: case 24: case 25: case 26: c.Add(QVPObjectReply::kConv); break;
    case 12: c.Add(QVPCloseReply::kConv); break;
    case 13: c.Add(QVPCreateReply::kConv); break;
    case 19: c.Add(QVPItemInfoReply::kConv); break;
    case 21: case 27: c.Add(QVPUploadReply::kConv); break;
    case 22: c.Add(QVPDownloadReply::kConv); break;
    case 30: case 59: c.Add(QVPNameCheckReply::kConv); break;
    case 38: c.Add(QVPEvent38::kConv); break;
    case 39: c.Add(QVPServerText::kConv); break;
    case 41: c.Add(QVPDirSearchReply::kConv); break;
    case 50: c.Add(QVPSelfRegisterReply::kConv); break;
    case 51: c.Add(QVPLinkParamsReply::kConv); break;
    case 54: c.Add(QVPEvent54::kConv); break;
    case 63: case 68:
      c.Add(QVPOpenReply::kItemConv);
      // The open record starts eight bytes in, so the type is read from there and the same
      // distance is passed as the shift: a field listed at 4 is converted at 12.
      AddOpenTypeFields(&c, r[QVPOpenReply::kItemRecord + QVPOpenReply::kType], QVPOpenReply::kItemRecord);
      break;
    // An unlisted event still gets the common reply fields, whereas an unlisted request gets none.
    default: c.Add(QVPReply::kConv); break;
  }
  return c;
}

// Flattens the lists into single fields in the order they were added. The result is the number
// needed, not the number written: with 12 fields and room for 10, ten are stored and 12 is
// returned, so a result above room means the output is cut short.
size_t QVPExpandConversions(const QVPConversions& c, QVPConvField* out, size_t room) {
  size_t n = 0;
  auto put = [&](int32_t at, QVPConv conv) {
    if (n < room) out[n] = {at, conv};
    // Counted even when nothing was stored, which is what makes the returned total complete.
    ++n;
  };
  for (int32_t i = 0; i < c.count; ++i) {
    for (const QVPConvField& f : c.parts[i].list) {
      const int32_t at = f.at + c.parts[i].shift;
      if (f.conv == QVPConv::kFileInfo) {
        // A nested record is replaced by its own fields: an entry at 20 with shift 8 and an inner
        // offset of 4 gives 32. Expansion goes one level deep, so a nested entry inside these
        // inner lists would be passed on as it is.
        for (const QVPConvField& g : QVPFileInfo::kConv) put(at + g.at, g.conv);
      } else if (f.conv == QVPConv::kObjInfo) {
        for (const QVPConvField& g : QVPObjectInfo::kConv) put(at + g.at, g.conv);
      } else {
        put(at, f.conv);
      }
    }
  }
  return n;
}
