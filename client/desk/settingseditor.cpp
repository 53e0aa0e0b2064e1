/*
 * Edits either a settings document or a driver document in one window class, chosen by
 * editsSettings. Open loads the text into the form, settles the connection type and passes it to
 * SwitchGroups, which turns groups of boxes on or off and has the port list filled. Later box
 * changes arrive as command 251 and take the same path, then refresh the line list or the modem
 * values when their boxes changed. Saving goes to the document's resource for settings and to the
 * base class for drivers. FlushCache drops the resources a settings document can do without.
 */
#include "client/desk/settingseditor.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "client/app/prefsform.h"
#include "client/desk/clientapp.h"
#include "client/desk/settingsdoc.h"
#include "client/desk/settingstext.h"
#include "client/forms/form.h"
#include "protocol/qvp_appletalk.h"
#include "protocol/qvp_capi_device.h"
#include "protocol/qvp_settings.h"
#include "protocol/qvp_tapi.h"
#include "protocol/qvp_tapi_device.h"
#include "platform/win32/shell.h"
#include "client/objects/commander.h"
#include "protocol/qvp_link.h"
#include "runtime/klalert.h"
#include "runtime/klfile/klfile.h"
#include "runtime/klconsole.h"
#include "runtime/klfile/klfile.h"
#include "runtime/klsys.h"
#include "runtime/kltoken.h"
#include "runtime/kldialog.h"
#include "runtime/klmemory.h"
#include "runtime/klmenu.h"

