// CDocParcel: a piece of styled text (or one picture) on its way between documents and
// programs (copy and paste, drags, insertion, message bodies). It keeps the data it was made
// from unchanged, offers the data types it can produce in order of preference and produces
// each on request, converting between the native flat form, plain text, RTF and pictures.
//
// The parcel's content is held as a document of its own, so everything that enters it is
// read by the bounds-checked native and RTF readers; nothing in a parcel is an address.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "client/graphics/transfer.h"
#include "client/text/document.h"
#include "client/text/parcel.h"
#include "runtime/klerr.h"

// Item index other than 0.
inline constexpr int32_t kParcelErrNoItem = 6005;

// The file-info record of ExportFileInfo.
inline constexpr size_t kFileInfoSize = 60;
inline constexpr size_t kFileInfoName = 10;
inline constexpr size_t kFileInfoNameMax = 33;
inline constexpr size_t kFileInfoDataSize = 44;

// The length of the prefix before the native data of a message body stored on the server:
// a 10-byte header (byte 4 a count of length-prefixed strings, bytes 6-7 and 8-9 big-endian
// counts of 3-byte entries, the second kind 6 bytes when its second byte is 128 or more),
// then the strings and entries, as far as the data reaches. 10 for a body of at most 10
// bytes, 0 without one.
size_t BodyPrefixLength(const uint8_t* data, size_t size);

class CDocParcel : public CTransferData {
 public:
  static constexpr int32_t kMaxTypes = 10;

  // info: the 16-byte item information handed out by GetInfo (zeros when null).
  explicit CDocParcel(const uint8_t* info = nullptr);
  ~CDocParcel() override;
  CDocParcel(const CDocParcel&) = delete;
  CDocParcel& operator=(const CDocParcel&) = delete;

  // Forgets everything (the content; the source too) and takes over *data (emptied) as
  // the source of the type.
  void SetSource(std::vector<uint8_t>* data, int32_t type);
  // The same with the data and item information of a provider's item: 1, or 0 (the parcel
  // untouched) when the item does not give the type.
  int32_t SetSourceFrom(CTransferData* provider, int32_t item, int32_t type);
  // A provider item's plain text into *out: 1, or 0 with *out emptied.
  static int32_t FetchProviderText(CTransferData* provider, std::vector<uint8_t>* out, int32_t item = 0);
  // Plain text becomes the content, cleaned as imported text is, in one run without a style
  // of its own; the source stays. 1, or 0 (the content emptied) when no byte remains.
  int32_t SetTextPart(const std::vector<uint8_t>& text);
  int32_t SourceType() const { return sourceType_; }

  // Data of a type for item 0. With out null: 0 when the type is offered, 1 when not.
  // Otherwise 0 with out filled (a copy of the source for the source's own type), 6005 for
  // another item, 6001 when the type cannot be produced (out is then empty).
  KLErr ProvideData(int32_t item, std::vector<uint8_t>* out, int32_t type);
  // The transfer-object form of ProvideData: 0, 6004 a type not offered, 6005 another
  // item, 6001 when it cannot be produced.
  int32_t GetData(int32_t index, std::vector<uint8_t>* out, int32_t type) override;
  // Item 0: the first offered type.
  int32_t GetItemInfo(int32_t index, TransferItemInfo* out) override;
  // The offered types, most preferred first.
  const std::vector<int32_t>& OfferedTypes() const { return offered_; }
  int32_t CountTypes(int32_t item) const { return item == 0 ? int32_t(offered_.size()) : 0; }
  // The item information and the first offered type. 0, or 6005 for another item.
  KLErr GetInfo(int32_t item, uint8_t out[16], int32_t* firstType) const;

