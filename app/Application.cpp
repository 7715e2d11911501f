/*
 * Builds the single-instance application object on its base and routes file-open events to a
 * window chosen later. It also answers the About queries from compiled-in strings and reads the
 * start file from the command line. The platform object stays in its start-up state until
 * setFileOpenTarget gets its first non-null target.
 */
#include "Application.h"

#include "CappApplicationPrivate_linux.h"
#include "VersionInfo.h"

#include <QDebug>
#include <QFileOpenEvent>

namespace {

// The Qt version the program is written for.
constexpr int kQtVersion = 0x050904;

}  // namespace

Application::Application(int& argc, char** argv) : CappApplicationBase(argc, argv, kQtVersion)
{
    setOrganizationDomain(QString::fromLatin1(Tessaro::kOrganizationDomain));
    platform()->setStartingUp(true);
}

void Application::setFileOpenTarget(QObject* target)
{
    fileOpenTarget = target;
    // Setting a null target later does not bring back the start-up state.
    if (target)
        platform()->setStartingUp(false);
}

bool Application::event(QEvent* e)
{
    if (e->type() == QEvent::FileOpen) {
        forwardFileOpen(static_cast<QFileOpenEvent*>(e));
        // The result is the target's verdict, because forwardFileOpen marks the event ignored
        // first.
        return e->isAccepted();
    }
    return QApplication::event(e);
}

void Application::forwardFileOpen(QFileOpenEvent* e)
{
    // The event is ignored first, so it stays ignored unless the target accepts it; with no target
    // the file is only named in the warning.
    e->ignore();
    if (fileOpenTarget)
        sendEvent(fileOpenTarget, e);
    else
        qWarning().noquote() << QStringLiteral("not opened: \"%1\": no window takes it").arg(e->file());
}

QString Application::VersionInformation::fileDescription(int translation) const
{
    return queryString("FileDescription", translation);
}

QString Application::VersionInformation::productVersion(int translation) const
{
    return queryString("ProductVersion", translation);
}

QString Application::VersionInformation::legalCopyright(int translation) const
{
    return queryString("LegalCopyright", translation);
}

QString Application::VersionInformation::queryString(const QString& name, int translation) const
{
    // Any translation index other than 0 gives an empty string for every name.
    if (translation != 0)
        return QString();
    if (name == "FileDescription")
        return QStringLiteral(KRM_FILE_DESCRIPTION);
    if (name == "ProductVersion")
        return QStringLiteral(KRM_PRODUCT_VERSION);
    if (name == "LegalCopyright")
        return QStringLiteral(KRM_LEGAL_COPYRIGHT);
    return QString();
}

QString startFileFromArguments(int argc, char** argv)
{
    // Only argv[1] is read, decoded with the local 8-bit encoding; any further arguments are
    // ignored.
    return argc >= 2
               ? Tessaro::CappApplicationPrivate_linux::absoluteArgument(QString::fromLocal8Bit(argv[1]))
               : QString();
}