namespace {

constexpr int32_t kCmdFlushCache = 367;
// The telephony line's configuration and dialing-properties dialogs, the modem control panel.
constexpr int32_t kCmdLineConfig = 491;
constexpr int32_t kCmdDialingProperties = 492;
constexpr int32_t kCmdModemPanel = 493;
// The question before the cache is flushed ("Flush Cache", buttons "Flush" and "Cancel").
constexpr int32_t kFlushCacheAlert = 1103;
// The box whose click switches the connection boxes on again.
constexpr int32_t kBoxConnectionTab = 1053;
// The high word is the major version and the low word the minor one: TAPI 1.4.
constexpr DWORD kTapiVersion14 = 0x00010004;
// The connection types with port lists of their own.
constexpr int32_t kConnSerialModem = 4;
constexpr int32_t kConnTelephony = 16;
constexpr int32_t kConnIsdn = 18;
// The port, line and modem boxes.
constexpr int32_t kBoxTapiPort = 1703;
constexpr int32_t kBoxIsdnPort = 1707;
constexpr int32_t kBoxTapiId = 1710;
constexpr int32_t kBoxLine = 1709;
constexpr int32_t kBoxLineLabel = 1714;
constexpr int32_t kBoxLineNote = 1712;
constexpr int32_t kBoxHandshake = 1125;
constexpr int32_t kBoxAutoSpeed = 1135;
constexpr int32_t kBoxConfig = 1123;
constexpr int32_t kBoxModemName = 1159;
constexpr int32_t kBoxModemComments = 1161;
constexpr int kCursorWaiting = 4;
constexpr int kCursorPlainArrow = 137;
constexpr int32_t kCmdOpenDriver = 195;

// The null at the end marks the end of the list, as the tables are passed on without a count.
const SettingsKeyTable* const kTables[] = {
    kAppleTalkConnectorKeys, kTapiDeviceKeys,  kCapiDeviceKeys,      kSerialPortKeys,
    kScriptConnectorKeys,    kClientSettingsKeys, kDataLinkKeys,     kDataLinkTraceKeys,
    kModemDebugKeys,         kConnectorDebugKeys, kTcpDeviceKeys,    nullptr,
};

// One rule for boxes that switch together. With `except` false they are active for the listed
// types; with it true, for the others. A driverOnly rule is passed over while a settings document
// is edited.
struct TypeGroup {
  std::initializer_list<int32_t> boxes;
  std::initializer_list<int32_t> types;
  bool except;          // active for every type but those listed
  bool driverOnly = false;
};

// A box may stand in one group only: BoxActiveForType answers from the first group that holds it,
// whereas SwitchGroups applies the groups in order, so with a second entry the two could disagree.
const TypeGroup kGroups[] = {
    {{4505}, {2}, true},
    {{1511}, {2, 3, 4, 13, 14, 16, 18}, true},
    {{1121, 1120, 1132, 1133, 1302, 1136, 1122, 1123, 1161}, {4, 13, 14}, false},
    {{1056, 4496}, {3, 4, 9, 13, 14, 16, 18}, false},
    {{2006, 2013}, {3, 4, 9, 13, 14, 18}, false},
    {{1051, 1124}, {3, 4, 9, 13, 14}, false, true},
    {{1125, 1050, 4494, 4504, 1141, 1140, 1150, 1301, 1052, 1135, 1134}, {3, 4, 9, 13, 14}, false},
    {{1320, 1321, 1322}, {2, 3}, false},
    {{4525, 4526, 4527}, {2}, false},
    {{1501, 1502, 1503, 1504, 1506, 1508, 1507, 1509, 1510}, {8, 9, 19}, false},
    {{1713, 1703, 1702, 1704, 1705, 1710, 1711, 1708, 2002, 2003, 2004}, {16}, false},
    {{1707, 1706, 1520, 1521, 1522, 1523, 1531, 1532, 1533, 1073}, {18}, false},
    {{1701}, {16, 18}, false},
};

// The connection type (CONNTYPE) a driver document of the "QVP" folder names: -1 when the
// document cannot be read or names none.
int32_t DriverConnType(const char* name) {
  if (name == nullptr || name[0] == 0 || !IsBareSettingsName(name)) return -1;
  CKLFile* file = KLNewFile();
  if (file == nullptr) return -1;
  std::string text;
  if (file->SetToAppFolder() == kNoErr && file->EnterSubfolder("QVP") == kNoErr && file->SetName(name, 0) == kNoErr &&
      file->Open(kKLRead, kKLShareRead) == kNoErr) {
    char buffer[2048] = {};
    // One byte stays free for the terminating zero, so at most 2047 bytes are read; a CONNTYPE
    // further into the document is not found.
    int32_t length = static_cast<int32_t>(sizeof buffer - 1);
    // A read that reports an error but delivered bytes still counts, which covers a document
    // shorter than the buffer.
    if (file->Read(buffer, &length) == kNoErr || length > 0) text.assign(buffer, static_cast<size_t>(std::max(length, 0)));
    (void)file->Close();
  }
  file->Delete();
  unsigned char value[256] = {};
  GetConnDocString("CONNTYPE", text.c_str(), value, 10);
  if (value[0] == 0) return -1;
  const std::string digits(reinterpret_cast<const char*>(value + 1), value[0]);
  // Only plain digits count: "16" gives 16, while "16x" and "-2" give -1.
  return digits.find_first_not_of("0123456789") == std::string::npos ? std::stoi(digits) : -1;
}

// What a flush keeps: the settings text and the settings' string list.
struct KeptResource {
  KLOSType type;
  int32_t id;
};
// Type and id must both match: a string list with an id other than 128 is dropped like other
// cached data.
constexpr KeptResource kKeptByFlush[] = {{kSettingsResType, kSettingsResId}, {kStringListResType, 128}};

bool KeptByFlush(KLOSType type, int32_t id) {
  for (const KeptResource& k : kKeptByFlush)
    if (k.type == type && k.id == id) return true;
  return false;
}

// lineInitialize is given this callback for its messages; the dialog opened here needs none of
// them.
void IgnoreLineMessages(DWORD, DWORD, DWORD_PTR, DWORD_PTR, DWORD_PTR, DWORD_PTR) {}

bool Contains(std::initializer_list<int32_t> list, int32_t v) {
  for (int32_t x : list)
    if (x == v) return true;
  return false;
}

}  // namespace

const SettingsKeyTable* const* SettingsEditorKeyTables() { return kTables; }

// Answers 1 for active, 0 for inactive and -1 when no rule applies. Box 1511 with type 2 gives 0,
// as its group excepts that type; with type 8 it gives 1. Box 1051 gives -1 while a settings
// document is edited, because its group is driverOnly.
int32_t BoxActiveForType(int32_t box, int32_t type, int32_t editsSettings) {
  for (const TypeGroup& g : kGroups) {
    if (!Contains(g.boxes, box)) continue;
    if (g.driverOnly && editsSettings) return -1;
    const bool listed = Contains(g.types, type);
    return (g.except ? !listed : listed) ? 1 : 0;
  }
  return -1;
}

