// Form documents at scale, over a client session logged in to the test responder on
// 127.0.0.1, each beside its baseline:
// - FieldRecords10000: 10,000 field records through CFormDoc::ApplyFieldData into a
//   2,000-box form, 1,000 of them adding rows to its list (each new row enters the form's
//   keyboard order), beside the same values set with CForm::SetBoxData on boxes that exist;
// - FieldRecordsThroughSession10000: the same records sent by the responder as the record
//   stream of object data (sub-type 20) that the session reads from the link;
// - SendFormStream2000: the whole 2,000-box form sent as field 8008 until the responder has
//   every byte, beside memcpy of the bytes it sends.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/form_template.h"
#include "client/app/appservices.h"
#include "client/app/appsession.h"
#include "client/app/formdoc.h"
#include "client/app/documents.h"
#include "client/app/objfactory.h"
#include "client/forms/formclasses.h"
#include "client/forms/panebox.h"
#include "client/listwin/listwinclasses.h"
#include "client/objects/drawport.h"
#include "client/objects/fonttable.h"
#include "client/objects/hwndtable.h"
#include "client/objects/propstream.h"
#include "client/objects/win.h"
#include "protocol/qvp_records.h"
#include "runtime/klres.h"
#include "testing/qvp_responder.h"
#include "testing/temp_folder.h"
#include "testing/ui_env.h"

namespace {

using vell::testing::QvpResponder;

constexpr int32_t kBoxes = 2000;
constexpr int32_t kFirstBox = 1000;
constexpr int32_t kListId = 5000;
constexpr int32_t kRecords = 10000;
constexpr int32_t kNewRows = 1000;
constexpr int32_t kMarkerField = 7;

// A logged-in session with one form document on the 2,000-box form.
class FormDocBench {
 public:
  bool Start() {
    KLInitResourceChain(GetModuleHandleA(nullptr));
    InitHwndTable();
    (void)RegisterWindowClasses(nullptr);
    PortApplySettings(PortSettings{}, 96, 96);
    PortInitFontTable("Arial", "Arial");
    RegisterFormClasses();
    RegisterMessageDocuments();
    (void)InitSessions(10);
    if (!responder.Start()) return false;
    if (!folder.WriteFile("QVP/Server",
                          "CONNTYPE 8\rSERVER 127.0.0.1\rTCPREMPORT " + std::to_string(responder.port()) + "\r"))
      return false;
    session = new CAppSession;  // the session layer owns it
    (void)session->SetClientInfo(5623, 1252, 0, nullptr, nullptr);
    (void)session->SetConnectionDocument("CONNVIA = \"Server\"\rUSERID = \"bench\"\rPASSWORD = \"pw\"\r");
    session->Connect(0);
    if (!Pump([&] { return session->GetState() == kSessionLoggedIn; })) return Fail("login");
    std::vector<uint8_t> open(kQVPRecordSize, 0);
    open[QVPOpenReply::kType] = 17;
    (void)QVPSet16(open.data(), QVPOpenReply::kObjectNumber, 300);
    (void)QVPSet16(open.data(), QVPOpenReply::kFormId, kFormIdDocument);
    (void)QVPSet16(open.data(), QVPOpenReply::kCodePage, 1252);
    (void)QVPSet32(open.data(), QVPOpenReply::kRights, kAttrEditable);
    responder.Queue(60, open);
    if (!Pump([&] { return session->FindObjectWindow(300) != nullptr; })) return Fail("open");
    doc = static_cast<CFormDoc*>(session->FindObjectWindow(300));
    templateBytes = benchform::MakeGridTemplate(kBoxes, kFirstBox);
    return Rebuild() || Fail("template");
  }
  static bool Fail(const char* step) {
    std::fprintf(stderr, "form document set-up: %s failed\n", step);
    return false;
  }
  // The form built anew from the template (the old box tree goes; the list is back at its
  // 10 rows).
  bool Rebuild() {
    return doc->pane->IByBytes(templateBytes.data(), templateBytes.size(), 0) == kNoErr;
  }
  template <typename F>
  bool Pump(F done) {
    for (int i = 0; i < 2000000; ++i) {
      responder.Idle();
      (void)IdleSessions(kIdleConnect | kIdlePump);
      if (done()) return true;
    }
    return false;
  }
  ~FormDocBench() { (void)ShutdownSessions(); }

