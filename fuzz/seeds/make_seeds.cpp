// Writes the seed inputs of every fuzz target: make_seeds <folder> fills <folder>/<target>/
// with a few well-formed inputs each, made by the system's own writers where it has them
// (resource forks, FID and mirror files, catalogue messages, conversion tables, window
// records, link packets) and written out by hand for the text formats. The fuzz preset
// runs it; a target is then started on its folder (fuzz/README.md).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/host.h"
#include "platform/user/desktop.h"
#include "platform/user/desktop_link.h"
#include "platform/capi_format.h"
#include "protocol/qvp_agent.h"
#include "protocol/qvp_capi_codec.h"
#include "protocol/qvp_catalog.h"
#include "runtime/klchartab.h"
#include "runtime/klconsole.h"
#include "runtime/klfile/klfile.h"
#include "runtime/klmemory.h"
#include "runtime/klrezfmt.h"
#include "runtime/klstring.h"
#include "protocol/qvp_records.h"
#include "server/fid/fidformat.h"
#include "server/service/iteminfo.h"
#include "server/service/listings.h"
#include "server/service/objupdate.h"
#include "server/store/format/objformat.h"
#include "server/store/format/sysformat.h"
#include "server/store/objects/objdata.h"
#include "server/store/profiles/sysprofile.h"
#include "server/store/profiles/userprofile.h"
#include "server/store/sessions/objmem.h"
#include "server/store/sessions/sessionrec.h"
#include "server/store/format/objtypes.h"
#include "server/fid/mirrorformat.h"
#include "server/mail/mtajournalformat.h"
#include "runtime/klcrc.h"
#include "runtime/klbytes.h"

