// The small file routines of the object store around its server file objects
// (server/store/volumes/wholefiles.h): folders found by name, path texts of objects.
//
// A "file-layer volume reference" is the FID system's volume id (server/fid/fid.h) held as
// a signed 16-bit value; a post-office volume number (1..n) is turned into one with
// GetVolRef (server/store/volumes/voltable.h).
//
// Every routine answers the file layer's code unchanged, except that 4105 on a lookup by
// name becomes 1081 (Not found).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "runtime/klerr.h"
#include "server/store/volumes/wholefiles.h"

class CFolderFile;
struct ObjectId;
struct ObjSpec;

// Points the file object at the spec's volume (through GetVolRef), directory id and name.
// 4119 when the volume number gives no reference, else the file layer's code.
KLErr SetFileLocation(CFolderFile* file, const ObjSpec& spec);

// The directory id of the folder `name` (length-prefixed) inside folder *dirId of a
// post-office volume (a volume number below 1 is taken as a file-layer reference as it
// is). A name holding ':' is written to the console and still looked up. 0 with *dirId
// replaced; 1081 when there is no such folder; another file-layer code. *dirId is kept on
// failure.
KLErr GetDirID(int16_t volume, int32_t* dirId, const unsigned char* name);
// The directory id of a volume's root folder (the post-office folder). 0, 1081 or a
// file-layer code; *dirId is kept on failure.
KLErr GetVolRootDirID(int16_t volume, int32_t* dirId);
// The post office's root folder: volume reference and directory id. 0, or the code of the
// lookup (1081 when the FID system has no post-office folder).
KLErr PostOfficeRoot(int16_t* volRef, int32_t* dirId);
// The spec of the volume's conference container: "ENInfo" in folder "C" of its root. The
// spec's directory id is -1 until that folder is found. 0, 1081 or a file-layer code.
KLErr GetVolConfSpec(int16_t volume, ObjSpec* spec);

// The file-system path of `name` (length-prefixed, may be empty) in a folder, cut to
// maximum characters, zero-terminated in maximum + 1 bytes. Empty on any error.
void ObjPathText(int16_t volume, int32_t dirId, const unsigned char* name, char* out, size_t maximum);
// ObjPathText of the object's volume, directory id and name.
void GetObjDiskPath(const ObjectId& id, char* out, size_t maximum);

// String `id` of the server's string table as a length-prefixed string (256 bytes);
// empty when there is none.
void LoadResString(unsigned char* out, int32_t id);

// Where item n's icon lies in a window `width` pixels wide: columns of 82 pixels (5 when
// the width is 0 or less), rows of 50, from (30, 15). *v and *h receive the position.
void CalcIconLocation(int32_t n, int16_t* v, int16_t* h, int32_t width);

// Form kinds of the system's own forms: 8900, 8901 and 7900.
bool IsSpecialFormKind(uint16_t kind);

