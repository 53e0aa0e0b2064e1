// The post office of the listing benchmarks: per session a desktop listing one folder of
// message items, and sessions logged in on them.
#pragma once

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/modules.h"
#include "platform/win32/module.h"
#include "protocol/qvp_records.h"
#include "runtime/klstartup.h"
#include "server/fid/fid.h"
#include "server/fid/folderfile.h"
#include "server/fid/postoffice.h"
#include "server/service/objopen.h"
#include "server/session/session.h"
#include "server/store/objects/objclose.h"
#include "server/store/format/objformat.h"
#include "server/store/format/objtypes.h"
#include "server/store/objects/openobj.h"
#include "testing/temp_folder.h"

namespace vell::bench {

// Builds a post office on disk whose desktops and folders are directories holding an ENInfo
// container file, then sets up sessions that list them. ListingOffice makes the directories,
// learns their ids through a CFolderFile and writes records that point at those ids. The desktop
// ids it gathers in Office become the home objects that ListingSession fills in, and Open and
// CloseAll then work on such a session. Call ListingOffice first and check ok, because desks is
// short when setup stopped early.
inline const vell::platform::StringEntry kStrings[] = {{2701, 10, "PostOffice"}};
inline const vell::platform::ResourceTable kTable = {vell::platform::kResourceTableVersion, 0, nullptr, 1, kStrings};

// Puts a length byte before the text: "F12" becomes 3, 'F', '1', '2'. The length must stay below
// 256 or the byte wraps.
inline std::string PStr(const std::string& s) { return std::string(1, static_cast<char>(s.size())) + s; }

inline ItemRec Item(uint16_t type, const std::string& name, int32_t dirId, const std::string& file) {
  ItemRec item;
  item.SetU16(ItemRec::kType, type);
  const std::string n = PStr(name);
  item.SetPStr(ItemRec::kName, ItemRec::kNameField, reinterpret_cast<const unsigned char*>(n.data()));
  ObjSpec where{};
  where.volume = 1;
  where.dirId = dirId;
  const std::string f = PStr(file);
  // The copy has no bound of its own, so the length byte and the file name must fit in where.name.
  std::copy(f.begin(), f.end(), where.name);
  item.SetSpec(ItemRec::kLocation, where);
  return item;
}

inline std::string Container(uint16_t type, const std::vector<ItemRec>& items) {
  DirHeader h = DirHeader::New(type, 0);
  // The count field is 16 bits wide, so a container can describe at most 65535 items.
  h.SetU16(DirHeader::kItemCount, static_cast<uint16_t>(items.size()));
  std::string bytes(reinterpret_cast<const char*>(h.bytes()), DirHeader::kSize);
  // Records follow the header back to back, so item i starts at DirHeader::kSize + i *
  // kItemFixedSize.
  for (const ItemRec& i : items) bytes.append(reinterpret_cast<const char*>(i.bytes()), kItemFixedSize);
  return bytes;
}

struct Office {
  vell::testing::TempDataFolder* folder = nullptr;
  // desks[n] is the directory id of "D<n>".
  std::vector<uint32_t> desks;
  bool ok = false;
};

// A post office with, per session, a desktop "D<n>" listing one folder "F<n>" of `items`
// message items; made once per program.
inline Office& ListingOffice(int sessions, int itemCount) {
  // The first call's arguments fix the office; later calls get the same one whatever they pass. A
  // failed setup is kept too and is not retried.
  static Office office = [sessions, itemCount] {
    Office o;
    vell::platform::SetProgramResourceTable(&kTable);
    o.folder = new vell::testing::TempDataFolder();
    KLLibraryInit(GetModuleHandleA(nullptr));
    if (!CreatePostOffice().ok() || !LoadMasterFID(0).ok()) return o;
    InitTypeFlags();
    OpenObjHooks hooks{};
    // Answers with the primary volume for every volume number, including the 1 written into item
    // locations and home objects.
    hooks.volumeFidRef = [](int16_t, uint16_t* ref) -> KLErr {
      *ref = kFIDPrimaryVolume;
      return 0;
    };
    OpenObjSetHooks(hooks);
    for (int n = 0; n < sessions; ++n) {
      const std::string d = "D" + std::to_string(n), f = "F" + std::to_string(n);
      std::filesystem::create_directory(o.folder->Host("PostOffice/" + d));
      std::filesystem::create_directory(o.folder->Host("PostOffice/" + f));
      std::unique_ptr<CFolderFile, KLObjectDeleter> ff(NewFolderFile());
      if (!ff->IByFID(kFIDPrimaryVolume, kFIDPostOffice, nullptr).ok() || !ff->EnterSubfolder(d.c_str()).ok()) return o;
      const uint32_t deskDir = ff->CurrentRecord()->fid;
      // Goes back to the post office first, because the object now stands in the desktop and the
      // folder is its sibling, not its child.
      if (!ff->IByFID(kFIDPrimaryVolume, kFIDPostOffice, nullptr).ok() || !ff->EnterSubfolder(f.c_str()).ok()) return o;
      const int32_t folderDir = static_cast<int32_t>(ff->CurrentRecord()->fid);
      std::vector<ItemRec> items;
      for (int i = 0; i < itemCount; ++i)
        items.push_back(Item(kObjMessage, "Message " + std::to_string(i), folderDir, "M" + std::to_string(i)));
      // The folder's records name files M0, M1 and so on, but only the ENInfo files are written.
      // The desktop gets a single record, at index 0, leading to the folder's ENInfo.
      if (!o.folder->WriteFile("PostOffice/" + f + "/ENInfo", Container(kObjFolder, items)) ||
          !o.folder->WriteFile("PostOffice/" + d + "/ENInfo",
                               Container(kObjDeskTop, {Item(kObjFolder, f, folderDir, "ENInfo")})))
        return o;
      o.desks.push_back(deskDir);
    }
    o.ok = true;
    return o;
  }();
  return office;
}

// Request 7 for item `index` of `container` (0: the session's home object).
inline int32_t Open(Session* s, int16_t container, int16_t index) {
  // Fields not set below stay zero.
  uint8_t rec[kQVPRecordSize] = {};
  (void)QVPSet16(rec, QVPOpenRequest::kContainer, static_cast<uint16_t>(container));
  (void)QVPSet16(rec, QVPOpenRequest::kIndex, static_cast<uint16_t>(index));
  return DoObjOpen(s, rec, kQVPRecordSize, 7);
}

// A logged-in session whose home object is the desktop of office session n.
inline std::unique_ptr<Session> ListingSession(const Office& o, int n) {
  auto s = std::make_unique<Session>();
  s->number = static_cast<uint32_t>(n + 1);
  s->memLimit = 100000000;
  s->clientVersion = 5802;
  s->state = kSessLoggedIn;
  s->homeObject.volume = 1;
  // n must be less than desks.size(), as the index is not checked.
  s->homeObject.dirId = static_cast<int32_t>(o.desks[static_cast<size_t>(n)]);
  s->homeObject.name[0] = 6;
  std::copy_n("ENInfo", 6, s->homeObject.name + 1);
  s->homeObject.type = kObjDeskTop;
  return s;
}

// Closes everything the session has open or queued.
inline void CloseAll(Session* s) {
  // Each pass reads the list head again, so the loop ends only because ObjClose takes the block
  // off its list. onList selects the matching way to close.
  for (OCB** list : {&s->retrievalQueue, &s->openList})
    while (OCB* b = *list) (void)ObjClose(b, b->onList == kOCBOnQueue ? kCloseFromQueue : kCloseFromOpenList);
}

}  // namespace vell::bench
