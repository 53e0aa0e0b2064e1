/*
 * Walks the session table once, copies the directory record of each user that passes the filters
 * into a vector, hands the first to the caller and moves the rest into a source drained through
 * Next. The count is a signal, not a total: 2 says another user follows, 1 says this is the last.
 * As the records are copied up front, sessions that come or go during the draining do not change
 * the list.
 */
#include "server/mail/onlinesearch.h"

#include <vector>

#include "server/directory/crrecord.h"
#include "server/mail/nameresolve.h"
#include "server/service/listings.h"
#include "server/session/session.h"
#include "server/store/format/privileges.h"
#include "server/store/sessions/sessionrec.h"

namespace {

constexpr uint16_t kHiddenEntry = 0x0100;

bool IsServiceKind(uint32_t kind) { return kind >= 14 && kind <= 19; }

// The users found, handed out after the first.
class OnlineSource : public ListSearchSource {
 public:
  explicit OnlineSource(std::vector<CR> users) : users_(std::move(users)) {}
  // With users A, B and C online the search gives A with 2, then this gives B with 2, C with 1,
  // and 0 from then on.
  KLErr Next(int32_t* count, CR* out) override {
    *count = 0;
    if (next_ >= users_.size()) return 0;
    *out = users_[next_++];
    *count = next_ < users_.size() ? 2 : 1;
    return 0;
  }

 private:
  std::vector<CR> users_;
  size_t next_ = 0;
};

}  // namespace

KLErr OnlineNameSearch(Session* session, int32_t, const OCB*, int32_t* count, CR* first,
                         std::unique_ptr<ListSearchSource>* source) {
  *count = 0;
  const bool seesHidden = session != nullptr && (session->privileges[0] & kPrivSeeHidden) != 0;
  const uint32_t self = session != nullptr ? session->userId : 0;
  const NameHooks& hooks = GetNameHooks();
  std::vector<CR> users;
  std::vector<uint32_t> listed;
  for (uint32_t i = 0; i < SessionTable.count; ++i) {
    const SessionRec* s = SessionTable.records[i];
    if (s == nullptr || !SessionLoggedIn(*s)) continue;
    CR user;
    (void)user.FromBytes(s->user, sizeof s->user);
    // User id 0 never counts as the caller's own, so a call without a session gets the filters for
    // every entry.
    if (s->userId != self || self == 0) {
      if ((user.flags() & kHiddenEntry) != 0 && !seesHidden) continue;
      if (hooks.isInternetGateway != nullptr && hooks.isInternetGateway(user)) continue;
      if (IsServiceKind(s->clientKind)) continue;
    }
    bool seen = false;
    for (uint32_t id : listed) seen = seen || id == s->userId;
    // The filters run before this check, so a user skipped for a service session can still be
    // listed by an ordinary one further on.
    if (seen) continue;
    listed.push_back(s->userId);
    users.push_back(user);
  }
  if (users.empty()) return 0;
  *first = users.front();
  *count = users.size() > 1 ? 2 : 1;
  users.erase(users.begin());
  // With a single user *source is not touched, so the caller must go by the count.
  if (!users.empty()) *source = std::make_unique<OnlineSource>(std::move(users));
  return 0;
}
