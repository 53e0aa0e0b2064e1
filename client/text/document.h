// A styled document: the text bytes (8-bit, CR ends a paragraph, FF is a page break, 9 a
// tab), the line table that layout fills, the StyleArray of runs and shared parts, and the
// images pictures show. Models are headless: a text pane owns one and shows it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "client/text/docimage.h"
#include "client/text/stylearray.h"

// One display line. The line's length is the next line's Of minus its own.
struct LineRecord {
  int32_t Of;
  int32_t top, left, bottom, right;
  int16_t As;
  int16_t Sh;
  int32_t Idx;
  uint16_t Fg;
};
enum : uint16_t { kLineCR = 1, kLineFF = 2, kLinePicture = 4, kLineRule = 8, kLineEndsParagraph = 0x10 };

// Data-type numbers of objects, images and parcels.
enum : int32_t {
  kDataNull = 0,
  kDataText = 5,
  kDataPCText = 6,
  kDataMacPICT = 7,
  kDataMSWDIB = 10,
  kDataRTF = 12,
  kDataStyledText = 13,
  kDataMacStyl = 14,
  kDataURL = 15,
  kDataGif = 23,
  kDataPNG = 24,
  kDataTypeCount = 28,
};
// "dtNull" ... "dtQVSpare4"; "dtUnknown" outside 0-27.
const char* DataTypeName(int32_t type);

class StyledDoc : public StyleArrayOwner {
 public:
  StyledDoc();
  ~StyledDoc() override;
  StyledDoc(const StyledDoc&) = delete;
  StyledDoc& operator=(const StyledDoc&) = delete;

  int32_t TextLength() const override { return int32_t(text_.size()); }
  void CountsChanged(const StyleCounts& counts) override { counts_ = counts; }
  void StylesChanged(int32_t start, int32_t end) override;

  // Empties text, runs, parts, images and lines.
  void Clear();
  // The same but keeps the text (it then has no runs until they are made again).
  void ClearStyles();
  // Inserts bytes at offset: without a style they join the run before them (the first run
  // at offset 0; a default text style in an empty text); with one they become a run of it
  // (and of the object). 1, or 0 (nothing changed) for an offset outside the text.
  int32_t InsertText(int32_t offset, const uint8_t* bytes, int32_t count, CStyle* style = nullptr,
                     CBodyObject* object = nullptr);
  // 1, or 0 (nothing changed) when the bytes do not all lie in the text.
  int32_t DeleteText(int32_t offset, int32_t count);
  // Appends bytes as a run of the style (a default text style when null) and the object,
  // without merging into the run before. The style and object become the document's.
  int32_t AppendRun(const uint8_t* bytes, int32_t count, CStyle* style, CBodyObject* object);

  // The image list holds one reference on each image.
  void AddImage(CDocImage* image);
  void RemoveImage(CDocImage* image);
  const std::vector<CDocImage*>& Images() const { return images_; }
  // name, or name with a number before its extension, that no image uses. 0 with out
  // filled, -1 when it cannot fit in size (cut to 255) bytes.
  int32_t UniqueImageFileName(const char* name, char* out, int32_t size) const;

  // Layout hook: the owner's reflow of [start, end) after a style change.
  using ReflowHook = void (*)(StyledDoc* doc, int32_t start, int32_t end, void* context);
  void SetReflowHook(ReflowHook hook, void* context) { reflowHook_ = hook, reflowContext_ = context; }
  ReflowHook GetReflowHook(void** context) const {
    if (context != nullptr) *context = reflowContext_;
    return reflowHook_;
  }

  std::vector<uint8_t>& Text() { return text_; }
  const std::vector<uint8_t>& Text() const { return text_; }
  std::vector<LineRecord>& Lines() { return lines_; }
  const std::vector<LineRecord>& Lines() const { return lines_; }
  StyleArray& Styles() { return styles_; }
  const StyleArray& Styles() const { return styles_; }

 private:
  std::vector<uint8_t> text_;
  std::vector<LineRecord> lines_;
  StyleArray styles_;
  std::vector<CDocImage*> images_;
  StyleCounts counts_{};
  ReflowHook reflowHook_ = nullptr;
  void* reflowContext_ = nullptr;
};
