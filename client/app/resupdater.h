// The resource updater: a resource file the server sent (a ".rez" download the user agreed to
// open) shown as a small window that counts the forms, pictures, icons and sounds it holds
// and, on Update, copies them into the resources the session keeps, replacing those of the
// same type and id.
#pragma once

#include <cstdint>

#include "client/windows/formwind.h"
#include "runtime/klerr.h"
#include "runtime/klres.h"

class CAppSession;
class CKLFile;
class CRezFmt;

inline constexpr int32_t kFormResourceUpdater = 131;
// The counters' boxes: forms, pictures, icons, sounds.
inline constexpr int32_t kUpdaterBoxForms = 1000, kUpdaterBoxPictures = 1001, kUpdaterBoxIcons = 1002,
                         kUpdaterBoxSounds = 1003;
inline constexpr int32_t kCmdUpdateResources = 100;
inline constexpr int32_t kErrNoResourceDestination = 4043;
inline constexpr int32_t kErrUpdaterNotMade = 6001;
inline constexpr int32_t kErrResourcesNotWritten = 4079;

class CResUpdaterWindow : public CFormWind {
 public:
  CResUpdaterWindow() = default;
  ~CResUpdaterWindow() override;
  // Opens `*file` (taken: *file becomes null) read-only and the window on form 131 with the
  // counts of what the file holds. 4043 without a session; 6001 when the reader cannot be
  // made; the reader's or the form's error otherwise (the file is then deleted as well).
  KLErr Init(CKLFile** file, CAppSession* session);
  // 100 copies the resources and closes the window; others go to the form window (101
  // "Cancel" closes it).
  int32_t DoCommand(int32_t command) override;
  // What the counters show now: forms, pictures, icons, sounds.
  int32_t Count(int32_t box) const;

 private:
  // Counts (or, with `copy`, copies) every resource of the kept types.
  void Walk(bool copy);
  void ShowCounts();
  // The reader and the received file go (the file is deleted from the disk).
  void DropReceived();

  CAppSession* session_ = nullptr;  // not owned
  CRezFmt* reader_ = nullptr;       // owned
  CKLFile* received_ = nullptr;     // owned: the spec of the received file, deleted at the end
  int32_t counts_[4] = {};
};

// Opens the resource updater on a received resource file (taken): 0 or the error, reported
// by the caller with the file's name.
int32_t OpenResourceUpdater(CAppSession* session, CKLFile* file);
