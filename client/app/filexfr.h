// CFileXfr: the client object that moves one file between the local disk and a server
// object. It uploads a local file into a folder (request 21) or as an attachment of a
// document (request 27), its blocks going out as requests 10 from the session's idle pass;
// and it downloads a server file (request 22, or a file item the server opens for the
// client) into the local "Download" folder, resuming a download that was cut off, with a
// progress window, and, for a download the user asked to open, a hand-over to a viewer or to
// the program the desktop associates with the file once the user agreed.
//
// It is the window class of object type 6 ("File") in the object factory and the class the
// session makes for a download the server sends unasked (reply 22 without a waiting object).
//
// Ownership: a request object of its session (created with new, deleted by the session's
// idle pass after ScheduleDelete, or with the session). It owns its local file object and
// its progress window (a form window of the window layer, closed when the transfer ends).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "client/app/serverobjwindow.h"
#include "runtime/klerr.h"
#include "runtime/klrestypes.h"

class CKLFile;
class CXfrProgressWindow;

// The file information record in memory (the data type dtGenericFileInfo): its fields
// 4-byte aligned, the name in 34 bytes. On the wire it travels as 58 packed big-endian
// bytes (QVPFileInfo), which the session's records hold in host order.
struct FileInfoRecord {
  KLOSType type = 0;
  KLOSType creator = 0;
  uint16_t flags = 0;
  unsigned char name[34] = {};  // length-prefixed, at most 31 characters from the wire
  uint32_t dataLength = 0;
  uint32_t rsrcLength = 0;
  uint32_t created = 0;
  uint32_t modified = 0;
};
static_assert(sizeof(FileInfoRecord) == 60);
static_assert(offsetof(FileInfoRecord, name) == 10 && offsetof(FileInfoRecord, dataLength) == 44 &&
              offsetof(FileInfoRecord, modified) == 56);
// The record from a host-order message record's file information at `at`, and back.
FileInfoRecord FileInfoFromRecord(const uint8_t* record, int32_t at);
void FileInfoToRecord(const FileInfoRecord& info, uint8_t* record, int32_t at);

// The partial-download marker: type 'QVpf', creator 'QVui', both dates 1980-01-02 00:00.
inline constexpr KLOSType kPartialFileType = KLFourCC("QVpf");
inline constexpr KLOSType kDownloadCreator = KLFourCC("QVui");
inline constexpr uint32_t kPartialFileDate = 0x8EF5A800u;

// Result codes of the transfers.
inline constexpr int32_t kErrCannotOpenFile = 1209;     // "Cannot open file. "
inline constexpr int32_t kErrTransferFailed = 1210;     // "File Transfer Failed because "
inline constexpr int32_t kErrResumeNameDiffers = 1211;  // "Sorry, to resume a partially attached file ..."
inline constexpr int32_t kErrRequestNotHandled = 1212;  // "Sorry, that request was not handled."
inline constexpr int32_t kErrNoViewer = 4039;           // "Sorry, there is no viewer available ..."

// Progress windows: template 112 for downloads, 113 for uploads, and their boxes.
inline constexpr int32_t kFormDownloadProgress = 112;
inline constexpr int32_t kFormUploadProgress = 113;
enum : int32_t {
  kXfrBoxGauge = 1003,
  kXfrBoxName = 1100,
  kXfrBoxTotal = 1101,
  kXfrBoxDone = 1102,
  kXfrBoxPercent = 1103,
  kXfrBoxTimeLeft = 1104,
};
// Commands the transfer takes: close and cancel end it; 280 lets go of a transfer the
// session has marked.
enum : int32_t { kCmdXfrClose = 4, kCmdXfrCancel = 101, kCmdXfrRelease = 280 };
// The sound played when a transfer finishes.
inline constexpr int32_t kSoundTransferDone = 134;

// Upload modes: a new file into a folder (request 21), prepare only, an attachment of a
// document or the rest of a partial one (request 27).
enum : int32_t { kUploadNormal = 0, kUploadPrepare = 1, kUploadAttach = 2 };
// Open modes of a download: save it, or open it once it is complete.
enum : int32_t { kOpenSave = 0, kOpenAfter = 1 };

