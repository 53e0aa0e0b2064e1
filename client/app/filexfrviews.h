// What a file transfer shows: its progress window (form 112 for a download, 113 for an
// upload), and the viewers an offered download may go to instead of a file.
#pragma once

#include <cstdint>

#include "client/windows/formwind.h"

class CFileXfr;

// The file dialogs of the transfers: string lists with the filters and titles.
inline constexpr int16_t kDialogUpload = 3786;
inline constexpr int16_t kDialogResumeUpload = 3806;
inline constexpr int16_t kDialogSaveDownload = 3796;

// The progress window: a form window on template 112 or 113 whose Cancel (and close box)
// cancels the transfer it shows.
class CXfrProgressWindow : public CFormWind {
 public:
  explicit CXfrProgressWindow(CFileXfr* transfer) : transfer_(transfer) {}
  ~CXfrProgressWindow() override;
  // 4 and 101 cancel the transfer (which closes this window).
  int32_t DoCommand(int32_t command) override;
  // The transfer closes the window: it lets go first.
  void Detach() { transfer_ = nullptr; }
  CFileXfr* transfer() const { return transfer_; }

 private:
  CFileXfr* transfer_;  // not owned; null once the transfer let go
};

// Closes the transfer's progress window, when it has one (*window becomes null).
void CloseProgressWindow(CFileXfr* transfer, CXfrProgressWindow** window);

// The first block of a download offered for opening goes to what can show it: a client
// extension's viewer, else the picture, text or sound window of its file type. 1 when one
// took it (the server object is then the viewer's), 0 when none did.
int32_t OfferDownloadToViewer(CFileXfr* transfer, const uint8_t* record);
