/*
 * Points this process at folders below a test root. ownFolderVariables() is the single table of
 * variables and paths. makeOwnFolders() creates the folders meant to exist, and useOwnFolders()
 * clears inherited STELVANO_ variables, then sets the table and the JACK variables. It also
 * records the root that ownFoldersRoot() returns. setHome() changes only the two home variables.
 */
#include "OwnFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

extern char** environ;

namespace testutil {

namespace {

QString& usedRoot()
{
    // Empty until a useOwnFolders() call succeeds.
    static QString root;
    return root;
}

// The program's own variables that this process's environment holds.
QList<QByteArray> programVariablesSet()
{
    QList<QByteArray> names;
    for (char** entry = environ; *entry; ++entry) {
        const QByteArray pair(*entry);
        // Only the name, the text before '=', is kept for unsetting.
        if (pair.startsWith("STELVANO_"))
            names << pair.left(pair.indexOf('='));
    }
    return names;
}

}  // namespace

std::vector<std::pair<const char*, QString>> ownFolderVariables(const QString& root)
{
    const QString home = root + "/home";
    return {
        {"HOME", home},
        {kAccountHomeVariable, home},
        {"XDG_CACHE_HOME", home + "/.cache"},
        {"XDG_CONFIG_HOME", home + "/.config"},
        {"XDG_DATA_HOME", home + "/.local/share"},
        {"XDG_STATE_HOME", home + "/.local/state"},
        {"XDG_RUNTIME_DIR", root + "/run"},
        {"TMPDIR", root + "/tmp"},
        {"STELVANO_SESSION_RUNTIME_DIR", root + "/no-session-run"},
        {"STELVANO_SYSTEM_TMPDIR", root + "/no-system-tmp"},
    };
}

bool makeOwnFolders(const QString& root)
{
    for (const auto& [name, folder] : ownFolderVariables(root)) {
        // These two are never created, so the folders they name stay absent.
        if (qstrcmp(name, "STELVANO_SESSION_RUNTIME_DIR") == 0 ||
            qstrcmp(name, "STELVANO_SYSTEM_TMPDIR") == 0)
            continue;
        if (!QDir().mkpath(folder))
            return false;
    }
    const QString run = root + "/run";
    // Without mode 0700 on the runtime folder the call fails, even though every folder was made.
    return ::chmod(QFile::encodeName(run).constData(), 0700) == 0;
}

bool useOwnFolders(const QString& root)
{
    if (!makeOwnFolders(root))
        return false;
    // Inherited STELVANO_ variables are cleared first; the table's own two are set again just
    // after.
    for (const QByteArray& name : programVariablesSet())
        qunsetenv(name.constData());
    for (const auto& [name, folder] : ownFolderVariables(root))
        qputenv(name, QFile::encodeName(folder));
    // A JACK server the user runs is the "default" one: the program's JACK
    // driver and ALSA's JACK plugin would find it. Tests that want a server
    // start their own under a name of their own.
    qputenv("JACK_DEFAULT_SERVER", "stelvano-test-" + QFile::encodeName(QFileInfo(root).fileName()));
    // Keeps JACK clients from starting a server of their own when none is running.
    qputenv("JACK_NO_START_SERVER", "1");
    usedRoot() = root;
    return true;
}

QString ownFoldersRoot()
{
    return usedRoot();
}

void setHome(QProcessEnvironment& env, const QString& home)
{
    env.insert("HOME", home);
    env.insert(kAccountHomeVariable, home);
}

void setHome(const QString& home)
{
    qputenv("HOME", QFile::encodeName(home));
    qputenv(kAccountHomeVariable, QFile::encodeName(home));
}

}  // namespace testutil
