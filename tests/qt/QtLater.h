// Event-loop helpers for tests with Qt windows: an action run later from the
// event loop, and a wait that runs the loop until a condition holds.
#pragma once

#include <QTest>
#include <QTimer>

#include <functional>

namespace vqt::test {

// Runs `action` once from the event loop after `ms` milliseconds, that is
// while whatever blocks then (a modal loop, a message box) is running. The
// timer belongs to the object, so an action that never ran cannot outlive
// the test.
class TLater {
public:
    explicit TLater(std::function<void()> action, int ms = 0) {
        FTimer.setSingleShot(true);
        QObject::connect(&FTimer, &QTimer::timeout, [this, action = std::move(action)] {
            FRan = true;
            action();
        });
        FTimer.start(ms);
    }
    bool Pending() const { return FTimer.isActive(); }
    bool Ran() const { return FRan; }

private:
    QTimer FTimer;
    bool FRan = false;
};

// Runs the event loop until `done` holds or about five seconds have passed;
// returns whether it holds.
inline bool WaitFor(const std::function<bool()>& done) {
    for (int i = 0; i < 500 && !done(); ++i) QTest::qWait(10);
    return done();
}

}  // namespace vqt::test