namespace {

using Bytes = std::string;

std::map<std::string, std::vector<Bytes>> gSeeds;

void Add(const std::string& target, const Bytes& bytes) { gSeeds[target].push_back(bytes); }

Bytes Le16(uint16_t v) { return Bytes{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
Bytes Be16(uint16_t v) { return Bytes{static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)}; }
Bytes PStr(const std::string& s) { return static_cast<char>(s.size()) + s; }
Bytes Raw(const uint8_t* p, size_t n) { return Bytes(reinterpret_cast<const char*>(p), n); }

// ---- Text formats ------------------------------------------------------------------------

void TextSeeds() {
  const Bytes ini = "; settings\r\n[ZUDarid]\r\nDEBUG=1\r\nName=\"quoted text\"\r\n\r\n[Console]\r\nBuffer=400\r\n";
  for (char pick : {'\x00', '\x15', '\x83', '\xC4'}) Add("ini", pick + ini);
  {
    // Directory pages: a smallest entry (four empty strings), then one with names, groups,
    // extra data and three bytes of varData.
    const std::string small = Le16(36) + std::string(10, ' ') + std::string(18, '\0') + std::string(4, '\0') +
                              Le16(36);
    const std::string names = std::string("\x05Smith\x04John\x01Q\x06jsmith\x01\x07\x05\x00\x00\x02jq", 28);
    const size_t n = 2 + 10 + 18 + names.size() + 3 + 2;
    std::string fixed = Le16(0x0210) + std::string(12, '\0') + Le16(3) + std::string(2, '\0');
    const std::string big = Le16(static_cast<uint16_t>(n)) + "SMITH     " + fixed + names + "abc" +
                            Le16(static_cast<uint16_t>(n));
    Add("odpage", small);
    Add("odpage", small + big);
  }
  Add("ini", Bytes("\x07") + "/* comment */\n[S]\nKey=12\nTop=x\n[Print]\n_x1 = -5\n");
  for (char pick : {'\x00', '\x06', '\x81', '\xFF'}) Add("profile", pick + ini);
  Add("profile", Bytes("\x05") + "[S]\nKey=1\n[S]\nk=2\n[a b]\n x = 3 \n");

  const Bytes link = "SERVER 127.0.0.1 TCPREMPORT 2050 CONNVIA 9 PASSWORD \"a b\" QVPWINSZ 8 L1 \"HELLO\\r\"";
  for (char pick : {'\x00', '\x01', '\x28', '\x7F'}) Add("settingstext", pick + link);
  Add("settingstext", Bytes("\x02") + "MDMRESET \"ATZ\\r\" MDMDIAL \"ATD%s\\r\" PHONE 5551234 STDSER 1");

  {
    // A gateway document's fields, a multi-site setup's, and a ledger of two records.
    auto field = [](uint16_t id, const Bytes& value) { return Be16(id) + Be16(static_cast<uint16_t>(value.size())) + value; };
    auto text = [&](uint16_t id, const std::string& t) { return field(id, Be16(0) + PStr(t)); };
    auto shortValue = [&](uint16_t id, uint16_t v) { return field(id, Be16(7) + Be16(v)); };
    Add("gatewaydocs", Bytes(1, '\0') + text(1102, "GW_B") + text(1103, "pw") + shortValue(1101, 4) + text(1105, "127.0.0.1") +
                           shortValue(1109, 2) + shortValue(1110, 1) + shortValue(1111, 5) + shortValue(1115, 10003));
    Add("gatewaydocs", Bytes("\x01") + shortValue(1005, 1) + shortValue(1009, 1) + text(1024, "batch") +
                           field(1032, Be16(14) + Be16(0) + Be16(1000)));
    Bytes ledger = "\x02";
    for (int i = 0; i < 2; ++i) {
      Bytes record = "GWL1" + Le16(static_cast<uint16_t>(2 + i)) + Bytes(2, '\0') + Bytes(16, '\x01') + PStr("Subject") +
                     Bytes(24, '\0') + Bytes(16, '\x02') + Bytes(4, '\0');
      uint32_t h = 2166136261u;
      for (char c : record) h = (h ^ static_cast<uint8_t>(c)) * 16777619u;
      record += Bytes{static_cast<char>(h), static_cast<char>(h >> 8), static_cast<char>(h >> 16), static_cast<char>(h >> 24)};
      ledger += record;
    }
    Add("gatewaydocs", ledger);
  }

  const Bytes mail = "See http://example.org/a?b=1 or write to someone@example.org.\r\nwww.test.example/x";
  for (char pick : {'\x00', '\x08', '\x03', '\x0F'}) Add("urlscan", pick + mail);

  // qvp addresses (the first byte picks the limits; 0x80 puts "qvp://" in front).
  for (const Bytes& url : {Bytes("qvp://ann:secret@Harbour,#1234;Office.qv/Projects/Plan"),
                           Bytes("qvp://a%40b%3Ac@Har%3Bbour,10.0.0.1:2000/Plans%2F2027/x%2Cy"),
                           Bytes("qvp://:pw@Harbour/Two+words%20here"), Bytes("QVP:///Mail")}) {
    Add("qvpurl", Bytes(1, '\0') + url);
    Add("qvpurl", Bytes("\x02") + url);
  }
  Add("qvpurl", Bytes("\x81") + "@Harbour,#7,10.0.0.1:2000/x");
  // mailto URLs (an odd first byte puts "mailto:" in front).
  Add("mailto", "mailto:ann@x.org?subject=Hi%20there&cc=bob@y.org&bcc=c@d&body=See+you");
  Add("mailto", "\x01?to=c&news=n1&newsgroup=n2&subject=" + Bytes(300, 's'));
  // Delimited text: the first byte picks the separator and the room for a cell.
  Add("texttable", Bytes(1, '\0') + "$Name\tRoom\r\nAnn\t12\r\nBob\t\"7, east\"\n");
  Add("texttable", Bytes("\x26") + "\"x, y\",z\r\"say \"\"hi\"\"\",w\n\na,b,c,d");
  // Client settings texts: flags, then the current text, the user id and the password or
  // server, split at NUL bytes.
  Add("clientsettings", Bytes(1, '\0') + "SERVER = \"mail.example\"\rCONNVIA = \"TCP-IP.QVP\"\rSCRIPT = \"x\"\r" +
                            Bytes(1, '\0') + "ann" + Bytes(1, '\0') + "secret");
  Add("clientsettings", Bytes("\x03") + "GUEST = 1\rUSERID = 'it\"s'\r" + Bytes(1, '\0') + Bytes(1, '\0') + "Harbour");

  // Modem file NUL script NUL replies.
  const Bytes modem =
      "MNAME \"Test modem\"\rMDMRESET \"ATZ\\r\"\rMDMINIT \"AT&F\\r\"\rMDMDIAL \"ATD%s\\r\"\rMDMTONE T\r"
      "MDMHUP \"+++ATH0\\r\"\rMDMANS \"ATA\\r\"\rSTDSER 1\r";
  const Bytes script = "/ log in\r\nwaitfor -t600 login: Username\r\nSEND guest\\r\r\nWAITFOR -c Password:\r\n"
                       "SEND \"s3cret\\r\"\r\nDELAY 2\r\nDISPLAY 'done'\r\n";
  const Bytes replies = "OK\r\nOK\r\nCONNECT 28800\r\nUsername: Password: ";
  for (char options : {'\x06', '\x07', '\x02', '\x14', '\x0E'})
    Add("modem", options + modem + Bytes(1, '\0') + script + Bytes(1, '\0') + replies);
  Add("modem", Bytes("\x06") + modem + Bytes(1, '\0') + Bytes(1, '\0') + "NO CARRIER\r\nBUSY\r\n3\r\n");

  // The TCP device's proxy: a piece size, then the SOCKS 4 reply and what follows it.
  const Bytes granted("\x00\x5A\x00\x00\x00\x00\x00\x00", 8);
  Add("tcp", Bytes("\x03") + granted + "stream after the reply, read in pieces");
  Add("tcp", Bytes("\x3F") + granted + Bytes(300, 'q'));
  Add("tcp", Bytes(1, '\0') + Bytes("\x00\x5B\x00\x00\x00\x00\x00\x00", 8));
  Add("tcp", Bytes("\x01") + Bytes("\x00\x5A\x00", 3));

  for (const char* a : {"127.0.0.1", "10.1", "255.255.255.255", "1.2.3.4.5", "ISDN2:5551234#1", "line#3#1F", "#"})
    Add("address", a);
}

// ---- Binary formats ----------------------------------------------------------------------

void ConvertSeeds() {
  Add("convert", Bytes("\x40\x00\x00", 3) + "Hello, world\r\nSecond line\n");
  Add("convert", Bytes("\x10\x00\x03", 3) + "\x82\xA0\x82\xA2\x93\xFA\x96\x7B\r\n\xB1\xB2");
  Add("convert", Bytes("\xFF\x03\x05", 3) + "\xA4\xA4\xA4\xE5\xB0\xA1\r\n\x8E\xA1");
}

void DialogSeeds() {
  // A classic dialog template: style, no extended style, one item, position and size, then
  // empty menu and class, a title and one button item.
  Bytes d;
  auto u16 = [&](uint16_t v) { d += Le16(v); };
  auto u32 = [&](uint32_t v) { u16(static_cast<uint16_t>(v)); u16(static_cast<uint16_t>(v >> 16)); };
  auto wide = [&](const char* s) {
    for (; *s; ++s) u16(static_cast<uint8_t>(*s));
    u16(0);
  };
  auto align = [&] {
    while (d.size() % 4) d += '\0';
  };
  u32(0x80C80000);
  u32(0);
  u16(1);
  u16(10); u16(10); u16(200); u16(100);
  u16(0); u16(0);
  wide("Fuzz");
  align();
  u32(0x50010000); u32(0);
  u16(5); u16(5); u16(50); u16(14);
  u16(1);
  u16(0xFFFF); u16(0x0080);
  wide("OK");
  u16(0);
  Add("dialogs", d);
  // A classic menu template: version 0, header size 0, a popup with one item.
  Bytes m = Le16(0) + Le16(0);
  m += Le16(0x0010 | 0x0080);
  for (char c : std::string("&File")) m += Le16(static_cast<uint8_t>(c));
  m += Le16(0);
  m += Le16(0x0080) + Le16(100);
  for (char c : std::string("E&xit")) m += Le16(static_cast<uint8_t>(c));
  m += Le16(0);
  Add("dialogs", m);
  // A 2 x 2, 24-bit device-independent bitmap.
  Bytes bmp = Bytes("\x28\x00\x00\x00", 4) + Bytes("\x02\x00\x00\x00\x02\x00\x00\x00", 8) + Le16(1) + Le16(24) +
              Bytes(24, '\0') + Bytes(16, '\x7F');
  Add("dialogs", bmp);
}

void CatalogSeeds() {
  std::vector<uint8_t> record(kQVPRecordSize, 0), wire(kQVPRecordSize, 0);
  for (int code = 0; code <= kQVPLastCode; code += 3) {
    for (uint8_t flags : {0, 1, 3}) {
      std::fill(record.begin(), record.end(), 0);
      int32_t length = 0;
      if (flags & 1)
        ComposeEvent(static_cast<QVPEventCode>(code), record.data(), wire.data(), -1, &length,
                     (flags & 2) ? 2300 : 2500);
      else
        ComposeRequest(static_cast<QVPEventCode>(code), record.data(), wire.data(), &length);
      if (length < 0 || length > kQVPRecordSize) continue;
      Add("qvpcatalog", Bytes(1, static_cast<char>(code)) + Bytes(1, static_cast<char>(flags)) + Raw(wire.data(), length));
    }
  }
}

// Controller messages: an offered call with numbers, data, a disconnect and a response
// with both compounds composed.
void CapiSeeds() {
  namespace c = vell::capi;
  static const uint8_t kCalled[] = {5, 0x80, '1', '0', '0', '2'};
  static const uint8_t kCalling[] = {6, 0x00, 0x80, '1', '0', '0', '1'};
  const struct {
    uint8_t command, sub;
  } kinds[] = {{c::kConnect, c::kInd}, {c::kDataB3, c::kInd}, {c::kDisconnect, c::kInd}, {c::kConnect, c::kResp},
               {c::kConnectB3, c::kConf}, {c::kConnect, c::kReq}};
  for (const auto& k : kinds) {
    CapiMessage m;
    m.applId = 1;
    m.command = k.command;
    m.subcommand = k.sub;
    m.value[kCapiAddress] = 0x101;
    m.value[kCapiDataLength] = 12;
    m.value[kCapiReason] = c::kReasonUserBusy;
    m.structs[kCapiCalledNumber] = kCalled;
    m.structs[kCapiCallingNumber] = kCalling;
    std::vector<uint8_t> wire(c::kMaxMessage);
    uint16_t length = 0;
    if (CapiCompose(m, wire.data(), wire.size(), &length) == 0) Add("capimessage", Raw(wire.data(), length));
  }
}

void FramingSeeds() {
  // Options, then a received stream: bytes that look like sync and short frames.
  for (const char* target : {"serialframing", "streamframing"}) {
    Add(target, Bytes("\x00", 1) + Bytes("\x16\x16\x10\x02\x00\x01\x00\x00\x10\x03", 10));
    Add(target, Bytes("\x1D", 1) + Bytes("HELLO\r\x16\x16\x10\x02\x01\x02\x03\x04\x05\x06\x07\x08\x10\x03", 20));
    Add(target, Bytes("\x07", 1) + Bytes(64, '\x55'));
  }
}

void ChartabSeeds() {
  // Real tables as the program ships them, one to three of them, then a text.
  const Bytes text = "Caf\xE9 \xD1o\xF1o \x80 \x9F\r\nline two";
  for (int16_t first : {128, 131, 134}) {
    Bytes tables;
    for (int16_t id = first; id < first + 2; ++id) {
      const std::vector<uint8_t> image = KLCharTableImage(id);
      tables += Raw(image.data(), image.size());
    }
    Add("chartab", Bytes(1, static_cast<char>(5 + 7 * 2)) + tables + text);
  }
  Add("chartab", Bytes(1, '\x01') + text);
}

void StrListSeeds() {
  const Bytes list = Be16(6) + PStr("$wE&xit$mQuit$uQuit") + PStr("Show &Bcc;Hide &Bcc") + PStr("txt=ttxtTEXT") +
                     PStr("$uUnix$wWin$mMac;$mOnly") + PStr("") + PStr("doc=MSWDW8BN");
  for (char maximum : {'\xFF', '\x05', '\x00', '\x20'}) Add("strlist", maximum + list);
  Add("strlist", Bytes("\x40") + Be16(0xFFFF) + PStr("one"));
}

void ChoiceListSeeds() {
  for (const char* list : {"Low;Medium;High=10;Top", "A;-;B", "X=1-0;Y=12abc;;Z= 3 4;", "Big=99999999999;Next"}) {
    Add("choicelist", list);
  }
  Add("choicelist", Bytes(300, 'x') + "=9;B");
}

void TimeOfDaySeeds() {
  for (char mode : {'\x00', '\x01', '\x02', '\x03'}) {
    for (const char* time : {"7:30", "12:00 AM", "13:00 pm", "0:30 a", "9.05", "1234567890123456789"}) {
      Add("timeofday", Bytes(1, mode) + time);
    }
  }
}

void DesktopSeeds() {
  vell::user::WindowRecord w;
  w.handle = 0x10042;
  w.pid = 4242;
  w.start_time = 123456789;
  w.thread = 7;
  w.style = 0x10CF0000;
  w.visible = true;
  w.zstamp = 99;
  w.class_name = "VellFrame";
  w.title = "In box: 3 new";
  vell::user::WindowRecord hidden = w;
  hidden.handle = 0x10044;
  hidden.visible = false;
  hidden.title = "";
  const std::string records = vell::user::FormatRecords(4242, 123456789, {w, hidden});
  Add("desktop", Bytes(1, '\0') + records);
  Add("desktop", "\x01" + std::string("WM_VELL_NOTIFY\nCF_VELLTEXT\nFuzzMessage\n"));
  Add("desktop", "\x04" + std::string("65536\n"));
  for (uint16_t kind = 1; kind <= 5; ++kind) {
    vell::user::LinkPacket p;
    p.kind = static_cast<vell::user::LinkKind>(kind);
    p.hwnd = 0x10042;
    p.message = 0x0400 + kind;
    p.wparam = 1;
    p.lparam = 0xFFFFFFFF;
    p.request = kind;
    p.sender = 4242;
    p.result = -1;
    uint8_t bytes[vell::user::kLinkPacketSize];
    vell::user::EncodeLinkPacket(p, bytes);
    Add("desktop", Bytes(1, static_cast<char>(kind * 2)) + Raw(bytes, sizeof bytes));
  }
}

void FidSeeds() {
  // A post office as a new one is made: the master file with the primary volume, the volume
  // file with the folders down to the post-office folder, and a mirror table.
  uint8_t header[kMasterHeaderSize], record[kMasterRecordSize];
  EncodeMasterHeader(0x8001, header);
  EncodeMasterRecord(0x8001, 2, 0x5EED0001, 0x1234ABCD, "DATA", "C:\\", record);
  const Bytes master = Raw(header, sizeof header) + Raw(record, sizeof record);
  uint8_t vh[kVolumeHeaderSize], dir[kVolumeRecordSize];
  Bytes volume;
  const char* names[] = {"srv", "PostOffice", "Users", "in box"};
  EncodeVolumeHeader(0x8001, true, 0x5EED0001, 0xD004, 4, vh);
  volume = Raw(vh, sizeof vh);
  for (uint32_t i = 0; i < 4; ++i) {
    EncodeDirRecord(0xD001 + i, i == 0 ? 0xD000 : 0xD000 + i, names[i], i == 1 ? kDirPostOfficeFlag : 0, dir);
    volume += Raw(dir, sizeof dir);
  }
  uint8_t mh[kMirrorHeaderSize], mr[kMirrorRecordSize];
  EncodeMirrorHeader(1, mh);
  EncodeMirrorRecord(MirrorFileRecord{0x8001, 0x8002, true}, mr);
  const Bytes mirror = Raw(mh, sizeof mh) + Raw(mr, sizeof mr);
  auto input = [&](uint8_t mode, const Bytes& m, const Bytes& v, const Bytes& r) {
    Add("fid", Bytes(1, static_cast<char>(mode)) + Le16(static_cast<uint16_t>(m.size())) +
                   Le16(static_cast<uint16_t>(v.size())) + m + v + r);
  };
  input(0, master, volume, "");
  input(4, master, volume, "");
  input(3, master, volume, mirror);
  input(7, master, volume, mirror);
  // An unsorted volume file with a deleted record.
  Bytes unsorted = volume;
  EncodeVolumeHeader(0x8001, false, 0x5EED0001, 0xD006, 5, vh);
  unsorted.replace(0, sizeof vh, Raw(vh, sizeof vh));
  EncodeDirRecord(0xD006, 0xD002, "gone", kDirDeletedFlag, dir);
  unsorted += Raw(dir, sizeof dir);
  input(4, master, unsorted, "");
}

// A resource fork as the writer makes it: three resources of two types, one named.
void ObjFileSeeds() {
  // A container with a permission entry and two item records; a document with a body and
  // one attachment record; an uploaded file's header. The first byte picks the reader.
  DirHeader dir = DirHeader::New(kObjFolder, 0);
  dir.SetU16(DirHeader::kIndexCount, 1);
  dir.SetU16(DirHeader::kItemCount, 2);
  dir.SetU32(DirHeader::kItemStart, static_cast<uint32_t>(kDirHeaderSize + kPermEntrySize));
  Bytes container = Bytes(1, '\0') + Raw(dir.bytes(), kDirHeaderSize) + Bytes(kPermEntrySize, '\x01');
  for (int i = 0; i < 2; ++i) {
    ItemRec item;
    item.SetU16(ItemRec::kType, kObjMessage);
    container += Raw(item.bytes(), kItemFixedSize);
  }
  Add("objfile", container);
  DocHeader doc;
  doc.SetU32(DocHeader::kMagic, kObjMagic);
  doc.SetU32(DocHeader::kBodyLength, 10);
  doc.SetU16(DocHeader::kAttachCount, 1);
  AttachRec attach;
  attach.SetU16(ItemRec::kType, kObjQVF);
  Add("objfile", Bytes(1, '\1') + Raw(doc.bytes(), kDocHeaderSize) + Bytes(10, 'b') + Raw(attach.bytes(), kAttachRecSize));
  FileHeader qvf;
  qvf.SetU32(FileHeader::kMagic, kQVFMagic);
  qvf.SetU32(FileHeader::kDataLength, 5);
  Add("objfile", Bytes(1, '\2') + Raw(qvf.bytes(), kFileHeaderSize) + Bytes(5, 'd'));
}

// ---- Requests -----------------------------------------------------------------------------

// A request record as the dispatcher hands it over (host order), cut after its last byte
// that is not zero.
Bytes Record(const std::vector<uint8_t>& r) {
  size_t n = r.size();
  while (n > 0 && r[n - 1] == 0) --n;
  return Raw(r.data(), n);
}

std::vector<uint8_t> LoginRecord(const std::string& id, const std::string& password, uint16_t mode) {
  std::vector<uint8_t> r(kQVPRecordSize);
  r[QVPLoginRequest::kUserId] = static_cast<uint8_t>(id.size());
  std::memcpy(&r[QVPLoginRequest::kUserId + 1], id.data(), id.size());
  r[QVPLoginRequest::kPassword] = static_cast<uint8_t>(password.size());
  std::memcpy(&r[QVPLoginRequest::kPassword + 1], password.data(), password.size());
  (void)QVPSet16(r.data(), QVPLoginRequest::kProtocol, 13);
  (void)QVPSet16(r.data(), QVPLoginRequest::kClientVersion, 6000);
  (void)QVPSet16(r.data(), QVPLoginRequest::kClientFlags, 0x0020);
  (void)QVPSet16(r.data(), QVPLoginRequest::kConnectMode, mode);
  return r;
}

// fuzz_dispatch: a state byte (bit 0: logged in), the request code and the record; the same
// bytes from the third on are read as tagged fields.
void DispatchSeeds() {
  auto add = [](bool loggedIn, uint8_t code, const Bytes& record) {
    Add("dispatch", Bytes(1, loggedIn ? '\1' : '\0') + Bytes(1, static_cast<char>(code)) + record);
  };
  add(false, 4, Record(LoginRecord("ann", "pw", 0)));
  add(false, 4, Record(LoginRecord("ann", "wrong", 0)));
  add(false, 4, Record(LoginRecord("ann", "", 1)));
  std::vector<uint8_t> form(kQVPRecordSize);
  (void)QVPSet16(form.data(), QVPUpdateRequest::kObject, static_cast<uint16_t>(kModeTextObject));
  (void)QVPSet16(form.data(), QVPUpdateRequest::kFieldId, kModeText1Field);
  (void)QVPSet16(form.data(), QVPUpdateRequest::kLength, 14);
  std::memcpy(&form[QVPUpdateRequest::kValue], "<1.4711@seed>", 13);
  add(false, 9, Record(form));
  for (uint8_t code : {5, 7, 47, 48, 49})
    add(true, code, Bytes("\x00\x01\x00\x02\x00\x00\x00\x00", 8));
  // Tagged fields as the map reads them: id, length and wire type (big-endian), the value.
  auto field = [](uint16_t id, uint16_t type, const Bytes& value) {
    return Be16(id) + Be16(static_cast<uint16_t>(2 + value.size())) + Be16(type) + value;
  };
  add(true, 60, field(1, 0, PStr("text")) + field(2, 6, Be16(7)) + field(3, 14, Bytes("\0\0\1\0", 4)) +
                    field(7, 80, Bytes(8, 'x')));
}

// fuzz_dbparts: part records {id, length, last, index, size, data} (the processor's order): the
// search form's fields, a hit, gateway status chunks and log requests, monitor commands, a
// head piece and parts whose length lies.
void DbPartsSeeds() {
  auto le32 = [](uint32_t v) { return Le16(static_cast<uint16_t>(v)) + Le16(static_cast<uint16_t>(v >> 16)); };
  auto part = [&](uint16_t id, const Bytes& data, uint32_t index = 0, uint16_t last = 1, int32_t length = -1) {
    const uint32_t n = length < 0 ? static_cast<uint32_t>(data.size()) : static_cast<uint32_t>(length);
    return Le16(id) + le32(n) + Le16(last) + le32(index) + Le16(static_cast<uint16_t>(data.size())) + data;
  };
  const Bytes text = Le16(0) + PStr("quarterly");
  Add("dbparts", part(813, PStr("Projects")) + part(1202, text) + part(1204, Le16(6) + Le16(1)) +
                     part(1211, Le16(14) + le32(30)) + part(1210, Le16(7) + Le16(1)));
  Add("dbparts", part(811, Bytes(522, '\x04'), 2) + part(24, "", 2) + part(8001, ""));
  Add("dbparts", part(20, Bytes(530, 's'), 0) + part(20, Bytes(40, 't'), 1) + part(20, Bytes(8, 'u'), 2) +
                     part(3001, Le16(0) + PStr("gateway started")) + part(3002, Le16(100) + Bytes("line\0", 5)));
  Add("dbparts", part(1300, Le16(6) + Le16(5)) + part(1523, Le16(7) + Le16(2)) + part(1302, Le16(6) + Le16(0)) +
                     part(8900, Le16(110), 0));
  Add("dbparts", part(1001, Le16(0) + "ab", 1, 0, 70000) + part(1001, Bytes(40, 'x'), 1, 1) +
                     part(802, Le16(300) + Bytes(20, 'u')) + part(6, "body", 3, 1, -5));
}

// fuzz_loadrecord: a memory form's forms data (big-endian tagged fields) after a byte that
// places the forms part and caps the walk.
void LoadRecordSeeds() {
  auto field = [](uint16_t id, uint16_t type, const Bytes& value) {
    return Be16(id) + Be16(static_cast<uint16_t>(2 + value.size())) + Be16(type) + value;
  };
  const Bytes fields = field(1001, 0, PStr("Name")) + field(1002, 6, Be16(7)) + field(1003, 14, Bytes("\0\0\1\0", 4)) +
                       field(1004, 14, Bytes("\0\1\0\0", 4)) + field(1005, 6, Be16(1)) +
                       field(1008, 80, Bytes(6, 'c')) + field(1010, 6, Be16(2)) + field(1011, 0, PStr("toolong"));
  Add("loadrecord", Bytes(1, '\0') + fields);
  Add("loadrecord", Bytes("\x83") + fields);
  // A long header and a value that runs past the data.
  Add("loadrecord", Bytes("\x01") + Be16(0) + Be16(1009) + Bytes(4, '\0') + Bytes("\0\0\0\x0E", 4) + Be16(80) +
                        Bytes(12, 'r') + Be16(1001) + Be16(40) + Be16(0) + PStr("cut"));
}

// fuzz_searchfilter: filter fields as a client sends them (big-endian id, value length,
// wire type, value): texts, a number, a date and the operators between them.
void SearchFilterSeeds() {
  auto field = [](uint16_t id, uint16_t type, const Bytes& value) {
    return Be16(id) + Be16(static_cast<uint16_t>(2 + value.size())) + Be16(type) + value;
  };
  const Bytes name = field(1033, 0, PStr("ANN"));
  const Bytes subject = field(1020, 0, PStr("report"));
  const Bytes uid = field(1032, 14, Bytes("\0\0\0\x0B", 4));
  const Bytes orOp = field(1014, 6, Be16(0));
  const Bytes size = field(1030, 6, Be16(2));
  Add("searchfilter", name);
  Add("searchfilter", name + subject);
  Add("searchfilter", name + orOp + uid);
  Add("searchfilter", subject + size + field(1026, 14, Bytes("\0\x01\x51\x80", 4)));
}

// fuzz_infoform: an Info record written as forms data by the server's own writer; the first
// eight bytes also steer the edit of an item record's forms area.
void InfoFormSeeds() {
  InfoRecord empty;
  const std::vector<uint8_t> plain = InfoFormData(empty);
  Add("infoform", Raw(plain.data(), plain.size()));
  InfoRecord filled;
  filled.SetU16(InfoLayout::kIconId, 129);
  filled.SetPStr(InfoLayout::kName, InfoLayout::kNameField, reinterpret_cast<const unsigned char*>("\x06Report"));
  filled.SetPStr(InfoLayout::kSubject, InfoLayout::kSubjectField, reinterpret_cast<const unsigned char*>("\x0BSecond test"));
  filled.SetU32(InfoLayout::kModified, 0xB2000000u);
  filled.SetU32(InfoLayout::kExpiry, 0xB3000000u);
  filled.SetU16(InfoLayout::kExpiryChoice, 7);
  filled.SetU16(InfoLayout::kUnread, 1);
  filled.SetU16(InfoLayout::kFormId, 92);
  const std::vector<uint8_t> busy = InfoFormData(filled);
  Add("infoform", Raw(busy.data(), busy.size()));
}

// fuzz_objupdate: the first byte picks the request (9 + b % 3) and the data type (b / 3 of
// the target's list: 3 is part 32, 9 field 1202), the rest is the record.
void ObjUpdateSeeds() {
  auto add = [](uint8_t pick, const std::vector<uint8_t>& r) { Add("objupdate", Bytes(1, static_cast<char>(pick)) + Record(r)); };
  std::vector<uint8_t> update(kQVPRecordSize);
  (void)QVPSet32(update.data(), QVPUpdateRequest::kOffset, 2);
  (void)QVPSet16(update.data(), QVPUpdateRequest::kCount, 4);
  std::memcpy(&update[QVPUpdateRequest::kBytes], "WXYZ", 4);
  add(9, update);   // update part 32
  std::vector<uint8_t> insert(kQVPRecordSize);
  (void)QVPSet32(insert.data(), QVPInsertRequest::kOffset, 1);
  (void)QVPSet16(insert.data(), QVPInsertRequest::kLength, 3);
  std::memcpy(&insert[QVPInsertRequest::kBytes], "new", 3);
  add(10, insert);  // insert into part 32
  add(1, insert);   // insert into part 3
  std::vector<uint8_t> remove(kQVPRecordSize);
  (void)QVPSet32(remove.data(), QVPDeleteRequest::kOffset, 1);
  (void)QVPSet32(remove.data(), QVPDeleteRequest::kLength, 2);
  add(11, remove);  // delete from part 32
  std::vector<uint8_t> text(kQVPRecordSize);
  size_t at = QVPUpdateRequest::kCount;
  text[at++] = 0;
  text[at++] = 0;
  text[at++] = 5;
  std::memcpy(&text[at], "value", 5);
  add(27, text);           // update field 1202 (a text)
  add(27 | 0x80, text);    // the same on a privilege-group form
}

void ForkSeeds(const std::string& scratch) {
  vell::platform::SetDataFolder(scratch);
  KLSetConsoleEcho(false);
  for (int variant = 0; variant < 2; ++variant) {
    const std::string path = scratch + "/seed.rsrc";
    std::remove(path.c_str());
    CRezFmt r;
    CDiskFile* f = KLNewDiskFile();
    CKLFile* file = f;
    if (f->SetPathC("C:\\seed.rsrc") != 0 || r.Create(&file, 0, 0) != 0) {
      if (file) file->Delete();
      continue;
    }
    auto hand = [](const std::string& s) {
      KLHandle h = 0;
      (void)KLPtrToHand(s.data(), &h, static_cast<uint32_t>(s.size()));
      return h;
    };
    KLStr255 name;
    KLPStrSet(name, "Intro");
    (void)r.AddResource(hand("first block"), KLFourCC("TEXT"), 1, name);
    (void)r.AddResource(hand("second"), KLFourCC("TEXT"), 2, nullptr);
    (void)r.AddResource(hand(Be16(2) + PStr("one") + PStr("two")), KLFourCC("STR#"), 700, nullptr);
    if (variant == 1) (void)r.AddResource(hand(Bytes(300, 'p')), KLFourCC("PICT"), 9, nullptr);
    (void)r.Compact();
    r.CloseResFile();
    std::ifstream in(path, std::ios::binary);
    Add("resfork", Bytes(std::istreambuf_iterator<char>(in), {}));
  }
}

bool WriteAll(const std::string& folder) {
  ::mkdir(folder.c_str(), 0755);
  for (const auto& [target, seeds] : gSeeds) {
    const std::string dir = folder + "/" + target;
    ::mkdir(dir.c_str(), 0755);
    for (size_t i = 0; i < seeds.size(); ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "/seed-%02zu", i);
      std::ofstream out(dir + name, std::ios::binary | std::ios::trunc);
      out.write(seeds[i].data(), static_cast<std::streamsize>(seeds[i].size()));
      if (!out) return false;
    }
  }
  return true;
}

}  // namespace

