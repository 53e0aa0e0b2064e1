/*
 * Holds the bytes a transfer arrived with next to a document built from them, and answers each
 * request for a type from one or the other. Setting a source stores the bytes and works out the
 * offered types; nothing is parsed until ProvideData is asked for a type other than the source's
 * own, when BuildParts fills doc_. The offered list is derived from doc_, source_ and sourceType_,
 * so the methods that change these end in ComputeTypes. Pictures exported by reference leave ids
 * in an image registry, which the parcel must give back before its content changes or it is
 * destroyed.
 */
#include "client/text/docparcel.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "client/graphics/datatypes.h"
#include "client/graphics/imageconvert.h"
#include "client/graphics/offscreen.h"
#include "client/text/parcel.h"
#include "client/text/parcel_format.h"
#include "client/text/rtf.h"
#include "client/text/textbreak.h"
#include "runtime/klfile/klfile.h"
#include "runtime/klmemory.h"
#include "runtime/klstrlist.h"

namespace {

// Everything set except the toggle, add and clear modes and the size step.
constexpr StyleChange kInitialChange{{0xFFFFFF1Fu, 0xFFFFFF8Bu, 0xFFFFFFFFu, 0xFFFFFFFFu}};

// ComputeTypes uses this to decide what a source that is not yet parsed may promise: a text type
// promises the plain text forms as well, another type only itself and the native form.
bool IsTextType(int32_t type) {
  return type == kDataText || type == kDataPCText || type == kDataRTF || type == kDataStyledText ||
         type == kDataMacStyl || type == kDataURL;
}

bool IsPictureType(int32_t type) {
  return type == kDataMacPICT || type == kDataMSWDIB || type == kDataGif || type == kDataPNG;
}

// Tests for a run and not for text, because a picture is a run of zero bytes: a picture parcel has
// content although its text length is 0.
bool HasRuns(const StyledDoc& doc) { return doc.Styles().FirstRun() != nullptr; }

constexpr int32_t kFileInfo = 2;
constexpr int32_t kCreateFile = 3;
constexpr int32_t kFileContents = 20;
constexpr uint32_t kPictureCreator = 0x6F676C65;  // 'ogle'

// Writes in the machine's own byte order and does not check the bounds, so the vector must already
// reach at + 4.
void PutU32(std::vector<uint8_t>* out, size_t at, uint32_t value) { memcpy(out->data() + at, &value, 4); }

// A handle that cannot be locked gives an empty vector, which the callers treat as a failed
// export.
std::vector<uint8_t> HandleBytes(KLHandle h) {
  std::vector<uint8_t> bytes;
  KLHandleLock lock(h);
  if (lock) bytes.assign(lock.bytes(), lock.bytes() + lock.size());
  return bytes;
}

// The CRC is set before the data because SetImageData computes one only while it is 0. State and
// size follow the data because SetImageData sets them itself; an image without data thus also
// keeps the size of its original.
CDocImage* CopyImage(const CDocImage& from) {
  auto* image = new CDocImage;
  (void)image->SetCRC(from.GetCRC());
  std::vector<uint8_t> data;
  int32_t type = 0;
  if (from.CopyImageData(&data, &type) == 0) (void)image->SetImageData(&data, type);
  (void)image->SetImageFileName(from.FileName().data(), int32_t(from.FileName().size()));
  // Written directly, since SetLoadState ignores 3 (ready to view) and drops the bitmap for 0 and
  // 1.
  image->state_ = from.state_;
  image->width_ = from.width_;
  image->height_ = from.height_;
  return image;
}

}  // namespace

CDocParcel::CDocParcel(const uint8_t* info) : importChange_(kInitialChange) {
  if (info != nullptr) memcpy(info_, info, sizeof(info_));
}

// Reset is needed for the registry ids: references_ holds plain numbers, so destroying the vector
// alone would leave their entries registered.
CDocParcel::~CDocParcel() { Reset(true); }

// The vector passed in must not be this parcel's own source_, which Reset empties before the move.
// The item information in info_ is left as it was.
void CDocParcel::SetSource(std::vector<uint8_t>* data, int32_t type) {
  Reset(true);
  if (data != nullptr) {
    source_ = std::move(*data);
    data->clear();
  }
  sourceType_ = type;
  ComputeTypes();
}

