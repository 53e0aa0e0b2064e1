/*
 * Edits one section of a settings text through a form. Open brings the file's bytes into a handle,
 * gives that handle to a parser, opens the form and loads the boxes. Transfer walks the key tables
 * in either direction, using the parser on one side and the box helpers on the other. On the way
 * out it ends in Save, which writes the handle in `text`, so edits made through `ini` reach the
 * file only as changes to that handle. The save command commits the edit in progress, runs
 * Transfer, and closes the window only when that succeeded.
 */
#include "client/windows/iniformwind.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "client/forms/choicefield.h"
#include "client/forms/form.h"
#include "client/forms/longfield.h"
#include "runtime/klconsole.h"
#include "runtime/kldialog.h"
#include "runtime/klfile/klfile.h"
#include "runtime/klmenu.h"

namespace {

// The room GetBoxValue assumes its caller provides, final zero included, so the longest text it
// hands over is 255 bytes.
constexpr int32_t kValueMax = 256;

// Reads the whole file into a new handle one byte longer than the file, refusing a file
// longer than the window takes.
KLErr ReadWholeFile(CKLFile* file, KLHandle* out) {
  KL_TRY(file->Open(1, 1));
  const int32_t end = file->Seek(0, 2);
  if (end < 0 || file->Seek(0, 0) != 0) {
    (void)file->Close();
    return kKLErrSeek;
  }
  if (end > kIniFormMaxText) {
    (void)file->Close();
    char name[256] = {};
    (void)file->GetNameC(name);
    KLConsolePrintf("CIniFormWind: %s is longer than %d bytes; not opened\n", name, kIniFormMaxText);
    return kKLErrFileLimit;
  }
  // The cleared extra byte keeps a zero behind the text: a file of 10 bytes gives a handle of 11,
  // which Open trims again through DropTrailingZeros.
  KLHandle h = KLNewHandleClear(uint32_t(end) + 1);
  if (h == 0) {
    (void)file->Close();
    return kKLErrFileMemory;
  }
  KLErr err = 0;
  {
    KLHandleLock lock(h);
    int32_t length = end;
    // `length` goes in as the bytes wanted and comes back as the bytes read. A short read counts
    // as an error, since a partial text could later be saved over the full file.
    err = lock ? file->Read(lock.bytes(), &length) : KLErr(kKLErrFileMemory);
    if (err.ok() && length != end) err = kKLErrFileRead;
  }
  (void)file->Close();
  if (!err.ok()) {
    // The lock's block has ended by now, so the handle is unlocked when it is disposed of; `*out`
    // stays untouched on failure.
    KLDispose(&h);
    return err;
  }
  *out = h;
  return 0;
}

// The text without its trailing zero bytes.
KLErr DropTrailingZeros(KLHandle h) {
  uint32_t size = KLGetHandleSize(h);
  {
    // The lock covers only the scan and is gone before the handle is resized. Five bytes "a=1"
    // plus two zeros shrink to three.
    KLHandleLock lock(h);
    if (!lock) return kKLErrFileMemory;
    while (size > 0 && lock.bytes()[size - 1] == 0) --size;
  }
  return KLSetHandleSize(h, size);
}

// The longest text any key bound to field `id` takes (0 for none that says).
uint16_t LongestTextFor(const SettingsKeyTable* const* tables, uint16_t id) {
  uint16_t longest = 0;
  for (const SettingsKeyTable* const* table = tables; *table != nullptr; ++table) {
    for (const SettingsKeyTable* key = *table; key->name[0] != 0; ++key) {
      if (key->id == id && key->type == kKLKeyText) longest = std::max(longest, key->maximum);
    }
  }
  return longest;
}

}  // namespace

// The parser goes before the text handle it was given.
CIniFormWind::~CIniFormWind() {
  delete ini;
  ini = nullptr;
  KLDispose(&text);
  if (source != nullptr) source->Delete();
  source = nullptr;
}

// An error before `source` is set leaves the file with the caller. From then on the window's
// destructor deletes it, even if OpenFormEx or Transfer is what fails.
KLErr CIniFormWind::Open(CKLFile* file, int32_t formId, const SettingsKeyTable* const* tables, const char* name) {
  KLHandle h = 0;
  if (file != nullptr) {
    KL_TRY(ReadWholeFile(file, &h));
  } else {
    h = KLNewHandle(0);
    if (h == 0) return kKLErrFileMemory;
  }
  keyTables = tables;
  // A longer name is cut to 64 characters, and a null one becomes the empty section name.
  snprintf(section, sizeof section, "%s", name != nullptr ? name : "");
  KLErr err = DropTrailingZeros(h);
  auto* parser = err.ok() ? new (std::nothrow) CIniFile : nullptr;
  if (err.ok() && parser == nullptr) err = kClassLibErrMemory;
  if (err.ok()) err = parser->SetText(h);
  if (!err.ok()) {
    delete parser;
    KLDispose(&h);
    return err;
  }
  text = h;
  ini = parser;
  source = file;
  KL_TRY(OpenFormEx(formId, -1, kIniFormToolbar, 0, -1));
  // This has to follow OpenFormEx, which sets the template's title; a window without a file keeps
  // that one.
  if (source != nullptr) {
    char title[256] = {};
    if (source->GetNameC(title).ok()) SetTitle(title);
  }
  return Transfer(1);
}

