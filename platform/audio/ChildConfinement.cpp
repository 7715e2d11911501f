#include "ChildConfinement.h"

#include "AlsaPcmChain.h"
#include "HelperChild.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QVector>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/landlock.h>
#include <linux/openat2.h>
#include <mutex>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

// Rights of later kernels than the headers this is built with may know.
#ifndef LANDLOCK_ACCESS_FS_REFER
#define LANDLOCK_ACCESS_FS_REFER (1ULL << 13)
#endif
#ifndef LANDLOCK_ACCESS_FS_TRUNCATE
#define LANDLOCK_ACCESS_FS_TRUNCATE (1ULL << 14)
#endif
// The scopes of Landlock 6.
#ifndef LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET
#define LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET (1ULL << 0)
#endif
#ifndef LANDLOCK_SCOPE_SIGNAL
#define LANDLOCK_SCOPE_SIGNAL (1ULL << 1)
#endif

namespace krm::platform {

namespace {

// Every right by which a file is created, written, emptied, removed,
// linked or renamed, as far as the kernel's version knows it: reading,
// running, listing and a device's own controls are not among them.
uint64_t changeRights(int abi)
{
    uint64_t rights = LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_REMOVE_DIR |
                      LANDLOCK_ACCESS_FS_REMOVE_FILE | LANDLOCK_ACCESS_FS_MAKE_CHAR |
                      LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG |
                      LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_MAKE_FIFO |
                      LANDLOCK_ACCESS_FS_MAKE_BLOCK | LANDLOCK_ACCESS_FS_MAKE_SYM;
    if (abi >= 2)
        rights |= LANDLOCK_ACCESS_FS_REFER;
    if (abi >= 3)
        rights |= LANDLOCK_ACCESS_FS_TRUNCATE;
    return rights;
}

// The rights a rule on a file (not a folder) may grant.
constexpr uint64_t kFileRights = LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_TRUNCATE;

struct Allowance {
    QString path;
    uint64_t rights;  // of changeRights; ~0 for all of them
};

// What the sound devices and servers need.
QVector<Allowance> allowances()
{
    QVector<Allowance> list {
        {QStringLiteral("/dev/snd"), ~uint64_t(0)},
        // JACK's shared memory, semaphores and sockets; the servers' and
        // ALSA's shared memory.
        {QStringLiteral("/dev/shm"), ~uint64_t(0)},
        {QStringLiteral("/dev/null"), ~uint64_t(0)},
        // ALSA's dmix server binds a socket of a fresh name here: a socket
        // only, so no file in /tmp can be written or removed.
        {QStringLiteral("/tmp"), LANDLOCK_ACCESS_FS_MAKE_SOCK},
    };
    // The OSS plugin's devices.
    const QDir dev(QStringLiteral("/dev"));
    for (const QString& name : dev.entryList({QStringLiteral("dsp*"), QStringLiteral("adsp*"),
                                              QStringLiteral("audio*"), QStringLiteral("mixer*")},
                                             QDir::System | QDir::Files))
        list.append({dev.filePath(name), ~uint64_t(0)});
    // The sound server's client takes a lock beside the server's socket
    // (to start a server of its own, which a child never keeps).
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime))
        list.append({runtime + QStringLiteral("/pulse"), ~uint64_t(0)});
    return list;
}

// The ruleset's attributes as Landlock 6 knows them (headers may know
// fewer): a kernel of an older version takes the whole of it as long as
// the fields it does not know are 0.
struct RulesetAttr {
    uint64_t handledAccessFs = 0;
    uint64_t handledAccessNet = 0;
    uint64_t scoped = 0;
};

long createRuleset(const RulesetAttr* attr, size_t size, uint32_t flags)
{
    return ::syscall(__NR_landlock_create_ruleset, attr, size, flags);
}

// A path opened without following any symbolic link on its way: a link of
// the user's (say $XDG_RUNTIME_DIR/pulse pointing into the home) would
// make its target writable. -1 when it is not there or a link is on its
// way.
int openWithoutLinks(const QString& path)
{
    open_how how {};
    how.flags = O_PATH | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS;
    return int(::syscall(__NR_openat2, AT_FDCWD, QFile::encodeName(path).constData(), &how, sizeof how));
}