int32_t CDocParcel::SetSourceFrom(CTransferData* provider, int32_t item, int32_t type) {
  if (provider == nullptr) return 0;
  // Fetched into a local vector first, so a provider that fails cannot disturb the present source
  // or content.
  std::vector<uint8_t> data;
  if (provider->GetData(item, &data, type) != 0) return 0;
  TransferItemInfo info{};
  uint8_t bytes[16] = {};
  // The smaller size keeps the copy inside both records; when the provider has no item information
  // the 16 bytes stay zero.
  if (provider->GetItemInfo(item, &info) == 0) memcpy(bytes, &info, std::min(sizeof bytes, sizeof info));
  SetSource(&data, type);
  memcpy(info_, bytes, sizeof info_);
  return 1;
}

int32_t CDocParcel::FetchProviderText(CTransferData* provider, std::vector<uint8_t>* out, int32_t item) {
  if (out == nullptr) return 0;
  if (provider != nullptr && provider->GetData(item, out, kDataText) == 0) return 1;
  out->clear();
  return 0;
}

// ImportText passes source_ itself as the text, so nothing here may clear or move source_ before
// the cleaning has read it.
int32_t CDocParcel::SetTextPart(const std::vector<uint8_t>& text) {
  ReleaseReferences();
  doc_.Clear();
  // The output buffer is exactly as long as the input, which relies on the cleaning never making
  // text longer.
  std::vector<uint8_t> clean(text.size());
  const int32_t n = CleanImportedText(text.data(), int32_t(text.size()), clean.data());
  // With nothing left after cleaning no run is added, so HasRuns stays false and the parcel still
  // counts as not built.
  if (n > 0) (void)doc_.AppendRun(clean.data(), n, new CTextStyle, nullptr);
  importChange_ = StyleChange{{kChangeKind, 0, 0, 0}};
  ComputeTypes();
  return n > 0 ? 1 : 0;
}

// Emptying the list after the removal makes a second call harmless: an id is given back once.
void CDocParcel::ReleaseReferences() {
  for (uint32_t id : references_) ImageRegistryRemove(id);
  references_.clear();
}

// Without all, the source and its type stay, so BuildParts can make the content again from the
// same bytes.
void CDocParcel::Reset(bool all) {
  ReleaseReferences();
  if (all) {
    doc_.Clear();
    source_.clear();
    sourceType_ = 0;
    descriptor_ = ParcelDescriptor{};
  } else {
    doc_.ClearStyles();
  }
  ComputeTypes();
}

// The picture exports depend on these checks: a result other than null has an image with data, so
// they use GetImage() without testing it. The class is compared before the cast because a run's
// object need not be a picture.
CBodyPicture* CDocParcel::SinglePicture() const {
  const CStyleRun* run = doc_.Styles().FirstRun();
  if (run == nullptr || run->Next() != nullptr || doc_.Styles().Objects().Count() != 1) return nullptr;
  CBodyObject* object = run->object_;
  if (object == nullptr || object->GetClassID() != kClassBodyPicture) return nullptr;
  auto* picture = static_cast<CBodyPicture*>(object);
  return picture->GetImage() != nullptr && !picture->GetImage()->Data().empty() ? picture : nullptr;
}

