// CTypedContent: a holder of one picture or bitmap together with the data it was made from
// (a handle of a data type, or a resource of the program). Every live holder is on one
// program-wide list, newest first, so memory pressure can release every drawable at once.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/gdi/geometry.h"
#include "runtime/klmemory.h"
#include "runtime/klrestypes.h"
#include "runtime/klstring.h"

class CCommander;

// Content kinds (indexes of the data-type table).
inline constexpr int32_t kContentKindPict = 7;
inline constexpr int32_t kContentKindCicn = 8;
inline constexpr int32_t kContentKindBmpFile = 10;
inline constexpr int32_t kContentKindGif = 23;
inline constexpr int32_t kContentKindPng = 24;

// What a holder shows, built from its data. The graphics layer derives its pictures and
// bitmaps from it; the built-in one knows only a QuickDraw picture's frame.
class CContentDrawable {
 public:
  virtual ~CContentDrawable() = default;
  // The frame of the content at its own size: 1, or 0 when it has none.
  virtual int32_t GetFrame(RECT* frame) = 0;
  // Draws the content into the current port, scaled to the rectangle.
  virtual void Draw(const RECT& /*where*/) {}
};

class CTypedContent;
// Builds the drawable from a holder's data: 0 with *out set, or an error (6001 when none
// could be built). The graphics layer installs one; without it only pictures are known.
typedef int32_t (*ContentPrepareProc)(CTypedContent* holder, std::unique_ptr<CContentDrawable>* out);
void SetContentPrepareProc(ContentPrepareProc proc);

class CTypedContent {
 public:
  // Empty, linked at the head of the list.
  CTypedContent();
  // Queues close (command 4) for the viewer when it is still open; unlinks the holder.
  virtual ~CTypedContent();
  CTypedContent(const CTypedContent&) = delete;
  CTypedContent& operator=(const CTypedContent&) = delete;

  // Each attach starts with Reset. On success (0) the holder owns the data and *data is
  // set to 0; on failure the holder is empty, the caller still owns *data, and the answer
  // is Prepare's error. A data type of 0 is taken from the name's ending.
  int32_t AttachTypedData(KLHandle* data, KLOSType dataType, const unsigned char* name);
  int32_t AttachData(KLHandle* data, int32_t kind);
  // Copies the bytes first: the copy's error leaves the holder untouched.
  int32_t AttachBytes(const void* bytes, uint32_t length, KLOSType dataType, const unsigned char* name);
  // The data is loaded from the resource by Prepare. 0 or Prepare's error (holder empty).
  int32_t AttachResource(int32_t id, KLOSType type);
  // Builds the drawable when there is none (loading a resource's data when it was
  // released): 0, or 6001 when nothing could be built.
  int32_t Prepare();
  // Deletes the drawable and frees the data; clears type, name, kind and resource.
  void Reset();
  // Deletes the drawable; data that came from a resource is freed too (Prepare reloads it).
  void ReleaseDrawable();

  CContentDrawable* Drawable() const { return drawable.get(); }
  CTypedContent* Previous() const { return previous_; }
  CTypedContent* Next() const { return next_; }

  std::unique_ptr<CContentDrawable> drawable;
  KLHandle data = 0;  // owned
  KLOSType dataType = 0;
  KLStr255 name = {0};
  int32_t kind = 0;
  int32_t resourceId = 0;
  KLOSType resourceType = 0;
  CCommander* viewer = nullptr;  // the window showing the content; not owned

 private:
  int32_t TakeData(KLHandle* data);
  CTypedContent* previous_ = nullptr;
  CTypedContent* next_ = nullptr;
};

// The newest holder, or null.
CTypedContent* ContentListHead();
// ReleaseDrawable on every holder, from the head.
void ReleaseAllContentDrawables();
// The image format of a content kind: 7 -> 5, 10 -> 4, 23 -> 1, 24 -> 3, others 0.
int32_t DataTypeToImageFormat(int32_t kind);
