/*
 * Resolves recipient names of the form "EXT:name" by running a lookup transaction against the
 * extension named before the colon. ExtensionNameSearch opens the transaction, sends the query and
 * leaves the polling to a search object, which keeps one match fetched ahead so that the caller
 * learns whether more follow. CRFromNameAnswer turns each match into a directory record. The
 * transaction lives as long as the search object.
 */
#include "server/dbext/dbnames.h"

#include <algorithm>
#include <cstring>

#include "runtime/klsys.h"
#include "runtime/kltaskhooks.h"
#include "server/dbext/dbext.h"
#include "server/dbext/dbtrans.h"
#include "server/directory/crrecord.h"
#include "server/service/listings.h"
#include "server/store/format/profformat.h"
#include "server/store/format/srverrors.h"

namespace {

constexpr uint32_t kNameFetchSize = 512;
constexpr size_t kShownNameMax = 23;
constexpr uint16_t kEndOfList = 24;

// The matches of one extension name search; its transaction ends with it.
class ExtNameSource : public ListSearchSource {
 public:
  ExtNameSource(DBExtensionRecord* ext, uint32_t transaction) : ext_(ext), transaction_(transaction) {}
  ~ExtNameSource() override { (void)DbEndTransaction(ext_, transaction_); }
  // A copy would end the same transaction a second time when it is destroyed.
  ExtNameSource(const ExtNameSource&) = delete;
  ExtNameSource& operator=(const ExtNameSource&) = delete;

  // The next match (*found false at the end). 0 or a code.
  KLErr Fetch(bool* found, CR* out) {
    *found = false;
    if (done_) return 0;
    const uint32_t start = KLTickCount();
    for (;;) {
      uint32_t state = 0, next = 0;
      int32_t e = DbTransactionState(ext_, transaction_, &state, &next);
      if (e != 0) return e;
      if (state == kDBStateFinished) {
        done_ = true;
        return 0;
      }
      if (state == kDBStatePartReady) {
        DBFetchedPart part;
        e = DbFetchPart(ext_, transaction_, kNameFetchSize, &part);
        if (e != 0) return e;
        if (part.partId == kEndOfList) {
          done_ = true;
          return 0;
        }
        // A name part too short to hold a whole answer is passed over like a part of another kind,
        // and the loop polls again.
        if (part.partId == kDBPartName && part.bytes.size() >= sizeof(DBNameAnswer)) {
          DBNameAnswer a;
          std::memcpy(&a, part.bytes.data(), sizeof a);
          CRFromNameAnswer(a, out);
          *found = true;
          return 0;
        }
        continue;
      }
      if (state != kDBStateNothing) return kSrvErrNotImplemented;
      // An extension that never answers does not hold the session for ever.
      if (KLTickCount() - start >= kDbLoginWaitTicks) {
        done_ = true;
        return 0;
      }
      KLTaskYield();
    }
  }

  // A match fetched ahead, so that a count of 2 promises one.
  KLErr Prime() { return Fetch(&pending_, &next_); }
  bool HasPending() const { return pending_; }

  // Hands out the match fetched earlier and then fetches its successor, so matches A and B come as
  // A with count 2, B with count 1, then count 0.
  KLErr Next(int32_t* count, CR* out) override {
    *count = 0;
    if (!pending_) return 0;
    *out = next_;
    const int32_t e = Prime();
    *count = pending_ ? 2 : 1;
    return e;
  }

 private:
  DBExtensionRecord* ext_;
  uint32_t transaction_;
  bool done_ = false;
  bool pending_ = false;
  CR next_;
};

}  // namespace

bool IsExtensionName(const unsigned char* prefix) { return FindExtensionByName(prefix) != nullptr; }

void CRFromNameAnswer(const DBNameAnswer& a, CR* out) {
  *out = CR{};
  out->SetU16(CR::kNameType, kNTRemoteName);
  out->SetU32(CR::kCid, a.cid);
  unsigned char shown[kShownNameMax + 1];
  // The last name takes at most 23 characters while the extra data below keeps up to 200, so a
  // 30-character name is shown cut but stored whole.
  const size_t n = std::min<size_t>(std::min<size_t>(a.name[0], 200), kShownNameMax);
  shown[0] = static_cast<unsigned char>(n);
  std::memcpy(shown + 1, a.name + 1, n);
  out->setLastName(shown);
  uint8_t fixed[14] = {};
  std::memcpy(fixed, &a.siteId, 4);
  std::memcpy(fixed + 4, &a.remote, 4);
  unsigned char text[201];
  text[0] = static_cast<unsigned char>(std::min<int>(a.name[0], 200));
  std::memcpy(text + 1, a.name + 1, text[0]);
  SetCRExtra(*out, fixed, text);
}

KLErr ExtensionNameSearch(const unsigned char* text, int32_t* count, CR* first,
                            std::unique_ptr<ListSearchSource>* source) {
  *count = 0;
  const size_t n = text[0];
  const unsigned char* colon = static_cast<const unsigned char*>(std::memchr(text + 1, ':', n));
  if (colon == nullptr) return kSrvErrDBExtensionMissing;
  unsigned char prefix[40] = {};
  // In "FAX:Bob" the length is 7 and the colon stands at offset 4, so the prefix has 3 characters
  // and the rest 7 - 4 = 3.
  prefix[0] = static_cast<unsigned char>(std::min<size_t>(static_cast<size_t>(colon - text - 1), 32));
  std::memcpy(prefix + 1, text + 1, prefix[0]);
  DBExtensionRecord* ext = FindExtensionByName(prefix);
  if (ext == nullptr) return kSrvErrDBExtensionMissing;
  uint32_t t = 0;
  int32_t e = DbBeginTransaction(ext, kDBKindNameLookup, 0, &t);
  if (e != 0) return e;
  const size_t rest = n - static_cast<size_t>(colon - text);
  std::vector<uint8_t> query(3 + rest);
  query[2] = static_cast<uint8_t>(rest);
  std::memcpy(query.data() + 3, colon + 1, rest);
  // The search object takes over the transaction before the query is sent, so the error returns
  // below end it through the destructor.
  auto search = std::make_unique<ExtNameSource>(ext, t);
  e = DbSendPart(ext, t, kDBPartNameQuery, query.data(), static_cast<int32_t>(query.size()), true, 0);
  if (e == 0) e = search->Prime();
  if (e != 0) return e;
  e = search->Next(count, first);
  if (e != 0) return e;
  // With one match or none the search object stays here and ends its transaction on return;
  // *source is left untouched.
  if (*count == 2) *source = std::move(search);
  return 0;
}