// Only types the parcel can actually produce are offered: the file-transfer forms and
// picture conversions need layers this library does not have.
void CDocParcel::ComputeTypes() {
  // The order of the offers matters: GetInfo and GetItemInfo report the front entry as the
  // parcel's type. A named PNG picture that decodes gives 24, 20, 2, 3, 7, 10, 23, 13; the second
  // 24 from the conversion list is dropped as a duplicate.
  offered_.clear();
  const auto offer = [this](int32_t type) {
    if (type != 0 && offered_.size() < size_t(kMaxTypes) &&
        std::find(offered_.begin(), offered_.end(), type) == offered_.end()) {
      offered_.push_back(type);
    }
  };
  const CStyleRun* run = doc_.Styles().FirstRun();
  if (run != nullptr && run->Next() == nullptr && doc_.Styles().Objects().Count() == 1 && run->object_ != nullptr) {
    if (const CBodyPicture* picture = SinglePicture()) {
      offer(int32_t(picture->dataType_));
      if (!picture->fileName_.empty() || !picture->GetImage()->FileName().empty()) {
        offer(kFileContents);
        offer(kFileInfo);
        offer(kCreateFile);
      }
      // A picture that decodes can be had in the other picture types too.
      if (picture->GetImage()->Bitmap() != nullptr) {
        for (int32_t type : {kDataMacPICT, kDataMSWDIB, kDataGif, kDataPNG}) offer(type);
      }
    }
    // A lone picture puts its own type first and the native form last. An object that
    // SinglePicture refuses is offered in the native form only.
    offer(kDataStyledText);
  } else if (run != nullptr && doc_.TextLength() > 0) {
    offer(kDataStyledText);
    if (doc_.Styles().Styles().Count() > 0) offer(kDataRTF);
    offer(kDataText);
    offer(kDataPCText);
    // A URL has no export of its own; it is served from the unchanged source bytes, so it is
    // offered only when the source is one.
    if (sourceType_ == kDataURL) offer(kDataURL);
  } else if (run == nullptr && !source_.empty()) {
    // Nothing has been parsed at this point, so these offers rest on the type number alone.
    // ProvideData can still answer 6001 when the bytes turn out to be unreadable.
    if (!IsTextType(sourceType_)) {
      offer(sourceType_);
      offer(kDataStyledText);
    } else {
      offer(kDataStyledText);
      // RTF is promised only for sources that can carry styles; plain text and URLs get it once
      // the content is built and has a style.
      if (sourceType_ == kDataRTF || sourceType_ == kDataStyledText || sourceType_ == kDataMacStyl) offer(kDataRTF);
      offer(kDataText);
      offer(kDataPCText);
      if (sourceType_ == kDataURL) offer(kDataURL);
    }
  }
}

KLErr CDocParcel::GetInfo(int32_t item, uint8_t out[16], int32_t* firstType) const {
  if (item != 0) return KLErr(kParcelErrNoItem);
  if (out != nullptr) memcpy(out, info_, sizeof(info_));
  if (firstType != nullptr) *firstType = offered_.empty() ? 0 : offered_.front();
  return KLErr(0);
}

int32_t CDocParcel::GetData(int32_t index, std::vector<uint8_t>* out, int32_t type) {
  if (index != 0) return kTransferNoItem;
  if (std::find(offered_.begin(), offered_.end(), type) == offered_.end()) return kTransferWrongType;
  // A null buffer is only a question whether the type is offered; it does not cause the content to
  // be built. LoadFromProvider asks its provider in this way.
  if (out == nullptr) return 0;
  return ProvideData(0, out, type).code() == 0 ? 0 : kTransferNoMemory;
}

int32_t CDocParcel::LoadFromProvider(CTransferData* provider, int32_t startItem) {
  static const int32_t kOrder[] = {kDataStyledText, kDataRTF, kDataPNG, kDataGif, kDataMSWDIB, kDataMacPICT,
                                   kDataURL, kDataMacStyl, kDataText, kDataPCText, 1};
  if (provider == nullptr) return 0;
  const int32_t items = provider->GetCount();
  // Types form the outer loop, so a better type in a later item beats a lesser one in an earlier
  // item: with plain text in item 0 and RTF in item 1, item 1 is taken.
  for (int32_t type : kOrder) {
    for (int32_t i = std::max(startItem, 0); i < items; ++i) {
      if (provider->GetData(i, nullptr, type) != 0) continue;
      if (type != kDataMacStyl) {
        if (SetSourceFrom(provider, i, type) == 0) continue;
        return 1;
      }
      // Styled text of this kind is not read: the item's plain text is the content.
      std::vector<uint8_t> text;
      // SetSourceFrom clears the document, so SetTextPart has to come after it. The source then
      // holds the styled bytes while the document holds the plain text, and since that text makes
      // a run, BuildParts is not called on the source.
      if (FetchProviderText(provider, &text, i) == 0 || SetSourceFrom(provider, i, type) == 0) continue;
      if (SetTextPart(text) == 0) continue;
      return 1;
    }
  }
  return 0;
}

int32_t CDocParcel::GetItemInfo(int32_t index, TransferItemInfo* out) {
  if (index != 0) return kTransferNoItem;
  if (out != nullptr) *out = TransferItemInfo{0, 0, 0, 0, offered_.empty() ? 0 : offered_.front()};
  return 0;
}