// What a name from a server may be as a local file name: its last component (after any
// "/", "\" or ":"), without control characters, not "." or ".." or only dots, and no
// device name ("CON", "NUL", "COM1", ... with or without an extension). False when nothing
// usable is left; `out` (a KLStr255) gets the bare name otherwise.
bool MakeBareFileName(const unsigned char* name, unsigned char* out);
// Whether a file is a program (its name's ending says so, its first bytes are a program's
// or a script's, or it may be executed): such a file is never opened by a transfer.
bool IsProgramFile(CKLFile* file);

// A file the server sent that the client opens itself, through the application: a settings
// document ('QVsf' or a ".qv" name) in the settings editor, a resource file ('QVdf' or a
// ".rez" name) in the resource updater; the opener takes the file object. 0, or the code
// reported with the file's name.
typedef int32_t (*DownloadedResourceOpener)(CAppSession* session, CKLFile* file, bool settingsDocument);
void SetDownloadedResourceOpener(DownloadedResourceOpener opener);

class CFileXfr : public CServerObjWindow {
 public:
  // `ownerId` is the object id of the window that started the transfer (-1 for none): it
  // hears when the transfer starts and ends.
  CFileXfr(CAppSession* session, int32_t ownerId);
  ~CFileXfr() override;

  // ---- Starting ----
  // Takes `file` (deleted with the transfer). Mode 0 sends request 21 into folder `folderId`
  // at `index`, mode 2 request 27 (an attachment; `index` -1 a new one), mode 1 prepares only.
  // `name` (a KLStr255, may be null) replaces the file's own name. `restart` asks the
  // server to go on with a partial file. 0, or 1209 (reported) when the file cannot be read.
  KLErr Upload(int32_t mode, int16_t folderId, int16_t index, CKLFile* file, const unsigned char* name, bool restart,
               bool resume);
  // Asks the user for a file and uploads it (mode as Upload's). With `expected` (a KLStr255,
  // may be null) the file goes on a partial one of that name on the server: the chosen file
  // must have that name. 4108 without a file object, 4109 cancelled, 1211 for a file of
  // another name (nothing sent), else Upload's answer.
  KLErr ChooseAndUpload(int32_t mode, int16_t folderId, int16_t index, const unsigned char* expected);
  // Takes `file` and asks for item `index` of `folderId` (request 22 unless `noRequest`),
  // resuming when the file is a partial download. 0, or -1 without a file.
  KLErr Download(int16_t folderId, int16_t index, bool noRequest, int32_t openMode, int16_t parentId, CKLFile* file);
  // Prepares the file in the download folder (asking the user when `ask`) and downloads
  // into it; `value` is stored when both started. `openMode` kOpenAfter opens the file when
  // it is complete: the caller has asked the user. 0, 4109 cancelled, 6001, or -1.
  KLErr DownloadToFolder(int16_t folderId, int16_t index, int32_t value, const unsigned char* name, KLOSType type,
                         KLOSType creator, bool ask, int32_t openMode, bool noReplace);

  // ---- Request-object operations ----
  void OnRequestFailed(int32_t code, uint8_t* record) override;
  void OnObjectData(uint8_t* record) override;
  // Transfer replies 21, 22, 27, 42 and 43, the open of a file item (7, 63, 68) and reply
  // 10: 0, or the code that refuses the reply.
  int32_t OnOpenReply(int32_t code, uint8_t* reply, CQVOpenSendReply* source) override;
  using CServerObjWindow::OnOpenReply;
  // A reply to an upload block: 1212 for any code but 10; an error cancels the transfer.
  virtual int32_t OnReply10(int32_t code, uint8_t* reply);
  // The upload's next blocks (request 10), while the link's transmit buffer is free.
  void Idle() override;
  int32_t WantsIdle() override { return state == kStateTransferring && direction == kUpload ? 1 : 0; }
  // Ends a running transfer: the progress window goes, the server object is closed and a
  // download's file keeps the partial marker.
  virtual void Cancel();
  // 4 and 101 cancel; 280 lets go of a marked transfer; the rest as the base.
  int32_t DoCommand(int32_t command) override;
  void DoCommandStatus() override {}
  void ClearViews() override;

