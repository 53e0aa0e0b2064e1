// The resource updater: a resource file a server sent (forms, pictures, icons, sounds and
// string lists) is counted in a small form window and, on "Update", copied into the resource
// file the receiving session keeps, replacing resources of the same type and id. The copy is
// made into a new file beside the old one, which is kept as "<name>.BAK" and replaced in one
// step: a failure half-way leaves the old file as it was.
#pragma once

#include <cstdint>

#include "client/windows/formwind.h"
#include "runtime/klerr.h"
#include "runtime/klrestypes.h"

class CKLFile;
class CRezFmt;

inline constexpr int32_t kResUpdaterForm = 131;
enum : int32_t { kResFormsBox = 1000, kResPicturesBox = 1001, kResIconsBox = 1002, kResSoundsBox = 1003 };
enum : int32_t { kCmdResUpdate = 100, kCmdResourcesUpdated = 287 };
// The alert an update that failed leaves pending, with the error code.
inline constexpr int32_t kResUpdateFailedAlert = 4079;
// No destination resource file for the session.
inline constexpr int32_t kErrNoResourceFile = 4043;

// The resources of each counted kind.
struct ResUpdateCounts {
  int32_t forms = 0, pictures = 0, icons = 0, sounds = 0;
};

// The counter box a resource type feeds: 0 for a type copied uncounted ('STR#') or not
// copied at all.
int32_t ResUpdateCounterBox(KLOSType type);
// Counts the resources of the counted types in a source.
ResUpdateCounts CountUpdateResources(CRezFmt* source);

// Called between resources so that the sessions stay alive while a long update runs.
typedef void (*ResUpdateIdle)(void* context);

// Copies every resource of the updated types (forms, icons, pictures, sounds, then string
// lists) from `source` into the resource file `name` in `folder` (a Windows path), each
// replacing the one of the same type and id, counting each into *counts: through
// "<name>.NEW" beside it, the old file kept as "<name>.BAK", the new one put in its place in
// one step. 0, or the first failing step's code (the file is then unchanged and the .NEW
// file removed).
KLErr UpdateResourceFile(CRezFmt* source, const char* folder, const char* name, ResUpdateCounts* counts,
                         ResUpdateIdle idle, void* context);

// What the updater needs of the session that received the file (the client application's).
class CResUpdaterSession {
 public:
  virtual ~CResUpdaterSession() = default;
  // The folder and name of the session's resource file: false when it keeps none.
  virtual bool ResourceFile(char* folder, char* name) = 0;
  // One idle pass of every session (their connections stay alive).
  virtual void IdleSessions() {}
  // Closes the session's windows once the update is in place.
  virtual void CloseWindows() {}
  // Records a pending alert with a code.
  virtual void PendingAlert(int32_t /*alert*/, int32_t /*code*/) {}
};

class CResUpdaterWindow : public CFormWind {
 public:
  // Takes the received file (deleted when the window closes): 0; 4043 when the session
  // keeps no resource file, 6001 without memory, or the error of reading the file or
  // opening the form (the caller still disposes of the window then).
  KLErr Init(CKLFile** received, CResUpdaterSession* session);
  ~CResUpdaterWindow() override;
  // 100 updates; the rest as the form window does (101 closes).
  int32_t DoCommand(int32_t command) override;

  ResUpdateCounts counts;
  // The code the last update ended with.
  KLErr lastUpdate = kNoErr;

 private:
  void ShowCounts();

  CResUpdaterSession* session_ = nullptr;  // not owned
  CKLFile* received_ = nullptr;            // owned: deleted with the window
  CRezFmt* reader_ = nullptr;              // owned
};
