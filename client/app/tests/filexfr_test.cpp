// File transfers against the test responder: a download written into "Download" and its end,
// the restart of a partial download, a cancel that leaves the partial marker, blocks that do
// not fit, names from the server made local names, and an upload's requests and blocks.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "client/app/appsession.h"
#include "client/app/cxwindow.h"
#include "client/app/filexfr.h"
#include "client/app/objwindows.h"
#include "client/graphics/clipboard.h"
#include "client/graphics/datatypes.h"
#include "client/graphics/dibitmap.h"
#include "client/graphics/imageconvert.h"
#include "client/app/resupdater.h"
#include "client/app/rezretriever.h"
#include "client/forms/form.h"
#include "client/forms/formclasses.h"
#include "runtime/klrezfmt.h"
#include "client/objects/globalprefs.h"
#include "client/windows/formwind.h"
#include "client/windows/prefsbinding.h"
#include "client/objects/commander.h"
#include "client/app/tests/appsession_fixture.h"
#include "client/listwin/tests/listfixture.h"
#include "protocol/qvp_records.h"
#include "runtime/kldialog.h"
#include "runtime/klfile/klfile.h"
#include "runtime/klfile/klfileio.h"
#include "runtime/klfile/klfork.h"
#include "testing/ui_dialogs.h"
#include "testing/ui_env.h"

namespace {

std::string Bytes(size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + seed) & 0xFF);
  return s;
}

std::vector<unsigned char> PStr(const std::string& s) {
  std::vector<unsigned char> p(s.size() + 1);
  p[0] = static_cast<unsigned char>(s.size());
  std::memcpy(p.data() + 1, s.data(), s.size());
  return p;
}

// The file `name` of the download folder.
std::unique_ptr<CKLFile, KLObjectDeleter> DownloadedFile(const std::string& name) {
  std::unique_ptr<CKLFile, KLObjectDeleter> f(KLNewFile());
  EXPECT_TRUE(f->SetToAppFolder().ok());
  EXPECT_TRUE(f->EnterSubfolder("Download").ok());
  EXPECT_TRUE(f->SetName(name.c_str(), 0).ok());
  return f;
}

