// Convergence of four deskservers joined by gateways, against one server doing the same work.
//
// Local: one server (no gateways) takes N directory changes and M messages, all its own.
// Chain: four sites A-B-C-D, each with syncing gateways to its neighbours.
// Mesh: four sites, each with syncing gateways to the three others.
//
// The work is the same in each: N directory changes (users added, renamed and deleted, spread
// over the sites and made at each site's terminal) and M messages, each from one site's
// administrator to the recipient of another site picked at random, its subject a unique id.
// Each is timed from the first change until every site's directory lists exactly the users
// that remain (with their last names, at their sites) and every message is in its
// recipient's mailbox: none missing, none there twice. The longest task-loop pass of any
// server meanwhile comes from the servers' statistics report (reset when the timing starts).
// Chain and Mesh give their time as a ratio to Local's (goal: the mesh within 4x).
//
// N and M are 10,000 each; VELL_CONVERGE_CHANGES and VELL_CONVERGE_MESSAGES lower them for a
// quick try; VELL_CONVERGE_DEADLINE (seconds, 1800) bounds the wait for convergence;
// VELL_CONVERGE_LOGS names a folder where each site's whole log is written at the end of a
// layout's run (<layout>-<site>.LOG), to follow a message through every server.
// Every figure is also printed as one JSON line on standard error.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "apps/deskserver/tests/gateway_sites.h"
#include "protocol/qvp_records.h"