CSettingsEditor::~CSettingsEditor() {
  CSettingsRez::Release(&settingsDocument);
  if (CClientApp* app = GetClientApp(); app != nullptr && app->settingsEditor == this) app->settingsEditor = nullptr;
}

// A driver document is opened by the base class from `file`. A settings document opens with no
// file and empty text, and the resource's text is then put in its place. The reference taken here
// is dropped by the destructor, so a failed Open needs no release of its own.
KLErr CSettingsEditor::Open(CKLFile* file, CSettingsRez* document, int32_t editsSettingsDocument) {
  editorReady = 1;
  editsSettings = editsSettingsDocument;
  if (document != nullptr) {
    document->AddRef();
    settingsDocument = document;
  }
  KLErr e = 0;
  if (!editsSettings) {
    e = CIniFormWind::Open(file, kDriverEditorTemplate, kTables, "");
  } else {
    e = CIniFormWind::Open(nullptr, kSettingsEditorTemplate, kTables, "");
    KLHandle h = 0;
    if (e == kNoErr) e = GetSettingsResource(&h, settingsDocument);
    if (e == kNoErr && ini != nullptr) {
      // The parser lets go of the empty text before it goes (it refused a second text and
      // kept the freed one: the editor never opened on a settings document).
      (void)ini->Close(0);
      // The window's former text is disposed of only after the parser has closed it; from here
      // `text` holds the new handle that the parser works on.
      KLDispose(&text);
      text = h;
      e = ini->SetText(text);
      if (e == kNoErr) e = Transfer(1);
    } else {
      // Reached after an error or without a parser: the handle did not become the window's text,
      // so it is disposed of here.
      KLDispose(&h);
    }
  }
  if (e != kNoErr || form == nullptr) return e;
  int32_t type = -1;
  if (CBox* b = form->GetBoxPtr(kBoxConnType, 0, 1)) (void)form->GetBoxLong(b, &type);
  if (type <= 0 && editsSettings) {
    // A settings document that names no type (no type is 0) takes the one of the driver it
    // connects via (TCP-IP.QVP: TCP, whose port then shows).
    char via[256] = {};
    if (GetBoxValue(kBoxConnectVia, kKLKeyText, via) == 0) type = DriverConnType(via);
    // A type found in the driver is put into the box too, so the form and the groups agree. If the
    // driver names none, the type becomes -1 and falls to the default below: a box at 0 with an
    // unreadable driver ends up at 16.
    if (type != -1) {
      if (CBox* b = form->GetBoxPtr(kBoxConnType, 0, 1)) (void)form->SetBoxLong(b, type);
    }
  }
  if (type == -1) {
    // Telephony (16) stands in when no type could be found, and the box is set to match.
    type = 16;
    if (CBox* b = form->GetBoxPtr(kBoxConnType, 0, 1)) (void)form->SetBoxLong(b, type);
  }
  SwitchGroups(type);
  (void)LoadModemInfo(false);
  return kNoErr;
}

void CSettingsEditor::BoxesLoaded() {
  if (form == nullptr) return;
  (void)FillBoxWithFiles(kBoxModem, "Modems", ".MDM", 1);
  (void)FillBoxWithFiles(kBoxLoginScript, "scripts", ".QVL", 1);
  (void)FillBoxWithFiles(kBoxConnectVia, "QVP", ".QVP", 0);
  // These four boxes are switched on whatever the type; none of them belongs to a group in
  // kGroups.
  for (int32_t box : {kBoxConnectVia, 1174, kBoxConnType, 1200}) form->SetBoxActive(box, 1);
}

// Applies the group rules to the whole form for `type`, then brings the port list in line. It runs
// at opening and again on each command 251, so it must stand being repeated with an unchanged
// type.
void CSettingsEditor::SwitchGroups(int32_t type) {
  if (form == nullptr) return;
  for (const TypeGroup& g : kGroups) {
    if (g.driverOnly && editsSettings) continue;
    const bool listed = Contains(g.types, type);
    for (int32_t box : g.boxes) form->SetBoxActive(box, (g.except ? !listed : listed) ? 1 : 0);
  }
  if (type == 19) {
    char value[256] = {};
    // GetBoxValue answers 0 when it delivers a value, so 810 is filled in only when the box yields
    // none; a port already entered stays.
    if (GetBoxValue(kBoxRemotePort, kKLKeyShort, value)) SetBoxValue(kBoxRemotePort, kKLKeyShort, "810");
  }
  FillPortList(type);
}

