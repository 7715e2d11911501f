#pragma once
// The application object's base: a QApplication that makes sure only one
// instance of the program runs. A second start hands its files to the
// running instance and leaves the constructor by throwing the int 0, before
// any window is built. Once the run is ending (runending::ending), later
// starts are refused.
#include "CappApplicationPrivateIF.h"

#include <QApplication>
#include <QSharedPointer>

namespace Tessaro {

class CappApplicationBase : public QApplication {
public:
    // `version` is the Qt version the program is written for (QApplication's
    // third argument).
    CappApplicationBase(int& argc, char** argv, int version = ApplicationFlags);
    ~CappApplicationBase() override;

    // In a second start, once the constructor has thrown: whether the
    // running instance took its files: its window took the names handed
    // over (the start waited for that, however long a dialog stood there),
    // and at least one name given is a file it can open as a project (or
    // none was given, and the hand-over brought its window up). Every name
    // it did not take (missing, a folder, unreadable, or refused with the
    // rest) has been named on the log.
    static bool handOverTookFiles();

    // The platform object; it lives as long as the application object.
    CappApplicationPrivateIF* platform() const { return m_platform.data(); }

private:
    QSharedPointer<CappApplicationPrivateIF> m_platform;
};

}  // namespace Tessaro