  // Appends one piece of a document: its bytes, a copy of its style (null: the piece
  // joins a text run before it, else takes the default text style) and of its object.
  // Gives the new text size.
  int32_t AppendStyledText(const uint8_t* bytes, int32_t length, const CStyle* style, const CBodyObject* object);
  // Takes the first of the types 13, 12, 24, 23, 10, 7, 15, 14, 5, 6, 1 that an item of the
  // provider offers (items from startItem on) as the source; with 'styl' (which is not read)
  // the item's plain text is the text. 1, or 0 when no item offers any of them.
  int32_t LoadFromProvider(CTransferData* provider, int32_t startItem);
  // Appends another parcel's native data. Every count, size and index is checked first;
  // bad data leaves the parcel as it was. 1 when read; 0 under 48 bytes or when refused.
  // Pictures carried by reference are honoured only from a parcel of this process.
  int32_t MergeFrom(const uint8_t* data, size_t size);
  int32_t MergeFrom(CDocParcel* other);

  // The descriptor carried with the native form: a name (may be empty), the source pane's
  // two server lookups and its document's server identity. Get gives 1 with them, or 0
  // (the outputs untouched) when the parcel has none. Reset(true) forgets it.
  void SetParcelDescriptor(const char* name, uint16_t a, uint16_t b, uint32_t server);
  int32_t GetParcelDescriptor(std::string* name, uint16_t* a, uint16_t* b, uint32_t* server) const;
  const ParcelDescriptor& Descriptor() const { return descriptor_; }

  // Pictures by reference (in-process transfers): written as ids of the image registry,
  // released again when the parcel is reset.
  void SetByReference(bool on) { byReference_ = on; }
  void SetImportChange(StyleChange change) {
    change.w[0] |= kChangeKind;
    importChange_ = change;
  }
  const StyleChange& GetImportChange() const { return importChange_; }

  // Builds the content from the source when it has none yet: 1, or 0 when the source
  // cannot be read (the content is then empty).
  int32_t BuildParts();
  // Exports: 0 with out filled, or -1 (6001 for the native form) when the parcel cannot
  // produce the type.
  KLErr ExportNative(std::vector<uint8_t>* out);
  KLErr ExportText(std::vector<uint8_t>* out) const;
  KLErr ExportPCText(std::vector<uint8_t>* out) const;
  KLErr ExportRTF(std::vector<uint8_t>* out) const;
  KLErr ExportStyl(std::vector<uint8_t>* out) const;
  // A single-picture parcel's data in its own type, or converted through its decoded image
  // to PICT (7), DIB (10), GIF (23) or PNG (24). 0 or -1.
  KLErr ExportPicture(std::vector<uint8_t>* out, int32_t type) const;
  // Single-picture parcels as a file: the 60-byte file-info record (type, creator, name of
  // at most 33 bytes, size), the file's bytes (DIB and picture data with their file
  // header), and the file written at a Windows path (*out holds the path on entry and is
  // emptied). 0 or -1.
  KLErr ExportFileInfo(std::vector<uint8_t>* out) const;
  KLErr ExportFileContents(std::vector<uint8_t>* out) const;
  KLErr ExportToFile(std::vector<uint8_t>* out) const;
  // The offered type at position n with the item information. 0, 6005 for another item, 1
  // past the list.
  int32_t GetTypeInfo(int32_t item, int32_t n, TransferItemInfo* out) const;

  // Empties the content (and the source with all). References handed out by a
  // by-reference export are released.
  void Reset(bool all);

  const StyledDoc& Document() const { return doc_; }
  StyledDoc& Document() { return doc_; }

 private:
  int32_t ImportNative();
  int32_t ImportText();
  int32_t ImportRTF();
  int32_t ImportPicture(int32_t type);
  // The single picture of a one-run, one-object parcel, or null.
  CBodyPicture* SinglePicture() const;
  void ComputeTypes();
  void ReleaseReferences();

  uint8_t info_[16] = {};
  std::vector<uint8_t> source_;
  int32_t sourceType_ = 0;
  std::vector<int32_t> offered_;
  StyledDoc doc_;
  StyleChange importChange_;
  bool byReference_ = false;
  std::vector<uint32_t> references_;
  ParcelDescriptor descriptor_;
};
