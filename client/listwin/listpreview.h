// CListPreviewPane: the pane under a folder's list that shows the item the list's focus rests
// on. The application opens the item into it: the opened object's panes become the preview
// pane's subviews, and the pane holds the object until it shows another item or goes. An
// empty pane draws a short hint.
#pragma once

#include <cstdint>

#include "client/objects/wind.h"

inline constexpr int32_t kClassIdListPreviewPane = 219;
inline constexpr int32_t kPreviewPaneId = 2003;

class CListPreviewPane : public CPane {
 public:
  CListPreviewPane();
  // Releases what the pane shows.
  ~CListPreviewPane() override;
  const PropertyEntry* GetDescriptor() override;
  int32_t IsKindOf(int32_t classId) override;
  void Draw(const RECT& area) override;

  // Makes the pane's window in the parent; it stretches with it. 0, or -1.
  int32_t Init(CWin* parentWin, int32_t id, const RECT& rect);
  // The object the pane shows from now on, released through `release` (with the object)
  // when the pane shows another one or goes. The subviews the object made go with it.
  void SetContent(void* object, void (*release)(void* object));
  // Releases the object shown and disposes of its subviews: the pane is empty again.
  void ReleaseContent();
  // The object shown went by itself: its panes go, nothing is released. Nothing when the
  // pane shows another object.
  void ForgetContent(void* object);
  void* content() const { return content_; }
  // The row of the list whose item the pane shows or is fetching (-1 none).
  int32_t shownRow = -1;
  // The list pane that had the keys when it asked for the preview: they go back to it once
  // the previewed item has made its panes (null: they stay where they are).
  CWin* keysTo = nullptr;
  // A number that names this pane while it lives (0 never names one).
  uint32_t serial() const { return serial_; }
  // The live preview pane a serial names, or null once it has gone.
  static CListPreviewPane* FromSerial(uint32_t serial);

 private:
  void* content_ = nullptr;
  void (*release_)(void*) = nullptr;
  uint32_t serial_ = 0;
};

void RegisterListPreviewPaneClass();
