/*
 * Puts one settings document into the resource chain, compares settings files, collects picture
 * names and points file objects into the program folder. The document pointer kept here owns a
 * reference, but it counts only while the chain slot still holds that document, so
 * SettingsResSource compares the two. ListImageNames feeds one NameList from the current name, the
 * chain's resources and the Images folder in turn, until a name does not fit.
 */
#include "client/desk/settingsres.h"

#include <cstring>
#include <string>
#include <strings.h>

#include "client/desk/settingsdoc.h"
#include "client/desk/settingstext.h"
#include "runtime/klfile/klfile.h"
#include "runtime/klres.h"
#include "runtime/klrestypes.h"

namespace {

constexpr int32_t kErrNotBareName = 4105;

CSettingsRez* gSettingsSource = nullptr;  // one reference held

}  // namespace

// ListImageNames walks this array in order, so the order here is the order in which the types'
// names are offered.
const uint32_t kImageResTypes[kImageTypeCount] = {KLFourCC("PICT"), KLFourCC("JPEG"), KLFourCC("PNGf"),
                                                  KLFourCC("GIFf"), KLFourCC("BMP ")};

CSettingsRez* SettingsResSource() {
  // A chain emptied from outside (a reset of the resources) has let go of the document.
  return KLGetResSource(kSettingsResSlot) == gSettingsSource ? gSettingsSource : nullptr;
}

void SetSettingsResSource(CSettingsRez* doc) {
  // A document the chain has let go of passes this test and is put back into its slot.
  if (doc != nullptr && doc == SettingsResSource()) return;
  // The reference held is dropped even when the chain let go of the document meanwhile.
  CSettingsRez* old = gSettingsSource;
  // Must come before the release below: when the same document is put back, `old` and `doc` are
  // one object, and releasing first could drop its last reference.
  if (doc != nullptr) doc->AddRef();
  (void)KLSetResSource(kSettingsResSlot, doc);
  gSettingsSource = doc;
  CSettingsRez::Release(&old);
}

bool SameSettingsFile(CKLFile* a, CKLFile* b) {
  if (a == nullptr || b == nullptr) return false;
  char pathA[1024] = {}, pathB[1024] = {};
  // When both paths are known they decide alone, so equal names in different folders do not match.
  if (a->GetFullPath(pathA, sizeof pathA) == kNoErr && b->GetFullPath(pathB, sizeof pathB) == kNoErr &&
      pathA[0] != 0 && pathB[0] != 0)
    return strcasecmp(pathA, pathB) == 0;
  char nameA[256] = {}, nameB[256] = {};
  if (a->GetNameC(nameA) != kNoErr || b->GetNameC(nameB) != kNoErr) return false;
  return nameA[0] != 0 && strcasecmp(nameA, nameB) == 0;
}

namespace {

// The list being built: names are added whole or not at all.
struct NameList {
  char* buffer;
  int32_t size;
  int32_t used = 0;
  int32_t count = 0;
  // Stays set once a name was refused, so a shorter later name cannot slip in after a gap.
  bool full = false;
  std::string current;

  bool Add(const std::string& name) {
    if (full || name.empty()) return false;
    const int32_t need = static_cast<int32_t>(name.size()) + 1;  // and the ';'
    // With size 8, "abc" takes 4 bytes and its terminator a fifth; a second "abc" would need 4 + 4
    // + 1 = 9 and is refused, leaving "abc;" intact.
    if (used + need + 1 > size) {  // and the terminator
      full = true;
      return false;
    }
    std::memcpy(buffer + used, name.data(), name.size());
    used += need;
    buffer[used - 1] = ';';
    buffer[used] = 0;
    ++count;
    return true;
  }
};

// Resource names carry their length in the first byte. Returning 1 goes on to the next resource, 0
// ends the walk once the list is full.
int32_t AddResourceName(KLOSType /*type*/, int32_t /*id*/, const unsigned char* name, void* context) {
  auto* list = static_cast<NameList*>(context);
  if (name == nullptr || name[0] == 0) return 1;
  const std::string text(reinterpret_cast<const char*>(name + 1), name[0]);
  if (strcasecmp(text.c_str(), list->current.c_str()) == 0) return 1;
  (void)list->Add(text);
  return list->full ? 0 : 1;
}

}  // namespace

int32_t ListImageNames(char* buffer, int32_t size, const unsigned char* current) {
  if (buffer == nullptr || size <= 0) return -1;
  buffer[0] = 0;
  NameList list{buffer, size};
  if (current != nullptr && current[0] != 0) {
    list.current.assign(reinterpret_cast<const char*>(current + 1), current[0]);
    if (!list.Add(list.current)) return -1;
  }
  for (uint32_t type : kImageResTypes) {
    if (list.full) break;
    (void)KLEnumResources(type, &AddResourceName, &list);
  }
  CKLFile* folder = KLNewFile();
  // Without a file object the names gathered from the resources still count.
  if (folder == nullptr) return list.count;
  if (!list.full && folder->SetToAppFolder() == kNoErr && folder->EnterSubfolder("Images") == kNoErr &&
      folder->IsFolder()) {
    KLDirEntry entry{};
    for (KLErr e = folder->FindFirst(&entry, 0); e == kNoErr && !list.full; e = folder->FindNext(&entry)) {
      if (entry.attributes & (kKLAttrFolder | kKLAttrHidden)) continue;
      (void)list.Add(entry.name);
    }
    (void)folder->FindClose();
  }
  folder->Delete();
  return list.count;
}

// Both names are checked before `file` is touched, so a 4105 leaves it unchanged; a later failing
// step can leave it partly moved.
KLErr SetToProgramFile(CKLFile* file, const char* subfolder, const char* name) {
  if (subfolder != nullptr && subfolder[0] != 0 && !IsBareSettingsName(subfolder)) return KLErr(kErrNotBareName);
  if (name == nullptr || !IsBareSettingsName(name)) return KLErr(kErrNotBareName);
  KL_TRY(file->SetToAppFolder());
  if (subfolder != nullptr && subfolder[0] != 0) KL_TRY(file->EnterSubfolder(subfolder));
  return file->SetName(name, 0);
}