KLErr CDocParcel::ProvideData(int32_t item, std::vector<uint8_t>* out, int32_t type) {
  if (item != 0) return KLErr(kParcelErrNoItem);
  if (out == nullptr) return KLErr(std::find(offered_.begin(), offered_.end(), type) != offered_.end() ? 0 : 1);
  // Handled before the buffer is cleared, because for this type the buffer carries the path in.
  if (type == kCreateFile) {
    // The receiver names the file: the path comes in, the picture goes out to it.
    if (std::find(offered_.begin(), offered_.end(), type) == offered_.end()) return KLErr(6001);
    return KLErr(ExportToFile(out).code() == 0 ? 0 : 6001);
  }
  out->clear();
  // The source's own type is answered with the very bytes received, without parsing them, so data
  // that no reader here understands can still be passed on.
  if (!source_.empty() && type == sourceType_) {
    *out = source_;
    return KLErr(0);
  }
  // The content is built on the first request that needs it; later requests find its runs and skip
  // this.
  if (!HasRuns(doc_) && BuildParts() == 0) return KLErr(6001);
  KLErr result(6001);
  switch (type) {
    case kDataStyledText: result = ExportNative(out); break;
    case kDataText: result = ExportText(out); break;
    case kDataPCText: result = ExportPCText(out); break;
    case kDataRTF: result = ExportRTF(out); break;
    case kDataMacStyl: result = ExportStyl(out); break;
    case kFileInfo: result = ExportFileInfo(out); break;
    case kFileContents: result = ExportFileContents(out); break;
    default:
      if (IsPictureType(type)) result = ExportPicture(out, type);
      break;
  }
  if (result.code() == 0) return result;
  // An export may fail after writing part of its output, and the exports use different codes; the
  // caller sees one code and an empty buffer.
  out->clear();
  return KLErr(6001);
}

// Does not look at the content already present: callers test HasRuns first, and the importers
// clear doc_ before they read. The offers are recomputed after a failure too, since the document
// has been emptied by then.
int32_t CDocParcel::BuildParts() {
  int32_t built = 0;
  switch (sourceType_) {
    case kDataStyledText: built = ImportNative(); break;
    case kDataText:
    case kDataPCText:
    case kDataURL: built = ImportText(); break;
    case kDataRTF: built = ImportRTF(); break;
    default:
      if (sourceType_ == kDataNull || IsPictureType(sourceType_)) built = ImportPicture(sourceType_);
      break;
  }
  ComputeTypes();
  return built;
}

int32_t CDocParcel::ImportNative() {
  doc_.Clear();
  ParcelReadOptions options;
  options.descriptor = &descriptor_;
  // The leading :: is needed to reach the free function, which the member of the same name hides.
  if (::ImportNative(source_.data(), source_.size(), options, &doc_).code() != 0) {
    doc_.Clear();
    importChange_ = kInitialChange;
    return 0;
  }
  return 1;
}

int32_t CDocParcel::ImportText() { return SetTextPart(source_); }

int32_t CDocParcel::ImportRTF() {
  doc_.Clear();
  if (ReadRTF(source_.data(), source_.size(), &doc_).code() != 0) {
    // A partly read document would pass HasRuns and be taken for finished content, so it is
    // cleared again.
    doc_.Clear();
    return 0;
  }
  return 1;
}

int32_t CDocParcel::ImportPicture(int32_t type) {
  doc_.Clear();
  if (source_.empty()) return 0;
  auto* image = new CDocImage;
  // SetImageData empties the vector it is given, and source_ must survive to answer requests for
  // the source type. Its result is ignored: a picture that does not decode still becomes content,
  // but without a bitmap it cannot be converted.
  std::vector<uint8_t> copy = source_;
  (void)image->SetImageData(&copy, type);
  auto* picture = new CBodyPicture;
  picture->dataType_ = uint32_t(type);
  picture->SetImage(image);
  doc_.AddImage(image);
  (void)doc_.AppendRun(nullptr, 0, new CPictureStyle, picture);
  importChange_ = StyleChange{{12, 0, 0, 0xFFFFFFFFu}};
  return 1;
}

