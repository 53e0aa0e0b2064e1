// The senders of a document's parts: envelope, subject rest, name lists and attachment
// records. Each sends at most one object data message per call and sets *done, without
// sending, once its part has nothing more.
#pragma once

#include "runtime/klerr.h"

#include <cstdint>

struct OCB;
struct Session;

// Payload layouts after the 8-byte head.
struct EnvelopeLayout {
  static constexpr int32_t kDate = 0, kToCount = 4, kNames5Count = 6, kAuthorFlags = 8;
  static constexpr int32_t kTextSize = 40;      // a Text object's fixed envelope
  static constexpr int32_t kTextCodePage = 38;
};
struct AttachLayout {
  static constexpr int32_t kType = 0, kModified = 2, kFlags = 6, kIconPos = 8, kIconId = 12, kSizeK = 14,
                           kName = 16, kFileType = 56, kCreator = 60, kSize = 242;
};
inline constexpr int32_t kObjDataHead = 8;  // object number, data type, index, second index

KLErr SendEnvelope(Session* session, OCB* block);
KLErr SendSubjectRest(Session* session, OCB* block, bool* done);
KLErr SendNameList(Session* session, OCB* block, uint16_t dataType, bool* done);
KLErr SendAttachRec(Session* session, OCB* block, bool* done);
// The code page of a document's texts: its own, else the server's.
uint16_t GetObjCodePage(const OCB* block);
