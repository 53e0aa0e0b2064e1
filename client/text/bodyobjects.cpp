/*
 * Holds the pieces a text body is built from: text runs, pictures, links, labels, rules, quotes
 * and page breaks, each with a common set of size, file name, rectangle and value. A factory turns
 * a class id into an empty object, and cloning chains that factory with CopyFrom, which copies the
 * common fields first and then what the kind adds. Text is copied by value, while pictures share
 * one reference-counted image.
 */
#include "client/text/bodyobjects.h"

#include <algorithm>
#include <cstring>

#include "client/text/docimage.h"
#include "client/text/textclass.h"

VELL_TEXT_CLASS(CBodyObject, CEditProp, kClassBodyObject)
VELL_TEXT_CLASS(CBodyText, CBodyObject, kClassBodyText)
VELL_TEXT_CLASS(CBodyPicture, CBodyObject, kClassBodyPicture)
VELL_TEXT_CLASS(CBodyLink, CBodyObject, kClassBodyLink)
VELL_TEXT_CLASS(CBodyLabel, CBodyObject, kClassBodyLabel)
VELL_TEXT_CLASS(CBodyRule, CBodyObject, kClassBodyRule)
VELL_TEXT_CLASS(CBodyQuote, CBodyObject, kClassBodyQuote)
VELL_TEXT_CLASS(CBodyPageBreak, CBodyObject, kClassBodyPageBreak)

void CBodyObject::GetSize(int32_t* width, int32_t* height) {
  if (width != nullptr) *width = width_;
  if (height != nullptr) *height = height_;
}

void CBodyObject::CopyFrom(const CBodyObject* other) {
  if (other == nullptr || other == this) return;
  BodyDescriptor d;
  other->GetBodyDescriptor(&d);
  SetBodyDescriptor(d);
  rect_ = other->rect_;
  value_ = other->value_;
}

// The initializer is positional, with height before width, so it depends on the member order of
// BodyDescriptor.
void CBodyObject::GetBodyDescriptor(BodyDescriptor* out) const {
  *out = {dataType_, second_, height_, width_, fileName_};
}

void CBodyObject::SetBodyDescriptor(const BodyDescriptor& in) {
  dataType_ = in.dataType;
  second_ = in.second;
  height_ = in.height;
  width_ = in.width;
  fileName_ = in.fileName;
}

void CBodyObject::SetFileName(const char* bytes, int32_t length) {
  if (bytes == nullptr || length < 1) {
    fileName_.clear();
  } else {
    // Stops at the first zero byte inside `length`, so the five bytes "ab\0cd" give "ab", and a
    // source without a terminator is not read past `length`.
    fileName_.assign(bytes, strnlen(bytes, size_t(length)));
  }
}

void CBodyText::CopyFrom(const CBodyObject* other) {
  CBodyObject::CopyFrom(other);
  if (other != nullptr && other != this && const_cast<CBodyObject*>(other)->GetClassID() == kClassBodyText)
    text_ = static_cast<const CBodyText*>(other)->text_;
}

int32_t CBodyText::CopyBodyText(uint8_t* buffer, int32_t offset, int32_t count) const {
  if (buffer == nullptr || offset < 0 || count < 0 || offset > GetBodyTextLength()) return 0;
  // A count past the end is shortened: with 10 bytes of text, offset 7 and count 5 copy 3. An
  // offset equal to the length copies 0. No terminator is added.
  const int32_t n = std::min(count, GetBodyTextLength() - offset);
  memcpy(buffer, text_.data() + offset, size_t(n));
  return n;
}

int32_t CBodyText::InsertBodyText(const uint8_t* bytes, int32_t at, int32_t count) {
  if (bytes == nullptr || count < 0 || at < 0 || at > GetBodyTextLength()) return 0;
  text_.insert(text_.begin() + at, bytes, bytes + count);
  return 1;
}