int32_t CDocParcel::AppendStyledText(const uint8_t* bytes, int32_t length, const CStyle* style,
                                     const CBodyObject* object) {
  // Null bytes are accepted with length 0, as for an object that has no text.
  if (length < 0 || (bytes == nullptr && length > 0)) return -1;
  const CStyleRun* last = doc_.Styles().LastRun();
  // A piece with neither style nor object extends the text run before it. After a run of another
  // kind, or in an empty parcel, it starts a run with a default text style.
  if (style == nullptr && object == nullptr && last != nullptr && last->style_ != nullptr &&
      last->style_->GetClassID() == kClassTextStyle) {
    (void)doc_.InsertText(doc_.TextLength(), bytes, length);
  } else {
    // Style and object are cloned, so the caller's document keeps its own and later edits on
    // either side do not meet.
    CStyle* copy = style != nullptr ? CloneStyle(style) : new CTextStyle;
    CBodyObject* objectCopy = CloneBodyObject(object);
    if (objectCopy != nullptr && objectCopy->GetClassID() == kClassBodyPicture) {
      auto* picture = static_cast<CBodyPicture*>(objectCopy);
      // By value the parcel holds an image of its own; by reference it shares the document's.
      if (!byReference_ && picture->GetImage() != nullptr) picture->SetImage(CopyImage(*picture->GetImage()));
      doc_.AddImage(picture->GetImage());
    }
    (void)doc_.AppendRun(bytes, length, copy, objectCopy);
  }
  // An added piece can also withdraw offers: text after a lone picture makes two runs, so the
  // picture types go and the text types appear.
  ComputeTypes();
  return doc_.TextLength();
}

int32_t CDocParcel::MergeFrom(const uint8_t* data, size_t size) {
  if (data == nullptr || size < parcel::kHeaderSize) return 0;
  // The reader checks everything before it adds anything: a refused parcel changes nothing.
  ParcelDescriptor descriptor;
  ParcelReadOptions read;
  read.descriptor = &descriptor;
  if (::ImportNative(data, size, read, &doc_).code() != 0) return 0;
  if (!descriptor_.present) descriptor_ = descriptor;
  ComputeTypes();
  return 1;
}

int32_t CDocParcel::MergeFrom(CDocParcel* other) {
  if (other == nullptr || (!HasRuns(other->doc_) && other->BuildParts() == 0)) return 0;
  // Between parcels of this process pictures travel by reference: the ids live only for
  // the moment of the transfer.
  std::vector<uint32_t> ids;
  ParcelWriteOptions write;
  write.byReference = true;
  write.references = &ids;
  std::vector<uint8_t> bytes;
  int32_t merged = 0;
  // The other parcel's descriptor is not written into the bytes; it is copied directly after the
  // import.
  if (::ExportNative(other->doc_, write, &bytes).code() == 0) {
    ParcelReadOptions read;
    read.honourReferences = true;
    merged = ::ImportNative(bytes.data(), bytes.size(), read, &doc_).code() == 0 ? 1 : 0;
  }
  // The ids must stay registered until the import has resolved them, and are removed whether or
  // not it succeeded. They are kept in a local list, apart from references_, because they do not
  // outlive this call.
  for (uint32_t id : ids) ImageRegistryRemove(id);
  importChange_ = other->importChange_;
  if (merged && !descriptor_.present) descriptor_ = other->descriptor_;
  ComputeTypes();
  return merged;
}

// Not const, because ids written for pictures by reference are recorded in references_. They stay
// registered until the parcel is reset or given plain text, so a receiver has to read the data
// before that.
KLErr CDocParcel::ExportNative(std::vector<uint8_t>* out) {
  if (out == nullptr || !HasRuns(doc_)) return KLErr(6001);
  ParcelWriteOptions options;
  options.byReference = byReference_;
  options.references = &references_;
  options.descriptor = &descriptor_;
  return ::ExportNative(doc_, options, out);
}

void CDocParcel::SetParcelDescriptor(const char* name, uint16_t a, uint16_t b, uint32_t server) {
  // The descriptor counts as present even with a null or empty name.
  descriptor_ = ParcelDescriptor{true, name != nullptr ? name : "", a, b, server};
}

int32_t CDocParcel::GetParcelDescriptor(std::string* name, uint16_t* a, uint16_t* b, uint32_t* server) const {
  if (!descriptor_.present) return 0;
  if (name != nullptr) *name = descriptor_.name;
  if (a != nullptr) *a = descriptor_.a;
  if (b != nullptr) *b = descriptor_.b;
  if (server != nullptr) *server = descriptor_.server;
  return 1;
}

KLErr CDocParcel::ExportText(std::vector<uint8_t>* out) const {
  if (out == nullptr || doc_.TextLength() == 0) return KLErr(-1);
  *out = doc_.Text();
  return KLErr(0);
}

