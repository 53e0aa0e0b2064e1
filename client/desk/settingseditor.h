// The settings editor: a settings-file form window that edits a settings document (form
// template 136) or a connection-driver document of "QVP" (template 137) key by key, with
// the fields of each connection type switched on and off.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "client/windows/iniformwind.h"

class CSettingsRez;

inline constexpr int32_t kSettingsEditorTemplate = 136;
inline constexpr int32_t kDriverEditorTemplate = 137;
inline constexpr int32_t kChangePasswordTemplate = 139;
inline constexpr int32_t kBoxConnType = 1201;
inline constexpr int32_t kBoxModem = 4494;
inline constexpr int32_t kBoxLoginScript = 4496;
inline constexpr int32_t kBoxConnectVia = 1175;
inline constexpr int32_t kBoxServer = 1101;
inline constexpr int32_t kBoxRemotePort = 1503;
inline constexpr int32_t kBoxSerialPort = 1121;
inline constexpr int32_t kErrNoProtocol = 4055;
inline constexpr int32_t kErrNoModem = 4056;

// The eleven key tables the editor binds to its boxes (null-terminated).
const SettingsKeyTable* const* SettingsEditorKeyTables();

// Whether box `box` is active for connection type `type`; -1 when the box is not switched
// by type. `editsSettings` 0 for a driver document (two modem boxes follow the type there).
int32_t BoxActiveForType(int32_t box, int32_t type, int32_t editsSettings);

class CSettingsEditor : public CIniFormWind {
 public:
  ~CSettingsEditor() override;
  // A driver document (`file`, taken) or the settings document `document` (a reference is
  // taken). 0 or a code.
  KLErr Open(CKLFile* file, CSettingsRez* document, int32_t editsSettingsDocument);
  int32_t DoCommand(int32_t command) override;
  void UpdateMenus() override;
  KLErr Save(KLHandle text) override;
  // A user id or password over its limit gets alert 4086, as at the login.
  void ValueTooLong(const SettingsKeyTable& key) override;
  // The choices of the modem (SCRIPT, the ".MDM" files of "Modems"), the login script
  // (SCRIPT2, ".QVL" of "scripts"), both with "none", and the connection driver (CONNVIA,
  // ".QVP" of "QVP"); the connection boxes are switched on.
  void BoxesLoaded() override;

  // Switches every typed group for `type`; type 19 without a remote port gets 810.
  void SwitchGroups(int32_t type);
  // The port choices for `type` (once a type): type 4 COM1 to COM4 in box 1121; the
  // telephony lines the transport offers for 16 (box 1703, each port's device id and number of
  // lines kept), the ISDN controllers for 18 (box 1707); other types what the transport lists.
  // Then the line list.
  void FillPortList(int32_t type);
  // The lines of the port chosen (type 16: its device id into box 1710 as "%lX"): a port of
  // several lines offers them as choices 1 to n in box 1709 (with 1714 and 1712 active);
  // otherwise those boxes are off.
  void UpdateLineList(int32_t type);
  // The modem document chosen in box 4494 (from "Modems"): its comments into box 1161; as a
  // new modem (command 284) also its name into 1159 and its speeds into AUTOSPEED (1135) and
  // CONFIG (1123) by the handshake (1125). A missing document changes nothing. 1 when read.
  int32_t LoadModemInfo(bool newModem);
  // Commands 491 and 492: the telephony line configuration or dialing-properties dialog of
  // the device whose id box 1710 holds (hexadecimal); nothing without one. A refusal is
  // traced.
  void OpenLineDialog(int32_t command);

  struct PortEntry {
    std::string name;
    uint32_t deviceId = 0;  // a telephony line's permanent id
    uint32_t lines = 1;
    int32_t index = -1;     // its place among the exchange's lines
  };
  std::vector<PortEntry> portList;
  int32_t lineCount = 1;

  CSettingsRez* settingsDocument = nullptr;  // counted reference
  int32_t editsSettings = 0;
  int32_t editorReady = 0;
  int32_t shownConnType = 2989;
};

// Flushing the cache of a settings document: every resource but the settings text ('QVSD'
// 128) and its string list ('STR#' 128) is removed and the document rewritten without them.
// 0, 4043 without a document, 4079 when it cannot be written.
KLErr FlushCache(CSettingsRez* document);

// A settings document a download brought (`file`, taken) opens in the settings editor: 0,
// or the document's or the editor's code. A resource file is kept where it is: 4039.
// deskclient's start-up installs this as the file transfer's opener of such files.
class CAppSession;
int32_t OpenDownloadedResource(CAppSession* session, CKLFile* file, bool settingsDocument);
void InstallDownloadedResourceOpener();