int32_t CBodyText::DeleteBodyText(int32_t at, int32_t count) {
  // Unlike copying, a range past the end is refused whole: with 10 bytes, at 7 and count 5 delete
  // nothing. Subtracting instead of adding `at + count` keeps the test from overflowing.
  if (count < 0 || at < 0 || at > GetBodyTextLength() || count > GetBodyTextLength() - at) return 0;
  text_.erase(text_.begin() + at, text_.begin() + at + count);
  return 1;
}

CBodyPicture::~CBodyPicture() { SetImage(nullptr); }

void CBodyPicture::CopyFrom(const CBodyObject* other) {
  CBodyObject::CopyFrom(other);
  if (other == nullptr || other == this || const_cast<CBodyObject*>(other)->GetClassID() != kClassBodyPicture)
    return;
  const auto* o = static_cast<const CBodyPicture*>(other);
  crc_ = o->crc_;
  comment_ = o->comment_;
  extra_ = o->extra_;
  imageState_ = o->imageState_;
  // The copy refers to the same image and adds its own reference; the pixels are not duplicated.
  SetImage(o->image_);
}

void CBodyPicture::GetSize(int32_t* width, int32_t* height) {
  // One missing dimension is enough to hand both fields to the image, and the result stays in the
  // object, so later descriptors carry it too.
  if ((width_ <= 0 || height_ <= 0) && image_ != nullptr) image_->GetSize(&width_, &height_);
  CBodyObject::GetSize(width, height);
}

// An image lives as long as a picture refers to it: the last reference deletes it.
void CBodyPicture::SetImage(CDocImage* image) {
  if (image == image_) return;
  // The new image gains its reference before the old one loses its own, and `image_` is switched
  // before the old image can be disposed of.
  if (image != nullptr) image->AddRef(1);
  CDocImage* old = image_;
  image_ = image;
  if (old != nullptr && old->AddRef(-1) < 1) {
    old->Release();
    CPropertyRoot::Dispose(old);
  }
}

uint32_t CBodyPicture::GetCRC() {
  // Refreshes the stored value while there is an image; without one, the last known or copied
  // value is the answer.
  if (image_ != nullptr) crc_ = int32_t(image_->GetCRC());
  return uint32_t(crc_);
}

uint32_t CBodyPicture::GetImageState() {
  if (image_ != nullptr) imageState_ = uint32_t(image_->GetLoadState());
  return imageState_;
}

void CBodyPicture::SetImageState(uint32_t state) {
  // The image's answer is stored, which may differ from the state asked for.
  if (image_ != nullptr) state = uint32_t(image_->SetLoadState(int32_t(state)));
  imageState_ = state;
}

void CBodyLink::CopyFrom(const CBodyObject* other) {
  CBodyObject::CopyFrom(other);
  if (other == nullptr || other == this) return;
  const int32_t id = const_cast<CBodyObject*>(other)->GetClassID();
  if (id == kClassBodyLink || id == kClassBodyLabel) text_ = static_cast<const CBodyLink*>(other)->text_;
}

void CBodyRule::SetRect(const BodyRect& rect) {
  // The size follows the rectangle: left 10, right 110, top 5, bottom 7 give width 100 and height
  // 2.
  rect_ = rect;
  height_ = rect.bottom - rect.top;
  width_ = rect.right - rect.left;
}

CBodyObject* CreateBodyObject(int32_t kind) {
  switch (kind) {
    case kClassBodyText: return new CBodyText;
    case kClassBodyPicture: return new CBodyPicture;
    case kClassBodyLink: return new CBodyLink;
    case kClassBodyLabel: return new CBodyLabel;
    case kClassBodyRule: return new CBodyRule;
    case kClassBodyQuote: return new CBodyQuote;
    case kClassBodyPageBreak: return new CBodyPageBreak;
    // A new kind needs a case here, or cloning it also yields null.
    default: return nullptr;
  }
}

CBodyObject* CloneBodyObject(const CBodyObject* object) {
  if (object == nullptr) return nullptr;
  CBodyObject* copy = CreateBodyObject(const_cast<CBodyObject*>(object)->GetClassID());
  if (copy != nullptr) copy->CopyFrom(object);
  return copy;
}
