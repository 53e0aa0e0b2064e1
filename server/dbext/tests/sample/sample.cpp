// The sample database extension the tests load from a post office's DBEXT folder.
//
// Its behaviour comes from the environment variable VELL_DBSAMPLE_<NAME>, NAME being the
// file name it was loaded as up to its first dot, upper case (SAMPLE.DLL reads
// VELL_DBSAMPLE_SAMPLE), a list of words separated by blanks:
//   stats          wants statistics events (flag 4) and prints each as "SAMPLE stats <event> <line>"
//   notices        wants login notices (flag 8)
//   auth=N         a login authenticator (flag 16) answering N; auth=never never answers
//   throw=S        throws a C++ exception on selector S
//   trap=S         raises an illegal-instruction exception on selector S
//   fault=S        writes through a null pointer on selector S
//   ba=COMMAND     runs one batch command through DBGetData at initialisation (blanks as '+')
//   folder         at initialisation prints its folder's path through dbSF and dbFP ("SAMPLE fp <path>|")
//   nv=NAME        at initialisation resolves NAME (blanks as '+') through dbNV and prints
//                  "SAMPLE nv <NAME> rc=.. name=<answer>| kind=.. cid=.. remote=.."; may be repeated
//   parts=N        a document transaction answers N parts of id 1000 + i
//   badpart        a fetched part claims more bytes than the buffer holds
//   file           a document's answer is a file offer: "REPORT.TXT" and its information
//   message=NAME   a document's answer is a message to NAME (blanks as '+'), its body in two pieces
//   uids=N         a document's answer lists N uid records; one sent back (reopening it) is
//                  answered with one field, 1100 + the record's number
// A name put into a document's answer (part 8007) is printed as "SAMPLE name <name> kind=..
// cid=.. remote=.. index=..".
// It always calls back DBPrintf, DBReport, DBGiveUpCPU and DBGetData once at initialisation,
// prints "SAMPLE terminate" at its terminate call, and answers "SAMPLE:name" lookups with
// one match. Every copy of the file is a library of its own, so copies under other names
// behave independently.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "server/dbext/dbext_abi.h"

