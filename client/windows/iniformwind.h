// CIniFormWind: a form window whose fields show the keys of one section of an INI-style
// settings text (a connection document and the like), through key tables that name each key,
// its kind and the field that shows it. Save writes the fields back into the text and the
// text back into its file.
#pragma once

#include <cstdint>

#include "client/windows/formwind.h"
#include "runtime/klini.h"
#include "runtime/klkeyword.h"
#include "runtime/klmemory.h"

class CKLFile;

// The longest settings file a window takes: a longer one is refused, never cut.
inline constexpr int32_t kIniFormMaxText = 100000;
// The toolbar of settings-file windows.
inline constexpr int32_t kIniFormToolbar = 758;

enum : int32_t {
  kCmdIniSave = 5,
  kCmdIniSaveAs = 6,
};

class CIniFormWind : public CFormWind {
 public:
  // Frees the text, the INI object and the file object.
  ~CIniFormWind() override;
  // Reads the file (taken over on success; none: an empty text), parses it and opens the
  // window on 'QVft' formId titled with the file's name. keyTables is a null-terminated list
  // of tables, each ending with an entry whose name is empty; section at most 64 characters.
  // 0; 4121 (logged) for a file longer than 100000 bytes; 4108 or 6001 when memory runs out;
  // the file's or the window's error.
  KLErr Open(CKLFile* file, int32_t formId, const SettingsKeyTable* const* keyTables, const char* section);
  // Moves every key between the section and its field: into the boxes, or out of them (then
  // the text is written back to the file). 0 or the first error; out of the boxes, a text
  // longer than its key's maximum is refused (ValueTooLong, 4121) and nothing is written.
  KLErr Transfer(int32_t toBoxes);
  // Tells the user that `key`'s field holds more than the key takes.
  virtual void ValueTooLong(const SettingsKeyTable& key);
  // The field's value as text into value (room for 256 bytes): 1 when the field is empty (a
  // number without a value or -1, an empty text, or " - "), else 0.
  int32_t GetBoxValue(int32_t fieldId, int32_t kind, char* value);
  void SetBoxValue(int32_t fieldId, int32_t kind, const char* value);
  // The field's choice list becomes the text in the handle (label=value items, each ended by
  // ';'). Nothing without the field.
  void SetBoxChoices(int32_t fieldId, KLHandle choices);
  // The field's choices become the names of the files in the program's subfolder whose
  // extension (".QVP") matches in any case, sorted, each shown with its extension in upper
  // case and ended by ';'; then " - =-1" (none, value -1) when withNone is set. A missing
  // folder gives no files. 0, or 4108 when no file object can be made.
  KLErr FillBoxWithFiles(int32_t fieldId, const char* folder, const char* extension, int32_t withNone);
  // Writes the text to the source file: 0, 4105 without a file, or the file's error.
  virtual KLErr Save(KLHandle text);
  // The keys' values have just been loaded into the boxes (each Transfer into them): a
  // window fills its choice lists here. Nothing in this class.
  virtual void BoxesLoaded() {}
  int32_t DoCommand(int32_t command) override;
  void UpdateMenus() override;

  CKLFile* source = nullptr;  // owned
  KLHandle text = 0;          // owned
  const SettingsKeyTable* const* keyTables = nullptr;  // not owned
  char section[65] = {};
  CIniFile* ini = nullptr;  // owned
};