// Little-endian numbers appended to a seed.
void Le(Bytes* out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}
uint32_t Crc(const Bytes& b, size_t from, size_t n) {
  return KLCrc32(reinterpret_cast<const uint8_t*>(b.data() + from), static_cast<int16_t>(n));
}

// The mail queue's journal: a header, a Submit, a Release and a Begin of one item, a Done of
// another; and the conference table file with two lines.
void MailSeeds() {
  Bytes j;
  Le(&j, kMTAJournalMagic, 4);
  Le(&j, kMTAJournalVersion, 2);
  Le(&j, kMTAJournalHeaderSize, 2);
  Le(&j, 0, 4);
  Le(&j, Crc(j, 0, kMTAJournalHeaderCrcAt), 4);
  Add("mtajournal", j);
  auto record = [&](uint16_t kind, uint32_t serial, const Bytes& payload) {
    const size_t at = j.size();
    Le(&j, kind, 2);
    Le(&j, payload.size(), 2);
    Le(&j, serial, 4);
    j += payload;
    Le(&j, Crc(j, at, kMTARecordHeadSize + payload.size()), 4);
  };
  Bytes submit(kJSubSize, '\0');
  submit[kJSubVolume] = 1;
  submit[kJSubDirId] = 7;
  submit[kJSubObjName] = 2;
  submit[kJSubObjName + 1] = 'M';
  submit[kJSubObjName + 2] = '1';
  submit[kJSubObjType] = 4;
  submit[kJSubPriority] = 2;
  record(kJournalSubmit, 1, submit);
  record(kJournalSubmit, 2, submit);
  record(kJournalRelease, 1, "");
  Bytes links;
  Le(&links, 1, 4);
  record(kJournalBegin, 1, links);
  record(kJournalDone, 2, "");
  Add("mtajournal", j);
  Add("mtajournal", j.substr(0, j.size() - 3));  // a torn tail
  Bytes t;
  Le(&t, 2, 2);
  for (int line = 1; line <= 2; ++line) {
    Le(&t, 1, 2);
    Le(&t, 100 + line, 4);
    Le(&t, 5000 + line, 4);
    Le(&t, line == 1 ? 1 : 0, 4);
  }
  Add("sysidtab", t);
  Add("sysidtab", t.substr(0, t.size() - 5));
}