KLErr CDocParcel::ExportPCText(std::vector<uint8_t>* out) const {
  if (out == nullptr || doc_.TextLength() == 0) return KLErr(-1);
  out->clear();
  for (uint8_t c : doc_.Text()) {
    // Each carriage return gains a line feed: the 3 bytes "a\rb" become the 4 bytes "a\r\nb".
    out->push_back(c);
    if (c == '\r') out->push_back('\n');
  }
  return KLErr(0);
}

KLErr CDocParcel::ExportRTF(std::vector<uint8_t>* out) const {
  if (out == nullptr || !HasRuns(doc_)) return KLErr(-1);
  std::string rtf;
  if (WriteRTF(doc_, &rtf).code() != 0) return KLErr(-1);
  out->assign(rtf.begin(), rtf.end());
  return KLErr(0);
}

// The 'styl' form is offered by the parcels of other programs but never produced here.
KLErr CDocParcel::ExportStyl(std::vector<uint8_t>* /*out*/) const { return KLErr(-1); }

// Takes one of three routes: the picture's own type is copied undecoded, PICT and DIB are drawn
// from the decoded bitmap, and GIF and PNG are made by the converter from the encoded bytes. Each
// route but the first requires that the image has decoded.
KLErr CDocParcel::ExportPicture(std::vector<uint8_t>* out, int32_t type) const {
  const CBodyPicture* picture = SinglePicture();
  if (out == nullptr || picture == nullptr) return KLErr(-1);
  const CDocImage* image = picture->GetImage();
  if (int32_t(picture->dataType_) == type) return KLErr(image->CopyImageData(out, nullptr) == 0 ? 0 : -1);
  const CDIBitmap* decoded = image->Bitmap();
  if (decoded == nullptr) return KLErr(-1);
  if (type == kDataMacPICT || type == kDataMSWDIB) {
    // Through an offscreen bitmap, which writes both forms.
    COffscreenBitmap offscreen;
    if (offscreen.Create(RECT{0, 0, decoded->width, decoded->height}) != 0) return KLErr(-1);
    HDC dc = offscreen.BeginDraw();
    (void)decoded->DrawToDC(dc, 0, 0);
    // Drawing has to be ended before the bitmap is read back as a picture.
    offscreen.EndDraw();
    KLUniqueHandle data;
    const int result = type == kDataMacPICT ? offscreen.GetPICTData(data.out()) : offscreen.GetDIBData(data.out());
    if (result != 0) return KLErr(-1);
    *out = HandleBytes(data.get());
    return KLErr(out->empty() ? -1 : 0);
  }
  int32_t importCode = 0;
  // Goes by the image's type and not the picture's: data labelled PNG (24) that only decoded as a
  // DIB has image type 10, and the converter must be told what the bytes really are.
  switch (image->DataType()) {
    case kDataPNG: importCode = kImportPNG; break;
    case kDataMSWDIB: importCode = kImportBMP; break;
    case kDataMacPICT: importCode = kImportPICT; break;
    default: return KLErr(-1);
  }
  const int32_t exportCode = type == kDataGif ? kExportGIF89a : type == kDataPNG ? kExportPNG : 0;
  if (exportCode == 0) return KLErr(-1);
  const std::vector<uint8_t>& data = image->Data();
  KLUniqueHandle source(KLNewHandle(uint32_t(data.size())));
  {
    // The inner block ends the lock before the handle goes to the converter.
    KLHandleLock lock(source.get());
    if (!lock) return KLErr(-1);
    std::memcpy(lock.bytes(), data.data(), data.size());
  }
  KLUniqueHandle encoded;
  if (ConvertImageHandle(source.get(), importCode, encoded.out(), exportCode) != 0) return KLErr(-1);
  *out = HandleBytes(encoded.get());
  return KLErr(out->empty() ? -1 : 0);
}

KLErr CDocParcel::ExportFileContents(std::vector<uint8_t>* out) const {
  const CBodyPicture* picture = SinglePicture();
  if (out == nullptr || picture == nullptr) return KLErr(-1);
  *out = picture->GetImage()->FileBytes();
  return KLErr(out->empty() ? -1 : 0);
}