class FileXfrTest : public AppSessionFixture {
 protected:
  void SetUp() override {
    SetUpApp(&services);
    KLGetPendingAlert()->pending = 0;
    ResetDownloadFolder();
    responder.desktopObjectId = 99;
    session = AppSessionFixture::LoggedInApp();
    ASSERT_TRUE(Pump([&] { return session->FindObjectWindow(99) != nullptr; }));
  }
  void TearDown() override {
    ResetDownloadFolder();
    AppSessionFixture::TearDown();
    UnloadCXExtensions();
  }
  // Reply 22 for the transfer object 40 with a file of `size` data bytes named `name`.
  void AnswerDownload(const std::string& name, uint32_t size) {
    std::vector<uint8_t> r(kQVPRecordSize, 0);
    (void)QVPSet16(r.data(), QVPDownloadReply::kObjectNumber, 40);
    (void)QVPSet16(r.data(), QVPDownloadReply::kType, 6);
    (void)QVPSet32(r.data(), QVPDownloadReply::kInfo + QVPFileInfo::kFileType, KLFourCC("BINA"));
    (void)QVPSet32(r.data(), QVPDownloadReply::kInfo + QVPFileInfo::kCreator, KLFourCC("test"));
    r[QVPDownloadReply::kName] = static_cast<uint8_t>(name.size());
    std::memcpy(r.data() + QVPDownloadReply::kName + 1, name.data(), name.size());
    (void)QVPSet32(r.data(), QVPDownloadReply::kInfo + QVPFileInfo::kDataLength, size);
    (void)QVPSet32(r.data(), QVPDownloadReply::kInfo + QVPFileInfo::kModified, 0xB0000000u);
    responder.Queue(kQVPDownload, r);
  }
  // Data-fork blocks of object 40, `chunk` bytes each, the last one marked when `end`.
  void SendBlocks(const std::string& bytes, size_t chunk, bool end, uint16_t fork = 12) {
    for (size_t at = 0; at < bytes.size() || (at == 0 && bytes.empty()); at += chunk) {
      const size_t n = std::min(chunk, bytes.size() - at);
      std::vector<uint8_t> r(kQVPRecordSize, 0);
      (void)QVPSet16(r.data(), QVPObjectData::kObjectNumber, 40);
      (void)QVPSet16(r.data(), QVPObjectData::kDataType, fork);
      const bool last = end && at + n >= bytes.size();
      (void)QVPSet16(r.data(), QVPObjectData::kLength, static_cast<uint16_t>(n | (last ? 0x8000 : 0)));
      std::memcpy(r.data() + QVPObjectData::kBytes, bytes.data() + at, n);
      responder.Queue(kQVPObjectData, r);
      if (bytes.empty()) break;
    }
  }
  CFileXfr* StartDownload(const std::string& name) {
    auto* x = new CFileXfr(session, -1);
    const auto p = PStr(name);
    EXPECT_EQ(x->DownloadToFolder(10, 3, 0, p.data(), 0, 0, false, kOpenSave, false).code(), 0);
    return x;
  }
  // The blocks the client sent (request 10), in order.
  std::vector<const vell::testing::ResponderMessage*> SentBlocks() {
    std::vector<const vell::testing::ResponderMessage*> out;
    for (const auto& m : responder.received())
      if (m.code == kQVPInsertFieldData) out.push_back(&m);
    return out;
  }
  // The server takes the upload `x` asked for as object 41; waits until the resource fork's
  // block went and the transfer ended without an alert.
  void AnswerUploadAndWait(CFileXfr* x) {
    std::vector<uint8_t> reply(kQVPRecordSize, 0);
    (void)QVPSet16(reply.data(), QVPUploadReply::kObjectNumber, 41);
    responder.Queue(kQVPUpload, reply);
    ASSERT_TRUE(Pump([&] {
      const auto b = SentBlocks();
      return Gone(x) && !b.empty() && b.back()->Word(2) == 13;
    }));
    EXPECT_EQ(KLGetPendingAlert()->pending, 0) << KLGetPendingAlert()->code2;
  }
  bool Gone(CFileXfr* x) {
    for (CQVSendReply* o = session->FirstObject(); o != nullptr; o = o->nextObject)
      if (o == x) return false;
    return true;
  }

  CAppServices services;
  CAppSession* session = nullptr;
};

TEST_F(FileXfrTest, ADownloadLandsInTheDownloadFolderWithItsTypeAndEnds) {
  const std::string payload = Bytes(1700, 7);
  CFileXfr* x = StartDownload("report.bin");
  ASSERT_TRUE(Pump([&] { return responder.Last(kQVPDownload) != nullptr; }));
  const auto* asked = responder.Last(kQVPDownload);
  EXPECT_EQ(asked->Word(QVPDownloadRequest::kContainer), 10);
  EXPECT_EQ(asked->Word(QVPDownloadRequest::kIndex), 3);
  EXPECT_EQ(asked->Word(QVPDownloadRequest::kFork), 0);  // from the start
  AnswerDownload("report.bin", static_cast<uint32_t>(payload.size()));
  SendBlocks(payload, 500, true);
  ASSERT_TRUE(Pump([&] { return Gone(x); }));
  EXPECT_EQ(folder.ReadFile("Download/report.bin"), payload);
  auto f = DownloadedFile("report.bin");
  KLFileInfo fi{};
  ASSERT_TRUE(f->GetInfo(&fi, kKLListMacInfo).ok());
  EXPECT_EQ(fi.type, KLFourCC("BINA"));  // the partial marker went with the last block
  EXPECT_EQ(fi.creator, KLFourCC("test"));
  // The server's transfer object is closed after the data fork.
  ASSERT_TRUE(Pump([&] { return responder.Last(kQVPCloseObject) != nullptr; }));
  EXPECT_EQ(responder.Last(kQVPCloseObject)->Word(QVPCloseRequest::kObject), 40);
  EXPECT_EQ(KLGetPendingAlert()->pending, 0);
}

