// A search document's walk over a 10,000-item folder beside the listing filter's text test over
// the same items (the goal: at least 0.8 of the filter's rate). Every item is a message
// without a subject whose body (about 1 KB) is searched; one in a hundred holds the text.
// Reported: items per second, body megabytes per second, hits, and for the search the longest
// retrieval pass (BurstDB state calls and the parts they make ready), the time one pass holds
// the task loop.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "bench/listing_office.h"
#include "server/dbext/dbdoc.h"
#include "server/dbext/dbext.h"
#include "server/dbext/dbsearch.h"
#include "server/dbext/dbtrans.h"
#include "server/directory/odcollate.h"
#include "server/service/itemmatch.h"
#include "server/service/itemscan.h"

namespace {

using namespace vell::bench;

// Sizes the folder and is also the item count in Report's rates, so both benchmarks must walk
// exactly this many items.
constexpr int kItems = 10000;
// State calls in one retrieval pass; longest_pass_us depends directly on it.
constexpr int kBurst = kDbDefaultBurst;
const std::string kText = "quarterly";

// The office both benchmarks search. While it is being built, failure names the step about to be
// tried, so an early return already carries its reason; it means something only while ok is false.
struct SearchOffice {
  Office* office = nullptr;
  ObjectId folder{};
  uint64_t bodyBytes = 0;
  bool ok = false;
  const char* failure = "no post office";
};

// Repeats whole sentences until 1000 bytes are reached: for item 7 a sentence has 48 bytes, so 21
// of them make 1008. The searched word comes last, so a match is found only after the rest of the
// body. Items 0, 100, up to 9900 hold it, 100 in all.
std::string Body(int i) {
  std::string body;
  while (body.size() < 1000) body += "Minutes of meeting " + std::to_string(i) + ": nothing of note was said. ";
  if (i % 100 == 0) body += "The quarterly figures follow.";
  return body;
}

// The listing office's folder with a document for each of its messages.
SearchOffice& TheOffice() {
  // Built on the first call and shared, so both benchmarks read the same documents; a failed build
  // is kept too, and both then skip.
  static SearchOffice so = [] {
    SearchOffice s;
    s.office = &ListingOffice(1, kItems);
    if (!s.office->ok) return s;
    // The folder is the desktop's one item.
    auto session = ListingSession(*s.office, 0);
    CurrentSession = session.get();
    OCB* desk = nullptr;
    ItemRec item;
    (void)InitOFT(1);
    s.failure = "no desktop";
    if (ObjOpen(session->homeObject, &desk, kAccessReadWrite, false, 0) != 0) return s;
    // The result is kept so that the desktop is closed before a failed read is reported.
    const bool read = ReadItemAt(desk, 0, &item) == 0;
    (void)ObjClose(desk, kCloseFromNoList);
    CurrentSession = nullptr;
    s.failure = "no folder item";
    if (!read) return s;
    s.failure = "documents not written";
    // The desktop's item only tells where the folder is; this turns it into the id that both
    // benchmarks use.
    ObjSpecToObjectId(item.location(), item.type(), &s.folder);
    for (int i = 0; i < kItems; ++i) {
      const std::string body = Body(i);
      DocHeader h;
      h.SetU32(DocHeader::kMagic, kObjMagic);
      // The length is that of the body alone, without the header written in front of it.
      h.SetU32(DocHeader::kBodyLength, static_cast<uint32_t>(body.size()));
      const std::string bytes = std::string(reinterpret_cast<const char*>(h.bytes()), DocHeader::kSize) + body;
      if (!s.office->folder->WriteFile("PostOffice/F0/M" + std::to_string(i), bytes)) return s;
      // Counts body text without headers, so the megabyte rate is about searched text.
      s.bodyBytes += body.size();
    }
    s.ok = true;
    return s;
  }();
  return so;
}

// Rates are over the seconds the caller measured: 3 iterations in 1.5 s give 20,000 items per
// second. Hits are per iteration, so the two benchmarks can be compared, and a megabyte is
// 1,000,000 bytes.
void Report(benchmark::State& state, double seconds, uint64_t hits, const SearchOffice& so) {
  const double iterations = static_cast<double>(state.iterations());
  state.counters["items_per_s"] = seconds > 0 ? kItems * iterations / seconds : 0;
  state.counters["content_MB_per_s"] = seconds > 0 ? static_cast<double>(so.bodyBytes) * iterations / seconds / 1e6 : 0;
  state.counters["hits"] = iterations > 0 ? static_cast<double>(hits) / iterations : 0;
}

void SendValue(DBExtensionRecord* ext, uint32_t t, uint16_t part, const std::vector<uint8_t>& v) {
  (void)DbSendPart(ext, t, part, v.data(), static_cast<int32_t>(v.size()), true, 0);
}

void BM_SearchDocument(benchmark::State& state) {
  SearchOffice& so = TheOffice();
  if (!so.ok) return state.SkipWithError(so.failure);
  // The search is set as the built-in entry before the load, and the benchmark then works with the
  // extension at place 0.
  SetBuiltinSearchEntry(&SearchEntry);
  (void)LoadDbExtensions(so.office->folder->Host("NoDBEXT"));
  DBExtensionRecord* ext = DbExtensionAt(0);
  auto session = ListingSession(*so.office, 0);
  double seconds = 0, longest = 0;
  uint64_t hits = 0;
  for (auto _ : state) {
    CurrentSession = session.get();
    uint32_t t = 0;
    (void)DbBeginTransaction(ext, 8000, 0, &t);
    // The folder's id goes at the front of a 42-byte value, and the bytes after it stay zero.
    std::vector<uint8_t> where(42);
    std::memcpy(where.data(), &so.folder, sizeof so.folder);
    SendValue(ext, t, 812, where);
    // Two zero bytes, the length in one byte, then the text: 12 bytes for the 9 letters of
    // "quarterly".
    std::vector<uint8_t> text{0, 0, static_cast<uint8_t>(kText.size())};
    text.insert(text.end(), kText.begin(), kText.end());
    SendValue(ext, t, 1202, text);
    SendValue(ext, t, 1205, {6, 0, 1, 0});  // content
    SendValue(ext, t, 1208, {6, 0, 0, 0});  // not the subject
    (void)DbEndInput(ext, t);
    // Started after the input is complete, so seconds covers the retrieval only, while the
    // library's own time also includes sending the parts.
    const auto start = std::chrono::steady_clock::now();
    // Each round is one pass of at most kBurst state calls, cut short when the search is done.
    for (bool done = false; !done;) {
      const auto pass = std::chrono::steady_clock::now();
      for (int burst = 0; burst < kBurst && !done; ++burst) {
        uint32_t st = 0, moved = 0;
        // A failed call ends the loop just as a finished search does, so an early stop shows only
        // as fewer hits.
        if (DbTransactionState(ext, t, &st, &moved) != 0 || st == kDBStateFinished) {
          done = true;
        } else if (st == kDBStatePartReady) {
          DBFetchedPart p;
          if (DbFetchPart(ext, t, kSearchHitSize, &p) != 0) done = true;
          // Parts of other kinds are fetched as well but are not hits.
          if (p.partId == kDBPartItemRecord) ++hits;
        }
      }
      // The maximum over every pass of all iterations, not a mean; it includes fetching the parts
      // that became ready.
      longest = std::max(longest, std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - pass).count());
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    (void)DbEndTransaction(ext, t);
    CurrentSession = nullptr;
  }
  Report(state, seconds, hits, so);
  state.counters["longest_pass_us"] = longest;
  UnloadDbExtensions();
  SetBuiltinSearchEntry(nullptr);
}

// The listing filter's test of every item of the same folder, read in order.
void BM_ListFilterTest(benchmark::State& state) {
  SearchOffice& so = TheOffice();
  if (!so.ok) return state.SkipWithError(so.failure);
  auto session = ListingSession(*so.office, 0);
  unsigned char folded[64] = {};
  folded[0] = static_cast<unsigned char>(kText.size());
  std::memcpy(folded + 1, kText.data(), kText.size());
  // The length byte and text are folded in place, and the view below then skips the length byte.
  // The 64-byte buffer leaves room for 63 bytes of text.
  ODFoldName(gItemCodePage, folded);
  const std::string_view text(reinterpret_cast<const char*>(folded + 1), folded[0]);
  double seconds = 0;
  uint64_t hits = 0;
  for (auto _ : state) {
    CurrentSession = session.get();
    // The time includes opening and closing the folder as well as reading and testing its items.
    const auto start = std::chrono::steady_clock::now();
    OCB* c = nullptr;
    if (ObjOpen(so.folder, &c, kAccessReadWrite, false, 0) != 0) return state.SkipWithError("no folder");
    ItemRec item;
    for (int32_t i = 0; i < kItems; ++i)
      if (ReadItemAt(c, i, &item) == 0 && ItemTextMatches(session.get(), c, item, text, kMatchContent)) ++hits;
    (void)ObjClose(c, kCloseFromNoList);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    CurrentSession = nullptr;
  }
  Report(state, seconds, hits, so);
}

// Three iterations are fixed for both, so each benchmark walks 30,000 items in total.
BENCHMARK(BM_SearchDocument)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ListFilterTest)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