// ---- Agent datagrams ----------------------------------------------------------------------

// A registration for the server's side (side byte 0) and notices for the notifier's (1).
void AgentSeeds() {
  auto datagram = [](uint8_t side, uint8_t code, const Bytes& body) {
    const uint8_t id[2] = {0, 0};
    uint8_t out[kAgentMaxDatagram];
    const size_t n = WriteAgentDatagram(id, code, reinterpret_cast<const uint8_t*>(body.data()), body.size(), out);
    return Bytes(1, static_cast<char>(side)) + Raw(out, n);
  };
  Bytes reg(kRegisterSize, '\0');
  reg.replace(0, 5, PStr("jdoe"));
  reg.replace(kRegisterAnswer, 14, Bytes(1, '\x0D') + Bytes(12, '\x5A') + Bytes(1, '\0'));
  reg.replace(kRegisterCodePage, 2, Be16(1252));
  Add("agentdatagram", datagram(0, kAgentRegister, reg));
  Add("agentdatagram", datagram(0, kAgentRegister, reg.substr(0, 20)));
  Bytes notice(kNoticeSize, '\0');
  notice.replace(0, 2, Be16(kNoticeNewMail));
  notice.replace(kNoticeSender, 6, PStr("Anne "));
  notice.replace(kNoticeSubject, 7, PStr("Lunch?"));
  notice.replace(kNoticeCodePage, 2, Be16(10000));
  Add("agentdatagram", datagram(1, kAgentNotice, notice));
  notice.replace(0, 2, Be16(kNoticeChallenge));
  Add("agentdatagram", datagram(1, kAgentNotice, notice));
  notice.replace(0, 2, Be16(kNoticeNoUnread));
  Add("agentdatagram", datagram(1, kAgentMailboxNotice, notice));
}