void CSettingsEditor::FillPortList(int32_t type) {
  // Command 251 comes here for changes of other boxes too; leaving early for the type already
  // shown spares asking the transport for its devices again.
  if (type == shownConnType || form == nullptr) return;
  shownConnType = type;
  const int32_t box = type == kConnTelephony ? kBoxTapiPort : type == kConnIsdn ? kBoxIsdnPort : kBoxSerialPort;
  // Emptied before either branch, because UpdateLineList and OpenLineDialog look ports up here and
  // must not find those of the former type. The fixed COM list leaves it empty.
  portList.clear();
  std::string list;
  if (type == kConnSerialModem) {
    list = "COM1;COM2;COM3;COM4";
  } else {
    // The devices the transport of the type offers (the wait cursor shows meanwhile).
    const int previous = KLCurrentCursorNumber();
    (void)KLSetCursor(kCursorWaiting);
    // The callback captures nothing; the address of portList travels through the user argument as
    // an integer and is cast back inside.
    LinkEnumDevices(
        type,
        [](const char* name, int32_t, int32_t index, uintptr_t user, uint32_t a, uint32_t b) {
          if (name == nullptr) return;
          auto* ports = reinterpret_cast<std::vector<PortEntry>*>(user);
          PortEntry entry;
          entry.name = name;
          entry.index = index;
          entry.deviceId = a;
          // A device that reports no line count is taken to have one line, so lineCount is not 0
          // for a listed port.
          entry.lines = b > 0 ? b : 1;
          ports->push_back(entry);
        },
        reinterpret_cast<uintptr_t>(&portList));
    (void)KLSetCursor(previous != 0 ? previous : kCursorPlainArrow);
    for (const PortEntry& p : portList) {
      // A name that would read as more than one choice is left out of the list.
      if (p.name.empty() || p.name.find_first_of(";=") != std::string::npos) continue;
      if (!list.empty()) list.push_back(';');
      list += p.name;
    }
  }
  KLHandle h = 0;
  if (!list.empty() && KLPtrToHand(list.data(), &h, static_cast<uint32_t>(list.size())).ok()) {
    SetBoxChoices(box, h);
    KLDispose(&h);
  } else {
    // With nothing to offer the box gets null choices, so the ports of an earlier type do not stay
    // in it; several types share the serial port box.
    SetBoxChoices(box, 0);
  }
  // Comes last, since it looks the chosen port up in the list just built.
  UpdateLineList(type);
}

// Derives the line boxes from the chosen port, for telephony and ISDN only. The boxes it switches
// are in no group of kGroups, so SwitchGroups leaves them alone.
void CSettingsEditor::UpdateLineList(int32_t type) {
  if (form == nullptr || (type != kConnTelephony && type != kConnIsdn)) return;
  const int32_t box = type == kConnTelephony ? kBoxTapiPort : kBoxIsdnPort;
  char chosen[256] = {};
  (void)GetBoxValue(box, kKLKeyText, chosen);
  // An unset choice is the first port.
  const PortEntry* port = portList.empty() ? nullptr : &portList.front();
  for (const PortEntry& p : portList)
    if (p.name == chosen) port = &p;
  lineCount = port != nullptr ? static_cast<int32_t>(port->lines) : 1;
  if (type == kConnTelephony && port != nullptr) {
    char id[16];
    // Written as hexadecimal without a prefix, the form OpenLineDialog reads back: device id 255
    // becomes "FF".
    std::snprintf(id, sizeof id, "%lX", static_cast<unsigned long>(port->deviceId));
    SetBoxValue(kBoxTapiId, kKLKeyText, id);
  }
  const bool several = lineCount > 1;
  if (several) {
    std::string lines;
    for (int32_t n = 1; n <= lineCount; ++n) {
      char entry[32];
      // Each line is a number=label pair, with a semicolon before all but the first: three lines
      // give "1=1;2=2;3=3".
      std::snprintf(entry, sizeof entry, n == 1 ? "%lu=%lu" : ";%lu=%lu", static_cast<unsigned long>(n),
                    static_cast<unsigned long>(n));
      lines += entry;
    }
    KLHandle h = 0;
    if (KLPtrToHand(lines.data(), &h, static_cast<uint32_t>(lines.size())).ok()) {
      SetBoxChoices(kBoxLine, h);
      KLDispose(&h);
    }
  }
  // With a single line there is nothing to choose, so the label, the list and the note are
  // switched off together.
  for (int32_t id : {kBoxLineLabel, kBoxLine, kBoxLineNote}) form->SetBoxActive(id, several ? 1 : 0);
}

