// What the object service asks of the database extensions, which live above it: documents of
// forms 7900-9999 are answered by an extension, and the answer objects (type Hit) stream what
// the extension sends.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/klerr.h"

struct OCB;
struct ObjectId;
class ItemRec;
struct Session;

struct DbDocumentHooks {
  // A document the session opens: 0 when it is no database document (the open goes on);
  // 1068 when the extension's answer object answers the open; 1069 when no extension serves
  // it (the open goes on as a plain document); another code refuses the open. An extension
  // that edits a copy of the document gives 0 and *copy, a memory form the open goes on with
  // in place of the document.
  KLErr (*open)(Session* session, OCB* document, OCB** copy) = nullptr;
  // The copy of document `id` that the session already has open (asked again, the document
  // is that copy), or null.
  OCB* (*openCopy)(Session* session, const ObjectId& id) = nullptr;
  // A database document (or its memory-form copy) the client sends: handed to its extension,
  // whose answer object tells the client. 0 or the code that refused it.
  KLErr (*send)(Session* session, OCB* document) = nullptr;
  // One retrieval pass of an answer object: *finished when its stream has ended, *waiting when
  // the extension has nothing now. 0 or the code that ends the stream.
  KLErr (*step)(Session* session, OCB* answer, bool* finished, bool* waiting) = nullptr;
  // Item n of an answer object's result list as an item record: 0; 1005 for no such item.
  KLErr (*readItem)(OCB* answer, int32_t n, ItemRec* out) = nullptr;
  // The client opens item n of an answer object: 0 when it opens as any item does; 1068 when
  // the extension answers it with an answer object of its own; another code refuses it.
  KLErr (*openItem)(Session* session, OCB* answer, int32_t n) = nullptr;
  // The open of object number -4: the session's gateway transaction, whose answer object
  // answers the open (reply 7). 0 when answered so, or the code that refuses it.
  KLErr (*gatewayOpen)(Session* session) = nullptr;
  // A part the client puts into an answer object (update or insert): to its extension. The
  // extension's code.
  KLErr (*sendPart)(OCB* answer, uint16_t partId, const uint8_t* data, size_t length, uint32_t index,
                    bool last) = nullptr;
  // A name the client puts into an answer object (a 58-byte name record; the text of a remote
  // name, or null): to its extension. `replace` for a replace or delete. The extension's code.
  KLErr (*sendName)(OCB* answer, uint32_t index, const uint8_t* nameRecord, bool replace,
                    const unsigned char* remoteText) = nullptr;
  // Result item n's folder path appended to a length-prefixed text of `room` bytes, and its
  // extra form data written into a buffer (the bytes added to *total). 0 or a code.
  KLErr (*itemPath)(OCB* answer, int32_t n, unsigned char* text, size_t room) = nullptr;
  KLErr (*itemExtra)(OCB* answer, int32_t n, uint8_t* buffer, uint32_t room, uint32_t* total) = nullptr;
};
void SetDbDocumentHooks(const DbDocumentHooks& hooks);
const DbDocumentHooks& GetDbDocumentHooks();

// Whether a form id is a database form (7900-9999).
inline bool IsDbFormId(int32_t formId) { return formId >= 7900 && formId <= 9999; }

// OCB flag of a memory-form copy made for an extension: it is not copied again.
inline constexpr uint16_t kOCBDbCopy = 0x0020;
