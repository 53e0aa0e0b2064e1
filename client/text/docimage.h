// CDocImage: the image behind a picture in a styled document. It owns the picture's file
// bytes, their CRC, data type, file name and load state; pictures refer to it and count
// their references. Without a bitmap layer the image keeps its placeholder size.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "client/text/editprop.h"
#include "client/text/textbreak.h"

class CDIBitmap;
class CKLFile;

enum : int32_t { kImageUnInitialized = 0, kImageUnviewable = 1, kImageDownloading = 2, kImageReadyToView = 3 };

class CDocImage : public CEditProp {
 public:
  const PropertyEntry* GetDescriptor() override;
  int32_t IsKindOf(int32_t classId) override;

  // Takes over the bytes (the caller's vector is emptied), records the type and size,
  // computes the CRC while it is 0 and makes the bitmap: ReadyToView with the bitmap's
  // size when the data decodes, else Unviewable (the placeholder stays). 0, or -1 without
  // bytes.
  int32_t SetImageData(std::vector<uint8_t>* data, int32_t type);
  // A copy of the data and its type. 0, or -1 (out untouched) without data or when out
  // is not empty.
  int32_t CopyImageData(std::vector<uint8_t>* out, int32_t* type) const;
  int32_t GetLoadState() const { return state_; }
  // 0 and 1 are taken (dropping the bitmap); 2 only from state 0; other values are
  // ignored. Gives the state.
  int32_t SetLoadState(int32_t state);
  // Copies at most size - 1 bytes and a zero: the length copied, -1 without name or buffer.
  int32_t GetImageFileName(char* buffer, int32_t size) const;
  // A length below 1 clears the name and gives 0; else 1. With fitWidth and no bitmap the
  // placeholder narrows to the name's width in 8-point text + 4, but not below 36.
  int32_t SetImageFileName(const char* bytes, int32_t length, bool fitWidth = false);
  const std::string& FileName() const { return fileName_; }
  void GetSize(int32_t* width, int32_t* height) const { *width = width_, *height = height_; }
  // Stores a CRC and gives the previous one.
  uint32_t SetCRC(uint32_t value) {
    const uint32_t old = crc_;
    crc_ = value;
    return old;
  }
  uint32_t GetCRC() const { return crc_; }
  int32_t GetImageDataSize() const { return dataSize_; }
  int32_t DataType() const { return dataType_; }
  const std::vector<uint8_t>& Data() const { return data_; }
  void SetTag(int32_t tag) { tag_ = tag; }
  int32_t GetTag() const { return tag_; }
  // Draws the image into rect (current port): the bitmap at the rectangle's corner, or the
  // placeholder: the rectangle in the highlight colour (selected) or colour 22, and, when
  // it is at least 48 pixels tall, the file name centred in 8-point text in the band 18 to
  // 29 pixels below the middle of the part above the name.
  void DrawImage(const TextRect& rect, bool selected) const;
  // Decodes the data by its type (PNG, DIB, QuickDraw picture; by the file name's
  // extension for type 0), trying it as a DIB when that fails (the type then becomes 10).
  // 1 with the bitmap made, 0 when the data does not decode.
  int32_t MakeBitmap();
  const CDIBitmap* Bitmap() const { return bitmap_.get(); }
  // Asked by a picture whose last reference went; nothing to do for a local image.
  virtual void Release() {}

  // The image's data as a file: DIB and picture data get the file header they lack (the
  // 14-byte bitmap header, the 512-byte picture header). Empty without data.
  std::vector<uint8_t> FileBytes() const;
  // Writes FileBytes to the file, opened for writing and closed again. 0 or the file's code
  // (4104 without data).
  KLErr WriteToFile(CKLFile* file);
  // Saves the image as a file: at path (a Windows path), or where the user picks in the
  // save dialog (proposing the image's name) when path is null; with openAfter the saved
  // file is then opened with the program the desktop associates with it. 0, 4109 when
  // cancelled, or the first file error.
  KLErr SaveAs(bool openAfter, const char* path);
  // A ready image is shown in the picture viewer (the viewer the program installs); any
  // other image with data is saved only: data nothing could decode is never opened by
  // another program on the user's behalf. 0, or -1 when there is nothing to show or save.
  int32_t OpenImage();

  std::string fileName_;
  int32_t dataSize_ = 0;
  std::vector<uint8_t> data_;
  uint32_t crc_ = 0;
  int32_t dataType_ = 0;
  int32_t state_ = kImageUnInitialized;
  int32_t height_ = 48;
  int32_t width_ = 250;
  int32_t openWhenLoaded_ = 0;
  int32_t tag_ = -1;
  std::shared_ptr<CDIBitmap> bitmap_;
};

// The picture viewer that shows a ready image (installed by the program); 0 when shown.
typedef int32_t (*ImageViewerProc)(CDocImage* image);
void SetImageViewer(ImageViewerProc viewer);