// Reads the chosen modem's document and answers 1, or 0 when no modem is chosen or the document
// cannot be read. With `newModem` false only the comments are shown, so opening the editor keeps
// the stored speeds; with true the name and speeds are replaced as well.
int32_t CSettingsEditor::LoadModemInfo(bool newModem) {
  if (form == nullptr) return 0;
  char name[256] = {};
  (void)GetBoxValue(kBoxModem, kKLKeyText, name);
  // An empty name, "-1" and "-2" are not modem documents; -2 is also the value that saving
  // refuses.
  if (name[0] == 0 || std::strcmp(name, "-1") == 0 || std::strcmp(name, "-2") == 0) return 0;
  KLStr255 file, folder;
  KLCToPStr(file, name);
  KLCToPStr(folder, "Modems");
  void* block = nullptr;
  if (KLReadTextFile(&block, file, folder, nullptr, 1).code() != 0 || block == nullptr) return 0;
  const std::string document = static_cast<const char*>(block);
  KLDisposePtr(block);
  // Keys the document lacks read as -1.
  ModemFileInfo info;
  info.mbaud = info.mhwhsbaud = -1;
  info.mautospeed = -1;
  // A first byte of 0xFF marks a text the document did not supply. textOf turns it into an empty
  // string instead of reading it as a length of 255.
  std::memset(info.mname, 0xFF, sizeof info.mname);
  std::memset(info.mcomments, 0xFF, sizeof info.mcomments);
  (void)GetLinkParam(document.c_str(), nullptr, kModemFileInfoKeys, &info);
  auto textOf = [](const unsigned char* value) {
    return value[0] == 0xFF ? std::string() : std::string(reinterpret_cast<const char*>(value + 1), value[0]);
  };
  if (newModem) {
    const std::string modemName = textOf(info.mname);
    KLConsolePrintf("New Modem %s\n", modemName.c_str());
    char handshake[32] = {};
    (void)GetBoxValue(kBoxHandshake, kKLKeyShort, handshake);
    const bool hardware = std::atoi(handshake) != 0;
    // With handshake 0 the speed comes from mbaud and the automatic setting is fixed at 1; with
    // another value both come from the document, the speed from mhwhsbaud. A number the document
    // lacks reaches its box as -1.
    const int32_t autospeed = hardware ? info.mautospeed : 1;
    const int32_t speed = hardware ? info.mhwhsbaud : info.mbaud;
    SetBoxValue(kBoxAutoSpeed, kKLKeyShort, std::to_string(autospeed).c_str());
    SetBoxValue(kBoxConfig, kKLKeyText, std::to_string(speed).c_str());
    SetBoxValue(kBoxModemName, kKLKeyText, modemName.c_str());
  }
  SetBoxValue(kBoxModemComments, kKLKeyText, textOf(info.mcomments).c_str());
  return 1;
}

KLErr CSettingsEditor::Save(KLHandle h) {
  if (!editsSettings) return CIniFormWind::Save(h);
  const KLErr e = PutSettingsResource(h, settingsDocument);
  // Posted only after a successful write, so a refused save does not start a reload of unchanged
  // settings.
  if (e == kNoErr) (void)PostAppCommand(kCmdReloadSettings, 0);
  return e;
}

void CSettingsEditor::ValueTooLong(const SettingsKeyTable& key) {
  if (strcmp(key.name, "USERID") == 0 || strcmp(key.name, "PASSWORD") == 0) {
    (void)KLShowMessage(kErrCredentialsTooLong, nullptr);
    return;
  }
  CIniFormWind::ValueTooLong(key);
}