namespace {

using Clock = std::chrono::steady_clock;
using vell::testing::GatewaySite;
using vell::testing::SiteNetwork;

constexpr int kSites = 4;
// Recipients of mail at each site: one mailbox holds at most 1792 items, so 10,000 messages
// need several (625 each with four a site).
constexpr int kPerSite = 4;
constexpr int kRecipients = kSites * kPerSite;
constexpr size_t kItemSubject = 48;

int Setting(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && std::atoi(v) > 0 ? std::atoi(v) : fallback;
}

// A step of the run on standard error, with the seconds since the program started.
void Step(const std::string& name, const std::string& what) {
  static const auto t0 = Clock::now();
  std::fprintf(stderr, "[%7.1f s] %s: %s\n", std::chrono::duration<double>(Clock::now() - t0).count(), name.c_str(),
               what.c_str());
}

void JsonLine(const std::string& name, const std::map<std::string, double>& figures) {
  std::string line = "{\"benchmark\":\"" + name + "\"";
  for (const auto& [key, value] : figures) line += ",\"" + key + "\":" + std::to_string(value);
  std::fprintf(stderr, "%s}\n", line.c_str());
}

std::string SiteName(int i) { return SiteNetwork::Name(i); }
// Recipient q lives at site q % kSites: user "raa", "rba", ..., "rdd" (last name "raason" ...).
std::string Recipient(int q) {
  return std::string("r") + static_cast<char>('a' + q % kSites) + static_cast<char>('a' + q / kSites);
}
int SiteOfRecipient(int q) { return q % kSites; }

// The work: each site's directory lines, each site's messages (to a site and an id), and the
// users that remain at the end (last name at site).
struct Plan {
  struct Message {
    int to;  // the recipient
    std::string id;
  };
  std::vector<std::string> changes[kSites];
  std::vector<Message> messages[kSites];
  std::set<std::string> remaining;  // "lastname@site index"
  std::set<std::string> ids[kRecipients];  // the ids each recipient must get
  std::map<std::string, int> from;    // the site each id is sent from
  int changeCount = 0, messageCount = 0;
};

Plan MakePlan(int n, int m) {
  Plan plan;
  plan.changeCount = n;
  plan.messageCount = m;
  std::mt19937 random(20261216);
  struct User {
    std::string id, last;
  };
  std::vector<User> live[kSites];
  for (int k = 0; k < n; ++k) {
    const int site = k % kSites;
    std::vector<User>& users = live[site];
    const int roll = static_cast<int>(random() % 4);
    if (users.size() < 2 || roll < 2) {
      User u{"c" + std::to_string(k), "Cv" + std::to_string(k)};
      plan.changes[site].push_back("ADD network " + u.id + " Conv C " + u.last + " \"\" pw-" + u.id + " \"\"");
      users.push_back(u);
    } else {
      const size_t pick = random() % users.size();
      if (roll == 2) {
        users[pick].last = "Cr" + std::to_string(k);
        plan.changes[site].push_back("PUT User " + users[pick].id + " 1204 0 \"" + users[pick].last + "\"");
      } else {
        plan.changes[site].push_back("DEL " + users[pick].id);
        users.erase(users.begin() + static_cast<std::ptrdiff_t>(pick));
      }
    }
  }
  for (int s = 0; s < kSites; ++s)
    for (const User& u : live[s]) plan.remaining.insert(u.last + "@" + std::to_string(s));
  for (int k = 0; k < m; ++k) {
    const int from = static_cast<int>(random() % kSites);
    const int site = (from + 1 + static_cast<int>(random() % (kSites - 1))) % kSites;
    const int to = site + kSites * static_cast<int>(random() % kPerSite);
    const std::string id = "m" + std::to_string(k);
    plan.messages[from].push_back({to, id});
    plan.ids[to].insert(id);
    plan.from[id] = from;
  }
  return plan;
}

// Where the work goes: the sites (one server for Local) and how each reaches the others.
struct Layout {
  std::string name;
  SiteNetwork net;
  bool local;
  explicit Layout(const std::string& n, bool isLocal) : name(n), net(isLocal ? 1 : kSites), local(isLocal) {}
  GatewaySite& At(int site) { return net[local ? 0 : site]; }
  // The address of recipient `to`, written at another site.
  std::string Address(int to) const {
    return Recipient(to) + "son" + (local ? std::string() : "," + SiteName(SiteOfRecipient(to)));
  }
  // The site name a directory of this layout gives the users of plan site `s`.
  std::string SiteOf(int s) const { return SiteName(local ? 0 : s); }
};

// A terminal command's whole answer, up to the next prompt at the start of a line, however
// long the server takes to write it (at most ten minutes). The prompt may come right after the
// terminal's echo switch (IAC WILL ECHO).
std::string Answer(vell::testing::Terminal& t) {
  std::string answer;
  for (int i = 0; i < 30; ++i) {
    answer += t.Until("> ");
    const size_t n = answer.size();
    if (n >= 2 && answer.compare(n - 2, 2, "> ") == 0 && (n == 2 || answer[n - 3] == '\n' || answer[n - 3] == '\r' || answer[n - 3] == '\x01'))
      break;
  }
  return answer;
}

std::unique_ptr<vell::testing::Terminal> LoggedIn(const GatewaySite& s) {
  auto t = std::make_unique<vell::testing::Terminal>(s.terminalPort);
  if (!t->ok) return nullptr;
  (void)t->Until("Password: ");
  t->Type(std::string(vell::testing::kPassword) + "\r\n");
  (void)Answer(*t);
  return t;
}

std::string Command(const GatewaySite& s, const std::string& line) {
  auto t = LoggedIn(s);
  if (t == nullptr) return "<no terminal>";
  t->Type(line + "\r\n");
  std::string answer = Answer(*t);
  t->Type("exit\r\n");
  (void)t->Closed();
  return answer;
}

// Lines typed at a site's terminal in one session, each answered before the next: how many
// answers were not what the line asks for.
int TypeLines(const GatewaySite& s, const std::vector<std::string>& lines) {
  auto t = LoggedIn(s);
  if (t == nullptr) return static_cast<int>(lines.size());
  int failed = 0;
  for (const std::string& line : lines) {
    t->Type(line + "\r\n");
    const std::string answer = Answer(*t);
    const bool ok = line.rfind("ADD", 0) == 0   ? answer.find("Added") != std::string::npos
                    : line.rfind("DEL", 0) == 0 ? answer.find("Deleted") != std::string::npos
                                                : answer.find("rror") == std::string::npos;
    if (!ok && failed++ < 5) std::fprintf(stderr, "port %u: \"%s\" answered: %s\n", s.port, line.c_str(), answer.c_str());
  }
  t->Type("exit\r\n");
  (void)t->Closed();
  return failed;
}

// The words of a listing line: plain, or in double quotes (a quote inside doubled).
std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\r')) ++i;
    if (i >= line.size()) break;
    std::string word;
    if (line[i] == '"') {
      for (++i; i < line.size(); ++i) {
        if (line[i] == '"' && i + 1 < line.size() && line[i + 1] == '"') {
          word += '"';
          ++i;
        } else if (line[i] == '"') {
          ++i;
          break;
        } else {
          word += line[i];
        }
      }
    } else {
      while (i < line.size() && line[i] != ' ' && line[i] != '\r') word += line[i++];
    }
    words.push_back(word);
  }
  return words;
}

