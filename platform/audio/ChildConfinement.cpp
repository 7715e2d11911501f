#include "ChildConfinement.h"

#include "AlsaPcmChain.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QVector>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/landlock.h>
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

long createRuleset(const landlock_ruleset_attr* attr, size_t size, uint32_t flags)
{
    return ::syscall(__NR_landlock_create_ruleset, attr, size, flags);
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
        if (QFile::exists(a.path))
            paths << a.path;
    }
    return paths;
}

ChildConfinement confineThisChild()
{
    if (testSwitch(kTrustEveryChainForTests))
        trustEveryChainForTests();
    ChildConfinement result;
    // Nothing this process starts gains rights it has not (a set-user-id
    // program); the kernel asks this before it confines a process anyway.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        result.detail = QStringLiteral("no_new_privs cannot be set: %1").arg(systemError(errno));
        return result;
    }
    result.abi = landlockVersion(&result.detail);
    if (result.abi == 0)
        return result;
    const uint64_t handled = changeRights(result.abi);
    landlock_ruleset_attr attr {};
    attr.handled_access_fs = handled;
    const int ruleset = int(createRuleset(&attr, sizeof attr, 0));
    if (ruleset < 0) {
        result.detail = QStringLiteral("the Landlock rules cannot be made: %1").arg(systemError(errno));
        return result;
    }
    for (const Allowance& a : allowances()) {
        const int fd = ::open(QFile::encodeName(a.path).constData(), O_PATH | O_CLOEXEC);
        if (fd < 0)
            continue;  // not here: nothing to allow
        struct stat st { };
        uint64_t rights = handled & a.rights;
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
    if (!restricted) {
        result.detail = QStringLiteral("Landlock cannot be applied: %1").arg(systemError(err));
        return result;
    }
    result.confined = true;
    if (result.abi < 3)
        result.detail = QStringLiteral("Landlock %1 cannot refuse the emptying of a file (Landlock 3 can)")
                            .arg(result.abi);
    return result;
}

void noteChildConfinementOnce()
{
    static std::once_flag noted;
    std::call_once(noted, [] {
        QString why;
        const int abi = landlockVersion(&why);
        if (abi > 0)
            qDebug().noquote() << QStringLiteral("ALSA outputs are read and checked in children that the "
                                                 "kernel keeps from changing files (Landlock %1%2)")
                                      .arg(abi)
                                      .arg(abi < 3 ? QStringLiteral(", which cannot refuse the emptying of a "
                                                                    "file by its name alone")
                                                   : QString());
        else
            qDebug().noquote() << QStringLiteral("ALSA outputs are read and checked in children that the "
                                                 "kernel cannot keep from changing files (%1): only the "
                                                 "configuration reader's rules keep them from files")
                                      .arg(why);
    });
}

}  // namespace krm::platform