TEST_F(FileXfrTest, ADownloadToOpenGoesToTheExtensionThatRatesItsFirstBlock) {
  std::filesystem::create_directories(folder.Host("Plugins"));
  const std::string library = folder.Host("Plugins/viewer.so");
  std::filesystem::copy_file(VELL_TEST_PLUGIN, library);
  ASSERT_EQ(::chmod(library.c_str(), 0700), 0);
  ASSERT_TRUE(LoadCXExtensions().ok());
  // A test image of 4 x 6 the test library shows.
  const std::string image = std::string("TESTIMGN") + std::string("\0\x04\0\x06", 4) + "\x10\x20\x30";
  auto* x = new CFileXfr(session, -1);
  const auto name = PStr("picture.tst");
  ASSERT_EQ(x->DownloadToFolder(10, 3, 0, name.data(), 0, 0, false, kOpenAfter, false).code(), 0);
  ASSERT_TRUE(Pump([&] { return responder.Last(kQVPDownload) != nullptr; }));
  AnswerDownload("picture.tst", static_cast<uint32_t>(image.size()));
  SendBlocks(image, image.size(), true);
  SendBlocks("", 1, true, 13);
  ASSERT_TRUE(Pump([&] { return Gone(x); }));
  // The server object is the viewer window's, which got every block and the end.
  auto* viewer = dynamic_cast<CExtensionWindow*>(session->FindObjectWindow(40));
  ASSERT_NE(viewer, nullptr);
  ASSERT_TRUE(Pump([&] { return viewer->received == image.size(); }));
  int32_t height = 0, width = 0;
  ASSERT_TRUE(Pump([&] { return CXHost::Get()->GetExtent(viewer->instance, &height, &width) == kCXOk; }));
  EXPECT_EQ(height, 4);
  EXPECT_EQ(width, 6);
  EXPECT_FALSE(folder.Exists("Download/picture.tst"));
  EXPECT_EQ(responder.Last(kQVPCloseObject), nullptr);
  EXPECT_EQ(KLGetPendingAlert()->pending, 0);

  // Copy puts what the pane shows on the clipboard as a bitmap of the picture's size.
  {
    CClipboard clipboard;
    ASSERT_TRUE(OpenClipboard(nullptr));
    ASSERT_TRUE(EmptyClipboard());
    ASSERT_TRUE(CloseClipboard());
    ASSERT_NE(viewer->pane, nullptr);
    EXPECT_EQ(viewer->pane->DoCommand(19), 1);
    std::unique_ptr<CClipData> copied = GetClipboardDataOfType(dtMSWDIB);
    ASSERT_NE(copied, nullptr);
    CDIBitmap bitmap;
    ASSERT_EQ(ImportBMP(copied->Data().data(), copied->Data().size(), &bitmap), 0);
    EXPECT_EQ(bitmap.width, 6);
    EXPECT_EQ(bitmap.height, 4);
    EXPECT_EQ(KLGetPendingAlert()->pending, 0);
  }

  // The user closes the picture with its close box: the frame and its pane go at once, the
  // viewer window at the next idle pass, with nothing left pointing at the pane.
  ASSERT_NE(viewer->pane, nullptr);
  ASSERT_NE(viewer->frameWindow, nullptr);
  (void)SendMessage(viewer->frameWindow->hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
  EXPECT_EQ(viewer->pane, nullptr);
  ASSERT_TRUE(Pump([&] { return session->FindObjectWindow(40) == nullptr; }));
  ASSERT_TRUE(Pump([&] { return responder.Last(kQVPCloseObject) != nullptr; }));
  EXPECT_EQ(responder.Last(kQVPCloseObject)->Word(QVPCloseRequest::kObject), 40);
}

TEST_F(FileXfrTest, ACancelledDownloadKeepsThePartialMarkerAndTheNextOneResumesAtItsEnd) {
  const std::string payload = Bytes(5000, 3);
  CFileXfr* x = StartDownload("big.bin");
  ASSERT_TRUE(Pump([&] { return responder.Last(kQVPDownload) != nullptr; }));
  AnswerDownload("big.bin", static_cast<uint32_t>(payload.size()));
  SendBlocks(payload.substr(0, 3000), 500, false);
  ASSERT_TRUE(Pump([&] { return x->done == 3000; }));
  (void)x->DoCommand(kCmdXfrCancel);
  ASSERT_TRUE(Pump([&] { return Gone(x); }));
  {
    auto f = DownloadedFile("big.bin");
    KLFileInfo fi{};
    ASSERT_TRUE(f->GetInfo(&fi, kKLListMacInfo).ok());
    EXPECT_EQ(fi.type, kPartialFileType);
    EXPECT_EQ(fi.creator, kDownloadCreator);
    EXPECT_EQ(fi.creationTime, kPartialFileDate);
    EXPECT_EQ(fi.modificationTime, kPartialFileDate);
    EXPECT_EQ(fi.dataSize, 3000u);
  }
  EXPECT_EQ(responder.Last(kQVPCloseObject)->Word(QVPCloseRequest::kObject), 40);

  // The same file again: the data fork goes on at 3000, and those bytes count as done.
  CFileXfr* again = StartDownload("big.bin");
  ASSERT_TRUE(Pump([&] {
    const auto* m = responder.Last(kQVPDownload);
    return m != nullptr && m->Word(QVPDownloadRequest::kFork) == 12;
  }));
  EXPECT_EQ(QVPRec32(responder.Last(kQVPDownload)->record.data(), QVPDownloadRequest::kOffset), 3000u);
  EXPECT_EQ(again->done, 3000u);
  AnswerDownload("big.bin", static_cast<uint32_t>(payload.size()));
  SendBlocks(payload.substr(3000), 500, true);
  ASSERT_TRUE(Pump([&] { return Gone(again); }));
  EXPECT_EQ(folder.ReadFile("Download/big.bin"), payload);
}

// A download whose transfer goes while its blocks are still coming (the session's link lost)
// leaves the partial marker, dates included, not a file with the date of its last write.
TEST_F(FileXfrTest, ADownloadCutOffByTheSessionKeepsThePartialMarker) {
  const std::string payload = Bytes(5000, 5);
  CFileXfr* x = StartDownload("cut.bin");
  ASSERT_TRUE(Pump([&] { return responder.Last(kQVPDownload) != nullptr; }));
  AnswerDownload("cut.bin", static_cast<uint32_t>(payload.size()));
  SendBlocks(payload.substr(0, 3000), 500, false);
  ASSERT_TRUE(Pump([&] { return x->done == 3000; }));
  delete x;
  auto f = DownloadedFile("cut.bin");
  KLFileInfo fi{};
  ASSERT_TRUE(f->GetInfo(&fi, kKLListMacInfo).ok());
  EXPECT_EQ(fi.type, kPartialFileType);
  EXPECT_EQ(fi.modificationTime, kPartialFileDate);
  EXPECT_EQ(fi.dataSize, 3000u);
}

// Disconnecting while a transfer runs asks first with "File Transfer in Progress": Cancel keeps
// the session and the transfer; asked again, the transfer ending answers the form itself, and
// the session goes with the quit that waited for it.
TEST_F(FileXfrTest, DisconnectingWhileATransferRunsAsksFirst) {
  RegisterFormClasses();  // the form's boxes, as the program registers them at start-up
  CFileXfr* x = StartDownload("long.bin");
  ASSERT_TRUE(Pump([&] { return responder.Last(kQVPDownload) != nullptr; }));
  EXPECT_EQ(session->ConfirmDisconnect(false), 0);
  ASSERT_NE(session->disconnectDialog, nullptr);
  char title[64] = {};
  GetWindowTextA(session->disconnectDialog->hwnd, title, sizeof title);
  EXPECT_STREQ(title, "File Transfer in Progress");
  auto* formWindow = static_cast<CFormWind*>(session->disconnectDialog);
  ASSERT_NE(formWindow->form, nullptr);
  EXPECT_NE(formWindow->form->GetBoxPtr(1013, 0), nullptr) << "the Disconnect button";
  (void)vell::testing::PumpPending();
  EXPECT_FALSE(listtest::PaneWindow::SavePng(formWindow, "transfer-in-progress").empty());
  (void)session->disconnectDialog->DoCommand(kCmdFormCancel);
  EXPECT_EQ(session->disconnectDialog, nullptr);
  EXPECT_EQ(session->GetState(), kSessionLoggedIn);
  EXPECT_FALSE(session->IsMarkedForDeletion());

  EXPECT_EQ(session->ConfirmDisconnect(true), 0);
  ASSERT_NE(session->disconnectDialog, nullptr);
  CWind* form = session->disconnectDialog;
  delete x;
  ASSERT_EQ(CommandQueueCount(), 1) << "the form's own Disconnect, run from the queue";
  ResetCommandState();
  (void)form->DoCommand(kCmdFormOK);
  EXPECT_EQ(session->disconnectDialog, nullptr);
  EXPECT_NE(session->GetState(), kSessionLoggedIn);
  EXPECT_TRUE(session->IsMarkedForDeletion());
  EXPECT_EQ(CommandQueueCount(), 1) << "the quit that waited";
  ResetCommandState();
}

// A settings document the client opens itself goes to the opener only with the user's yes:
// given when the download was asked for, or asked when the server wants it opened.
TEST_F(FileXfrTest, ADownloadedSettingsDocumentOpensOnlyWithTheUsersYes) {
  static std::vector<std::string> opened;
  opened.clear();
  SetDownloadedResourceOpener([](CAppSession*, CKLFile* f, bool settings) -> int32_t {
    char name[300] = {};
    (void)f->GetNameC(name);
    opened.push_back(std::string(name) + (settings ? " settings" : " resources"));
    f->Delete();
    return 0;
  });
  const std::string payload = Bytes(300, 3);
  auto* agreed = new CFileXfr(session, -1);
  const auto name = PStr("site.qv");
  ASSERT_EQ(agreed->DownloadToFolder(10, 3, 0, name.data(), 0, 0, false, kOpenAfter, false).code(), 0);
  ASSERT_TRUE(Pump([&] { return responder.Last(kQVPDownload) != nullptr; }));
  AnswerDownload("site.qv", static_cast<uint32_t>(payload.size()));
  SendBlocks(payload, 200, true);
  ASSERT_TRUE(Pump([&] { return Gone(agreed); }));
  EXPECT_EQ(opened, std::vector<std::string>{"site.qv settings"});

  // The server asks for the open: the user is asked, and declines.
  opened.clear();
  {
    vell::testing::DialogScript script;
    auto* asked = new CFileXfr(session, -1);
    CKLFile* file = DownloadedFile("other.qv").release();
    const size_t before = responder.received().size();
    ASSERT_EQ(asked->Download(10, 4, false, kOpenAfter, 10, file).code(), 0);
    ASSERT_TRUE(Pump([&] { return responder.received().size() > before; }));
    AnswerDownload("other.qv", static_cast<uint32_t>(payload.size()));
    SendBlocks(payload, 200, true);
    ASSERT_TRUE(Pump([&] { return Gone(asked); }));
    EXPECT_EQ(script.Log().size(), 1u) << "the user is asked";
  }
  EXPECT_TRUE(opened.empty());
  EXPECT_EQ(folder.ReadFile("Download/other.qv"), payload) << "the file stays downloaded";
  SetDownloadedResourceOpener(nullptr);
}

TEST_F(FileXfrTest, BlocksThatDoNotFitTheAnnouncedFileStopTheDownload) {
  CFileXfr* x = StartDownload("small.bin");
  ASSERT_TRUE(Pump([&] { return responder.Last(kQVPDownload) != nullptr; }));
  AnswerDownload("small.bin", 600);
  SendBlocks(Bytes(500, 1), 500, false);
  SendBlocks(Bytes(500, 2), 500, true);  // 1000 bytes of a 600-byte file
  ASSERT_TRUE(Pump([&] { return Gone(x); }));
  EXPECT_EQ(KLGetPendingAlert()->code2, kErrTransferFailed);
  auto f = DownloadedFile("small.bin");
  KLFileInfo fi{};
  ASSERT_TRUE(f->GetInfo(&fi, kKLListMacInfo).ok());
  EXPECT_EQ(fi.type, kPartialFileType);
  EXPECT_EQ(fi.dataSize, 500u);
}

TEST_F(FileXfrTest, NamesFromTheServerStayInsideTheDownloadFolderOrAreRefused) {
  struct Case {
    const char* name;
    const char* lands;  // null: refused
  };
  const Case cases[] = {
      {"a/b.txt", "b.txt"},       {"../../etc/passwd", "passwd"}, {"/etc/hosts", "hosts"},
      {"C:\\Windows\\x.ini", "x.ini"}, {"..\\..\\up.txt", "up.txt"}, {"..", nullptr},
      {"CON", nullptr},           {"nul.txt", nullptr},          {"lpt1", nullptr},
      {"...", nullptr},           {"ok\x01name.txt", "okname.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KLGetPendingAlert()->pending = 0;
    const auto p = PStr(c.name);
    unsigned char bare[256] = {};
    EXPECT_EQ(MakeBareFileName(p.data(), bare), c.lands != nullptr);
    auto* x = new CFileXfr(session, -1);
    const KLErr e = x->DownloadToFolder(10, 3, 0, p.data(), KLFourCC("TEXT"), 0, false, kOpenSave, false);
    if (c.lands == nullptr) {
      EXPECT_EQ(e.code(), kErrCannotOpenFile);
      x->ScheduleDelete();
      continue;
    }
    ASSERT_EQ(e.code(), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bare + 1), bare[0]), c.lands);
    char path[300] = {};
    ASSERT_TRUE(x->file->GetNameC(path).ok());
    EXPECT_STREQ(path, c.lands);
    char folderPath[512] = {};
    ASSERT_TRUE(DownloadFolderPath(folderPath, sizeof folderPath));
    char full[600] = {};
    ASSERT_TRUE(x->file->GetFullPath(full, sizeof full).ok());
    EXPECT_EQ(std::string(full), std::string(folderPath) + "\\" + c.lands);
    x->ScheduleDelete();
  }
}