// The "Conv" users a site's directory lists, as "lastname@site name" (from the listing's
// remote form: ADD remote first initials last "" site cid).
std::multiset<std::string> ListedUsers(const GatewaySite& s) {
  std::multiset<std::string> users;
  std::istringstream lines(Command(s, "LIST a"));
  for (std::string line; std::getline(lines, line);) {
    const std::vector<std::string> w = Words(line);
    if (w.size() >= 7 && w[0] == "ADD" && w[1] == "remote" && w[2] == "Conv") users.insert(w[4] + "@" + w[6]);
  }
  return users;
}

// Every subject in `user`'s mailbox at `s` (the whole stream, however long).
std::vector<std::string> Subjects(const GatewaySite& s, const std::string& user) {
  using namespace vell::testing;
  std::vector<std::string> subjects;
  Client c(s.port);
  if (!c.ok || LogIn(c, user, "pw-" + user) != 0) return {"<no login>"};
  c.Send(7, OpenRequest(0, 0, 1));
  const auto desk = c.Await(7);
  if (desk.empty() || QVPRec16(desk.data(), QVPOpenReply::kResult) != 0) return {"<no desk>"};
  const uint16_t deskNumber = QVPRec16(desk.data(), QVPOpenReply::kObjectNumber);
  for (auto m = c.Await(8); !m.empty() && QVPRec16(m.data(), QVPObjectData::kDataType) != kDataEOF; m = c.Await(8)) {
  }
  c.Send(7, OpenRequest(static_cast<int16_t>(deskNumber), 0, 2));
  const auto box = c.Await(7);
  if (box.empty() || QVPRec16(box.data(), QVPOpenReply::kResult) != 0) return {"<no mailbox>"};
  for (auto m = c.Await(8, 60); !m.empty(); m = c.Await(8, 60)) {
    const uint16_t type = QVPRec16(m.data(), QVPObjectData::kDataType);
    if (type == kDataEOF) break;
    if (type == kDataList) subjects.push_back(PStrAt(m, kItemSubject));
  }
  return subjects;
}

// How the mail stands: ids missing, ids filed more than once, and filed ids of no message.
struct MailCount {
  int missing = 0, twice = 0, strange = 0;
  std::string missingIds;  // the first few, with the site they were for
};
MailCount CountMail(Layout& layout, const Plan& plan) {
  MailCount count;
  for (int to = 0; to < kRecipients; ++to) {
    std::map<std::string, int> seen;
    for (const std::string& subject : Subjects(layout.At(SiteOfRecipient(to)), Recipient(to)))
      if (!subject.empty() && subject[0] == 'm') ++seen[subject];
    for (const std::string& id : plan.ids[to]) {
      const auto it = seen.find(id);
      if (it == seen.end()) {
        if (count.missing++ < 20) count.missingIds += " " + id + ":" + SiteName(plan.from.at(id)) + ">" + Recipient(to);
      } else if (it->second > 1) count.twice += it->second - 1;
    }
    for (const auto& [id, n] : seen)
      if (plan.ids[to].count(id) == 0) count.strange += n;
  }
  return count;
}