bool testSwitch(const char* name)
{
    const char* value = std::getenv(name);
    return value && std::strcmp(value, "1") == 0;
}

QString systemError(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

}  // namespace

int landlockVersion(QString* why)
{
    if (testSwitch(kNoLandlockForTests)) {
        if (why)
            *why = QStringLiteral("Landlock is switched off for a test (%1)").arg(kNoLandlockForTests);
        return 0;
    }
    const long abi = createRuleset(nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    if (abi > 0)
        return int(abi);
    const int err = errno;
    if (why)
        *why = err == EOPNOTSUPP ? QStringLiteral("Landlock is disabled in this kernel")
               : err == ENOSYS   ? QStringLiteral("this kernel has no Landlock")
                                 : QStringLiteral("Landlock cannot be used: %1").arg(systemError(err));
    return 0;
}

QStringList childWritablePaths()
{
    QStringList paths;
    for (const Allowance& a : allowances()) {
        const int fd = openWithoutLinks(a.path);
        if (fd < 0)
            continue;
        paths << a.path;
        ::close(fd);
    }
    return paths;
}

namespace {

// What the kernel's version cannot refuse of what the child is kept from.
QString gapsOf(int abi)
{
    QStringList gaps;
    if (abi < 3)
        gaps << QStringLiteral("the emptying of a file by its name alone");
    if (abi < 6)
        gaps << QStringLiteral("signals and abstract sockets");
    if (gaps.isEmpty())
        return QString();
    return QStringLiteral("Landlock %1 cannot refuse %2").arg(abi).arg(gaps.join(QStringLiteral(" or ")));
}

QString appended(const QString& text, const QString& more)
{
    if (more.isEmpty())
        return text;
    return text.isEmpty() ? more : text + QStringLiteral("; ") + more;
}

// Makes the Landlock layer and puts this process under it; empty, or why
// not.
QString restrictSelf(int abi)
{
    RulesetAttr attr;
    attr.handledAccessFs = changeRights(abi);
    if (abi >= 6)
        attr.scoped = LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET | LANDLOCK_SCOPE_SIGNAL;
    const int ruleset = int(createRuleset(&attr, sizeof attr, 0));
    if (ruleset < 0)
        return QStringLiteral("the Landlock rules cannot be made: %1").arg(systemError(errno));
    for (const Allowance& a : allowances()) {
        const int fd = openWithoutLinks(a.path);
        if (fd < 0)
            continue;  // not here, or reached through a link: nothing to allow
        struct stat st { };
        uint64_t rights = attr.handledAccessFs & a.rights;
        if (::fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode))
            rights &= kFileRights;
        landlock_path_beneath_attr beneath {};
        beneath.allowed_access = rights;
        beneath.parent_fd = fd;
        if (rights != 0 &&
            ::syscall(__NR_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &beneath, 0) != 0)
            qDebug().noquote() << QStringLiteral("%1 cannot be allowed: %2").arg(a.path, systemError(errno));
        ::close(fd);
    }
    const bool restricted = ::syscall(__NR_landlock_restrict_self, ruleset, 0) == 0;
    const int err = errno;
    ::close(ruleset);
    if (restricted)
        return QString();
    // The kernel stacks at most 16 layers on a process.
    return QStringLiteral("Landlock cannot be applied: %1%2")
        .arg(systemError(err),
             err == E2BIG ? QStringLiteral(" (it holds as many Landlock layers as it may)") : QString());
}

constexpr char kConfinementWord[] = "confinement";

const char* stateWord(ChildConfinement::State state)
{
    switch (state) {
    case ChildConfinement::State::Confined:
        return "confined";
    case ChildConfinement::State::Unconfined:
        return "unconfined";
    case ChildConfinement::State::Exempt:
        return "exempt";
    }
    return "unconfined";
}

// The log of what the children told: on the heap, never freed, so that a
// listing on a detached thread may still log while statics are torn down.
struct Told {
    std::mutex mutex;
    QSet<QString> lines;
};

Told& told()
{
    static Told* const t = new Told;
    return *t;
}

// Different reports logged at most in one run.
constexpr int kMaxToldLines = 32;

}  // namespace