  vell::testing::UiTestEnvironment env;
  vell::testing::TempDataFolder folder;
  QvpResponder responder;
  CAppSession* session = nullptr;
  CFormDoc* doc = nullptr;
  std::vector<uint8_t> templateBytes;
};

// Record i: a text for box 1000 + i % 2000, or (every tenth) a new row of the list.
struct Record {
  int32_t field, index;
  std::vector<uint8_t> data;  // the kind word (host order), then the text
};
std::vector<Record> MakeRecords() {
  std::vector<Record> out;
  int32_t row = 10;
  for (int32_t i = 0; i < kRecords; ++i) {
    Record r;
    const bool newRow = i % (kRecords / kNewRows) == 0;
    r.field = newRow ? kListId : kFirstBox + i % kBoxes;
    r.index = newRow ? row++ : 0;
    const std::string text = "Value " + std::to_string(i);
    r.data.resize(2 + text.size());
    const uint16_t kind = kFieldTypePlain;
    std::memcpy(r.data.data(), &kind, 2);
    std::memcpy(r.data.data() + 2, text.data(), text.size());
    out.push_back(std::move(r));
  }
  return out;
}

void FieldRecords10000(benchmark::State& state) {
  FormDocBench b;
  if (!b.Start()) {
    state.SkipWithError("set-up");
    return;
  }
  const std::vector<Record> records = MakeRecords();
  for (auto _ : state) {
    state.PauseTiming();
    if (!b.Rebuild()) state.SkipWithError("template");
    state.ResumeTiming();
    for (const Record& r : records)
      (void)b.doc->ApplyFieldData(r.field, r.index, r.data.data(), static_cast<int32_t>(r.data.size() - 2), 0);
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(FieldRecords10000)->Unit(benchmark::kMillisecond);

// The same 10,000 records as a server sends them: one record stream (big-endian, a long
// header each, so every record carries its own index) in object-data records of sub-type 20,
// read from the link by the session and handed to the document, which applies each block
// and invalidates the pane once per block (nothing is painted while the data arrives).
void FieldRecordsThroughSession10000(benchmark::State& state) {
  FormDocBench b;
  if (!b.Start()) {
    state.SkipWithError("set-up");
    return;
  }
  const std::vector<Record> records = MakeRecords();
  vell::testing::RecordStreamBuilder stream;
  for (const Record& r : records)
    stream.Long(static_cast<uint16_t>(r.field), static_cast<uint32_t>(r.index), kKindPlain,
                std::vector<uint8_t>(r.data.begin() + 2, r.data.end()));
  const auto chunks = vell::testing::StreamChunks(300, stream.bytes(), QVPObjectData::kMaxBytes, kDataForm, true);
  const Record& last = records.back();
  const std::string lastText(last.data.begin() + 2, last.data.end());
  for (auto _ : state) {
    state.PauseTiming();
    if (!b.Rebuild()) state.SkipWithError("template");
    state.ResumeTiming();
    for (const auto& chunk : chunks) b.responder.Queue(kQVPObjectData, chunk);
    if (!b.Pump([&] {
          unsigned char text[256] = {};
          CBox* box = b.doc->pane->GetBoxPtr(last.field, last.index);
          return box != nullptr && b.doc->pane->GetBoxPString(box, text, 255) &&
                 std::string(reinterpret_cast<char*>(text + 1), text[0]) == lastText;
        }))
      state.SkipWithError("the records did not all arrive");
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
  state.counters["chunks"] = static_cast<double>(chunks.size());
}
BENCHMARK(FieldRecordsThroughSession10000)->Unit(benchmark::kMillisecond);

void SetBoxData10000(benchmark::State& state) {
  FormDocBench b;
  if (!b.Start()) {
    state.SkipWithError("set-up");
    return;
  }
  const std::vector<Record> records = MakeRecords();
  // The rows exist already: only the values are set.
  for (const Record& r : records)
    if (r.field == kListId) (void)b.doc->pane->AddRow(kListId, r.index, nullptr);
  std::vector<CBox*> boxes;
  for (const Record& r : records) boxes.push_back(b.doc->pane->GetBoxPtr(r.field, r.index));
  for (auto _ : state) {
    for (size_t i = 0; i < records.size(); ++i)
      (void)b.doc->pane->SetBoxData(boxes[i], records[i].data.data() + 2,
                                    static_cast<int32_t>(records[i].data.size() - 2));
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(SetBoxData10000)->Unit(benchmark::kMillisecond);

// The bytes of the whole form as field 8008 carries them.
size_t FormStreamBytes(CForm* form, std::vector<uint8_t>* out) {
  CPropStream stream;
  if (form->root->WriteToStream(&stream) != kNoErr || stream.WriteEnd() != kNoErr) return 0;
  KLHandleLock lock(stream.Data());
  out->assign(lock.bytes(), lock.bytes() + stream.Used());
  return out->size();
}

void SendFormStream2000(benchmark::State& state) {
  FormDocBench b;
  if (!b.Start()) {
    state.SkipWithError("set-up");
    return;
  }
  std::vector<uint8_t> bytes;
  const size_t size = FormStreamBytes(b.doc->pane, &bytes);
  for (auto _ : state) {
    const size_t before = b.responder.received().size();
    if (b.doc->SendFormStream() != kNoErr) state.SkipWithError("send");
    // A small field sent after it arrives once every byte before it has (one link, in order).
    if (b.doc->UpdateField(kMarkerField, 0, "x", 1, kFieldTypeText) != kNoErr) state.SkipWithError("marker");
    if (!b.Pump([&] {
          const auto& got = b.responder.received();
          for (size_t i = before; i < got.size(); ++i)
            if (got[i].code == kQVPUpdateField && got[i].Word(QVPUpdateRequest::kFieldId) == kMarkerField) return true;
          return false;
        }))
      state.SkipWithError("drain");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(SendFormStream2000)->Unit(benchmark::kMillisecond);

void MemcpyFormStream2000(benchmark::State& state) {
  FormDocBench b;
  if (!b.Start()) {
    state.SkipWithError("set-up");
    return;
  }
  std::vector<uint8_t> bytes;
  const size_t size = FormStreamBytes(b.doc->pane, &bytes);
  std::vector<uint8_t> copy(size);
  for (auto _ : state) {
    std::memcpy(copy.data(), bytes.data(), size);
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(MemcpyFormStream2000)->Unit(benchmark::kMicrosecond);

}  // namespace
