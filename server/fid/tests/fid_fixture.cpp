/*
 * Gives the FID tests an initialised library on a scratch data folder, volume files built from
 * chosen records, and the loaded tree as comparable text. A FidEnv comes first, since its
 * constructor initialises the library, and its destructor shuts the FID system down while the
 * folder still exists. Primary and PoRecord look into the loaded system, so they need a successful
 * load before them.
 */
#include "server/fid/tests/fid_fixture.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "platform/win32/module.h"
#include "runtime/klfile/klfile.h"
#include "runtime/klstartup.h"
#include "server/fid/fid.h"
#include "server/fid/fidformat.h"
#include "server/fid/fidreset.h"
#include "server/fid/postoffice.h"
#include "testing/state_reset.h"

namespace vell::testing {

// The FID system's state of one case is not the next one's (every program that links these
// fixtures).
const CaseStateReset kFidReset([] { ResetFidState(); });

std::string PString(const char* text) {
  const size_t n = std::strlen(text);
  return std::string(1, static_cast<char>(n)) + text;
}

namespace {

std::function<void()>* gBody = nullptr;

void ProgramMain() {
  if (gBody != nullptr) (*gBody)();
}

}  // namespace

FidEnv::FidEnv() { KLLibraryInit(GetModuleHandleA(nullptr)); }

FidEnv::~FidEnv() { FIDShutdown(); }

void FidEnv::WriteIni(const std::string& text) { folder_.WriteFile("fidtest.INI", text); }

void FidEnv::RunAsProgram(const std::function<void()>& body) {
  // gBody carries the body to ProgramMain, which takes no arguments. It points at this local copy,
  // so it is cleared once WinMain returns; a nested call would clear it for the outer one too.
  std::function<void()> copy = body;
  gBody = &copy;
  KLSetProgramMain(&ProgramMain);
  char command[1] = {0};
  (void)WinMain(GetModuleHandleA(nullptr), nullptr, command, 1);
  gBody = nullptr;
}

void FidEnv::MakeFolder(const std::string& relative) const {
  std::error_code ec;
  std::filesystem::create_directories(folder_.Host(Po(relative)), ec);
}

KLErr FidEnv::CreateAndLoad() {
  KL_TRY(CreatePostOffice());
  return LoadMasterFID(0);
}

KLErr FidEnv::Reload() {
  FIDShutdown();
  return LoadMasterFID(0);
}

FIDVolume* Primary() { return FIDFindVolume(kFIDPrimaryVolume); }

FIDRecord* PoRecord() { return FIDPostOfficeFolder(Primary()); }

// The count and lastFID go into the header as given and are not compared with the records, so dead
// records can be left out of the count: five records with a count of 3 give 32 + 5 * 64 = 352
// bytes.
std::string VolumeFileBytes(uint32_t refId, uint32_t lastFID, uint32_t count, const std::vector<DirSpec>& records,
                            bool sorted, uint16_t volId) {
  std::string bytes(kVolumeHeaderSize + records.size() * kVolumeRecordSize, '\0');
  auto* p = reinterpret_cast<uint8_t*>(bytes.data());
  EncodeVolumeHeader(volId, sorted, refId, lastFID, count, p);
  for (size_t i = 0; i < records.size(); ++i) {
    EncodeDirRecord(records[i].fid, records[i].parent, records[i].name.c_str(), records[i].flags,
                    p + kVolumeHeaderSize + i * kVolumeRecordSize);
  }
  return bytes;
}

std::vector<std::string> TreeShape(FIDVolume* vol) {
  std::vector<std::string> lines;
  std::function<void(FIDRecord*)> walk = [&](FIDRecord* r) {
    for (FIDRecord* c = r->child; c != nullptr; c = c->nextSibling) {
      // Skipping a deleted record also leaves out everything below it, because the walk does not
      // descend into it.
      if (c->flags & kFIDDeleted) continue;
      char line[96];
      std::snprintf(line, sizeof line, "%X/%X:%s", r->fid, c->fid, c->name);
      lines.emplace_back(line);
      walk(c);
    }
  };
  walk(vol->root.get());
  std::sort(lines.begin(), lines.end());
  return lines;
}

}  // namespace vell::testing
