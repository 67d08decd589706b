// Dialogs: ShowMessage and the message service behind it.
//
// ShowMessage hands its text to the installed message service and returns
// when the service returns, that is when the message has been closed. Without
// a service the text goes to standard error. A front end installs a service
// that shows a modal box; tests install a TMessageRecorder.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace vcl {

// Shows a message with one button; returns when it has been closed.
void ShowMessage(const std::string& message);

// The message service: shows one message and returns when it is closed.
using TMessageService = std::function<void(const std::string&)>;
// The installed service (empty: standard error).
const TMessageService& MessageService();
// Installs a service (empty: standard error) and returns the one it replaces.
TMessageService SetMessageService(TMessageService service);

// Records every message shown while it lives, instead of showing it, and then
// restores the service it replaced. OnShow, when set, runs for each message
// while it "is shown", before ShowMessage returns.
class TMessageRecorder {
public:
    TMessageRecorder();
    ~TMessageRecorder();
    TMessageRecorder(const TMessageRecorder&) = delete;
    TMessageRecorder& operator=(const TMessageRecorder&) = delete;

    const std::vector<std::string>& Messages() const { return FMessages; }
    int Count() const { return static_cast<int>(FMessages.size()); }
    // The last message, or an empty string when none was shown.
    std::string Last() const { return FMessages.empty() ? std::string() : FMessages.back(); }
    void Clear() { FMessages.clear(); }

    std::function<void(const std::string&)> OnShow;

private:
    std::vector<std::string> FMessages;
    TMessageService FPrevious;
};

}  // namespace vcl