namespace {

struct Transaction {
  uint32_t id = 0;
  int16_t kind = 0;
  std::vector<uint16_t> pending;  // parts still to answer, in order
  int answered = 0;
  bool finished = false;
  std::string query;
};

struct Sample {
  const DBCallbacks* cb = nullptr;
  std::string name;
  uint32_t flags = kDBFlagAPI2;
  bool stats = false;
  bool authNever = false;
  int authAnswer = -1;
  int throwOn = -1, trapOn = -1, faultOn = -1;
  std::string batch;
  bool folder = false;
  int parts = 0;
  bool badPart = false;
  bool file = false;
  std::string messageTo;
  std::vector<std::string> resolve;
  int uids = 0;
  uint32_t nextId = 100;
  std::vector<Transaction> transactions;
};

Sample gSample;

Transaction* Find(uint32_t id) {
  for (Transaction& t : gSample.transactions)
    if (t.id == id) return &t;
  return nullptr;
}

void Configure() {
  std::string base;
  for (char c : gSample.name) {
    if (c == '.') break;
    base.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  }
  const char* env = std::getenv(("VELL_DBSAMPLE_" + base).c_str());
  std::string words = env != nullptr ? env : "";
  size_t at = 0;
  while (at < words.size()) {
    size_t end = words.find(' ', at);
    if (end == std::string::npos) end = words.size();
    const std::string w = words.substr(at, end - at);
    at = end + 1;
    const size_t eq = w.find('=');
    const std::string key = w.substr(0, eq);
    const std::string value = eq == std::string::npos ? "" : w.substr(eq + 1);
    if (key == "stats") gSample.flags |= kDBFlagStatistics;
    if (key == "notices") gSample.flags |= kDBFlagLoginNotices;
    if (key == "auth") {
      gSample.flags |= kDBFlagAuthenticator;
      if (value == "never") gSample.authNever = true;
      else gSample.authAnswer = std::atoi(value.c_str());
    }
    if (key == "throw") gSample.throwOn = std::atoi(value.c_str());
    if (key == "trap") gSample.trapOn = std::atoi(value.c_str());
    if (key == "fault") gSample.faultOn = std::atoi(value.c_str());
    if (key == "parts") gSample.parts = std::atoi(value.c_str());
    if (key == "badpart") gSample.badPart = true;
    if (key == "file") gSample.file = true;
    if (key == "uids") gSample.uids = std::atoi(value.c_str());
    if (key == "message") {
      gSample.messageTo = value;
      for (char& c : gSample.messageTo)
        if (c == '+') c = ' ';
    }
    if (key == "folder") gSample.folder = true;
    if (key == "nv") {
      std::string name = value;
      for (char& c : name)
        if (c == '+') c = ' ';
      gSample.resolve.push_back(name);
    }
    if (key == "ba") {
      gSample.batch = value;
      for (char& c : gSample.batch)
        if (c == '+') c = ' ';
    }
  }
}

void PrintFolder() {
  const DBCallbacks* cb = gSample.cb;
  DBObjectRef folder;
  unsigned char path[300] = {};
  if (cb->getData(DB_FOURCC('d', 'b', 'S', 'F'), nullptr, &folder, sizeof folder) == 0 &&
      cb->getData(DB_FOURCC('d', 'b', 'F', 'P'), &folder, path, sizeof path) == 0)
    cb->printf("SAMPLE fp %.*s|\n", static_cast<int>(path[0]), reinterpret_cast<const char*>(path + 1));
}

void PrintResolved(const std::string& name) {
  unsigned char text[256] = {};
  text[0] = static_cast<unsigned char>(name.size() > 200 ? 200 : name.size());
  std::memcpy(text + 1, name.data(), text[0]);
  DBNameAnswer a;
  std::memset(&a, 0, sizeof a);
  const int32_t rc = gSample.cb->getData(DB_FOURCC('d', 'b', 'N', 'V'), text, &a, sizeof a);
  gSample.cb->printf("SAMPLE nv %s rc=%d name=%.*s| kind=%d cid=%u remote=%u\n", name.c_str(), static_cast<int>(rc),
                     static_cast<int>(a.name[0]), reinterpret_cast<const char*>(a.name + 1), static_cast<int>(a.nameKind),
                     static_cast<unsigned>(a.cid), static_cast<unsigned>(a.remote));
}

void Init(DBInitBlock* b) {
  gSample = Sample{};
  gSample.cb = b->callbacks;
  gSample.name.assign(reinterpret_cast<const char*>(b->name + 1), b->name[0]);
  Configure();
  const DBCallbacks* cb = gSample.cb;
  unsigned char site[64] = {};
  const int32_t e = cb->getData(DB_FOURCC('d', 'b', 'S', 'i'), nullptr, site, sizeof site);
  cb->printf("SAMPLE init %s site=%.*s rc=%d\n", gSample.name.c_str(), static_cast<int>(site[0]),
             reinterpret_cast<const char*>(site + 1), static_cast<int>(e));
  cb->report("SAMPLE started as %s", gSample.name.c_str());
  cb->giveUpCPU();
  if (!gSample.batch.empty()) {
    char out[512] = {};
    const int32_t rc = cb->getData(DB_FOURCC('d', 'b', 'B', 'A'), gSample.batch.c_str(), out, sizeof out);
    cb->printf("SAMPLE batch rc=%d %s\n", static_cast<int>(rc), out);
  }
  if (gSample.folder) PrintFolder();
  for (const std::string& name : gSample.resolve) PrintResolved(name);
  b->head.context = 0x5A17;
  b->version = 3;
  b->flags = gSample.flags;
}

void Begin(DBTransBlock* b) {
  Transaction t;
  t.id = gSample.nextId++;
  t.kind = b->kind;
  if (t.kind > 0 && b->value != 0) {
    // Reopening a listed uid: answered when the record arrives.
  } else if (t.kind > 0 && gSample.uids > 0) {
    for (int i = 0; i < gSample.uids; ++i) t.pending.push_back(kDBPartUid);
  } else if (t.kind > 0 && gSample.file) {
    t.pending = {8005, 8006};
  } else if (t.kind > 0 && !gSample.messageTo.empty()) {
    t.pending = {4, 9, 6, 6};
  } else if (t.kind > 0) {
    for (int i = 0; i < gSample.parts; ++i) t.pending.push_back(static_cast<uint16_t>(1000 + i));
  }
  gSample.transactions.push_back(t);
  b->head.transaction = t.id;
}

void ReceivePart(DBPartBlock* b, Transaction* t) {
  if (t->kind == kDBKindStatistics && b->partId == kDBPartStatistics && b->length >= 7) {
    const auto* r = static_cast<const DBStatsRecord*>(b->data);
    gSample.cb->printf("SAMPLE stats %u %s\n", static_cast<unsigned>(r->event), r->line);
  }
  if (t->kind == kDBKindLogin && b->partId == 1005) {
    if (!gSample.authNever) t->pending.push_back(kDBPartLoginAnswer);
  }
  if (t->kind > 0 && b->partId == kDBPartUid && b->length >= 3) {
    // The size word, then the record: its first byte is its number.
    t->answered = 100 + static_cast<const uint8_t*>(b->data)[2];
    t->pending.push_back(1100);
  }
  if (t->kind > 0 && b->partId == kDBPartName && b->length == static_cast<int32_t>(sizeof(DBNameAnswer))) {
    const auto* a = static_cast<const DBNameAnswer*>(b->data);
    gSample.cb->printf("SAMPLE name %.*s kind=%d cid=%u remote=%u index=%u\n", static_cast<int>(a->name[0]),
                       reinterpret_cast<const char*>(a->name + 1), static_cast<int>(a->nameKind),
                       static_cast<unsigned>(a->cid), static_cast<unsigned>(a->remote),
                       static_cast<unsigned>(b->index));
  }
  if (t->kind == kDBKindNameLookup && b->partId == kDBPartNameQuery && b->length >= 3) {
    const auto* v = static_cast<const unsigned char*>(b->data);
    t->query.assign(reinterpret_cast<const char*>(v + 3), v[2]);
    t->pending.push_back(kDBPartName);
    t->pending.push_back(24);
  }
}

void State(DBStateBlock* b, Transaction* t) {
  if (t == nullptr) {
    b->state = kDBStateNothing;
    return;
  }
  b->state = !t->pending.empty() ? kDBStatePartReady : t->finished ? kDBStateFinished : kDBStateNothing;
}

void Fetch(DBPartBlock* b, Transaction* t) {
  if (t == nullptr || t->pending.empty()) {
    b->partId = kDBPartNone;
    return;
  }
  const uint16_t id = t->pending.front();
  t->pending.erase(t->pending.begin());
  auto* out = static_cast<uint8_t*>(b->data);
  const int32_t room = b->length;
  b->partId = id;
  b->last = 1;
  b->index = 0;
  if (id == kDBPartLoginAnswer) {
    // Field values travel in the processor's order: the wire type, then the number.
    const uint16_t wire = 6;
    const int16_t answer = static_cast<int16_t>(gSample.authAnswer);
    std::memcpy(out, &wire, 2);
    std::memcpy(out + 2, &answer, 2);
    b->length = 4;
  } else if (id == kDBPartName) {
    DBNameAnswer a;
    std::memset(&a, 0, sizeof a);
    const std::string shown = "Sample " + t->query;
    a.name[0] = static_cast<unsigned char>(shown.size() > 200 ? 200 : shown.size());
    std::memcpy(a.name + 1, shown.data(), a.name[0]);
    a.nameKind = 8;
    a.cid = 4242;
    std::memcpy(out, &a, sizeof a);
    b->length = sizeof a;
  } else if (id == 24) {
    b->length = 0;
  } else if (id == kDBPartUid) {
    // Uid record n: its size (3), then the number and two more bytes.
    const int n = t->answered++;
    const uint16_t size = 3;
    std::memcpy(out, &size, 2);
    out[2] = static_cast<uint8_t>(n);
    out[3] = 'u';
    out[4] = 'd';
    b->length = 5;
    b->index = static_cast<uint32_t>(n);
    if (t->pending.empty()) t->finished = true;
  } else if (id == 8005 || id == 4 || id == 9) {
    // A text value: u16 0, then the length-prefixed text.
    const std::string text = id == 8005 ? "REPORT.TXT" : id == 4 ? gSample.messageTo : "Sample message";
    out[0] = out[1] = 0;
    out[2] = static_cast<uint8_t>(text.size());
    std::memcpy(out + 3, text.data(), text.size());
    b->length = static_cast<int32_t>(text.size() + 3);
  } else if (id == 8006) {
    for (int i = 0; i < 22; ++i) out[i] = static_cast<uint8_t>(i + 1);
    b->length = 22;
    t->finished = true;
  } else if (id == 6) {
    const bool first = !t->pending.empty();
    const std::string text = first ? "Hello from " : "the sample.";
    std::memcpy(out, text.data(), text.size());
    b->length = static_cast<int32_t>(text.size());
    b->last = first ? 0 : 1;
    if (!first) t->finished = true;
  } else {
    const int n = t->answered++;
    const uint16_t wire = 6;
    const int16_t value = static_cast<int16_t>(n);
    std::memcpy(out, &wire, 2);
    std::memcpy(out + 2, &value, 2);
    b->length = gSample.badPart ? room + 1 : 4;
    b->index = static_cast<uint32_t>(n);
    if (t->pending.empty()) t->finished = true;
  }
}

void Status(DBStatusBlock* b, Transaction* t) {
  b->availability = 1;
  b->kind = t != nullptr ? t->kind : 0;
  b->flags = gSample.file ? kDBAnswerFile : !gSample.messageTo.empty() ? kDBAnswerMessage : 0;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void DBEntry(DBParamBlock* block) {
  const int selector = block->selector;
  if (selector == gSample.throwOn) throw std::runtime_error("sample extension asked to throw");
  if (selector == gSample.trapOn) __builtin_trap();
  if (selector == gSample.faultOn) {
    // An address in the unmapped first page, not null: a real access fault rather than a
    // null store the undefined-behaviour checks of a sanitizer build would stop first.
    volatile uintptr_t page = 64;
    *reinterpret_cast<volatile int*>(page) = 1;
  }
  block->rc = 0;
  Transaction* t = Find(block->transaction);
  switch (selector) {
    case kDBInit: Init(reinterpret_cast<DBInitBlock*>(block)); break;
    case kDBTerminate: gSample.cb->printf("SAMPLE terminate\n"); break;
    case kDBBeginTrans: Begin(reinterpret_cast<DBTransBlock*>(block)); break;
    case kDBEndTrans:
      for (size_t i = 0; i < gSample.transactions.size(); ++i)
        if (gSample.transactions[i].id == block->transaction) gSample.transactions.erase(gSample.transactions.begin() + static_cast<long>(i));
      break;
    case kDBSendPart:
      if (t != nullptr) ReceivePart(reinterpret_cast<DBPartBlock*>(block), t);
      break;
    case kDBTransState: State(reinterpret_cast<DBStateBlock*>(block), t); break;
    case kDBFetchPart: Fetch(reinterpret_cast<DBPartBlock*>(block), t); break;
    case kDBTransStatus: Status(reinterpret_cast<DBStatusBlock*>(block), t); break;
    case kDBDeclareObject:
    case kDBEndInput: break;
    default: block->rc = 1017; break;
  }
}
