#pragma once
// The platform side of the application object: it decides whether this
// process is the running instance of the program, hands a second start's
// files over to the running one, and adjusts keyboard input.
#include <QAbstractNativeEventFilter>

#include <functional>

namespace Tessaro {

class CappApplicationPrivateIF : public QAbstractNativeEventFilter {
public:
    ~CappApplicationPrivateIF() override = default;

    // Native events of the windowing system. Returns true when the event was
    // consumed and must not be processed further.
    bool nativeEventFilter(const QByteArray& eventType, void* message, long* result) override = 0;

    // Sends each name that waits for delivery to the application object as a
    // QFileOpenEvent, in arrival order, and empties the waiting list. Returns
    // false, delivering nothing, while a modal widget is active or the
    // program is starting up.
    virtual bool deliverPendingFiles() = 0;

    // While the program starts up (no window takes files yet), hand-overs
    // are accepted without a shown window and their names wait; the end of
    // the start-up delivers them.
    virtual void setStartingUp(bool startingUp) = 0;

    // Tells whether the run is ending. From then on a hand-over is refused
    // (the later start waits for this run to end and takes its place), no
    // window is brought up for it, and names still waiting are not
    // delivered.
    virtual void setRunEnding(std::function<bool()> ending) = 0;
};

}  // namespace Tessaro