KLErr CDocParcel::ExportFileInfo(std::vector<uint8_t>* out) const {
  const CBodyPicture* picture = SinglePicture();
  if (out == nullptr || picture == nullptr) return KLErr(-1);
  const CDocImage* image = picture->GetImage();
  // The name given to the picture itself wins over the one its image carries.
  const std::string& name = !picture->fileName_.empty() ? picture->fileName_ : image->FileName();
  if (name.empty() || name.size() >= 256) return KLErr(-1);
  KLOSType type = 0, creator = 0;
  const int32_t dataType = int32_t(picture->dataType_);
  if (IsPictureType(dataType)) {
    (void)DataTypeToOSType(dataType, &type);
    creator = kPictureCreator;
  } else {
    (void)KLCFileNameToCreatorType(name.c_str(), &creator, &type);
  }
  // Zero filling leaves the fields not set below, and the rest of a short name, at zero.
  out->assign(kFileInfoSize, 0);
  PutU32(out, 0, type);
  PutU32(out, 4, creator);
  // The name is a length byte at 10 and up to 33 bytes from 11, which ends at 44, just where the
  // size begins. A 40-byte name is cut to its first 33 bytes.
  const size_t n = std::min(name.size(), kFileInfoNameMax);
  (*out)[kFileInfoName] = uint8_t(n);
  memcpy(out->data() + kFileInfoName + 1, name.data(), n);
  // Measures the file form, so it agrees with what ExportFileContents gives: 1000 bytes of DIB
  // data count as 1014 with the bitmap header.
  PutU32(out, kFileInfoDataSize, uint32_t(image->FileBytes().size()));
  return KLErr(0);
}

KLErr CDocParcel::ExportToFile(std::vector<uint8_t>* out) const {
  const CBodyPicture* picture = SinglePicture();
  // A zero byte inside the path is refused because c_str() would end there and name a different
  // file.
  if (out == nullptr || picture == nullptr || out->empty() || out->size() > 255 ||
      std::find(out->begin(), out->end(), uint8_t(0)) != out->end()) {
    return KLErr(-1);
  }
  const std::string path(out->begin(), out->end());
  // Emptied as soon as the path is copied, so that the caller cannot mistake the path for returned
  // data.
  out->clear();
  std::unique_ptr<CDiskFile, KLObjectDeleter> file(KLNewDiskFile());
  if (file == nullptr || !file->SetPathC(path.c_str()).ok()) return KLErr(-1);
  if (!file->Exists() && !file->Create().ok()) return KLErr(-1);
  if (!file->Open(kKLWrite, kKLShareNone).ok()) return KLErr(-1);
  const std::vector<uint8_t> bytes = picture->GetImage()->FileBytes();
  // An existing file is opened as it is, so it is cut to nothing first: writing 500 bytes over 800
  // would otherwise leave the last 300 of the old file.
  KLErr err = file->SetEOF(0);
  if (err.ok()) err = file->Write(bytes.data(), int32_t(bytes.size()));
  // Closed even after a failed write, and a failed close makes the export fail as well.
  const KLErr closed = file->Close();
  return KLErr(err.ok() && closed.ok() ? 0 : -1);
}

int32_t CDocParcel::GetTypeInfo(int32_t item, int32_t n, TransferItemInfo* out) const {
  if (item != 0) return kParcelErrNoItem;
  if (n < 0 || n >= int32_t(offered_.size())) return 1;
  if (out != nullptr) *out = TransferItemInfo{0, 0, 0, 0, offered_[size_t(n)]};
  return 0;
}

size_t BodyPrefixLength(const uint8_t* data, size_t size) {
  if (data == nullptr) return 0;
  constexpr size_t kHeader = 10;
  // For a short body the result can exceed size (4 bytes still give 10), so a caller has to
  // compare the two before subtracting.
  if (size <= kHeader) return kHeader;
  const size_t strings = data[4];
  const size_t first = size_t(data[6]) << 8 | data[7];
  const size_t second = size_t(data[8]) << 8 | data[9];
  size_t at = kHeader;
  // Example with one string, one entry of the first kind and two of the second: from 10, a string
  // of length 3 leads to 14 and the first entry to 17; a second byte of 5 leads to 20 and one of
  // 200 to 26.
  for (size_t i = 0; i < strings && at < size; ++i) at += 1 + size_t(data[at]);
  // This jump may pass the end of the data; the next loop then does not run and the final minimum
  // brings the result back to size.
  at += first * 3;
  for (size_t i = 0; i < second && at < size; ++i) at += at + 1 < size && data[at + 1] >= 128 ? 6 : 3;
  return std::min(at, size);
}
