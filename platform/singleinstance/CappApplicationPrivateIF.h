#pragma once
// The platform side of the application object: it decides whether this
// process is the running instance of the program, hands a second start's
// files over to the running one, and adjusts keyboard input.
#include <QAbstractNativeEventFilter>
#include <QString>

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
    // false, delivering nothing, while a modal widget is active, another
    // handler's event loop runs, no window is up, the program is starting up
    // or the run is ending.
    virtual bool deliverPendingFiles() = 0;

    // The window that receives the file-open events calls this as it takes
    // a name to open it, before it asks or opens anything: the later start
    // that handed the name over learns that its names reached the window.
    // Names that the window never takes are given back to their start when
    // the run ends, and it runs in this run's place. Any other name is
    // passed over.
    virtual void fileTaken(const QString& name) = 0;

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