// Whether every site's directory lists exactly the remaining users; *off counts the sites
// that do not.
bool DirectoriesAgree(Layout& layout, const Plan& plan, int* off) {
  std::multiset<std::string> expected;
  for (const std::string& u : plan.remaining) {
    const size_t at = u.find('@');
    expected.insert(u.substr(0, at) + "@" + layout.SiteOf(std::atoi(u.c_str() + at + 1)));
  }
  *off = 0;
  for (int s = 0; s < (layout.local ? 1 : kSites); ++s)
    if (ListedUsers(layout.At(s)) != expected) ++*off;
  return *off == 0;
}

// The longest task-loop pass in the statistics report of `s` (ms; -1 when not found).
long LongestPass(const GatewaySite& s) {
  const std::string report = Command(s, "10392");
  const size_t at = report.find("Task loop: longest pass ");
  return at == std::string::npos ? -1 : std::atol(report.c_str() + at + 24);
}

// Whether every site knows every recipient at its site (so every route is known); at most
// `seconds`.
bool Ready(Layout& layout, int seconds) {
  return vell::testing::WaitUntil(
      [&] {
        for (int s = 0; s < kSites; ++s) {
          const std::string listed = Command(layout.At(s), "LIST a");
          for (int r = 0; r < kRecipients; ++r)
            if (listed.find("\"" + Recipient(r) + "son\" \"\" \"" + layout.SiteOf(SiteOfRecipient(r)) + "\"") == std::string::npos)
              return false;
        }
        return true;
      },
      seconds);
}

std::map<std::string, double>& Results() {
  static std::map<std::string, double> r;
  return r;
}

