// Body objects of a styled document: what a run shows besides text (embedded text,
// pictures, links, bookmarks, rules, quotes, page breaks). Each names the style kind its
// run must have (StyleKind).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "client/text/editprop.h"

class CDocImage;

// The record parcels and the dump use to describe an object.
struct BodyDescriptor {
  uint32_t dataType;
  uint32_t second;
  int32_t height;
  int32_t width;
  std::string fileName;
};

struct BodyRect {
  int32_t top, left, bottom, right;
};

class CBodyObject : public CEditProp {
 public:
  const PropertyEntry* GetDescriptor() override;
  int32_t IsKindOf(int32_t classId) override;
  virtual void GetSize(int32_t* width, int32_t* height);
  virtual void SetRect(const BodyRect& rect) { rect_ = rect; }
  // The class id of the style its run must have; -1 for the base.
  virtual int32_t StyleKind() const { return -1; }
  // Copies the class's own fields from an object of the same class.
  virtual void CopyFrom(const CBodyObject* other);

  void GetBodyDescriptor(BodyDescriptor* out) const;
  void SetBodyDescriptor(const BodyDescriptor& in);
  void SetFileName(const char* bytes, int32_t length);
  const BodyRect& GetRect() const { return rect_; }

  uint32_t dataType_ = 0;
  uint32_t second_ = 0;
  BodyRect rect_{-1, -1, -1, -1};
  std::string fileName_;
  int32_t value_ = -1;
  int32_t height_ = -1;
  int32_t width_ = -1;
};

class CBodyText : public CBodyObject {
 public:
  CBodyText() { dataType_ = 5; text_.reserve(256); }
  const PropertyEntry* GetDescriptor() override;
  int32_t IsKindOf(int32_t classId) override;
  int32_t StyleKind() const override { return kClassTextStyle; }
  void CopyFrom(const CBodyObject* other) override;
  const std::vector<uint8_t>& GetBodyText() const { return text_; }
  // Copies count bytes at offset; gives the bytes copied (fewer at the end).
  int32_t CopyBodyText(uint8_t* buffer, int32_t offset, int32_t count) const;
  // 1, or 0 when at lies outside the text.
  int32_t InsertBodyText(const uint8_t* bytes, int32_t at, int32_t count);
  int32_t DeleteBodyText(int32_t at, int32_t count);
  int32_t GetBodyTextLength() const { return static_cast<int32_t>(text_.size()); }

  std::vector<uint8_t> text_;
};

class CBodyPicture : public CBodyObject {
 public:
  ~CBodyPicture() override;
  const PropertyEntry* GetDescriptor() override;
  int32_t IsKindOf(int32_t classId) override;
  int32_t StyleKind() const override { return kClassPictureStyle; }
  void CopyFrom(const CBodyObject* other) override;
  // The stored size; when not positive, the image's size, which is then stored.
  void GetSize(int32_t* width, int32_t* height) override;
  // Takes a reference on the new image and releases the old one.
  void SetImage(CDocImage* image);
  CDocImage* GetImage() const { return image_; }
  void SetComment(const char* bytes, int32_t length) { comment_.assign(bytes ? bytes : "", bytes ? length : 0); }
  void SetPictureExtraData(const uint8_t* bytes, int32_t length) {
    extra_.assign(bytes, bytes + (bytes ? length : 0));
  }
  uint32_t GetCRC();
  uint32_t GetImageState();
  void SetImageState(uint32_t state);

  int32_t crc_ = -1;
  CDocImage* image_ = nullptr;
  std::string comment_;
  std::vector<uint8_t> extra_;
  uint32_t imageState_ = 1;
};

class CBodyLink : public CBodyObject {
 public:
  const PropertyEntry* GetDescriptor() override;
  int32_t IsKindOf(int32_t classId) override;
  int32_t StyleKind() const override { return kClassMarkerStyle; }
  void CopyFrom(const CBodyObject* other) override;
  void SetLinkText(const char* bytes, int32_t length) { text_.assign(bytes ? bytes : "", bytes ? length : 0); }
  std::string text_;
};

class CBodyLabel : public CBodyLink {
 public:
  const PropertyEntry* GetDescriptor() override;
  int32_t IsKindOf(int32_t classId) override;
};

// Rules and page breaks keep their size in step with their rectangle.
class CBodyRule : public CBodyObject {
 public:
  const PropertyEntry* GetDescriptor() override;
  int32_t IsKindOf(int32_t classId) override;
  int32_t StyleKind() const override { return kClassRuleStyle; }
  void SetRect(const BodyRect& rect) override;
};

class CBodyQuote : public CBodyObject {
 public:
  const PropertyEntry* GetDescriptor() override;
  int32_t IsKindOf(int32_t classId) override;
  int32_t StyleKind() const override { return kClassMarkerStyle; }
};

class CBodyPageBreak : public CBodyRule {
 public:
  const PropertyEntry* GetDescriptor() override;
  int32_t IsKindOf(int32_t classId) override;
  int32_t StyleKind() const override { return kClassPageBreakStyle; }
};

// A new object of class 48-52, 213 or 214; null for any other kind.
CBodyObject* CreateBodyObject(int32_t kind);
// A new object of the same class with the same descriptor and contents.
CBodyObject* CloneBodyObject(const CBodyObject* object);