// The chosen download folder counts whether the preference names it as the program does
// ("C:\\Incoming") or as a path of this machine, as the preferences window shows it.
TEST_F(FileXfrTest, TheChosenDownloadFolderIsFoundByEitherPath) {
  ASSERT_TRUE(folder.WriteFile("Incoming/kept", ""));
  ASSERT_EQ(CreateGlobalPrefs().code(), 0);
  for (const std::string& chosen : {std::string("C:\\Incoming"), folder.Host("Incoming")}) {
    SCOPED_TRACE(chosen);
    ResetDownloadFolder();
    ASSERT_EQ(GetGlobalPrefs()->SetPrefText(10102, chosen.data(), int32_t(chosen.size())).code(), 0);
    char path[512] = {};
    ASSERT_TRUE(DownloadFolderPath(path, sizeof path));
    EXPECT_STREQ(path, "C:\\Incoming");
  }
  DeleteGlobalPrefs();
}

TEST_F(FileXfrTest, AnUploadSendsTheDataForkThenOneEmptyResourceForkBlock) {
  const std::string data = Bytes(2600, 9);
  {
    // A resource fork the upload leaves behind (made first: it makes the file).
    std::unique_ptr<CKLFile, KLObjectDeleter> f(KLNewFile());
    ASSERT_TRUE(f->SetToAppFolder().ok());
    ASSERT_TRUE(f->SetName("notes.dat", 0).ok());
    (void)f->SetFork(kKLResourceFork);
    ASSERT_TRUE(f->Create().ok());
    ASSERT_TRUE(f->Open(kKLWrite, kKLShareNone).ok());
    ASSERT_TRUE(f->Write("resource bytes", 14).ok());
    ASSERT_TRUE(f->Close().ok());
    (void)f->SetFork(kKLDataFork);
    ASSERT_TRUE(f->Open(kKLWrite, kKLShareNone).ok());
    ASSERT_TRUE(f->Write(data.data(), static_cast<int32_t>(data.size())).ok());
    ASSERT_TRUE(f->Close().ok());
    char path[600] = {};
    ASSERT_TRUE(f->GetFullPath(path, sizeof path).ok());
    ASSERT_TRUE(KLWriteFinderInfo(path, KLFourCC("TEXT"), KLFourCC("ttxt")).ok());
  }
  CKLFile* f = KLNewFile();
  ASSERT_TRUE(f->SetToAppFolder().ok());
  ASSERT_TRUE(f->SetName("notes.dat", 0).ok());
  auto* x = new CFileXfr(session, -1);
  ASSERT_EQ(x->Upload(kUploadNormal, 10, 7, f, nullptr, false, false).code(), 0);
  ASSERT_TRUE(Pump([&] { return responder.Last(kQVPUpload) != nullptr; }));
  const auto* asked = responder.Last(kQVPUpload);
  EXPECT_EQ(asked->Word(QVPUploadRequest::kContainer), 10);
  EXPECT_EQ(asked->Word(QVPUploadRequest::kClientRef), 7);
  EXPECT_EQ(QVPRec32(asked->record.data(), QVPUploadRequest::kDataSize), data.size());
  EXPECT_EQ(QVPRec32(asked->record.data(), QVPUploadRequest::kRsrcSize), 14u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&asked->record[QVPUploadRequest::kName + 1]),
                        asked->record[QVPUploadRequest::kName]),
            "notes.dat");

  ASSERT_NO_FATAL_FAILURE(AnswerUploadAndWait(x));
  std::string sent;
  int lastData = 0, resourceBlocks = 0;
  for (const auto* b : SentBlocks()) {
    EXPECT_EQ(b->Word(0), 41);
    const uint16_t word = b->Word(QVPInsertRequest::kBlockLength);
    if (b->Word(2) == 12) {
      sent.append(reinterpret_cast<const char*>(&b->record[QVPInsertRequest::kBlockBytes]), word & 0x7FFF);
      if (word & 0x8000) ++lastData;
    } else {
      EXPECT_EQ(b->Word(2), 13);
      EXPECT_EQ(word, 0x8000);  // one empty last block: the resource fork stays behind
      ++resourceBlocks;
    }
  }
  EXPECT_TRUE(sent == data) << sent.size() << " bytes sent of " << data.size();
  EXPECT_EQ(lastData, 1);
  EXPECT_EQ(resourceBlocks, 1);
}