ChildConfinement confineThisChild()
{
    ChildConfinement result;
    // Nothing this process starts gains rights it has not (a set-user-id
    // program); the kernel asks this before it confines a process anyway.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        result.detail = QStringLiteral("no_new_privs cannot be set: %1").arg(systemError(errno));
    } else {
        result.abi = landlockVersion(&result.detail);
        if (result.abi > 0) {
            result.detail = restrictSelf(result.abi);
            if (result.detail.isEmpty()) {
                result.state = ChildConfinement::State::Confined;
                result.detail = gapsOf(result.abi);
            }
        }
    }
    if (testSwitch(kTrustEveryChainForTests)) {
        // The switch takes the reader's rules out of the way: only where the
        // kernel stands behind them.
        if (result.confined()) {
            trustEveryChainForTests();
            result.detail =
                appended(result.detail, QStringLiteral("the chain reader trusts every chain for a test (%1)")
                                            .arg(kTrustEveryChainForTests));
        } else {
            result.detail =
                appended(result.detail, QStringLiteral("%1 is not followed in a child that is not confined")
                                            .arg(kTrustEveryChainForTests));
        }
    }
    return result;
}

QByteArray confinementLine(const ChildConfinement& confinement)
{
    QByteArray line = QByteArray(kConfinementWord) + ' ' + stateWord(confinement.state) + ' ' +
                      QByteArray::number(confinement.abi);
    if (!confinement.detail.isEmpty())
        line += ' ' + encodeChildText(confinement.detail);
    return line;
}

bool readConfinementLine(const QByteArray& line, ChildConfinement& confinement)
{
    const QList<QByteArray> parts = line.split(' ');
    if (parts.size() < 3 || parts.size() > 4 || parts[0] != kConfinementWord)
        return false;
    ChildConfinement read;
    bool known = false;
    for (const ChildConfinement::State state :
         {ChildConfinement::State::Confined, ChildConfinement::State::Unconfined,
          ChildConfinement::State::Exempt}) {
        if (parts[1] == stateWord(state)) {
            read.state = state;
            known = true;
        }
    }
    bool number = false;
    read.abi = parts[2].toInt(&number);
    if (!known || !number || read.abi < 0 || parts[2] != QByteArray::number(read.abi))
        return false;
    // A detail is taken only as the child encodes one: anything else (a NUL,
    // bytes that are not UTF-8, a broken escape) would log another text
    // than any child wrote.
    if (parts.size() == 4 && parts[3].isEmpty())
        return false;  // a blank at the end: not a line a child writes
    if (parts.size() == 4 && !decodeChildText(parts[3], read.detail))
        read.detail = QStringLiteral("what the child said of it was not understood");
    confinement = read;
    return true;
}

void noteChildConfinement(const ChildConfinement& confinement)
{
    QString line;
    switch (confinement.state) {
    case ChildConfinement::State::Exempt:
        return;
    case ChildConfinement::State::Confined:
        line = QStringLiteral("ALSA outputs are read and checked in children that the kernel keeps from "
                              "changing files (Landlock %1)%2")
                   .arg(confinement.abi)
                   .arg(confinement.detail.isEmpty() ? QString() : QStringLiteral(": ") + confinement.detail);
        break;
    case ChildConfinement::State::Unconfined:
        line = QStringLiteral("ALSA outputs are read and checked in children that the kernel cannot keep "
                              "from changing files (%1): only the configuration reader's rules keep them "
                              "from files")
                   .arg(confinement.detail);
        break;
    }
    Told& t = told();
    {
        std::lock_guard<std::mutex> lock(t.mutex);
        if (t.lines.contains(line) || t.lines.size() >= kMaxToldLines)
            return;
        t.lines.insert(line);
    }
    qDebug().noquote() << line;
}

}  // namespace krm::platform
