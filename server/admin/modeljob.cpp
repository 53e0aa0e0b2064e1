/*
 * Runs a group's model job inside the session that set it off. The close of a container leads to
 * ModelDesktopClosed, which starts the job and shows a progress form; the retrieval's idle step
 * then calls StepSessionModelJob, which moves the job on and reports progress. Both work on the
 * map behind Jobs, which holds at most one job a session. InstallModelJobHooks must run first to
 * connect them, and ResetModelJobs ends whatever is still running.
 */
#include "server/admin/modeljob.h"

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "runtime/klstrlist.h"
#include "server/admin/groupmodels.h"
#include "server/admin/pgload.h"
#include "server/log/srvlog.h"
#include "server/log/statslog.h"
#include "server/service/driveret.h"
#include "server/service/memforms.h"
#include "server/session/formfields.h"
#include "server/session/session.h"
#include "protocol/qvp_accessrights.h"
#include "server/store/objects/objclose.h"
#include "server/store/objects/openobj.h"
#include "server/store/access/privgroups.h"
#include "server/store/format/objtypes.h"
#include "runtime/klstring.h"

namespace {

constexpr int16_t kProgressForm = 121;
constexpr uint16_t kFieldName = 1005, kFieldPercent = 1003;
constexpr int16_t kEventApplyModel = 36;
constexpr int kSwitchApplyModel = 37;
constexpr uint32_t kEditRights = kRightCreateItems | kRightEditItems | kRightDeleteAnyItem | kRightAdministrator;

// The entry owns job through a plain pointer: ContinueApplyModel or AbortApplyModel has to free it
// before the entry is dropped.
struct RunningJob {
  ModelJob* job = nullptr;
  uint32_t formRef = 0;    // the progress form's client object number; 0 none
  uint32_t loginTime = 0;  // the login the job was started in: progress goes to it only
  uint32_t membersShown = 0;
};
// The key is the session's address, which cannot tell one login from the next; loginTime in the
// entry does that.
std::map<const Session*, RunningJob>& Jobs() {
  static std::map<const Session*, RunningJob> jobs;
  return jobs;
}

void AppendText(std::vector<uint8_t>* form, uint16_t field, const unsigned char* text, size_t maximum) {
  const size_t n = text[0] < maximum ? text[0] : maximum;
  uint8_t header[kLongFieldHeader] = {};
  // The length covers a zero byte, the type byte, the length byte and the text, so a name of 5
  // characters gives 8.
  const size_t h = MakeFieldHeader(field, 0, static_cast<uint32_t>(3 + n), header);
  form->insert(form->end(), header, header + h);
  form->push_back(0);
  form->push_back(static_cast<uint8_t>(kWireText));
  form->push_back(static_cast<uint8_t>(n));
  form->insert(form->end(), text + 1, text + 1 + n);
}

void AppendShort(std::vector<uint8_t>* form, uint16_t field, int16_t value) {
  uint8_t header[kLongFieldHeader] = {};
  const size_t h = MakeFieldHeader(field, 0, 4, header);
  form->insert(form->end(), header, header + h);
  form->push_back(0);
  form->push_back(static_cast<uint8_t>(kWireShort));
  // The high byte goes first: 75 is written as 0 and 75, 300 as 1 and 44.
  form->push_back(static_cast<uint8_t>(static_cast<uint16_t>(value) >> 8));
  form->push_back(static_cast<uint8_t>(value & 0xFF));
}

// The progress the client shows: the name last reached and the percentage.
// The progress form while the client still has it open in the login that started the job.
bool ProgressFormOpen(const Session* s, const RunningJob& run) {
  if (run.formRef == 0 || !SessionLoggedIn(*s) || s->loginTime != run.loginTime) return false;
  // The form may stand in either list. Its type is checked with its number, so that another kind
  // of object with that number is not sent form fields.
  for (const OCB* list : {s->openList, s->retrievalQueue}) {
    for (const OCB* b = list; b != nullptr; b = b->next)
      if (b->ref == run.formRef && b->type == kObjMF) return true;
  }
  return false;
}

void SendProgress(Session* s, const RunningJob& run, const unsigned char* name, int32_t percent) {
  // A form that is gone is no error: the job goes on without being shown.
  if (!ProgressFormOpen(s, run)) return;
  std::vector<uint8_t> fields;
  AppendText(&fields, kFieldName, name, 23);
  AppendShort(&fields, kFieldPercent, static_cast<int16_t>(percent));
  const int32_t e = SendFormData(s, static_cast<int16_t>(run.formRef), fields.data(),
                                 static_cast<uint32_t>(fields.size()))
                        .code();
  if (e != 0) LogError("Apply model progress", e);
}

void GroupName(int32_t group, unsigned char* name) {
  name[0] = 0;
  PGEntry entry;
  if (group >= 0 && GetPGEntry(group, &entry) == 0) entry.GetPStr(PGEntry::kName, PGEntry::kNameField, name);
}

}  // namespace