namespace {

// A 16-bit key's number as its box shows it: a box whose range reaches above 32767 (a
// port) holds the 16 bits without a sign (-1 still meaning none), any other box the signed
// number. The settings' readers take the same 16 bits from either text.
int32_t ShortForBox(CBox* box, int32_t number) {
  // For 40000 the cast gives -25536: a long field with a Max above 32767 gets 40000 back from the
  // mask, another box gets -25536. 65535 becomes -1 and stays so in both cases.
  const int32_t narrow = int16_t(number);
  if (narrow < -1 && box != nullptr && box->IsKindOf(kClassIdLongField) && static_cast<CLongField*>(box)->Max > 0x7FFF)
    return narrow & 0xFFFF;
  return narrow;
}

}  // namespace

void CIniFormWind::SetBoxValue(int32_t fieldId, int32_t kind, const char* value) {
  if (form == nullptr) return;
  CBox* box = form->GetBoxPtr(fieldId, 0, 1);
  if (box == nullptr) return;
  if (kind == kKLKeyShort || kind == kKLKeyLong) {
    // Text that doesn't start with a number reads as 0, and anything after the digits is ignored.
    int32_t number = int32_t(strtol(value, nullptr, 10));
    if (kind == kKLKeyShort) number = ShortForBox(box, number);
    (void)form->SetBoxLong(box, number);
  } else {
    (void)form->SetBoxData(box, value, int32_t(strlen(value)));
  }
  box->Redraw(kDrawAll);
}

void CIniFormWind::SetBoxChoices(int32_t fieldId, KLHandle choices) {
  CBox* box = form != nullptr ? form->GetBoxPtr(fieldId, 0, 1) : nullptr;
  if (box == nullptr) return;
  // The handle is locked just for the call and stays the caller's to dispose of. Handle 0 passes a
  // null list of length 0.
  KLHandleLock lock(choices);
  (void)box->SetExtraData(kChoiceListKey, lock ? lock.bytes() : nullptr, lock ? int32_t(lock.size()) : 0);
  box->Redraw(kDrawAll);
}

KLErr CIniFormWind::FillBoxWithFiles(int32_t fieldId, const char* folder, const char* extension, int32_t withNone) {
  CKLFile* dir = KLNewFile();
  if (dir == nullptr) return kKLErrFileMemory;
  auto upper = [](std::string word) {
    for (char& c : word) c = char(std::toupper(static_cast<unsigned char>(c)));
    return word;
  };
  // The extension includes its dot. A null or empty one matches no file, because the part compared
  // below starts with a dot.
  const std::string wanted = upper(extension != nullptr ? extension : "");
  std::vector<std::string> names;
  // If any of these steps fails, the list simply has no files and the function carries on.
  if (dir->SetToAppFolder().ok() && dir->EnterSubfolder(folder).ok() && dir->IsFolder()) {
    KLDirEntry entry{};
    for (KLErr e = dir->FindFirst(&entry, 0); e.ok(); e = dir->FindNext(&entry)) {
      const std::string name(entry.name, strnlen(entry.name, sizeof entry.name));
      const size_t dot = name.rfind('.');
      if (dot == std::string::npos || upper(name.substr(dot)) != wanted) continue;
      // A name that would read as more than one choice is left out.
      if (name.find_first_of(";=") != std::string::npos) continue;
      // The name keeps its case and only the extension changes: "home.qvp" is listed as
      // "home.QVP".
      names.push_back(name.substr(0, dot) + wanted);
    }
    (void)dir->FindClose();
  }
  dir->Delete();
  // Sorting compares bytes, so capital letters come before small ones.
  std::sort(names.begin(), names.end());
  std::string list;
  for (const std::string& name : names) list.append(name).push_back(';');
  // With two files the text becomes "a.QVP;b.QVP; - =-1". GetBoxValue treats both the label " - "
  // and the number -1 as an empty field.
  if (withNone) list.append(" - =-1");
  if (list.empty()) {
    SetBoxChoices(fieldId, 0);
    return 0;
  }
  KLHandle h = 0;
  if (!KLPtrToHand(list.data(), &h, uint32_t(list.size())).ok()) return kKLErrFileMemory;
  SetBoxChoices(fieldId, h);
  KLDispose(&h);
  return 0;
}

int32_t CIniFormWind::GetBoxValue(int32_t fieldId, int32_t kind, char* value) {
  value[0] = 0;
  CBox* box = form != nullptr ? form->GetBoxPtr(fieldId, 0, 1) : nullptr;
  if (box == nullptr) return 1;
  if (kind == kKLKeyShort || kind == kKLKeyLong) {
    int32_t number = 0;
    if (!form->GetBoxLong(box, &number) || number == -1) return 1;
    if (kind == kKLKeyShort) number = ShortForBox(box, number);
    snprintf(value, kValueMax, "%d", number);
    return 0;
  }
  // One byte is held back for the zero written at `value[length]` below.
  int32_t length = kValueMax - 1;
  if (!form->GetBoxData(box, value, &length) || length <= 0) return 1;
  value[length] = 0;
  return strcmp(value, " - ") == 0 ? 1 : 0;
}