// A large file is read in a few large blocks, not a packet's worth at a time, while the
// packets stay as they were: full ones, then the rest marked last, then the resource fork.
TEST_F(FileXfrTest, AnUploadReadsItsFileInLargeBlocksAndSendsFullPackets) {
  const std::string data = Bytes(600001, 4);
  {
    std::unique_ptr<CKLFile, KLObjectDeleter> f(KLNewFile());
    ASSERT_TRUE(f->SetToAppFolder().ok());
    ASSERT_TRUE(f->SetName("large.bin", 0).ok());
    ASSERT_TRUE(f->Create().ok());
    ASSERT_TRUE(f->Open(kKLWrite, kKLShareNone).ok());
    ASSERT_TRUE(f->Write(data.data(), static_cast<int32_t>(data.size())).ok());
    ASSERT_TRUE(f->Close().ok());
  }
  CKLFile* f = KLNewFile();
  ASSERT_TRUE(f->SetToAppFolder().ok());
  ASSERT_TRUE(f->SetName("large.bin", 0).ok());
  auto* x = new CFileXfr(session, -1);
  ASSERT_EQ(x->Upload(kUploadNormal, 10, 7, f, nullptr, false, false).code(), 0);
  ASSERT_TRUE(Pump([&] { return responder.Last(kQVPUpload) != nullptr; }));
  KLGetFileStatistics(nullptr, 1);
  ASSERT_NO_FATAL_FAILURE(AnswerUploadAndWait(x));
  KLFileStatistics reads{};
  KLGetFileStatistics(&reads, 0);
  EXPECT_LE(reads.reads, 8u);

  std::string sent;
  std::vector<uint16_t> lengths;
  for (const auto* b : SentBlocks()) {
    if (b->Word(2) != 12) continue;
    const uint16_t word = b->Word(QVPInsertRequest::kBlockLength);
    sent.append(reinterpret_cast<const char*>(&b->record[QVPInsertRequest::kBlockBytes]), word & 0x7FFF);
    lengths.push_back(word);
  }
  EXPECT_TRUE(sent == data) << sent.size() << " bytes sent of " << data.size();
  ASSERT_GT(lengths.size(), 2u);
  for (size_t i = 0; i + 1 < lengths.size(); ++i) ASSERT_EQ(lengths[i], lengths[0]) << i;
  EXPECT_EQ(lengths.back() & 0x8000, 0x8000);
  EXPECT_EQ(lengths.back() & 0x7FFF, data.size() % lengths[0]);
}

