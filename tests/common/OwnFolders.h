#pragma once
// Folders of one's own for everything the program and the programs it
// starts look at: the home, the XDG folders (cache, configuration, data,
// runtime, state), the temporary folder, the sessions' runtime folder and
// the account's home the instance lock goes by. The user who runs the tests
// may run the program at the same time, or have run it before: its instance
// lock and socket (in the runtime folders and in ~/.cache), its settings,
// driver registry and kept analyses are in none of these folders, and test
// processes run side by side each have their own, so none meets another.
#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <utility>
#include <vector>

namespace testutil {

// The variable that names, in place of the account's home in the user
// database, the home whose cache folder holds an instance lock of the
// account (empty: none).
constexpr const char* kAccountHomeVariable = "STELVANO_ACCOUNT_HOME";

// The variables the folders below `root` go by, and their values: HOME and
// the account's home (`root`/home), XDG_CACHE_HOME, XDG_CONFIG_HOME,
// XDG_DATA_HOME and XDG_STATE_HOME where a home of the defaults has them
// (.cache, .config, .local/share, .local/state), XDG_RUNTIME_DIR
// (`root`/run), TMPDIR (`root`/tmp), the sessions' runtime folder
// (`root`/no-session-run, never made: there is none) and the folder in
// place of the system's /tmp (`root`/no-system-tmp, never made: a start
// whose $TMPDIR does not serve gets no working folder rather than one in
// the user's /tmp/Stelvano-<user id>).
std::vector<std::pair<const char*, QString>> ownFolderVariables(const QString& root);

// Makes the folders of ownFolderVariables(`root`) that stand in a user's
// account (the runtime folder of mode 0700, as a session's is); false when
// one cannot be made.
bool makeOwnFolders(const QString& root);

// Gives this process the folders below `root` (made first), and no
// variable of the program's own (STELVANO_*) that the caller set: a test
// sets those it needs. False, with nothing changed, when the folders
// cannot be made. Call before any thread starts and before the
// application object exists (Qt reads some of them once).
bool useOwnFolders(const QString& root);

// The root given to the last useOwnFolders() that succeeded in this
// process; empty before.
QString ownFoldersRoot();

// `home` as HOME and as the account's home, in `env` or in this process.
void setHome(QProcessEnvironment& env, const QString& home);
void setHome(const QString& home);

}  // namespace testutil
