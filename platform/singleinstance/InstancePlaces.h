#pragma once
// Where the running instance of the program lies: one instance for one user
// on one machine.
//
// Why a lock file and a local socket. The lock (an flock() on a file, see
// InstanceLock.h) says who runs: the system lets go of it when its holder
// ends, however it ends, so a crashed run never keeps a later start out,
// and nothing is judged by a file's content or age. The socket beside it
// carries a later start's files to the holder and its answer back. Both
// live in folders of the user's own, so no other user can take, remove or
// answer them; never in a shared folder such as /tmp.
//
// Their scope is one user on one machine. A local socket cannot be
// reached from another machine, while a home shared by several machines
// (NFS, SMB) hands flock() to the server, so one machine's lock would hold
// every other's out. So:
// - in the runtime folders ($XDG_RUNTIME_DIR, the sessions' /run/user/<user
//   id>), which are each machine's own, the names are
//   "<reversed domain>.<program file name>.mutex" and ".message";
// - in the folders that lie in the home (the cache folder's
//   Tanvek/Stelvano/tmp and the one below the account's home), the names
//   carry the machine's tag (machineTag()) before ".mutex" and ".message":
//   starts on different machines sharing the home use different files,
//   and never wait for, hand to, overwrite or remove each other's lock or
//   socket. (Machines cloned without a new machine id share a tag, and
//   meet as one machine would: give each its own id.)
//
// The places, in the order a start tries them (instancePlaces):
// $XDG_RUNTIME_DIR when it is this user's folder of mode 0700, the
// sessions' runtime folder when it is such a folder, the fixed folder in
// the cache folder ($XDG_CACHE_HOME's, else ~/.cache's), and the fixed
// folder below the account's home (the user database's home, whatever
// $HOME says). The first that stands is where a start listens first; the
// cache folder's and the account's are made by every start, so that starts
// with any environment (desktop, ssh, su, cron) meet at least below the
// account's home. The protocol that decides between starts is
// CappApplicationPrivate_linux's.
#include <QString>
#include <QStringList>

#include <vector>

namespace Tessaro {

// The variable that names another folder in place of /run/user/<user id>
// (tests: a folder of their own, or none when empty).
extern const char* const kSessionRuntimeVariable;

// The variable that names another machine identity in place of this
// machine's (tests stand in for a second machine that shares the home).
extern const char* const kMachineVariable;

// $XDG_RUNTIME_DIR when it is set to the absolute path of a folder (a link
// there is followed: the user named it) of this user, of mode 0700 (no
// other user may enter it, and this user may make files there). Else
// empty, and `why`, when given, says why (empty when the variable is unset
// or empty).
QString userRuntimeFolder(QString* why = nullptr);

// The runtime folder that the user's sessions share, /run/user/<user id>
// (whatever this process's environment says), when it is a folder of this
// user of mode 0700, as for userRuntimeFolder(); else empty. Nothing is
// made.
QString sessionRuntimeFolder();

// This machine's tag: 8 lower-case hexadecimal digits of a keyed hash of
// the machine's identity (kMachineVariable when set, else /etc/machine-id,
// else the host name). The machine id itself is never written anywhere.
QString machineTag();

// One place of the instance: a folder, its lock file and its socket.
struct InstancePlace {
    QString folder;
    QString lock;
    QString socket;
    bool local = true;  // a runtime folder: no machine's tag in the names
};

// "<reversed domain>.<file name of programPath>" (the program's name when
// programPath has none), the names' common stem.
QString instanceStem(const QString& programPath);

// The place in `folder`: with the machine's tag in its names unless
// `local`.
InstancePlace placeIn(const QString& folder, const QString& programPath, bool local);

// The first place for the lock and socket: userRuntimeFolder(), else
// sessionRuntimeFolder(), else the fixed folder in the cache folder (made),
// else the one below the account's home (made); empty, with the cause in
// `why`, when none can be had. Decided by this user's environment and own
// folders alone.
QString instanceFolder(QString& why);

// The other folders in which a running instance of this user may hold its
// lock (one started with another environment, or when another folder could
// not be had): the runtime folders, the fixed folders that stand now in
// the cache folders and below the account's home, except `chosen`.
// Nothing is made.
QStringList otherInstanceFolders(const QString& chosen);

// Empty when `path` fits a local socket's address (107 bytes); else why
// not, naming the path and its length.
QString whyNotSocketPath(const QString& path);

// Every place of a start of `programPath`, the first where it listens
// first; the cache folder's and the account's fixed folders are made first
// where they can be. Empty, said on the log, when there is no folder of
// this user's own (the start then runs as an instance of its own, without
// lock or socket). The log also says when the account's socket would not
// fit a local socket's address.
std::vector<InstancePlace> instancePlaces(const QString& programPath);

}  // namespace Tessaro
