// The connections list of the program: its rows are the client's sessions.
#include "client/desk/connectionslist.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "client/app/appsession.h"
#include "client/listwin/historywin.h"
#include "protocol/qvp_records.h"
#include "protocol/session/qvp_session.h"
#include "runtime/klconsole.h"
#include "runtime/kldate.h"

namespace {

// The login record's byte of the session's time limit, in quarter hours (0: none).
constexpr uint32_t kQuarterHour = 900;

// Answers the list window from the live chain of sessions and keeps no rows of its own. A row
// number therefore holds only until a session is added or removed, and SessionAt and Disconnect
// check it against a fresh list on each call.
class CClientConnections : public CConnectionSessions {
 public:
  int32_t Count() override {
    int32_t n = 0;
    for (CSession* s = FirstSession(); s != nullptr; s = s->NextSession()) ++n;
    return n;
  }
  bool SessionAt(int32_t row, Info* info) override {
    const std::vector<CSession*> all = Sessions();
    if (row < 0 || static_cast<size_t>(row) >= all.size()) return false;
    auto* s = static_cast<CAppSession*>(all[static_cast<size_t>(row)]);
    info->state = s->GetState();
    info->loggedIn = s->GetState() == kSessionLoggedIn;
    info->connected = s->IsConnected();
    const std::string site = info->loggedIn ? s->SiteName() : std::string();
    // A Pascal string has one length byte, so a longer site name is cut to 255. Sessions not
    // logged in get an empty name.
    info->siteName[0] = static_cast<unsigned char>(std::min<size_t>(site.size(), 255));
    std::memcpy(info->siteName + 1, site.data(), info->siteName[0]);
    std::memcpy(info->userId, s->UserId(), static_cast<size_t>(s->UserId()[0]) + 1);
    KLSeconds now = 0;
    (void)KLGetDateTime(&now);
    // A login time at or after `now`, as when the clock was set back, counts as 0 instead of a
    // negative or wrapped difference.
    info->connectedSeconds = info->loggedIn && now > s->loginTime ? now - s->loginTime : 0;
    const uint32_t quarters = s->LoginRecord()[QVPLoginRecord::kQuarterHours];
    // A record byte of 8 gives 8 * 900 = 7200 seconds, two hours.
    info->timeLimit = quarters != 0 ? quarters * kQuarterHour : kNoTimeLimit;
    info->items = s->windowCount;
    return true;
  }
  // The rows are the sessions in the list's order; a session's row is its place.
  void NumberRows() override {}
  void Disconnect(int32_t row) override {
    // The walk along the chain is finished before Disconnect runs, so a change it makes to the
    // chain cannot upset the loop.
    const std::vector<CSession*> all = Sessions();
    if (row < 0 || static_cast<size_t>(row) >= all.size()) return;
    CSession* s = all[static_cast<size_t>(row)];
    if (s->IsConnected()) s->Disconnect();
  }

 private:
  static std::vector<CSession*> Sessions() {
    std::vector<CSession*> all;
    for (CSession* s = FirstSession(); s != nullptr; s = s->NextSession()) all.push_back(s);
    return all;
  }
};

CClientConnections gConnections;

}  // namespace

void ShowClientConnections() {
  if (CConnectionsWindow* w = ShowConnectionsList(&gConnections)) {
    w->Refresh();
    KLConsolePrintf("Connections list open: %ld sessions\n", static_cast<int32_t>(w->source.rows));
  }
}

void RefreshClientConnections() { RefreshConnectionsList(); }