// ---- Post-office files, forms data and the gateway's texts -------------------------------

// Forms data as the store writes it (short headers, a long one for a second value), each
// behind the four bytes that choose the field, index, edit and value length.
void FormsDataSeeds() {
  SM sm{};
  if (smNew(0, 0, &sm, false) != 0) return;
  uint32_t length = 0;
  const std::string values[] = {"Anne Smith", "Lunch on Friday?", "", std::string(300, 'x')};
  for (uint16_t field = 1; field <= 4; ++field) {
    const std::string& v = values[field - 1];
    (void)smPutField(&sm, 0, &length, field, 0, static_cast<uint32_t>(v.size()), -1, kFieldInsert, v.data());
  }
  (void)smPutField(&sm, 0, &length, 2, 1, 5, -1, kFieldInsert, "again");
  Bytes part(sm.length, '\0');
  if (!part.empty()) (void)smRead(&sm, 0, static_cast<int32_t>(part.size()), part.data());
  (void)smDispose(&sm);
  const uint8_t controls[][4] = {{0, 0, 1, 5}, {1, 1, 0, 3}, {2, 0, 2, 0}, {1, 0, 3, 0}, {3, 0, 1, 200}};
  for (const auto& c : controls) Add("formsdata", Raw(c, 4) + part);
}