// Answers 1 for a command dealt with here; others go to the base class. A refused save also
// answers 1, so the base class does not write the document after the alert.
int32_t CSettingsEditor::DoCommand(int32_t command) {
  switch (command) {
    case kCmdIniSave: {
      if (form != nullptr) {
        // Both start at 0, which neither test below refuses, so a form without these boxes can
        // still be saved.
        int32_t type = 0, modem = 0;
        if (CBox* b = form->GetBoxPtr(kBoxConnType, 0, 1)) (void)form->GetBoxLong(b, &type);
        if (CBox* b = form->GetBoxPtr(kBoxModem, 0, 1)) (void)form->GetBoxLong(b, &modem);
        if (type == -1) {
          (void)KLShowMessage(kErrNoProtocol, nullptr);
          return 1;
        }
        if (modem == -2) {
          (void)KLShowMessage(kErrNoModem, nullptr);
          return 1;
        }
      }
      // Driver documents have their reload posted here, because Save posts it only for settings
      // documents.
      if (!editsSettings) (void)PostAppCommand(kCmdReloadSettings, 0);
      return CIniFormWind::DoCommand(command);
    }
    case 194:
      return 1;
    case kCmdOpenDriver: {
      char name[256] = {};
      if (GetBoxValue(1175, kKLKeyText, name) == 0 && GetClientApp() != nullptr)
        GetClientApp()->OpenDriverEditor(name);
      return 1;
    }
    case kCmdReloadModem:
      (void)LoadModemInfo(true);
      return 1;
    case kCmdFlushCache:
      // Alert answer 1 is the "Flush" button; with another answer nothing is touched.
      if (editsSettings && KLAlert(kFlushCacheAlert) == 1) {
        const KLErr e = FlushCache(settingsDocument);
        if (e != kNoErr) (void)KLShowMessage(e.code(), nullptr);
      }
      return 1;
    case kCmdLineConfig:
    case kCmdDialingProperties:
      OpenLineDialog(command);
      return 1;
    case kCmdModemPanel: {
      const auto result = reinterpret_cast<uintptr_t>(
          ShellExecuteA(hwnd, "open", "rundll32.exe", "shell32.dll,Control_RunDLL modem.cpl", nullptr, SW_SHOWNORMAL));
      // No control panel here: the user hears why nothing opened.
      if (result <= 32) (void)KLShowMessage(kKLErrCannotLaunch, nullptr);
      return 1;
    }
    case 251:
      if (form != nullptr) {
        int32_t type = 0;
        if (CBox* b = form->GetBoxPtr(kBoxConnType, 0, 1)) (void)form->GetBoxLong(b, &type);
        SwitchGroups(type);
        // The port, the modem and the handshake give a modem's speeds again; a telephony or
        // ISDN port its lines.
        const int32_t changed = form->current != nullptr ? form->current->ID : 0;
        if (changed == kBoxSerialPort || changed == kBoxModem || changed == kBoxHandshake)
          (void)PostObjectCommand(this, kCmdReloadModem, 0);
        if (changed == kBoxTapiPort) UpdateLineList(kConnTelephony);
        if (changed == kBoxIsdnPort) UpdateLineList(kConnIsdn);
        if (changed == kBoxConnectionTab)
          for (int32_t box : {kBoxConnectVia, 1174, kBoxConnType, 1200}) form->SetBoxActive(box, 1);
      }
      // The base class gets the command as well, after the boxes have been switched.
      return CIniFormWind::DoCommand(command);
    default:
      return CIniFormWind::DoCommand(command);
  }
}

void CSettingsEditor::OpenLineDialog(int32_t command) {
  char id[32] = {};
  (void)GetBoxValue(kBoxTapiId, kKLKeyText, id);
  char* end = nullptr;
  const unsigned long permanent = std::strtoul(id, &end, 16);
  // The whole text must be a hexadecimal number: "1F" gives 31, while an empty box or "1Fz" ends
  // here without a dialog.
  if (id[0] == 0 || end == nullptr || *end != 0) return;
  // The box keeps the line's permanent id; the dialogs take its place among the lines now.
  int32_t device = -1;
  // Needed because a line's index can differ from its permanent id; the TAPI dialogs expect the
  // index.
  for (const PortEntry& p : portList)
    if (p.deviceId == permanent) device = p.index;
  LONG result = static_cast<LONG>(LINEERR_BADDEVICEID);  // a line the exchange no longer offers
  if (device >= 0 && command == kCmdLineConfig) {
    result = KLTapi32::lineConfigDialog(static_cast<DWORD>(device), hwnd, nullptr);
  } else if (device >= 0) {
    HLINEAPP app = 0;
    DWORD devices = 0;
    // lineTranslateDialog needs an application handle, unlike lineConfigDialog, so the line API is
    // started for this one dialog and shut down once it returns.
    result = KLTapi32::lineInitialize(&app, nullptr, IgnoreLineMessages, "Velloridge", &devices);
    if (result == 0) {
      result = KLTapi32::lineTranslateDialog(app, static_cast<DWORD>(device), kTapiVersion14, hwnd, nullptr);
      (void)KLTapi32::lineShutdown(app);
    }
  }
  if (result != 0) {
    const char* name = KLTapiErrorName(static_cast<int32_t>(result));
    KLConsolePrintf("The line %s dialog did not open:%s\n", id, name != nullptr ? name : " (unknown code)");
  }
}

