// The senders of a document's parts: envelope, subject rest, name lists and attachment
// records. Each sends at most one object data message per call and sets *done, without
// sending, once its part has nothing more.
#pragma once

#include "runtime/klerr.h"

#include <cstdint>

struct OCB;
struct Session;


KLErr SendEnvelope(Session* session, OCB* block);
KLErr SendSubjectRest(Session* session, OCB* block, bool* done);
KLErr SendNameList(Session* session, OCB* block, uint16_t dataType, bool* done);
KLErr SendAttachRec(Session* session, OCB* block, bool* done);
// The code page of a document's texts: its own, else the server's.
uint16_t GetObjCodePage(const OCB* block);