// A new post office's system profile as the server makes it (first byte 0), and a volume
// table of two volumes (first byte 1), whole and cut short.
void SysFileSeeds() {
  SysProfile p;
  NewSysProfile(&p);
  (void)ApplyProfileDefaults(&p);
  p.SetU16(SysProfile::kChecksum, SysProfileChecksum(p));
  const Bytes profile = Raw(p.bytes(), SysProfile::kSize);
  Add("sysfiles", Bytes(1, '\0') + profile);
  Add("sysfiles", Bytes(1, '\0') + profile.substr(0, profile.size() / 2));
  Bytes table;
  Le(&table, 2, 2);
  const char* names[] = {"Primary", "Spare"};
  for (int i = 0; i < 2; ++i) {
    VolEntry e;
    e.Clear();
    e.SetPStr(VolEntry::kName, VolEntry::kNameField, reinterpret_cast<const unsigned char*>(PStr(names[i]).c_str()));
    e.SetU16(VolEntry::kVolRef, static_cast<uint16_t>(-1 - i));
    e.SetState(i == 0 ? kVolMounted | kVolSeen : kVolNew);
    table += Raw(e.bytes(), kVolEntryStored);
  }
  Add("sysfiles", Bytes(1, '\1') + table);
  Add("sysfiles", Bytes(1, '\1') + table.substr(0, table.size() - 7));
}