// Removes every resource but those in kKeptByFlush, then rewrites the document. It refuses a
// missing, read-only or closed document before anything is removed.
KLErr FlushCache(CSettingsRez* document) {
  if (document == nullptr) return kErrNoSettingsFile;
  if (!document->writable() || !document->IsOpen()) return kErrSettingsLocked;
  struct Found {
    KLOSType type;
    int32_t id;
  };
  std::vector<KLOSType> types;
  (void)document->EnumTypes(
      [](KLOSType type, void* context) {
        static_cast<std::vector<KLOSType>*>(context)->push_back(type);
        return 0;
      },
      &types);
  // The resources to drop are collected first and removed afterwards, so that the map does not
  // change while it is being enumerated.
  std::vector<Found> dropped;
  for (KLOSType type : types) {
    std::pair<KLOSType, std::vector<Found>*> context{type, &dropped};
    (void)document->EnumResources(
        type,
        [](KLOSType t, int32_t id, const unsigned char*, void* c) {
          auto* ctx = static_cast<std::pair<KLOSType, std::vector<Found>*>*>(c);
          if (!KeptByFlush(t, id)) ctx->second->push_back({t, id});
          return 0;
        },
        &context);
  }
  for (const Found& f : dropped) KL_TRY(document->RemoveResource(f.type, f.id));
  // Written whole into a new file that replaces the old one: the dropped data goes with it.
  return document->Compact().ok() ? KLErr(kNoErr) : KLErr(kErrSettingsLocked);
}

void CSettingsEditor::UpdateMenus() {
  // Only a settings document has a cache to flush; for a driver document the item is left to the
  // base class.
  if (gMenuBar != nullptr && editsSettings) (void)gMenuBar->EnableItem(kCmdFlushCache);
  CIniFormWind::UpdateMenus();
}

// Keeps one settings editor: an open one is brought forward, otherwise a new one opens on the
// application's current document. A failed Open clears the pointer and disposes of the window, so
// the next call starts afresh.
KLErr CClientApp::OpenSettingsEditor() {
  if (settingsEditor != nullptr) {
    settingsEditor->Select();
    return kNoErr;
  }
  auto* editor = new CSettingsEditor;
  settingsEditor = editor;
  const KLErr e = editor->Open(nullptr, settingsDocument, 1);
  if (e != kNoErr) {
    settingsEditor = nullptr;
    CPropertyRoot::Dispose(editor);
    return e;
  }
  // When the command being run is kCmdDefaultSettings, the server box is switched on and an alert
  // is left pending to ask for the setup to be completed.
  if (CurrentCommandParameter() == kCmdDefaultSettings) {
    editor->form != nullptr ? editor->form->SetBoxActive(kBoxServer, 1) : void();
    KLSetPendingAlert(kErrCompleteSetup, 0, nullptr);
  }
  return kNoErr;
}

void CClientApp::OpenDriverEditor(const char* name) {
  if (!IsBareSettingsName(name)) return;
  CKLFile* file = KLNewFile();
  if (file == nullptr) return;
  if (file->SetToAppFolder() != kNoErr || file->EnterSubfolder("QVP") != kNoErr || file->SetName(name, 0) != kNoErr) {
    file->Delete();
    return;
  }
  // Not stored in settingsEditor, so a driver editor neither blocks nor replaces the settings
  // editor.
  auto* editor = new CSettingsEditor;
  const KLErr e = editor->Open(file, nullptr, 0);
  if (e != kNoErr) {
    // If Open failed before the editor took the file as its source, the file is still owned here.
    // The test must come before Dispose, which ends the editor it reads.
    if (editor->source != file) file->Delete();
    CPropertyRoot::Dispose(editor);
    (void)KLShowMessage(e, nullptr);
  }
}

void CClientApp::OpenPreferencesWindow(int32_t returnCommand) { (void)OpenPrefsWindow(returnCommand); }
