// Settings documents on disk: ".qv" files in the folder "Settings" of the data folder,
// file type 'QVsf', creator 'QVic', an empty data part and a resource part holding the
// settings text as 'QVSD' 128 (and the server resources fetched for the connection).
//
// The files are created with the program's owner-only modes: a document may keep the
// password its user chose to save.
#pragma once

#include <cstdint>
#include <string_view>

#include "runtime/klerr.h"
#include "runtime/klfile/klfile.h"
#include "runtime/klrezfmt.h"
#include "runtime/klstring.h"

// The resource part of an open settings document, shared by whoever holds a reference: the
// application's current document, each session connected with it and the settings editor.
class CSettingsRez : public CRezFmt {
 public:
  // Opens the resource part of *file for reading and writing, else for reading only
  // (writes then answer 4079). On success the object owns the file (*file null).
  KLErr OpenDocument(CKLFile** file);
  void AddRef() { ++refCount_; }
  // Drops one reference and clears *doc; the last one deletes the object (and so closes
  // the file). Nothing for a null *doc.
  static void Release(CSettingsRez** doc);
  int32_t refCount() const { return refCount_; }
  bool writable() const { return writable_; }
  // The full path of the document's file (empty when none).
  void GetPath(char* buffer, int32_t size);

  // Called whenever a settings document's resource part is deleted (the current server
  // object that pointed at it is forgotten).
  typedef void (*DeletedHook)(CSettingsRez* doc);
  static void SetDeletedHook(DeletedHook hook);

 private:
  ~CSettingsRez() override;
  int32_t refCount_ = 0;
  bool writable_ = false;
};

// 'QVSD' 128 of the document as a new zero-terminated handle (one zero byte when the
// resource is missing). 0, 4043 without a document, or 6001.
KLErr GetSettingsResource(KLHandle* out, CSettingsRez* doc);
// Writes `text` (its bytes up to the first zero) as 'QVSD' 128 with an empty name and
// writes the resource map. 0, 4043 without a document, 1002 when the text cannot be locked,
// 4079 when the resource part cannot be written.
KLErr PutSettingsResource(KLHandle text, CSettingsRez* doc);
// Writes a new settings document at `file`'s place: a resource part with file type 'QVsf'
// and creator 'QVic' holding `text` as 'QVSD' 128. An existing file is replaced. 0 or the
// file layer's error.
KLErr WriteSettingsDocument(CKLFile* file, std::string_view text);

// Points `file` at the folder "Settings" of the program's folder (no name). 0 or an error.
KLErr SetToSettingsFolder(CKLFile* file);
// Points `file` at the document `name` in "Settings"; when it does not exist, at its 8.3
// form, and when that exists copies its actual name into `name`. Only bare names are
// looked up: a name with a separator, drive or "..", or one that is not found, answers 4105.
KLErr FindSettingsFile(CKLFile* file, unsigned char* name);