// The gateway's texts. Sync bodies as a peer writes them (bit 0 of the first byte: a
// directory sync, else a site sync after the peer's password line), for the peer's site 7
// and site 9 behind it; and connection documents, the first byte splitting the settings
// document from the documents it names.
void GatewaySeeds() {
  Add("syncscript", "\1XS 7\rAN \"Paty\" \"\" \"Pat\" \"\" 610\rAN \"Lee\" \"Kim\" \"\" \"K\" 611\rDELALL remote 7 +t\r");
  Add("syncscript", "\1XS 9\rAN \"Far\" \"\" \"\" \"\" 12\rDELALL remote 9 +t\r");
  Add("syncscript", Bytes(1, '\0') + "XS 7\rAR \"SiteC\" 9 50\rAR \"SiteD\" 11 170\rDELALL route 7 +t\r");
  Add("syncscript", Bytes(1, '\0') + "XS 7\rAR \"SiteB\" 3 10\rAR \"Loop\" 0 1001\r");
  auto connection = [](const Bytes& settings, const Bytes& document) {
    const size_t rest = settings.size() + document.size();
    const auto split = static_cast<char>((settings.size() * 255 + rest - 1) / rest);
    return Bytes(1, split) + settings + document;
  };
  Add("gatewayconn", connection("CONNVIA = \"Via\"\r", "CONNTYPE 8\rSERVER 127.0.0.1\rTCPREMPORT 510\r"));
  Add("gatewayconn", connection("CONNVIA = \"Via\"\rUSERID = \"GW_SiteA\"\rPASSWORD = \"gw\"\r",
                                "CONNTYPE 8\rSERVER site-a.example\rTCPREMPORT 510\rPROXYADDR 10.0.0.1\rPROXYPORT 1080\r"));
  Add("gatewayconn", connection("CONNVIA = \"Via\"\rUSERID = \"GW_SiteA\"\r",
                                "CONNTYPE 1\rSCRIPT \"Modem\"\rSCRIPT2 \"Script\"\rPORT COM1\rBAUD 9600\r"));
}

// A peer's side of a gateway run as the gateway client meets it: the login reply, the desktop
// and the mailbox opened, each item opened and streamed (envelope, subject, a name, the body,
// the end), the end of the folder and the logout. Each step is a code byte and a record (a
// length byte, then the record's bytes up to its last one that is not zero); the first byte
// sets the run's scan flags (bit 2: the mailbox, bit 6: the directory-sync conference).
void GatewayClientSeeds() {
  auto step = [](Bytes* seed, uint8_t code, const uint8_t* record) {
    size_t n = kQVPRecordSize < 255 ? kQVPRecordSize : 255;
    while (n > 0 && record[n - 1] == 0) --n;
    seed->push_back(static_cast<char>(code));
    seed->push_back(static_cast<char>(n));
    seed->append(reinterpret_cast<const char*>(record), n);
  };
  auto open = [&](Bytes* seed, uint16_t rc, uint16_t object, uint8_t type, uint16_t index) {
    uint8_t r[kQVPRecordSize] = {};
    (void)QVPSet16(r, QVPOpenReply::kItemResult, rc);
    (void)QVPSet16(r, QVPOpenReply::kItemIndex, index);
    (void)QVPSet16(r, QVPOpenReply::kItemRecord + QVPOpenReply::kResult, rc);
    r[QVPOpenReply::kItemRecord + QVPOpenReply::kType] = type;
    (void)QVPSet16(r, QVPOpenReply::kItemRecord + QVPOpenReply::kObjectNumber, object);
    step(seed, static_cast<uint8_t>(kQVPOpenListItem), r);
  };
  auto data = [&](Bytes* seed, uint16_t object, uint16_t type, uint16_t length) {
    uint8_t r[kQVPRecordSize] = {};
    (void)QVPSet16(r, QVPObjectData::kObjectNumber, object);
    (void)QVPSet16(r, QVPObjectData::kDataType, type);
    (void)QVPSet16(r, QVPObjectData::kLength, length);
    step(seed, static_cast<uint8_t>(kQVPObjectData), r);
  };
  for (const uint8_t scan : {0x04, 0x40}) {
    Bytes seed(1, static_cast<char>(scan));
    uint8_t login[kQVPRecordSize] = {};
    (void)QVPSet16(login, QVPLoginRecord::kServerVersion, 5802);
    login[QVPLoginRecord::kText] = 5;
    std::memcpy(login + QVPLoginRecord::kText + 1, "SiteB", 5);
    step(&seed, static_cast<uint8_t>(kQVPLogin), login);
    open(&seed, 0, 10, 0, 0);
    open(&seed, 0, 11, 24, 0);
    for (uint16_t i = 0; i < 2; ++i) {
      const auto object = static_cast<uint16_t>(20 + i);
      open(&seed, 0, object, 3, i);
      for (const uint16_t type : {kDataEnvelope, kDataSubject, kDataTo}) data(&seed, object, type, 0);
      data(&seed, object, kDataBody, 0x8005);
      data(&seed, object, kDataEOF, 0);
    }
    open(&seed, 1020, 0, 0, 2);
    const uint8_t none[kQVPRecordSize] = {};
    step(&seed, static_cast<uint8_t>(kQVPLogout), none);
    Add("gatewayclient", seed);
  }
}