void ModelDesktopClosed(OCB* desktop) {
  auto* s = static_cast<Session*>(CurrentSession);
  // Any one of the rights in kEditRights is enough to start the job.
  if (s == nullptr || desktop->ofr == nullptr || (desktop->rights & kEditRights) == 0) return;
  if (Jobs().count(s) != 0) return;
  const ObjectId& id = desktop->ofr->id;
  if (FindPGByObjID(id.volume, id.dirId) < 0) return;
  ModelJob* job = StartApplyModel(id);
  if (job == nullptr) return;
  unsigned char group[32] = {};
  GroupName(ModelJobGroup(job), group);
  SetActivityStatus(kEventApplyModel, LogSafePStr(group).c_str());
  if (StatsSwitch(kSwitchApplyModel)) StatsLog(kEventApplyModel, "%s", LogSafePStr(group).c_str());
  RunningJob run;
  run.job = job;
  run.loginTime = s->loginTime;
  // The progress form, titled with the group's name, shows the client how far the job is.
  std::vector<uint8_t> fields;
  AppendText(&fields, kFieldName, group, 23);
  AppendShort(&fields, kFieldPercent, 0);
  OCB* form = nullptr;
  const int32_t e = ShowMemForm(s, kProgressForm, fields.data(), static_cast<uint32_t>(fields.size()), &form).code();
  if (e == 0 && form != nullptr) {
    run.formRef = form->ref;
  } else if (e != 0) {
    LogError("Apply model failed", e);  // the job runs on without its window
  }
  // The job is entered even when the form could not be shown; formRef is then 0 and SendProgress
  // sends nothing.
  Jobs()[s] = run;
}

bool StepSessionModelJob(Session* s) {
  auto it = Jobs().find(s);
  if (it == Jobs().end()) return false;
  RunningJob& run = it->second;
  if (ContinueApplyModel(&run.job)) {
    // Progress goes out only when another member was reached. A directory of 500 entries with 10
    // members causes at most ten such messages, not one for each entry.
    if (ModelJobMembers(run.job) != run.membersShown) {
      run.membersShown = ModelJobMembers(run.job);
      SendProgress(s, run, ModelJobLastMember(run.job), ModelJobPercent(run.job));
    }
    return true;
  }
  unsigned char done[64] = {};
  if (KLGetIndString(done, 1090, 18) != 0 || done[0] == 0) KLCToPStr(done, "Completed.");
  SendProgress(s, run, done, 100);
  // run refers into this map entry, so the erase has to come after its last use.
  // ContinueApplyModel has already freed the job itself.
  Jobs().erase(it);
  return false;
}

bool SessionHasModelJob(const Session* s) { return Jobs().count(s) != 0; }

void InstallModelJobHooks() {
  // The current hooks are read first and only one is replaced, so the others stay installed.
  ObjCloseHooks hooks = ObjCloseGetHooks();
  hooks.containerClosed = &ModelDesktopClosed;
  ObjCloseSetHooks(hooks);
  SetRetrievalIdleStep(&StepSessionModelJob);
}

void ResetModelJobs() {
  // Clearing the map alone would not free the jobs or release their directory walks.
  for (auto& entry : Jobs()) AbortApplyModel(&entry.second.job);
  Jobs().clear();
}