  // ---- Steps ----
  // A block of object data (12 or 13): written at the current position. 0 or -1.
  virtual int32_t WriteChunk(const uint8_t* record);
  // A reply without error offered first: 1 when it was kept as an offered download.
  virtual int32_t AcceptOffer(int32_t code, uint8_t* reply);
  // The local file for a download: null when none could be made or the user cancelled
  // (*error says which: 4109 cancelled, 6001, 1209 for a name that is no file name).
  virtual CKLFile* PrepareDownloadFile(const unsigned char* name, KLOSType type, KLOSType creator, bool ask,
                                       int32_t* error);
  virtual void OpenProgressWindow();
  // At most once every 60 ticks unless forced.
  virtual void UpdateProgress(bool force);
  // The transfer ended (well or not): it lets go of the server object and deletes itself.
  virtual void Finished();

  // The percentage done: 100 without a total.
  static int32_t Percent(uint32_t done, uint32_t total);
  // The progress window went (closed by the user or with the transfer).
  void ProgressWindowGone() { progress_ = nullptr; }

  enum : int32_t { kStateIdle = 0, kStateTransferring = 2 };
  enum : int32_t { kUpload = 0, kDownload = 1 };
  enum : uint16_t { kForkData = 12, kForkResource = 13 };

  int32_t folderValue = 0;
  KLOSType signatureWord = kDownloadCreator;
  int32_t state = kStateIdle;
  int32_t direction = kUpload;
  uint16_t fork = kForkData;
  uint32_t total = 0;
  uint32_t done = 0;
  uint32_t position = 0;
  uint32_t restart = 0;
  int32_t openState = 0;  // 1 to open once complete, 2 complete and to be opened
  CKLFile* file = nullptr;  // owned
  FileInfoRecord info;
  int16_t parentFolder = 0;
  bool bufferedRead = true;
  bool endOfFile = false;
  int32_t bufferLeft = 0;
  int32_t bufferOffset = 0;
  // An upload reads its file in blocks this large (each packet is cut from them): reading a
  // packet's worth at a time cost a system read per packet.
  static constexpr int32_t kReadBlock = 256 * 1024;
  std::unique_ptr<uint8_t[]> readBuffer;  // made with the first read
  int32_t openMode = kOpenSave;
  bool resumeFlag = false;
  uint8_t offered[66] = {};  // object id (u16), object type (u16), the 58-byte file information
  bool rawDownload = false;
  int32_t ownerWindowId = -1;
  KLSeconds startTime = 0;
  // The user agreed to open the file once it is complete (DownloadToFolder's caller asked).
  bool userAgreedToOpen = false;
  // Whether the file was made by this download (a restart keeps an older file's bytes).
  bool resumed = false;
  // The file is a copy made for this upload: it is removed from the disk with the transfer.
  bool removeFileWhenDone = false;
  // An upload: the name it goes under (local code page), and whether all of it arrived.
  unsigned char uploadName[256] = {};
  bool completed = false;

 private:
  // The next packet's bytes from the read buffer: the count, or -1 after a read error.
  int32_t FillPacket(uint8_t* out, int32_t room);
  void MarkPartial();
  void CloseServerObject();
  // Opens a completed download (destruction): settings and resource files through the
  // application, any other file with its program after the user agreed.
  void OpenCompletedFile();
  // The offered download's first block goes to a viewer: 1 when one took it.
  int32_t OfferToViewer(const uint8_t* record);
  void OwnerTransferEnded();
  // Keeps a block that came before the file was ready: false past kMaxHeldBytes.
  bool HoldBlock(const uint8_t* record);

  // Blocks held while the user picks where a download goes (the program runs meanwhile).
  static constexpr size_t kMaxHeldBytes = 4u << 20;
  std::vector<std::vector<uint8_t>> early_;
  size_t heldBytes_ = 0;
  bool choosingFile_ = false;
  CXfrProgressWindow* progress_ = nullptr;  // closed with the transfer
  bool toldOwner_ = false;
  bool idleCounted_ = false;
  bool finished_ = false;
};

// The program's download folder (preference 10102 when it names an existing folder, else
// "Download" beside the program, made when missing), set once and kept: false when it cannot
// be reached. `folder` gets its host path.
bool DownloadFolderPath(char* folder, size_t size);
// Forgets the download folder (tests, and a changed preference).
void ResetDownloadFolder();