// The parts of one message as the gateway client hands them to the import: the item's type
// and ending bytes, then each part as its index among the import's part types and its record
// from the item index on (index, zero word, length with the last-chunk bit, the bytes).
void ImportPartSeeds() {
  auto part = [](Bytes* seed, uint8_t pick, const std::string& bytes) {
    Bytes r = Be16(0) + Be16(0) + Be16(static_cast<uint16_t>(0x8000 | bytes.size())) + bytes;
    seed->push_back(static_cast<char>(pick));
    seed->push_back(static_cast<char>(r.size()));
    *seed += r;
  };
  // Picks: 0 envelope, 1 To, 5 body, 13 subject, 21 end of data.
  for (const char ending : {'\0', '\1'}) {
    Bytes seed = Bytes(1, '\0') + Bytes(1, ending);
    part(&seed, 0, "");
    part(&seed, 13, "Lunch on Friday?");
    part(&seed, 1, PStr("jdoe"));
    part(&seed, 5, "Shall we meet at noon?\r");
    part(&seed, 21, "");
    Add("importpart", seed);
  }
  Bytes text = Bytes(1, '\1') + Bytes(1, '\0');
  part(&text, 13, "Notes");
  part(&text, 5, "A text document.\r");
  part(&text, 21, "");
  Add("importpart", text);
}

// The special list windows' records as the server's own writers make them: a system monitor
// port (a logged-in session and an idle line), directory entries for the administered and the
// plain directory lists, and history entries. Each behind the target's selector byte and its
// code-page byte.
void ListRecordsSeeds() {
  auto pstr = [](const char* text, unsigned char* out) {
    out[0] = static_cast<unsigned char>(std::strlen(text));
    std::memcpy(out + 1, text, out[0]);
  };
  auto person = [&](const char* last, const char* first, const char* userId, uint32_t cid) {
    CR r;
    unsigned char text[64];
    r.setNameType(1);
    pstr(last, text);
    r.setLastName(text);
    pstr(first, text);
    r.setFirstName(text);
    pstr(userId, text);
    r.setUserId(text);
    r.setCid(cid);
    return r;
  };
  const CR people[] = {person("Hartley", "Hana", "hana", 7), person("Ng", "Bo", "bo", 12),
                       person("Vandermeersch-Oyelaran", "Maximiliana", "maximiliana.v", 40)};
  for (uint8_t codePage : {0, 1}) {
    for (const CR& r : people) {
      uint8_t payload[128] = {};
      DirEntryPayload(r, payload);
      for (char selector : {'\1', '\2'})
        Add("listrecords", Bytes(1, selector) + Bytes(1, static_cast<char>(codePage)) +
                               Bytes(reinterpret_cast<const char*>(payload), 108));
    }
    for (int32_t state : {kSessIdle, kSessLoggedIn}) {
      SessionRec session;
      session.number = 3;
      session.state = state;
      session.clientKind = 3;
      std::memcpy(session.user, people[0].bytes(), sizeof session.user);
      uint8_t payload[QVPSessionInfoData::kSize] = {};
      SessionInfoPayload(session, nullptr, payload);
      Add("listrecords", Bytes(1, '\0') + Bytes(1, static_cast<char>(codePage)) +
                             Bytes(reinterpret_cast<const char*>(payload), sizeof payload));
    }
    for (uint8_t action : {1, 4, 11}) {
      History entry;
      entry.SetU8(History::kAction, action);
      entry.SetU32(History::kTime, 3900000000u + action);
      unsigned char who[24];
      pstr(action == 11 ? "Maximiliana Vandermeers" : "Hana Hartley", who);
      entry.SetPStr(History::kUserName, sizeof who, who);
      Add("listrecords", Bytes(1, '\3') + Bytes(1, static_cast<char>(codePage)) +
                             Bytes(reinterpret_cast<const char*>(entry.bytes()), History::kUserName + sizeof who));
    }
  }
}

// A profile file as the server writes it: the record, then an unread table with two folders
// marked; read whole and at the shorter lengths, with and without the table.
void ProfileSeeds() {
  UserProfileRef ref = NewUserProfileRef(true);
  (void)SetUnreadFlag(&ref, 7, 1234, 1, 1791, false, 0);
  (void)SetUnreadFlag(&ref, 2, 0x40000001u, 1, 12, false, 0);
  const std::vector<uint8_t> file = EncodeProfileFile({}, &ref.profile, kUserProfileSize, &ref.unreadTable);
  for (const char pick : {'\x04', '\x00', '\x05', '\x06', '\x03'}) Add("userprofile", pick + Raw(file.data(), file.size()));
}

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <seed folder>\n", argv[0]);
    return 2;
  }
  char scratch[] = "/tmp/vell-seeds-XXXXXX";
  if (!::mkdtemp(scratch)) return 1;
  TextSeeds();
  ConvertSeeds();
  DialogSeeds();
  CatalogSeeds();
  CapiSeeds();
  FramingSeeds();
  ChartabSeeds();
  StrListSeeds();
  ChoiceListSeeds();
  TimeOfDaySeeds();
  DesktopSeeds();
  FidSeeds();
  ObjFileSeeds();
  DispatchSeeds();
  SearchFilterSeeds();
  DbPartsSeeds();
  LoadRecordSeeds();
  InfoFormSeeds();
  ObjUpdateSeeds();
  AgentSeeds();
  ForkSeeds(scratch);
  MailSeeds();
  FormsDataSeeds();
  SysFileSeeds();
  GatewaySeeds();
  GatewayClientSeeds();
  ImportPartSeeds();
  ListRecordsSeeds();
  ProfileSeeds();
  const bool ok = WriteAll(argv[1]);
  std::remove((std::string(scratch) + "/seed.rsrc").c_str());
  ::rmdir(scratch);
  return ok ? 0 : 1;
}
