// Exporters: objects that hold a copied text and give it as the data types other programs
// and windows ask for — plain text with either line ends, and, when the whole text is one
// URL, the URL itself, its name, an internet shortcut file and the file record of that
// shortcut (what a file manager or a browser takes from a copied link).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "client/graphics/transfer.h"

// 1 when the URL scanner finds one URL or mail address that starts at the text's first byte
// and covers all of it.
int32_t IsWholeURL(const char* text, uint32_t length);

// The 60-byte file record of a URL's internet shortcut (data type 2): type 'URL ' and creator
// 'QVic' in the machine's byte order, the name (fewer than 32 characters, else empty)
// followed by ".URL" as a length-prefixed text at 10, the rest 0.
inline constexpr uint32_t kGenericFileInfoSize = 60;
std::vector<uint8_t> GenericFileInfoForURL(const char* name, uint32_t length);

// What an exporter offers and holds.
class CClipExport {
 public:
  virtual ~CClipExport() = default;
  // The data in `type` into *out (replacing it), or with out null whether it can be had:
  // 1 when it can (and was given), 0 otherwise.
  virtual int32_t Export(std::vector<uint8_t>* out, int32_t type) = 0;
  // The data type it holds.
  int32_t GetFormat() const { return format_; }

 protected:
  int32_t format_ = 0;
};

class CTextClipExport : public CClipExport {
 public:
  CTextClipExport() { format_ = 6; }
  // Appends text: 1, 0 for a count below 1.
  int32_t AddData(const void* bytes, int32_t count);
  // Takes over a non-empty text of type 5 (CR lines) or 6 (CR LF lines): 0, or 1 when
  // refused (*text untouched).
  int32_t SetData(std::vector<uint8_t>* text, int32_t type);
  int32_t HasData() const { return text_.empty() ? 0 : 1; }
  // 5 and 6 the text with CR or CR LF line ends; for a text that is a whole URL also 15
  // (the URL), 19 (its name), 2 (the shortcut's file record) and 20 (the shortcut file:
  // "[InternetShortcut]\r\nURL=" and the URL); 20 gives a text that is no URL as it is.
  int32_t Export(std::vector<uint8_t>* out, int32_t type) override;

 private:
  std::vector<uint8_t> text_;
};

// A copy whose item 0 is another transfer object's, with the exporter's types added: what a
// text copy offers when the text is a link.
class CExportingTransfer : public CTransferData {
 public:
  CExportingTransfer(std::unique_ptr<CTransferData> base, std::unique_ptr<CClipExport> exporter)
      : base_(std::move(base)), exporter_(std::move(exporter)) {}
  // The base's answer for its own types; the exporter's for the others (6004 when neither).
  int32_t GetData(int32_t index, std::vector<uint8_t>* out, int32_t type) override;
  int32_t GetCount() override { return base_ != nullptr ? base_->GetCount() : 1; }
  int32_t GetItemInfo(int32_t index, TransferItemInfo* out) override;

 private:
  std::unique_ptr<CTransferData> base_;
  std::unique_ptr<CClipExport> exporter_;
};
