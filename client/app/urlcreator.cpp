// Making a URL item: the create request, the address written into the new item.
#include "client/app/urlcreator.h"

#include <algorithm>
#include <cstring>

#include "client/app/appsession.h"
#include "client/app/urlinfo.h"
#include "protocol/qvp_records.h"
#include "runtime/klconsole.h"

namespace {
constexpr uint8_t kKindURLItem = 17;
constexpr size_t kURLItemNameMax = 23;
}  // namespace

std::string CURLItemCreator::ItemName(const char* url, const char* title) {
  std::string name;
  if (title != nullptr && title[0] != 0) {
    name = title;
  } else if (url != nullptr) {
    const std::string u = url;
    const size_t slash = u.rfind('/');
    name = slash == std::string::npos ? u : u.substr(slash + 1);
  }
  if (name.size() > kURLItemNameMax) name.resize(kURLItemNameMax);
  return name;
}

CURLItemCreator::CURLItemCreator(CAppSession* session, char** url, char** title, int16_t iconId, int16_t option1,
                                 int16_t option2, bool openInfo, int16_t container, int16_t specialFolder)
    : CURLRequest(session), openInfo_(openInfo) {
  // Ownership passes here: clearing the caller's pointer leaves this object as the one that
  // deletes the array.
  if (url != nullptr) {
    url_ = *url;
    *url = nullptr;
  }
  if (title != nullptr) {
    title_ = *title;
    *title = nullptr;
  }
  const std::string name = ItemName(url_, title_);
  unsigned char converted[256] = {};
  // The converted name is a counted string, its length in byte 0 and its text from byte 1, so the
  // conversion writes at converted + 1.
  converted[0] = static_cast<unsigned char>(ConvertText(reinterpret_cast<const uint8_t*>(name.data()),
                                                        static_cast<int32_t>(name.size()), static_cast<uint16_t>(hostCodePage),
                                                        converted + 1, static_cast<int32_t>(kURLItemNameMax),
                                                        static_cast<uint16_t>(session->ServerCodePage())));
  // The two option words go as the first words of the options record.
  uint8_t options[10] = {};
  QVPPutHost16(options, 0, static_cast<uint16_t>(option1));
  QVPPutHost16(options, 2, static_cast<uint16_t>(option2));
  SendObjectRequest(kKindURLItem, 0, kFormURLItem, converted, iconId, nullptr, options, container, specialFolder);
}

CURLItemCreator::~CURLItemCreator() {
  // The hook runs before the arrays are deleted, so it can still read url().
  if (whenGone) whenGone();
  delete[] url_;
  delete[] title_;
}

void CURLItemCreator::OnReply(int32_t code, uint8_t* record) { HandleReply(this, code, record); }

void CURLItemCreator::OnObjectData(uint8_t* record) {
  CURLRequest::OnObjectData(record);
  // The create request carried no address; the end of the new item's data is the signal to write
  // it.
  if (QVPRec16(record, QVPObjectData::kDataType) == kDataEOF) OnCreated();
}

void CURLItemCreator::OnCreated() {
  // A repeated call does nothing, so the update, the close and the scheduled deletion happen once.
  if (written_) return;
  written_ = true;
  if (url_ != nullptr) {
    // The address as raw bytes with its NUL.
    (void)UpdateField(kFieldURL, 0, url_, static_cast<int32_t>(std::strlen(url_)) + 1, kFieldURLType);
  }
  // The address update is sent before the info document is opened, and both come before Close.
  if (openInfo_ && newFolderId >= 0) (void)OpenURLInfo(appSession_, static_cast<int16_t>(newFolderId),
                                                      static_cast<uint16_t>(newIndex));
  Close();
  ScheduleDelete();
}
