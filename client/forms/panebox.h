// CPaneBox: the root of every form. It ties the box tree to the form pane, lays the whole
// form out, fills the pane's background around the form and decides where the keyboard
// focus goes next.
#pragma once

#include <cstdint>

#include "client/forms/group.h"

class CPaneBox : public CGroup {
 public:
  const PropertyEntry* GetDescriptor() override;
  int32_t IsKindOf(int32_t classId) override;
  // Writes FormVersion 2, then writes as a group.
  KLErr WriteToStream(CPropStream* stream) override;
  // Attrs become 0x880, then the box completes as any box.
  KLErr Attach(CPropertyRoot* parent, int32_t source) override;
  CBoxHostPane* GetPane() override { return pane; }
  void DrawContent(int32_t parts) override;
  CBox* FindNextBox(CBox* current, int32_t backwards, int32_t* wrapped, int32_t key) override;
  void Layout(int32_t x, int32_t dx, int32_t y, int32_t dy) override;

  // Ties the root to its pane: Attrs 0x80, id 0, an empty rectangle; editable sets 0x800.
  void Bind(CBoxHostPane* host, int32_t editable);

  int16_t FormVersion = 0;
  CBoxHostPane* pane = nullptr;  // not owned: the pane owns the root
};
