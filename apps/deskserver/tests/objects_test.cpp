// deskserver as a process serving the object requests of two clients logged in as the same
// user: the listings of the desktop and the mailbox, a rename seen by the other client, a
// delete and undelete, and a read mark, over TCP.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "apps/deskserver/tests/process_fixture.h"
#include "protocol/qvp_records.h"
#include "server/store/format/objformat.h"
#include "server/store/format/profformat.h"
#include "testing/temp_folder.h"

using namespace vell::testing;

namespace {

constexpr char kHome[] = "PostOffice/U/0/_QV_PersAdmin/";
constexpr uint16_t kMessageType = 4;
constexpr uint16_t kConferenceType = 1;
constexpr uint16_t kUnread = 0x0080;
constexpr uint16_t kDeleted = 0x0010;

std::string Bytes(const uint8_t* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

ItemRec Message(const std::string& name, int32_t dirId, const std::string& file, uint16_t flags, uint32_t uid) {
  ItemRec item;
  item.SetU16(ItemRec::kType, kMessageType);
  item.SetU16(ItemRec::kFlags, flags);
  item.SetU32(ItemRec::kUid, uid);
  item.SetI16(ItemRec::kFlagSlot, static_cast<int16_t>(uid));
  const std::string n = std::string(1, static_cast<char>(name.size())) + name;
  item.SetPStr(ItemRec::kName, ItemRec::kNameField, reinterpret_cast<const unsigned char*>(n.data()));
  ObjSpec where{};
  where.volume = 1;
  where.dirId = dirId;
  where.name[0] = static_cast<unsigned char>(file.size());
  std::memcpy(where.name + 1, file.data(), file.size());
  item.SetSpec(ItemRec::kLocation, where);
  return item;
}

// Appends `items` to the container file `bytes` as it was made by the server (its header's
// item start and item extra kept).
std::string WithItems(const std::string& bytes, const std::vector<ItemRec>& items) {
  DirHeader h;
  EXPECT_TRUE(h.FromBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  const size_t stride = h.stride();
  std::string out = bytes.substr(0, h.itemStart() + h.records() * stride);
  out.resize(h.itemStart() + h.records() * stride, '\0');
  for (const ItemRec& i : items) out += Bytes(i.bytes(), stride);
  h.SetU16(DirHeader::kItemCount, static_cast<uint16_t>(h.itemCount() + items.size()));
  for (const ItemRec& i : items) {
    if (i.flagSlot() >= 0) h.SetSlot(static_cast<uint32_t>(i.flagSlot()), true);
  }
  return Bytes(h.bytes(), DirHeader::kSize) + out.substr(DirHeader::kSize);
}

std::string Document() {
  DocHeader h;
  h.SetU32(DocHeader::kMagic, kObjMagic);
  h.SetI16(DocHeader::kRefCount, 1);
  return Bytes(h.bytes(), DocHeader::kSize);
}

std::vector<uint8_t> Words(std::initializer_list<uint16_t> words) {
  std::vector<uint8_t> r(kQVPRecordSize, 0);
  int at = 0;
  for (uint16_t w : words) {
    (void)QVPSet16(r.data(), at, w);
    at += 2;
  }
  return r;
}

std::string NameIn(const std::vector<uint8_t>& item) {
  return std::string(reinterpret_cast<const char*>(&item[25]), item[24]);
}

// The listed item named `name`; empty when it is not listed.
std::vector<uint8_t> Named(const std::vector<std::vector<uint8_t>>& items, const std::string& name) {
  for (const auto& i : items) {
    if (NameIn(i) == name) return i;
  }
  return {};
}
uint16_t IndexOf(const std::vector<uint8_t>& item) { return item.empty() ? 0xFFFF : QVPRec16(item.data(), QVPObjectData::kIndex); }
uint16_t StatusOf(const std::vector<uint8_t>& item) { return item.empty() ? 0 : QVPRec16(item.data(), QVPItemData::kStatus); }

class ObjectsOverTcp : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = FreePort();
    ASSERT_NE(port_, 0);
    ASSERT_TRUE(data_.WriteFile("deskserver.INI", "[ZUDarid]\r\nLOGINDELAY=1\r\n"));
    // A first start makes the administrator's folders; the desktop then gets a note and the
    // mailbox two unread messages.
    {
      Server first(data_.path(), out_.path() + "/first", {"--port", std::to_string(port_), "--admin-password", kPassword});
      ASSERT_TRUE(first.WaitListening()) << first.Errors();
      ASSERT_EQ(first.Stop(), 0);
    }
    const std::string desk = data_.ReadFile(std::string(kHome) + "ENInfo");
    DirHeader h;
    ASSERT_TRUE(h.FromBytes(reinterpret_cast<const uint8_t*>(desk.data()), desk.size()));
    ASSERT_EQ(h.records(), 2u);  // the mailbox, then the "Privilege Groups" folder
    ItemRec mailbox;
    ASSERT_GE(desk.size(), h.itemStart() + kItemFixedSize);
    std::memcpy(mailbox.bytes(), desk.data() + h.itemStart(), kItemFixedSize);
    const int32_t box = mailbox.location().dirId;
    // "Club" is a second conference item on the desktop, standing for the mailbox's container.
    ItemRec club = Message("Club", box, "ENInfo", 0, 4);
    club.SetU16(ItemRec::kType, kConferenceType);
    club.SetI16(ItemRec::kFlagSlot, -1);
    ASSERT_TRUE(data_.WriteFile(std::string(kHome) + "ENInfo", WithItems(desk, {Message("Notes", box, "M0", 0, 1), club})));
    const std::string boxPath = std::string(kHome) + "MailBox/ENInfo";
    ASSERT_TRUE(data_.WriteFile(boxPath, WithItems(data_.ReadFile(boxPath), {Message("Hello", box, "M1", kUnread, 2),
                                                                              Message("World", box, "M2", kUnread, 3)})));
    for (const char* file : {"M0", "M1", "M2"}) {
      ASSERT_TRUE(data_.WriteFile(std::string(kHome) + "MailBox/" + file, Document()));
    }
    server_ = std::make_unique<Server>(data_.path(), out_.path() + "/out", std::vector<std::string>{"--port", std::to_string(port_)});
    ASSERT_TRUE(server_->WaitListening()) << server_->Errors();
  }
  void TearDown() override {
    if (server_) {
      EXPECT_EQ(server_->Stop(), 0);
    }
  }

  // Opens item `index` of `container`: the new object number, its items streamed into *items.
  uint16_t OpenAndList(Client& c, uint16_t container, uint16_t index, std::vector<std::vector<uint8_t>>* items) {
    c.Send(7, OpenRequest(static_cast<int16_t>(container), static_cast<int16_t>(index), 1));
    const auto reply = c.Await(7);
    EXPECT_FALSE(reply.empty());
    if (reply.empty()) return 0;
    EXPECT_EQ(QVPRec16(reply.data(), QVPReply::kResult), 0);
    const uint16_t number = QVPRec16(reply.data(), QVPOpenReply::kObjectNumber);
    items->clear();
    for (auto& m : StreamOf(c, number)) {
      if (QVPRec16(m.data(), QVPObjectData::kDataType) == kDataList) items->push_back(m);
    }
    return number;
  }
  // Closes `number` and opens the mailbox again; its listing.
  std::vector<std::vector<uint8_t>> Relist(Client& c, uint16_t* number) {
    c.Send(12, Words({*number}));
    const auto closed = c.Await(12);
    EXPECT_FALSE(closed.empty());
    if (!closed.empty()) {
      EXPECT_EQ(QVPRec16(closed.data(), 0), 0);
    }
    std::vector<std::vector<uint8_t>> items;
    *number = OpenAndList(c, 10, 0, &items);
    return items;
  }
  // Sends `code` and answers the reply's result word (-1 when none came).
  static int Result(Client& c, int32_t code, std::vector<uint8_t> record) {
    c.Send(code, std::move(record));
    const auto reply = c.Await(code);
    return reply.empty() ? -1 : QVPRec16(reply.data(), 0);
  }

  TempDataFolder data_;
  TempDataFolder out_;
  uint16_t port_ = 0;
  std::unique_ptr<Server> server_;
};

// Two clients of one user hold one profile: a read mark by one shows in the other's listing.
// The marks are written back with the profile when the last of them logs out and read again at
// the next login, also from a profile whose unread table was damaged on disk.
TEST_F(ObjectsOverTcp, ReadMarksAreSharedByTheUsersSessionsAndKeptAcrossLogins) {
  std::vector<std::vector<uint8_t>> items;
  auto readState = [&](const std::string& name) { return (StatusOf(Named(items, name)) & kUnread) == 0; };
  {
    Client a(port_), b(port_);
    ASSERT_TRUE(a.ok && b.ok);
    ASSERT_EQ(LogIn(a), 0);
    ASSERT_EQ(LogIn(b), 0);
    uint16_t boxes[2] = {};
    int n = 0;
    for (Client* c : {&a, &b}) {
      ASSERT_EQ(OpenAndList(*c, 0, 0, &items), 10);
      boxes[n++] = OpenAndList(*c, 10, 0, &items);
      ASSERT_EQ(items.size(), 2u);
      EXPECT_FALSE(readState("Hello"));
      EXPECT_FALSE(readState("World"));
    }
    const uint16_t hello = IndexOf(Named(items, "Hello"));
    ASSERT_NE(hello, 0xFFFF);
    EXPECT_EQ(Result(a, 9, Words({boxes[0], 15, hello, 0})), 0);
    items = Relist(b, &boxes[1]);
    EXPECT_TRUE(readState("Hello")) << "marked read by the other session";
    EXPECT_FALSE(readState("World"));
    EXPECT_EQ(Result(a, kQVPLogout, {}), 0);
    items = Relist(b, &boxes[1]);
    EXPECT_TRUE(readState("Hello")) << "the other session still holds the profile";
    EXPECT_EQ(Result(b, kQVPLogout, {}), 0);
  }
  auto listAfterLogin = [&] {
    Client c(port_);
    ASSERT_TRUE(c.ok);
    ASSERT_EQ(LogIn(c), 0);
    ASSERT_EQ(OpenAndList(c, 0, 0, &items), 10);
    (void)OpenAndList(c, 10, 0, &items);
    EXPECT_EQ(Result(c, kQVPLogout, {}), 0);
  };
  listAfterLogin();
  EXPECT_TRUE(readState("Hello")) << "written back at the last logout, read at this login";
  EXPECT_FALSE(readState("World"));

  // A page count the file does not hold is repaired when the profile is read, and the repaired
  // table is what the next save writes.
  ASSERT_EQ(server_->Stop(), 0);
  server_.reset();
  const std::string path = std::string(kHome) + "ENProf";
  std::string file = data_.ReadFile(path);
  ASSERT_EQ(file.size(), kUserProfileSize + kUnreadPageSize) << "one folder's unread entry";
  UserProfile p;
  std::memcpy(p.bytes(), file.data(), kUserProfileSize);
  ASSERT_EQ(p.pages(), 1);
  p.setPages(40);
  ASSERT_TRUE(data_.WriteFile(path, Bytes(p.bytes(), kUserProfileSize) + file.substr(kUserProfileSize)));
  server_ = std::make_unique<Server>(data_.path(), out_.path() + "/again", std::vector<std::string>{"--port", std::to_string(port_)});
  ASSERT_TRUE(server_->WaitListening()) << server_->Errors();
  listAfterLogin();
  EXPECT_TRUE(readState("Hello"));
  EXPECT_FALSE(readState("World"));
  ASSERT_EQ(server_->Stop(), 0);
  server_.reset();
  file = data_.ReadFile(path);
  ASSERT_EQ(file.size(), kUserProfileSize + kUnreadPageSize);
  std::memcpy(p.bytes(), file.data(), kUserProfileSize);
  EXPECT_EQ(p.pages(), 1);
}

TEST_F(ObjectsOverTcp, RenameDeleteUndeleteAndReadMarkAsTwoClientsSeeThem) {
  Client a(port_), b(port_);
  ASSERT_TRUE(a.ok && b.ok);
  ASSERT_EQ(LogIn(a), 0);
  ASSERT_EQ(LogIn(b), 0);
  std::vector<std::vector<uint8_t>> items;
  // The desktop: the mailbox, the "Privilege Groups" folder, the note and the conference.
  for (Client* c : {&a, &b}) {
    ASSERT_EQ(OpenAndList(*c, 0, 0, &items), 10);
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(NameIn(items[2]), "Notes");
  }
  uint16_t box = OpenAndList(a, 10, 0, &items);
  ASSERT_EQ(box, 11);
  ASSERT_EQ(items.size(), 2u);
  const uint16_t hello = IndexOf(Named(items, "Hello"));
  ASSERT_NE(hello, 0xFFFF);

  // A renames the note on the desktop; B's client gets the item again.
  // The length word at +8 counts the bytes from +10 on: a kind word and the name.
  std::vector<uint8_t> rename = Words({10, 8010, 2, 0, 2 + 1 + 7});
  rename[12] = 7;
  std::memcpy(&rename[13], "Minutes", 7);
  EXPECT_EQ(Result(a, 9, rename), 0);
  const auto changed = b.Await(8);
  ASSERT_FALSE(changed.empty());
  EXPECT_EQ(QVPRec16(changed.data(), QVPObjectData::kObjectNumber), 10);
  EXPECT_EQ(QVPRec16(changed.data(), QVPObjectData::kIndex), 2);
  EXPECT_EQ(NameIn(changed), "Minutes");
  rename[12] = 24;
  (void)QVPSet16(rename.data(), 8, 2 + 1 + 24);
  std::memset(&rename[13], 'x', 24);
  EXPECT_EQ(Result(a, 9, rename), 1030) << "a name over 23 characters";

  // Delete and undelete "Hello".
  EXPECT_EQ(Result(a, 11, Words({box, 0, hello})), 0);
  items = Relist(a, &box);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(NameIn(items[0]), "World");
  EXPECT_EQ(Result(a, 9, Words({box, 48, hello, 2})), 0);
  items = Relist(a, &box);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(StatusOf(Named(items, "Hello")) & kDeleted, 0);

  // Mark "Hello" read: one unread message is left.
  EXPECT_EQ(Result(a, 9, Words({box, 15, hello, 0})), 0);
  items = Relist(a, &box);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(StatusOf(Named(items, "Hello")) & kUnread, 0);
  EXPECT_EQ(StatusOf(Named(items, "World")) & kUnread, kUnread);

  // Renaming a conference keeps its directory entry in step: a name in the directory already
  // is refused, and the old name is free again after a rename.
  auto renameConference = [&](const std::string& name) {
    std::vector<uint8_t> r = Words({10, 8010, 3, 0, static_cast<uint16_t>(2 + 1 + name.size())});
    r[12] = static_cast<uint8_t>(name.size());
    std::memcpy(&r[13], name.data(), name.size());
    return Result(a, 9, r);
  };
  EXPECT_EQ(renameConference("Lobby"), 0);
  EXPECT_EQ(renameConference("_QV_PersAdmin"), 1033) << "the administrator's own entry";
  EXPECT_EQ(renameConference("Hall"), 0);
  EXPECT_EQ(renameConference("Lobby"), 0) << "free again";

  // Subscribing another user is looked up in the directory first.
  std::vector<uint8_t> subscribe = Words({box, hello});
  subscribe[4] = 6;
  std::memcpy(&subscribe[5], "nobody", 6);
  EXPECT_EQ(Result(a, 29, subscribe), 1003);
  const std::string admin = "_qv_persadmin";  // the administrator, in other case
  subscribe[4] = static_cast<uint8_t>(admin.size());
  std::memcpy(&subscribe[5], admin.data(), admin.size());
  EXPECT_EQ(Result(a, 29, subscribe), 1032) << "found; a message is no conference";

  for (Client* c : {&a, &b}) EXPECT_EQ(Result(*c, kQVPLogout, {}), 0);
}

}  // namespace

