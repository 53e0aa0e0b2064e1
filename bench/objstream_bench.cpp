// Streaming listings: 20 logged-in sessions each stream a 10,000-item folder as object data
// (item records, 11 per retrieval step, sessions taking turns as the cooperative tasks do),
// while each session also asks for an open every 50 steps. Reported: object data records per
// second and the latency of those requests (from the end of the session's previous turn,
// so a request waits for the other sessions' steps, to its answer), p50 and p99.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/modules.h"
#include "platform/win32/module.h"
#include "protocol/qvp_records.h"
#include "runtime/klstartup.h"
#include "server/fid/fid.h"
#include "server/fid/folderfile.h"
#include "server/fid/postoffice.h"
#include "server/service/driveret.h"
#include "server/service/objopen.h"
#include "server/service/retrieval.h"
#include "server/session/session.h"
#include "server/store/objclose.h"
#include "server/store/objformat.h"
#include "server/store/objtypes.h"
#include "server/store/openobj.h"
#include "testing/temp_folder.h"

namespace {

constexpr int kSessions = 20;
constexpr int kItems = 10000;
constexpr int kRequestEvery = 50;

const vell::platform::StringEntry kStrings[] = {{2701, 10, "PostOffice"}};
const vell::platform::ResourceTable kTable = {vell::platform::kResourceTableVersion, 0, nullptr, 1, kStrings};

uint64_t gRecords = 0;
int32_t Count(Session*, int32_t code, uint8_t*, int32_t) {
  if (code == 8) ++gRecords;
  return 0;
}

std::string PStr(const std::string& s) { return std::string(1, static_cast<char>(s.size())) + s; }

ItemRec Item(uint16_t type, const std::string& name, int32_t dirId, const std::string& file) {
  ItemRec item;
  item.SetU16(ItemRec::kType, type);
  const std::string n = PStr(name);
  item.SetPStr(ItemRec::kName, ItemRec::kNameField, reinterpret_cast<const unsigned char*>(n.data()));
  ObjSpec where{};
  where.volume = 1;
  where.dirId = dirId;
  const std::string f = PStr(file);
  std::copy(f.begin(), f.end(), where.name);
  item.SetSpec(ItemRec::kLocation, where);
  return item;
}

std::string Container(uint16_t type, const std::vector<ItemRec>& items) {
  DirHeader h = DirHeader::New(type, 0);
  h.SetU16(DirHeader::kItemCount, static_cast<uint16_t>(items.size()));
  std::string bytes(reinterpret_cast<const char*>(h.bytes()), DirHeader::kSize);
  for (const ItemRec& i : items) bytes.append(reinterpret_cast<const char*>(i.bytes()), kItemFixedSize);
  return bytes;
}

struct Office {
  vell::testing::TempDataFolder* folder = nullptr;
  std::vector<uint32_t> desks;
  bool ok = false;
};

// A post office with, per session, a desktop "D<n>" listing one folder "F<n>" of 10,000 items.
Office& Setup() {
  static Office office = [] {
    Office o;
    vell::platform::SetProgramResourceTable(&kTable);
    o.folder = new vell::testing::TempDataFolder();
    KLLibraryInit(GetModuleHandleA(nullptr));
    if (!CreatePostOffice().ok() || !LoadMasterFID(0).ok()) return o;
    InitTypeFlags();
    OpenObjHooks hooks{};
    hooks.volumeFidRef = [](int16_t, uint16_t* ref) -> int32_t {
      *ref = kFIDPrimaryVolume;
      return 0;
    };
    OpenObjSetHooks(hooks);
    for (int n = 0; n < kSessions; ++n) {
      const std::string d = "D" + std::to_string(n), f = "F" + std::to_string(n);
      std::filesystem::create_directory(o.folder->Host("PostOffice/" + d));
      std::filesystem::create_directory(o.folder->Host("PostOffice/" + f));
      std::unique_ptr<CFolderFile, KLObjectDeleter> ff(NewFolderFile());
      if (!ff->IByFID(kFIDPrimaryVolume, kFIDPostOffice, nullptr).ok() || !ff->EnterSubfolder(d.c_str()).ok()) return o;
      const uint32_t deskDir = ff->CurrentRecord()->fid;
      if (!ff->IByFID(kFIDPrimaryVolume, kFIDPostOffice, nullptr).ok() || !ff->EnterSubfolder(f.c_str()).ok()) return o;
      const int32_t folderDir = static_cast<int32_t>(ff->CurrentRecord()->fid);
      std::vector<ItemRec> items;
      for (int i = 0; i < kItems; ++i)
        items.push_back(Item(kObjMessage, "Message " + std::to_string(i), folderDir, "M" + std::to_string(i)));
      if (!o.folder->WriteFile("PostOffice/" + f + "/ENInfo", Container(kObjFolder, items)) ||
          !o.folder->WriteFile("PostOffice/" + d + "/ENInfo",
                               Container(kObjDeskTop, {Item(kObjFolder, f, folderDir, "ENInfo")})))
        return o;
      o.desks.push_back(deskDir);
    }
    o.ok = true;
    return o;
  }();
  return office;
}

int32_t Open(Session* s, int16_t container, int16_t index) {
  uint8_t rec[kQVPRecordSize] = {};
  (void)QVPSet16(rec, OpenRequestLayout::kContainer, static_cast<uint16_t>(container));
  (void)QVPSet16(rec, OpenRequestLayout::kIndex, static_cast<uint16_t>(index));
  return DoObjOpen(s, rec, kQVPRecordSize, 7);
}

void BM_TwentySessionsStreamTenThousandItems(benchmark::State& state) {
  Office& o = Setup();
  if (!o.ok) return state.SkipWithError("no post office");
  ObjSvcSetSender(Count);
  std::vector<double> latencies;
  uint64_t records = 0;
  double seconds = 0;
  for (auto _ : state) {
    (void)InitOFT(kSessions);
    std::vector<std::unique_ptr<Session>> sessions;
    for (int n = 0; n < kSessions; ++n) {
      auto s = std::make_unique<Session>();
      s->number = static_cast<uint32_t>(n + 1);
      s->memLimit = 100000000;
      s->clientVersion = 5802;
      s->state = kSessLoggedIn;
      s->homeObject.volume = 1;
      s->homeObject.dirId = static_cast<int32_t>(o.desks[static_cast<size_t>(n)]);
      s->homeObject.name[0] = 6;
      std::copy_n("ENInfo", 6, s->homeObject.name + 1);
      s->homeObject.type = kObjDeskTop;
      CurrentSession = s.get();
      bool idle = false;
      (void)Open(s.get(), 0, 0);
      while (s->retrievalQueue != nullptr) (void)DriveRet(s.get(), &idle);
      (void)Open(s.get(), 10, 0);  // the folder: number 11, queued
      sessions.push_back(std::move(s));
    }
    gRecords = 0;
    std::vector<std::chrono::steady_clock::time_point> turnEnd(kSessions, std::chrono::steady_clock::now());
    const auto start = std::chrono::steady_clock::now();
    for (int step = 0, busy = kSessions; busy > 0; ++step) {
      busy = 0;
      for (int n = 0; n < kSessions; ++n) {
        Session* s = sessions[static_cast<size_t>(n)].get();
        CurrentSession = s;
        if (step % kRequestEvery == kRequestEvery - 1) {
          (void)Open(s, 10, 0);  // answered 62: the folder is open already
          latencies.push_back(
              std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - turnEnd[n]).count());
        }
        bool idle = false;
        (void)DriveRet(s, &idle);
        if (s->retrievalQueue != nullptr) ++busy;
        turnEnd[n] = std::chrono::steady_clock::now();
      }
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    records += gRecords;
    state.PauseTiming();
    for (auto& s : sessions) {
      CurrentSession = s.get();
      for (OCB** list : {&s->retrievalQueue, &s->openList})
        while (OCB* b = *list) (void)ObjClose(b, b->onList == kOCBOnQueue ? kCloseFromQueue : kCloseFromOpenList);
    }
    CurrentSession = nullptr;
    state.ResumeTiming();
  }
  ObjSvcResetSender();
  std::sort(latencies.begin(), latencies.end());
  auto pct = [&](double p) { return latencies.empty() ? 0.0 : latencies[static_cast<size_t>(p * (latencies.size() - 1))]; };
  state.counters["records_per_s"] = seconds > 0 ? static_cast<double>(records) / seconds : 0;
  state.counters["req_p50_us"] = pct(0.50);
  state.counters["req_p99_us"] = pct(0.99);
}
BENCHMARK(BM_TwentySessionsStreamTenThousandItems)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
