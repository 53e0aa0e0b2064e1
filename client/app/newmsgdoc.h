// New messages and documents filled from a "mailto:" URL.
//
// CNewMessageDoc is a message document that makes its own object: it asks the server for a
// new message (request 13, kind 4, named "New Message"), opens it when the server has made
// it, and then fills its form from the mailto URL it was given (none for a plain new
// message). CMailtoFormDoc is a form document whose caller chooses the create request (an
// address card from form 105); when its data has arrived it takes the URL's address and
// names the card after it.
//
// OpenNewMessage (newmessage.h) makes the new message document.
//
// Ownership: like every server-object window the documents belong to their session's object
// list from construction on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "client/app/autocreate.h"
#include "client/app/msgdoc.h"
#include "client/app/newmessage.h"

class CAppSession;
class CForm;

// The object kind of a new message.
inline constexpr uint8_t kKindNewMessage = 4;

class CNewMessageDoc : public CMsgDocument, public CAutoCreate {
 public:
  // `mailto` may be null or empty for a plain new message; a longer URL is cut to 1023.
  CNewMessageDoc(CAppSession* session, const char* mailto);

  void OnReply(int32_t code, uint8_t* record) override;
  // After the base, the end of the data makes the document created.
  void HandleFormData(uint8_t* record) override;
  // Applies the mailto URL to the form and the body (nothing for an empty URL).
  void OnCreated() override;

  const std::string& mailto() const { return mailto_; }
  bool created = false;

 private:
  std::string mailto_;
};

class CMailtoFormDoc : public CFormDoc {
 public:
  // `name` (length-prefixed, may be null): the card's name; without one, the text of the
  // URL after "mailto:" up to its "@" (at most 200 characters).
  CMailtoFormDoc(CAppSession* session, const char* mailto, const unsigned char* name);
  void HandleFormData(uint8_t* record) override;

  const std::string& mailto() const { return mailto_; }
  const unsigned char* name() const { return name_; }

 private:
  std::string mailto_;
  unsigned char name_[201] = {};
};

// The values a mailto URL carries, in the order they stand: the box each goes to (9 To,
// 11 Cc, 30 Bcc, 7 subject, 23 body) and its text (at most 255 characters). The URL is
// unescaped first; the address before a "?" counts only when the URL holds an "@"; a
// parameter without a known key ends the list.
struct MailtoValue {
  int32_t box;
  std::string text;
};
std::vector<MailtoValue> ParseMailtoURL(const char* url);

// Fills a message form from a mailto URL: the address goes to To (box 9), the parameters
// subject, to, bcc, cc, news, newsgroup and body to their boxes (7, 9, 30, 11, 9, 9) and,
// when a body pane is given, body= at the start of its text. Nothing without a form or URL.
void ApplyMailtoURL(const char* url, CDirectoryForm* form, CBody* body);
