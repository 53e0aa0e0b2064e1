// Tab groups: CMainTabGroup arranges its children (CSingleTabGroup pages) behind a row of
// tabs, one page shown at a time; CRadioGroup frames radio buttons under a title and answers
// the value of the button that is on.
#pragma once

#include <cstdint>
#include <vector>

#include "client/forms/group.h"

class CEditPane;

// The value a radio button holds before it is given one.
inline constexpr int32_t kRadioNoValue = -32123;

class CRadioGroup : public CGroup {
 public:
  CRadioGroup();
  ~CRadioGroup() override;

  const PropertyEntry* GetDescriptor() override;
  int32_t IsKindOf(int32_t classId) override;
  // Every child is written, marked or not, once the group itself is written.
  KLErr WriteToStream(CPropStream* stream) override;
  // The Value of the last radio button that is on; 0 (no value) when none is.
  int32_t GetLong(int32_t* value) override;
  // Turns on exactly the buttons whose Value is the value.
  int32_t SetLong(int32_t value) override;
  // The data of a radio group is its title.
  int32_t SetData(const void* bytes, int32_t length) override;
  int32_t GetData(void* buffer, int32_t maximum) override;
  int32_t GetDataSize() override;
  void GetValueProperty(int32_t* id, int32_t* type) override;
  void DrawContent(int32_t parts) override;
  void RecomputeFrame() override;
  // A finished radio button whose Value is not unique gets the highest Value + 1 first.
  int32_t InsertChild(CBox* box, int32_t index) override;
  void Layout(int32_t, int32_t, int32_t, int32_t) override {}

  KLHandle h = 0;            // owned: the title
  int32_t titleHeight = -1;  // measured at the first draw
};

class CSingleTabGroup : public CGroup {
 public:
  CSingleTabGroup();
  ~CSingleTabGroup() override;

  const PropertyEntry* GetDescriptor() override;
  int32_t IsKindOf(int32_t classId) override;
  // Attrs: a filled page (0x20000) draws no frame of its own (0x8000000); an unfilled one
  // loses its colours.
  KLErr SetProperty(int32_t id, const void* source, int32_t sourceLength, int32_t sourceType) override;
  // Finishing: an ID below 1000 becomes 0.
  KLErr Attach(CPropertyRoot* parent, int32_t source) override;
  int32_t SetData(const void* bytes, int32_t length) override;
  int32_t GetData(void* buffer, int32_t maximum) override;
  int32_t GetDataSize() override;
  void DrawContent(int32_t parts) override;
  void RecomputeFrame() override;
  // The title from the editor: 0, 6001 when its text cannot be read, or the resize error.
  int32_t EndEdit(CPane* editor) override;
  void Layout(int32_t, int32_t, int32_t, int32_t) override {}

  // Shows this page in its main tab group.
  void Reveal();

  KLHandle hTabTitle = 0;  // owned
  int16_t IconID = 0;
};

class CMainTabGroup : public CGroup {
 public:
  CMainTabGroup();
  ~CMainTabGroup() override;

  const PropertyEntry* GetDescriptor() override;
  int32_t IsKindOf(int32_t classId) override;
  // Colours, filling and the icon go to the current page.
  KLErr SetProperty(int32_t id, const void* source, int32_t sourceLength, int32_t sourceType) override;
  // Stores the current index in OriginalTab, then writes as a radio group does.
  KLErr WriteToStream(CPropStream* stream) override;
  int32_t GetLong(int32_t* value) override;
  int32_t SetLong(int32_t value) override;
  void SetBounds(const PropRect& rect) override;
  void DrawContent(int32_t parts) override;
  void Click(int32_t x, int32_t y) override;
  // Control-Tab and Control-Shift-Tab step through the pages.
  int32_t KeyDown(int32_t character, int32_t key) override;
  CPane* CreateEditor() override;
  int32_t EndEdit(CPane* editor) override;
  void RecomputeFrame() override;
  CBox* FirstChild(int32_t last) override;
  CBox* Sibling(CBox* box, int32_t before) override;
  // Pages join as pages; any other box joins the current page, moved up by the tab height.
  int32_t InsertChild(CBox* box, int32_t index) override;
  // Not the last page.
  void RemoveChild(CBox* box) override;
  void Layout(int32_t, int32_t, int32_t, int32_t) override {}

  // Shows page n: the page that was current before (unchanged for a missing or disabled
  // page).
  CBox* SelectTab(int32_t index, int32_t redrawNow);
  void DisableTab(int32_t n);
  void EnableTab(int32_t n);
  void LayoutTabs();
  void DrawTab(const RECT& rect, int32_t last, int32_t selected, CSingleTabGroup* page);
  const std::vector<RECT>& TabRects() const { return tabs_; }

  int16_t OriginalTab = 0;
  CSingleTabGroup* currentPage = nullptr;  // a child
  int32_t tabCount = 0;
  int32_t tabHeight = 0;
  int16_t currentIndex = -1;
  CSingleTabGroup* titlePage = nullptr;  // the page whose title is being edited
  CEditPane* titleEditor = nullptr;      // the form owns it as its editor

 private:
  void MeasureTabHeight();
  void StepPage(int32_t backwards);

  std::vector<RECT> tabs_;
};
