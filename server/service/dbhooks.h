// What the object service asks of the database extensions, which live above it: documents of
// forms 7900-9999 are answered by an extension, and the answer objects (type Hit) stream what
// the extension sends.
#pragma once

#include <cstdint>

#include "runtime/klerr.h"

struct OCB;
struct Session;

struct DbDocumentHooks {
  // A document the session opens: 0 when it is no database document (the open goes on);
  // 1068 when the extension's answer object answers the open; 1069 when no extension serves
  // it (the open goes on as a plain document); another code refuses the open.
  KLErr (*open)(Session* session, OCB* document) = nullptr;
  // One retrieval pass of an answer object: *finished when its stream has ended, *waiting when
  // the extension has nothing now. 0 or the code that ends the stream.
  KLErr (*step)(Session* session, OCB* answer, bool* finished, bool* waiting) = nullptr;
};
void SetDbDocumentHooks(const DbDocumentHooks& hooks);
const DbDocumentHooks& GetDbDocumentHooks();

// Whether a form id is a database form (7900-9999).
inline bool IsDbFormId(int32_t formId) { return formId >= 7900 && formId <= 9999; }
