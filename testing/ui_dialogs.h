// Answering dialogs and message boxes in tests (platform/user/dialog_automation.h).
//
//   vell::testing::DialogScript script;              // automation on for this scope
//   script.ExpectMessageBox("Error").Press(IDOK);
//   script.ExpectTemplate(2).SetText(1007, "abc").Press(1001);
//   ... code that shows them ...
//   EXPECT_TRUE(script.AllAnswered());
//
// Expectations are taken in order of matching, each by the first dialog it matches. A dialog
// nothing matches is ended with IDCANCEL and shows up in Unexpected().
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/user/dialog_automation.h"

namespace vell::testing {

class DialogScript {
 public:
  // Builds one expectation; it is added to the script when the builder goes out of scope.
  class Builder {
   public:
    explicit Builder(user::DialogExpectation e) : e_(std::move(e)) {}
    Builder(Builder&& other) noexcept : e_(std::move(other.e_)), live_(other.live_) { other.live_ = false; }
    ~Builder();
    Builder(const Builder&) = delete;
    Builder& operator=(const Builder&) = delete;
    Builder& operator=(Builder&&) = delete;

    Builder& SetText(int id, const std::string& text);
    Builder& Check(int id, UINT state = BST_CHECKED);
    Builder& Select(int id, const std::string& item_text);
    Builder& SelectIndex(int id, int index);
    Builder& Inspect(std::function<void(HWND)> fn);
    Builder& Press(int id);

   private:
    user::DialogExpectation e_;
    bool live_ = true;
  };

  DialogScript();
  ~DialogScript();
  DialogScript(const DialogScript&) = delete;
  DialogScript& operator=(const DialogScript&) = delete;

  Builder Expect(const std::string& title);
  Builder ExpectMessageBox(const std::string& caption) { return Expect(caption); }
  Builder ExpectTemplate(int id);
  Builder ExpectTemplate(const std::string& name);

  // Whether every expectation was used.
  bool AllAnswered() const;
  // The dialogs that ran (collected since the last call and kept).
  const std::vector<user::DialogRecord>& Log();
  // Titles of dialogs that no expectation matched.
  std::vector<std::string> Unexpected();

 private:
  std::vector<user::DialogRecord> log_;
};

}  // namespace vell::testing