KLErr CIniFormWind::Transfer(int32_t toBoxes) {
  if (ini == nullptr || keyTables == nullptr) return 0;
  char value[kValueMax] = {};
  // A text longer than its key takes is refused before anything is written: the reader of
  // the file would cut it (a cut password only fails later at the server). A field that
  // several tables bind takes the longest of their texts.
  for (const SettingsKeyTable* const* table = keyTables; !toBoxes && *table != nullptr; ++table) {
    for (const SettingsKeyTable* key = *table; key->name[0] != 0; ++key) {
      // Ids are compared as signed 16-bit numbers, so 0 and everything from 0x8000 up mean that
      // the key has no field.
      const int32_t fieldId = int16_t(key->id);
      if (fieldId <= 0 || key->type != kKLKeyText || key->maximum == 0) continue;
      if (GetBoxValue(fieldId, key->type, value) != 0 || strlen(value) <= key->maximum) continue;
      // If two tables bind one field with maxima of 32 and 64, a text of 40 characters passes,
      // because the longer key can hold it.
      if (LongestTextFor(keyTables, key->id) > key->maximum) continue;
      ValueTooLong(*key);
      return kKLErrFileLimit;
    }
  }
  for (const SettingsKeyTable* const* table = keyTables; *table != nullptr; ++table) {
    for (const SettingsKeyTable* key = *table; key->name[0] != 0; ++key) {
      const int32_t fieldId = int16_t(key->id);
      if (fieldId <= 0) continue;  // the key has no field
      if (toBoxes) {
        // A key the section lacks leaves its box as the template set it.
        if (ini->GetIniKWValue(section, key->name, value, sizeof value).code() == 0) {
          SetBoxValue(fieldId, key->type, value);
        }
        continue;
      }
      // An empty field removes its key instead of storing a blank value.
      KLErr err = GetBoxValue(fieldId, key->type, value) ? ini->DeleteIniKW(section, key->name)
                  : key->type == kKLKeyText                ? ini->SetIniKWStr(section, key->name, value)
                                                          : ini->SetIniKWValue(section, key->name, value);
      // Keys handled before the failing one are already changed in the parser, but the file isn't,
      // since Save comes after the loop.
      if (!err.ok()) return err;
    }
  }
  if (toBoxes) {
    // Runs after the last value is in, so an override can rely on the boxes when it builds its
    // choice lists.
    BoxesLoaded();
    return 0;
  }
  KL_TRY(Save(text));
  if (source != nullptr) {
    char name[256] = {};
    if (source->GetNameC(name).ok()) KLConsolePrintf("Saved %s\n", name);
  }
  return 0;
}

void CIniFormWind::ValueTooLong(const SettingsKeyTable& key) {
  char message[128];
  snprintf(message, sizeof message, "%s takes at most %u characters. Nothing was saved.", key.name,
           static_cast<unsigned>(key.maximum));
  (void)KLMessageBoxKind(message, nullptr, kKLBoxOk);
}

// Without a source file this fails, so the save command leaves such a window open unless a
// subclass overrides Save.
KLErr CIniFormWind::Save(KLHandle h) {
  if (source == nullptr) return kKLErrFileNotFound;
  // Locking comes before the file is opened and emptied, so a handle that can't be locked leaves
  // the file as it was.
  KLHandleLock lock(h);
  if (!lock) return kKLErrFileMemory;
  KL_TRY(source->Open(3, 1));
  // Emptying the file first keeps the tail of a longer old text from surviving behind a shorter
  // new one.
  KLErr err = source->SetEOF(0);
  if (err.ok()) err = source->Write(lock.bytes(), int32_t(lock.size()));
  // The file is closed whether or not the write worked; a write error takes precedence over one
  // from closing.
  KLErr closed = source->Close();
  return err.ok() ? closed : err;
}

int32_t CIniFormWind::DoCommand(int32_t command) {
  if (command == kCmdIniSave) {
    // Text still being typed must reach its box before Transfer reads the boxes.
    if (form != nullptr) (void)form->CommitEdit();
    if (!Transfer(0).ok()) return 1;  // the window stays open with the user's values
    // The file has been written in both cases; the form's state flag only decides whether the
    // window closes as OK or as Cancel.
    const bool changed = form != nullptr && form->GetStateFlag() != 0;
    return CFormWind::DoCommand(changed ? kCmdFormOK : kCmdFormCancel);
  }
  return CFormWind::DoCommand(command);
}

void CIniFormWind::UpdateMenus() {
  if (gMenuBar != nullptr) {
    gMenuBar->EnableItem(kCmdIniSave);
    if (source != nullptr) gMenuBar->EnableItem(kCmdIniSaveAs);
  }
  CFormWind::UpdateMenus();
}