TEST_F(FileXfrTest, PercentShownForTotalsAndNone) {
  EXPECT_EQ(CFileXfr::Percent(0, 0), 100);
  EXPECT_EQ(CFileXfr::Percent(5000, 25000), 20);
  EXPECT_EQ(CFileXfr::Percent(37, 50), 74);
}

}  // namespace

namespace {

// A resource file the server sent, opened in the resource updater: it counts the forms,
// pictures, icons and sounds, and Update copies them into the session's resources, replacing
// one of the same type and id. String lists and the connection settings ('QVSD') stay out;
// the received file is gone afterwards.
TEST_F(FileXfrTest, TheResourceUpdaterCountsAndCopiesTheKeptTypesOnly) {
  RegisterFormClasses();  // the window's counters
  std::filesystem::create_directories(folder.Host("Download"));
  {
    CKLFile* f = DownloadedFile("Forms.rez").release();
    auto* rez = new CRezFmt;
    ASSERT_TRUE(rez->Create(&f, KLFourCC("QVdf"), KLFourCC("QVui")).ok());
    const auto add = [&](KLOSType type, int32_t id, const std::string& data) {
      KLHandle h = 0;
      ASSERT_TRUE(KLPtrToHand(data.data(), &h, static_cast<uint32_t>(data.size())).ok());
      ASSERT_TRUE(rez->AddResource(h, type, id, nullptr).ok());
    };
    add(KLFourCC("QVft"), 900, "new form");
    add(KLFourCC("QVuf"), 901, "user form");
    add(KLFourCC("cicn"), 900, "icon");
    add(KLFourCC("STR#"), 900, "texts");
    add(KLFourCC("QVSD"), 128, "SERVER = \"elsewhere\"");
    ASSERT_TRUE(rez->Compact().ok());
    delete rez;
  }
  std::vector<uint8_t> old = {'o', 'l', 'd'};
  ASSERT_TRUE(StoreSessionResource(session, KLFourCC("QVft"), 900, nullptr, &old).ok());

  auto* window = new CResUpdaterWindow;
  CKLFile* received = DownloadedFile("Forms.rez").release();
  ASSERT_TRUE(window->Init(&received, session).ok());
  EXPECT_EQ(received, nullptr);
  EXPECT_EQ(window->Count(kUpdaterBoxForms), 2);
  EXPECT_EQ(window->Count(kUpdaterBoxPictures), 0);
  EXPECT_EQ(window->Count(kUpdaterBoxIcons), 1);
  EXPECT_EQ(window->Count(kUpdaterBoxSounds), 0);
  ASSERT_NE(window->form, nullptr);
  CBox* forms = window->form->GetBoxPtr(kUpdaterBoxForms, 0);
  ASSERT_NE(forms, nullptr);
  char shown[8] = {};
  EXPECT_EQ(forms->GetData(shown, sizeof shown - 1), 1);
  EXPECT_STREQ(shown, "2");

  (void)window->DoCommand(kCmdUpdateResources);
  ASSERT_NE(session->resourceSource, nullptr);
  const auto text = [&](KLOSType type, int32_t id) {
    const int32_t size = session->resourceSource->GetResourceSize(type, id);
    KLHandle h = session->resourceSource->GetResourceCopy(type, id);
    std::string s;
    if (h != 0 && size > 0) s.assign(static_cast<const char*>(KLHLock(h)), static_cast<size_t>(size));
    if (h != 0) KLDispose(&h);
    return s;
  };
  EXPECT_EQ(text(KLFourCC("QVft"), 900), "new form") << "replaced";
  EXPECT_EQ(text(KLFourCC("QVuf"), 901), "user form");
  EXPECT_EQ(text(KLFourCC("cicn"), 900), "icon");
  EXPECT_EQ(text(KLFourCC("STR#"), 900), "");
  EXPECT_EQ(text(KLFourCC("QVSD"), 128), "");
  EXPECT_TRUE(Pump([&] { return !folder.Exists("Download/Forms.rez"); })) << "the received file goes with the window";
}

}  // namespace
