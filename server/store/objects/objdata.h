// Reading and changing an open object's contents: raw file access of an open file record,
// the object's data brought into memory (smLoad), one document part whichever copy is
// current, and the forms data of a document.
//
// Forms data (document part 20) is a run of fields, each a header and the value bytes, all
// numbers big-endian:
//   short header, 4 bytes:  u16 field id (not 0), u16 value length   (index 0, value < 65536)
//   long header, 12 bytes:  u16 0, u16 field id, u32 index, u32 value length
// A field is found by scanning from the start of the part. Every header and length is
// checked against the part's end before it is used: a header or value running past the end
// gives 1007 and nothing is read beyond the part.
#pragma once

#include "runtime/klerr.h"
#include <cstddef>
#include <cstdint>

#include "server/store/format/objectid.h"
#include "server/store/format/objformat.h"
#include "server/store/sessions/objmem.h"

struct OFR;
struct OCB;
struct KLFileInfo;

// ---- Raw access of a record's file ----

// Reads `count` bytes at `offset`. 0; 4128 for a negative offset; 4107 for a negative count,
// no record or no file, or a file that ends before offset + count; else the file layer's code.
KLErr ReadOFR(OFR* record, int32_t offset, int32_t count, void* destination);
// Writes `count` bytes at `offset`. The same checks; the file layer's code.
KLErr WriteOFR(OFR* record, int32_t offset, int32_t count, const void* source);
// Sets the file's length. 4107 without a file; the file layer's code.
KLErr SetEOFOFR(OFR* record, uint32_t length);
// The file's length. 0; 4107 without a file; 4128 when it cannot be found.
KLErr GetOFRSize(OFR* record, uint32_t* length);

// The header size and data length of an object by its type: containers 966 and their items;
// documents 668 and the 13 parts; Text and Chat 0 and bodyLength; File 0 and both forks; BL
// 64 and 12 x its count; QVF 1024 and both forks. 0, or 1008 for any other type (outputs 0).
KLErr ObjDataExtent(const OFR& record, uint32_t* dataLength, uint32_t* headerSize);

// Brings the object's data into its record's data SM (billed to the writer only); for a
// container the data is its forms area. 0 when
// loaded (or loaded already); 1008 without right 0x20; 1007 when the header claims more data
// than the file holds; 1092, 1002; the read's code (the block is disposed then). History
// records appended to a document's file while it was not loaded are taken into its count.
KLErr smLoad(OCB* block);

// Reads `count` bytes at `offset` of one part: ACL blocks from the permission list's form
// data, containers from the file at 966 + offset, other objects part `dataType` from the
// loaded data, else from the file. 0; -1 ("Bad data type" logged) for a type that is no
// document part; 1020 for a range outside the part; the read's code.
KLErr ReadObjPart(OFR* record, uint32_t objType, int dataType, int32_t offset, int32_t count, void* destination);

// ---- Forms data ----

inline constexpr uint32_t kFormShortHeader = 4;
inline constexpr uint32_t kFormLongHeader = 12;
inline constexpr uint32_t kFormDataLongHeaders = 0x0001;  // SM flag: a long header was written

// Where a field lies: the header's offset in the SM, the header's size and the value length.
struct FormField {
  uint32_t at;
  uint32_t headerSize;
  uint32_t valueLength;
};

// Finds field (id, index) in the part at `base` of `length` bytes. 0; 1081 when absent; 1016
// for field id 0 or a block that does not exist; 1007 for a header or value past the part's
// end (or a part past the block's end).
KLErr FindField(const SM* sm, uint32_t base, uint32_t length, uint16_t fieldId, uint32_t index, FormField* out);

// Copies min(value length - offset, maximum) bytes of the value from `offset` (with
// `withHeader`, the field's header first) into destination; *copied gets the bytes written.
// The codes of FindField; 1020 for an offset past the value; 1018 when the destination is
// too small.
KLErr smGetField(const SM* sm, uint32_t base, uint32_t length, uint16_t fieldId, uint32_t index, uint32_t maximum,
                   uint32_t offset, void* destination, uint32_t destinationSize, bool withHeader, uint32_t* copied);

enum FormFieldOp : int { kFieldInsert = 0, kFieldReplace = 1, kFieldDelete = 2 };
// Changes field (id, index):
//   kFieldInsert: `count` bytes into the value at `offset`; offset -1 makes a new value at
//                 `index` (values of the field with index >= index move up by one first).
//   kFieldReplace: the whole value becomes the `count` source bytes.
//   kFieldDelete: removes the field; values with a higher index move down by one.
// A field that does not exist is appended at the end of the part (a delete then does
// nothing). A value of 65536 bytes or more, or an index other than 0, gets a long header
// and sets kFormDataLongHeaders in the SM's flags. *length follows the part's length.
// 0; the codes of FindField (but not 1081) and smWrite; 1020 for an insert offset past the
// value; 1016 for field id 0. On failure the data is as it was.
KLErr smPutField(SM* sm, uint32_t base, uint32_t* length, uint16_t fieldId, uint32_t index, uint32_t count,
                   int32_t offset, int operation, const void* source);
// Adds delta to the index of every value of the field whose index is at least firstIndex,
// rewriting each header (it may change form). 0, or the codes of FindField and smWrite.
KLErr RenumberFields(SM* sm, uint16_t fieldId, uint32_t firstIndex, int32_t delta, uint32_t base, uint32_t* length);

// ---- File information ----

// The file information of a File (from the host file; a file without a type takes type and
// creator from its name's extension through the fileTypeFromName hook) or of a QVF (its
// header's block). 0; 1014 for other types; the file layer's code. *out is zeroed first.
KLErr GetObjFileInfo(OFR* record, KLFileInfo* out);
// QVF: type, creator, finder flags and the dates that are not 0 go into the header, which
// becomes dirty. File: the host file's information. 0; 1014 for other types; the file
// layer's code.
KLErr SetObjFileInfo(OFR* record, const KLFileInfo& info);

// ---- Object files ----

// Deletes an object's file through the folder-file layer. 0; 1070 without the volume; the
// file layer's code.
KLErr DeleteObjectFile(const ObjectId& id);
// Moves an object's file into another folder of the same volume. 0; 1071 across volumes;
// 1070 without the volume; the file layer's code (4117 while the file is in use).
KLErr MoveObjFile(const ObjSpec& location, int16_t volume, int32_t dirId);
// Renames a file, or the folder itself when the name is empty or null. 0; 1070 without the
// volume; the file layer's code.
KLErr RenameObjFile(int16_t volume, int32_t dirId, const unsigned char* name, const unsigned char* newName);
