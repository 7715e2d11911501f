/*
 * Creates the Linux platform object from the command line and hands it runending::ending. It then
 * installs that object as a native event filter for the application's lifetime.
 */
#include "CappApplicationBase.h"

#include "CappApplicationPrivate_linux.h"
#include "RunEnding.h"

namespace Tessaro {

CappApplicationBase::CappApplicationBase(int& argc, char** argv, int version)
    : QApplication(argc, argv, version), m_platform(new CappApplicationPrivate_linux(argc, argv))
{
    m_platform->setRunEnding(&runending::ending);
    installNativeEventFilter(m_platform.data());
}

bool CappApplicationBase::handOverTookFiles()
{
    return CappApplicationPrivate_linux::secondStartTookFiles();
}

CappApplicationBase::~CappApplicationBase()
{
    // Removed while the platform object still lives, before the member pointer releases it.
    removeNativeEventFilter(m_platform.data());
}

}  // namespace Tessaro
