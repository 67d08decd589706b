/*
 * Routes each message to one process-wide service, or to standard error while none is installed; a
 * recorder is such a service, swapped in by its constructor and swapped out by its destructor.
 */
#include "Dialogs.h"

#include <cstdio>

namespace vcl {

namespace {
TMessageService& ServiceSlot() {
    static TMessageService service;
    return service;
}
}  // namespace

const TMessageService& MessageService() { return ServiceSlot(); }

TMessageService SetMessageService(TMessageService service) {
    TMessageService previous = std::move(ServiceSlot());
    ServiceSlot() = std::move(service);
    return previous;
}

void ShowMessage(const std::string& message) {
    // A copy: the service may install another while its message is shown.
    TMessageService service = ServiceSlot();
    if (service) {
        service(message);
        return;
    }
    std::fwrite(message.data(), 1, message.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

// The installed lambda holds this, so nested recorders must be destroyed in reverse order of
// creation.
TMessageRecorder::TMessageRecorder()
    : FPrevious(SetMessageService([this](const std::string& m) {
          FMessages.push_back(m);
          if (OnShow) OnShow(m);
      })) {}

TMessageRecorder::~TMessageRecorder() { SetMessageService(std::move(FPrevious)); }

}  // namespace vcl