void Converge(benchmark::State& state, const std::string& name, bool local, const SiteNetwork::Links& links) {
  const Plan plan = MakePlan(Setting("VELL_CONVERGE_CHANGES", 10000), Setting("VELL_CONVERGE_MESSAGES", 10000));
  const int deadline = Setting("VELL_CONVERGE_DEADLINE", 1800);
  for (auto _ : state) {
    Layout layout(name, local);
    if (local) layout.net[0].script.clear();
    std::string why;
    Step(name, "preparing the sites");
    if (!layout.net.Prepare(links, &why) || !layout.net.StartAll()) {
      state.SkipWithError(("the sites did not start: " + why).c_str());
      return;
    }
    for (int r = 0; r < kRecipients; ++r)
      if (vell::testing::RegisterUser(layout.At(SiteOfRecipient(r)).port, Recipient(r)) != 0) {
        state.SkipWithError("a recipient could not register");
        return;
      }
    Step(name, "waiting until every site knows every recipient");
    if (!Ready(layout, 600)) {
      std::fprintf(stderr, "%s\n", Command(layout.At(0), "LIST a").c_str());
      state.SkipWithError("the sites never learnt each other's recipients");
      return;
    }
    const int servers = local ? 1 : kSites;
    for (int s = 0; s < servers; ++s) (void)Command(layout.At(s), "10391");

    Step(name, "the changes and messages start");
    const auto start = Clock::now();
    std::atomic<int> failedChanges{0}, failedSends{0}, queueFull{0};
    std::vector<std::thread> workers;
    for (int s = 0; s < kSites; ++s) {
      workers.emplace_back([&, s] { failedChanges += TypeLines(layout.At(s), plan.changes[s]); });
      workers.emplace_back([&, s] {
        for (const Plan::Message& m : plan.messages[s]) {
          // A full delivery queue (1024) refuses the send and keeps the draft: send again a
          // little later, as a person would, for up to ten minutes.
          int e = 0;
          for (int tries = 0; tries < 1200; ++tries) {
            e = vell::testing::SendSiteMessage(layout.At(s), layout.Address(m.to), m.id, "message " + m.id);
            if (e != 1024) break;
            ++queueFull;
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
          }
          if (e != 0 && failedSends++ < 5) std::fprintf(stderr, "%s: sending %s failed: %d\n", name.c_str(), m.id.c_str(), e);
        }
      });
    }
    for (std::thread& t : workers) t.join();
    const double madeSeconds = std::chrono::duration<double>(Clock::now() - start).count();

    Step(name, "all made; waiting for convergence");
    double mailSeconds = -1, directorySeconds = -1;
    MailCount mail;
    int off = 0;
    while (Clock::now() - start < std::chrono::seconds(deadline)) {
      if (mailSeconds < 0) {
        mail = CountMail(layout, plan);
        if (mail.missing == 0) mailSeconds = std::chrono::duration<double>(Clock::now() - start).count();
      }
      if (directorySeconds < 0 && DirectoriesAgree(layout, plan, &off))
        directorySeconds = std::chrono::duration<double>(Clock::now() - start).count();
      if (mailSeconds >= 0 && directorySeconds >= 0) break;
      Step(name, "missing " + std::to_string(mail.missing) + " messages, " + std::to_string(off) + " directories off");
      std::this_thread::sleep_for(std::chrono::seconds(2));
    }
    long longest = 0;
    for (int s = 0; s < servers; ++s) longest = std::max(longest, LongestPass(layout.At(s)));
    // A few more gateway runs: nothing arrives twice afterwards either.
    if (!local) std::this_thread::sleep_for(std::chrono::seconds(15));
    mail = CountMail(layout, plan);
    (void)DirectoriesAgree(layout, plan, &off);
    if (const char* keep = std::getenv("VELL_CONVERGE_LOGS"); keep != nullptr && *keep != 0) {
      for (int s = 0; s < servers; ++s) {
        const std::string path = std::string(keep) + "/" + name + "-" + SiteName(s) + ".LOG";
        if (FILE* f = std::fopen(path.c_str(), "wb"); f != nullptr) {
          const std::string log = layout.At(s).Log();
          (void)std::fwrite(log.data(), 1, log.size(), f);
          (void)std::fclose(f);
        }
      }
    }

    const double seconds = std::max(mailSeconds, directorySeconds);
    std::map<std::string, double> figures = {{"changes", plan.changeCount},
                                             {"messages", plan.messageCount},
                                             {"made_s", madeSeconds},
                                             {"mail_s", mailSeconds},
                                             {"directory_s", directorySeconds},
                                             {"seconds", seconds},
                                             {"longest_pass_ms", static_cast<double>(longest)},
                                             {"lost", mail.missing},
                                             {"duplicated", mail.twice},
                                             {"unknown", mail.strange},
                                             {"directories_off", off},
                                             {"failed_changes", failedChanges.load()},
                                             {"failed_sends", failedSends.load()},
                                             {"sends_refused_queue_full", queueFull.load()}};
    const bool converged = mailSeconds >= 0 && directorySeconds >= 0;
    if (!local && converged && Results().count("Local") != 0) figures["ratio_to_local"] = seconds / Results()["Local"];
    JsonLine("Converge/" + name, figures);
    for (const auto& [key, value] : figures) state.counters[key] = value;
    if (!converged) {
      std::fprintf(stderr, "missing:%s\n%s", mail.missingIds.c_str(), layout.net.Logs().substr(0, 20000).c_str());
      state.SkipWithError("the sites did not converge in time");
      return;
    }
    Results()[name] = seconds;
    if (mail.missing != 0 || mail.twice != 0 || mail.strange != 0 || off != 0 || failedChanges != 0 || failedSends != 0)
      state.SkipWithError("a message or a change went wrong (see the counters)");
  }
}

void Local(benchmark::State& state) {
  Converge(state, "Local", true, [](int, int) { return false; });
}
void Chain(benchmark::State& state) { Converge(state, "Chain", false, SiteNetwork::Chain()); }
void Mesh(benchmark::State& state) { Converge(state, "Mesh", false, SiteNetwork::Mesh()); }
BENCHMARK(Local)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(Chain)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(Mesh)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