namespace {

// A message made with no container lands in the mailbox: reply 13 names the mailbox (client
// object number 2), and the new item's record reaches the client's listing of the mailbox at
// once, before the message is opened or closed.
TEST_F(ObjectsOverTcp, ACreateNamesTheMailboxAndListsTheNewItemAtOnce) {
  Client c(port_);
  ASSERT_TRUE(c.ok);
  ASSERT_EQ(LogIn(c), 0);
  std::vector<std::vector<uint8_t>> items;
  const uint16_t desk = OpenAndList(c, 0, 0, &items);
  const uint16_t box = OpenAndList(c, desk, 0, &items);
  ASSERT_NE(box, 0);
  std::vector<uint8_t> create = BlankRecord();
  (void)QVPSet16(create.data(), QVPCreateRequest::kType, kMessageType);
  (void)QVPSet16(create.data(), QVPCreateRequest::kClientRef, 7);
  c.Send(13, create);
  const auto made = c.Await(13);
  ASSERT_FALSE(made.empty());
  ASSERT_EQ(QVPRec16(made.data(), QVPCreateReply::kResult), 0);
  EXPECT_EQ(QVPRec16(made.data(), QVPCreateReply::kContainer), 2);
  EXPECT_EQ(QVPRec16(made.data(), QVPCreateReply::kClientRef), 7);
  const uint16_t index = QVPRec16(made.data(), QVPCreateReply::kIndex);
  bool listed = false;
  while (!listed) {
    const auto m = c.Await(8, 10);
    if (m.empty()) break;
    listed = QVPRec16(m.data(), QVPObjectData::kObjectNumber) == box &&
             QVPRec16(m.data(), QVPObjectData::kDataType) == kDataList && QVPRec16(m.data(), QVPObjectData::kIndex) == index;
  }
  EXPECT_TRUE(listed) << "the mailbox's listing did not hear of item " << index;
}

// A create's second id names the form a document is filled from, and becomes the new item's
// icon; an administration form takes its own, and the default name when the request gives
// none.
TEST_F(ObjectsOverTcp, ACreateKeepsItsSecondIdAndNamesAdministrationForms) {
  Client c(port_);
  ASSERT_TRUE(c.ok);
  ASSERT_EQ(LogIn(c), 0);
  std::vector<std::vector<uint8_t>> items;
  const uint16_t desk = OpenAndList(c, 0, 0, &items);
  const uint16_t box = OpenAndList(c, desk, 0, &items);
  ASSERT_NE(box, 0);
  constexpr uint16_t kFormDocType = 17;
  const struct {
    uint16_t type;
    int16_t formId;
    uint16_t secondId;
    const char* name;
    const char* listedName;
    uint16_t icon;
  } cases[] = {
      {kMessageType, 0, 23009, "Hi", "Hi", 23009},
      {kFormDocType, 88, 0, "", "New Conference Group", 23015},
      {kFormDocType, 88, 0, "Staff", "Staff", 23015},
      {kFormDocType, 118, 4, "", "New Mail List", 23005},
  };
  uint16_t ref = 20;
  for (const auto& k : cases) {
    std::vector<uint8_t> create = BlankRecord();
    (void)QVPSet16(create.data(), QVPCreateRequest::kType, k.type);
    create[QVPCreateRequest::kName] = static_cast<uint8_t>(std::strlen(k.name));
    std::memcpy(&create[QVPCreateRequest::kName + 1], k.name, std::strlen(k.name));
    (void)QVPSet16(create.data(), QVPCreateRequest::kClientRef, ++ref);
    (void)QVPSet16(create.data(), QVPCreateRequest::kFormId, static_cast<uint16_t>(k.formId));
    (void)QVPSet16(create.data(), QVPCreateRequest::kSecondId, k.secondId);
    c.Send(13, create);
    const auto made = c.Await(13);
    ASSERT_FALSE(made.empty()) << k.listedName;
    ASSERT_EQ(QVPRec16(made.data(), QVPCreateReply::kResult), 0) << k.listedName;
    const uint16_t index = QVPRec16(made.data(), QVPCreateReply::kIndex);
    std::vector<uint8_t> item;
    while (item.empty()) {
      const auto m = c.Await(8, 10);
      if (m.empty()) break;
      if (QVPRec16(m.data(), QVPObjectData::kObjectNumber) == box &&
          QVPRec16(m.data(), QVPObjectData::kDataType) == kDataList && QVPRec16(m.data(), QVPObjectData::kIndex) == index)
        item = m;
    }
    ASSERT_FALSE(item.empty()) << k.listedName << " was not listed";
    EXPECT_EQ(NameIn(item), k.listedName);
    EXPECT_EQ(QVPRec16(item.data(), QVPItemData::kIconId), k.icon) << k.listedName;
  }
}

// An address-book entry (form 105 or 106) goes into the user's address book, whichever
// container the request names.
TEST_F(ObjectsOverTcp, AnAddressEntryGoesIntoTheAddressBook) {
  Client c(port_);
  ASSERT_TRUE(c.ok);
  ASSERT_EQ(LogIn(c), 0);
  std::vector<uint8_t> create = BlankRecord();
  (void)QVPSet16(create.data(), QVPCreateRequest::kType, 17);
  create[QVPCreateRequest::kName] = 3;
  std::memcpy(&create[QVPCreateRequest::kName + 1], "Ann", 3);
  (void)QVPSet16(create.data(), QVPCreateRequest::kFormId, 105);
  (void)QVPSet16(create.data(), QVPCreateRequest::kSecondId, 23023);
  ASSERT_EQ(Result(c, 13, create), 0);
  std::vector<std::vector<uint8_t>> items;
  const uint16_t desk = OpenAndList(c, 0, 0, &items);
  const std::vector<uint8_t> book = Named(items, "Address Book");
  ASSERT_FALSE(book.empty()) << "no address book on the desktop";
  const uint16_t deskItems = static_cast<uint16_t>(items.size());
  // The book lists its entries with their phone fields, in the tagged form.
  c.Send(7, OpenRequest(static_cast<int16_t>(desk), static_cast<int16_t>(IndexOf(book)), 1));
  const auto opened = c.Await(7);
  ASSERT_FALSE(opened.empty());
  ASSERT_EQ(QVPRec16(opened.data(), QVPReply::kResult), 0);
  std::string listed;
  for (const auto& m : StreamOf(c, QVPRec16(opened.data(), QVPOpenReply::kObjectNumber)))
    listed.append(reinterpret_cast<const char*>(m.data()), m.size());
  EXPECT_NE(listed.find("Ann"), std::string::npos) << "not in the address book";
  (void)OpenAndList(c, desk, 0, &items);
  EXPECT_TRUE(Named(items, "Ann").empty()) << "also in the mailbox";
  EXPECT_GT(deskItems, 0);
}

// A form field's value inserted in chunks (request 10, field ids from 1000): the length word's
// top bit marks the last chunk, so a value sent in one chunk has it set. The note takes the
// value, and opened again it gives it back.
TEST_F(ObjectsOverTcp, AFormFieldsLastInsertChunkIsTakenAndKept) {
  constexpr uint16_t kField = 1500;
  const std::string text = "Bring the slides";
  Client c(port_);
  ASSERT_TRUE(c.ok);
  ASSERT_EQ(LogIn(c), 0);
  std::vector<std::vector<uint8_t>> items;
  const uint16_t desk = OpenAndList(c, 0, 0, &items);
  const uint16_t notes = IndexOf(Named(items, "Notes"));
  ASSERT_NE(notes, 0xFFFF);
  uint16_t note = OpenAndList(c, desk, notes, &items);
  ASSERT_NE(note, 0);
  std::vector<uint8_t> insert = BlankRecord();
  (void)QVPSet16(insert.data(), QVPInsertRequest::kObject, note);
  (void)QVPSet16(insert.data(), QVPInsertRequest::kDataType, kField);
  // The typed value: wire type 0 (text), the length byte and the characters.
  const uint16_t size = static_cast<uint16_t>(3 + text.size());
  (void)QVPSet16(insert.data(), QVPInsertRequest::kLength, static_cast<uint16_t>(0x8000 | size));
  insert[QVPInsertRequest::kBytes + 2] = static_cast<uint8_t>(text.size());
  std::memcpy(&insert[QVPInsertRequest::kBytes + 3], text.data(), text.size());
  c.Send(kQVPInsertFieldData, insert);
  const auto reply = c.Await(kQVPInsertFieldData);
  ASSERT_FALSE(reply.empty());
  EXPECT_EQ(QVPRec16(reply.data(), QVPReply::kResult), 0);
  EXPECT_EQ(QVPRec16(reply.data(), 2), note);

  ASSERT_EQ(Result(c, 12, Words({note})), 0);
  c.Send(7, OpenRequest(static_cast<int16_t>(desk), static_cast<int16_t>(notes), 1));
  const auto opened = c.Await(7);
  ASSERT_FALSE(opened.empty());
  ASSERT_EQ(QVPRec16(opened.data(), QVPReply::kResult), 0);
  note = QVPRec16(opened.data(), QVPOpenReply::kObjectNumber);
  // The document's form fields come in the field buffer (data type 20).
  std::string fields;
  for (const auto& m : StreamOf(c, note)) {
    if (QVPRec16(m.data(), QVPObjectData::kDataType) == 20)
      fields.append(reinterpret_cast<const char*>(&m[QVPObjectData::kBytes]), m.size() - QVPObjectData::kBytes);
  }
  EXPECT_NE(fields.find(text), std::string::npos) << "field " << kField << " not sent back";
}

}  // namespace
