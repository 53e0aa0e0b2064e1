// Documents derived from others: replies, forwards, copies into other containers and the
// documents delivery builds. CreateReplyDoc makes the new document and copies chosen parts
// of the source into it, part by part, through one 10240-byte buffer.
#pragma once

#include <cstdint>

#include "runtime/klerr.h"
#include "server/store/format/objformat.h"

struct OCB;

// CreateReplyDoc options.
inline constexpr uint32_t kDeriveEnvelope = 0x001;    // parts 4, 5 and 28
inline constexpr uint32_t kDeriveAddress = 0x002;     // the source's forward names and author into part 34
inline constexpr uint32_t kDeriveLoopCheck = 0x004;   // the source's author among its forward names: 1079
inline constexpr uint32_t kDeriveAuthorFlag = 0x008;  // the added author gets name flag 0x10
inline constexpr uint32_t kDeriveSameType = 0x010;    // the source's type
inline constexpr uint32_t kDeriveCopy = 0x020;        // parts 34 and 14, the author; created in the parent
inline constexpr uint32_t kDeriveThread = 0x040;      // joins the source's thread
inline constexpr uint32_t kDeriveBody = 0x080;        // parts 32, 42, 6, attachments, 20 and the data flags
inline constexpr uint32_t kDeriveSubjectAsIs = 0x100; // no subject prefix
inline constexpr uint32_t kDeriveAnnounce = 0x200;    // announced as a new item
inline constexpr uint32_t kDeriveInParent = 0x400;    // made in the parent given, whatever its type

inline constexpr uint32_t kDeriveBufferSize = 10240;

// Where the new document went.
struct DerivedDoc {
  OCB* block = nullptr;  // open, dirty; the caller closes it
  int32_t index = -1;    // its item in the parent (-1 without a parent)
};

// Makes a document from `source` (an open document) with `options`:
//   parent given: created in it (ObjCreate, icon `iconId`), with the source's window;
//   no parent: a file in the source's folder with the author `author` (may be null) and a
//   reference count of 0.
// An open `out->block` is used as it is instead. On failure a document made here is closed
// and its item and file removed, and out is cleared. 0; 1002; 1079 (autoforward loop); the
// flush, create and part-copy codes.
KLErr CreateReplyDoc(OCB* source, OCB* parent, DerivedDoc* out, uint32_t options, int16_t iconId,
                       const NameID* author);

// Copies part `dataType` of `source` into the empty part of `destination` in chunks of at
// most `size` bytes of `buffer`, and sets its count or length. 0; 1017 for a type that is not
// 4, 5, 6, 14, 20, 28, 32, 34, 35 or 42; smLoad's, the read's and the SM's codes (the
// destination unchanged).
KLErr CopyDocPart(OCB* source, OCB* destination, int dataType, uint8_t* buffer, uint32_t size);

// A copy of `source` in `parent` with its parts, attachments and forms data (subject as is,
// announced as new) under the parent item's icon; the copy is closed. *index (may be null)
// gets its item. The codes of CreateReplyDoc and the close.
KLErr CopyDocument(OCB* source, OCB* parent, int32_t* index);

// Copies attachment n of `source` into `destination` (data type 7, mode 0 or 7; else 1017)
// and sends the new record to the destination's client (`session`, may be null). 0; 1002;
// the copy's codes.
struct Session;
KLErr CopyAttachmentOp(Session* session, OCB* source, OCB* destination, int dataType, int32_t n, int32_t mode);

// Removes part 36 of a document when it holds any: the block is given write access for the
// moment and its data marked changed. 0; smLoad's and the SM's codes.
KLErr DropPart36(OCB* doc);
// The same for a document not open: opened, changed and closed here.
KLErr DropPart36(const ObjectId& id);

// An attachment of a document, by index n or (name not null) the first of that name.
struct FoundAttachment {
  ObjectId id;                // type QVF
  unsigned char name[32];     // at most 31 characters
  uint32_t created;
  uint32_t modified;
  bool incomplete;
  int32_t index;              // its record's index
};
// 0; 1020 for n out of range; 1081 when no record has the name; 1066 for a record of a file
// still being uploaded (flag 0x0400); the read's codes.
KLErr FindAttachment(OCB* doc, int32_t n, const unsigned char* name, FoundAttachment* out);

// Appends `name` to name part `dataType` (4, 5, 14 or 34) of an open document, unless an
// entry with the same id and name is there. 0; 1017 for another part; smLoad's and the SM's
// codes.
KLErr AddDocName(OCB* doc, int dataType, const NameID& name);
// Name `n` of part `dataType` of a document. 0; 1020 past the count; the read's code.
KLErr GetDocName(OCB* doc, int dataType, uint32_t n, NameID* out);
// The count of a name part (0 for other types).
uint32_t DocNameCount(const DocHeader& h, int dataType);
