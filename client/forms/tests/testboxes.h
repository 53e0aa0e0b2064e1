// Stand-ins for field classes in the forms engine's own tests: a text box that edits in
// place with the edit pane, and a button. Tests register them under the class ids they
// stand for (RegisterTestBoxes).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "client/forms/field.h"
#include "client/objects/editpane.h"

namespace formtest {

// An editor that can refuse to close (its own validation).
class CTestEditor : public CEditPane {
 public:
  int32_t CanClose() override { return refuse ? 0 : 1; }
  int32_t refuse = 0;
};

// Class 17: draws its text, edits it in an edit pane closed by Tab, Return and Escape.
class CTestText : public CVariableDataField {
 public:
  const PropertyEntry* GetDescriptor() override;
  int32_t IsKindOf(int32_t classId) override;
  void DrawContent(int32_t parts) override;
  CPane* CreateEditor() override;
  int32_t EndEdit(CPane* editor) override;
  std::string Text();

  static int32_t draws;       // DrawContent calls, all instances
  static int32_t refuseNext;  // the next editor refuses to close
};

// Class 35: a button whose Return and space (KeyChar 13, 32) are counted. It claims no key
// unless told to (and never makes an editor).
class CTestButton : public CVariableDataField {
 public:
  const PropertyEntry* GetDescriptor() override;
  int32_t IsKindOf(int32_t classId) override;
  void DrawContent(int32_t parts) override;
  int32_t KeyChar(int32_t character, int32_t key) override;
  int32_t WantsKey(int32_t, int32_t) override { return claimsKeys; }
  int32_t presses = 0;
  int32_t claimsKeys = 0;
};

// Class 24: a rectangle filled with its BackClr (the colour palette's cells).
class CTestRect : public CBox {
 public:
  const PropertyEntry* GetDescriptor() override;
  int32_t IsKindOf(int32_t classId) override;
  void DrawContent(int32_t parts) override;
};

// Class 58: a colour field's value without its popup.
class CTestColour : public CField {
 public:
  const PropertyEntry* GetDescriptor() override;
  int32_t IsKindOf(int32_t classId) override;
  int32_t SetLong(int32_t value) override {
    Value = value;
    return 1;
  }
  int32_t GetLong(int32_t* value) override {
    *value = Value;
    return 1;
  }
  int32_t Value = 0;
};

void RegisterTestBoxes();

}  // namespace formtest
