// The instance lock under contention: starts that come at the same
// instant, holders that end while others look, and starts that see
// different sets of folders. Threads stand in for processes (each lock
// opens its file on its own, so they contend as processes do); a child
// process shows what a real one leaves.
#include "InstanceLock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <random>
#include <signal.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using Tessaro::InstanceLock;
using Tessaro::InstanceLockSet;

namespace {

const QString kName = "example.tanvek.stelvano.mutex";

// The lock file in each of `folders`.
QStringList locksIn(const QStringList& folders)
{
    QStringList locks;
    for (const QString& folder : folders)
        locks << folder + "/" + kName;
    return locks;
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Sets the step hook for its lifetime: each step yields or sleeps a random
// moment, which opens the windows between a start's open, lock and check,
// and a holder's removal and letting go, far wider than they are.
class Jitter {
public:
    Jitter()
    {
        InstanceLock::setStepHook([](InstanceLock::Step) {
            thread_local std::minstd_rand random(std::hash<std::thread::id>()(std::this_thread::get_id()));
            const unsigned r = random() % 8;
            if (r < 3)
                std::this_thread::yield();
            else if (r < 5)
                std::this_thread::sleep_for(std::chrono::microseconds(50 * r));
        });
    }
    ~Jitter() { InstanceLock::setStepHook({}); }
    Jitter(const Jitter&) = delete;
    Jitter& operator=(const Jitter&) = delete;
};

// Lets `count` threads go at the same instant, once per round.
class StartingGate {
public:
    explicit StartingGate(int count) : m_count(count) { }
    void wait()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        const int round = m_round;
        if (++m_waiting == m_count) {
            m_waiting = 0;
            ++m_round;
            m_changed.notify_all();
            return;
        }
        m_changed.wait(lock, [&] { return m_round != round; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    const int m_count;
    int m_waiting = 0;
    int m_round = 0;
};

// A child process that takes the lock at `path`, says so on a pipe and
// then waits to be killed; or, with `leave`, ends at once without letting
// go (the system lets go for it). Returns its process id once it holds the
// lock, or -1.
pid_t childHolding(const QString& path, bool leave)
{
    int ready[2];
    if (::pipe(ready) != 0)
        return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ready[0]);
        InstanceLock lock(path);
        const char taken = lock.take() == InstanceLock::State::Taken ? 'y' : 'n';
        [[maybe_unused]] const ssize_t n = ::write(ready[1], &taken, 1);
        if (leave)
            ::_exit(0);  // no release: the file stays, as after a crash
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char taken = 'n';
    const bool told = pid > 0 && ::read(ready[0], &taken, 1) == 1;
    ::close(ready[0]);
    if (leave && pid > 0)
        ::waitpid(pid, nullptr, 0);
    return told && taken == 'y' ? pid : -1;
}

TEST(LockContention, WhatStandsAtTheLockDecidesWhetherItIsTaken)
{
    // Only a live holder keeps a start from taking the lock; what a file
    // holds, or that it is empty (half made, or left by a crash), does not.
    // Nothing that stands there and is not a lock file of this user's is
    // followed, used or removed.
    struct Case {
        const char* what;
        std::function<bool(const QString& folder, std::function<void()>& undo)> make;
        InstanceLock::State expected;
        bool fileStays;  // after a start that did not take it
    };
    const Case cases[] = {
        {"nothing", [](const QString&, std::function<void()>&) { return true; }, InstanceLock::State::Taken,
         false},
        {"an empty file",
         [](const QString& f, std::function<void()>&) { return writeFile(f + "/" + kName, ""); },
         InstanceLock::State::Taken, false},
        {"the details of an ended process",
         [](const QString& f, std::function<void()>&) {
             return writeFile(f + "/" + kName, "2147483600\nstelvano\nhost\n");
         },
         InstanceLock::State::Taken, false},
        {"a file left by a killed process",
         [](const QString& f, std::function<void()>&) { return childHolding(f + "/" + kName, true) > 0; },
         InstanceLock::State::Taken, false},
        {"a live process's lock",
         [](const QString& f, std::function<void()>& undo) {
             const pid_t pid = childHolding(f + "/" + kName, false);
             undo = [pid] {
                 ::kill(pid, SIGKILL);
                 ::waitpid(pid, nullptr, 0);
             };
             return pid > 0;
         },
         InstanceLock::State::Held, true},
        {"a lock of this process, taken the way QLockFile takes it",
         [](const QString& f, std::function<void()>& undo) {
             auto held = std::make_shared<QLockFile>(f + "/" + kName);
             undo = [held] { held->unlock(); };
             return held->tryLock(0);
         },
         InstanceLock::State::Held, true},
        {"a symbolic link",
         [](const QString& f, std::function<void()>&) {
             return writeFile(f + "/target", "mine") && QFile::link(f + "/target", f + "/" + kName);
         },
         InstanceLock::State::Failed, true},
        {"a folder", [](const QString& f, std::function<void()>&) { return QDir(f).mkdir(kName); },
         InstanceLock::State::Failed, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir folder;
        const QString path = folder.filePath(kName);
        std::function<void()> undo;
        ASSERT_TRUE(c.make(folder.path(), undo));
        {
            InstanceLock lock(path);
            EXPECT_EQ(lock.take(), c.expected) << lock.why().toStdString();
            EXPECT_EQ(lock.taken(), c.expected == InstanceLock::State::Taken);
            if (lock.taken()) {
                EXPECT_TRUE(InstanceLock::heldAt(path));
                InstanceLock second(path);
                EXPECT_EQ(second.take(), InstanceLock::State::Held) << "taken only once";
            } else {
                EXPECT_EQ(QFileInfo(path).exists() || QFileInfo(path).isSymLink(), c.fileStays);
            }
        }
        EXPECT_EQ(QFileInfo(path).exists() || QFileInfo(path).isSymLink(), c.fileStays)
            << "a holder removes its file as it lets go, and nobody else removes one";
        if (QFileInfo::exists(folder.filePath("target"))) {
            QFile target(folder.filePath("target"));
            ASSERT_TRUE(target.open(QIODevice::ReadOnly));
            EXPECT_EQ(target.readAll(), "mine") << "nothing is written through the link";
        }
        if (undo)
            undo();
        EXPECT_FALSE(InstanceLock::heldAt(path));
    }
}

TEST(LockContention, OfStartsAtTheSameInstantExactlyOneTakesTheLock)
{
    // No lock yet, or one left by an ended run: each round lets the starts
    // go together; one takes it, every other finds it held (none fails,
    // none takes a file another took away from a live holder).
    constexpr int kStarts = 6;
    constexpr int kRounds = 300;
    QTemporaryDir folder;
    const QString path = folder.filePath(kName);
    const Jitter jitter;
    StartingGate gate(kStarts + 1);
    std::vector<InstanceLock::State> states(kStarts);
    std::vector<std::unique_ptr<InstanceLock>> locks(kStarts);
    std::vector<std::thread> threads;
    std::atomic<bool> stop {false};
    for (int i = 0; i < kStarts; ++i) {
        threads.emplace_back([&, i] {
            for (;;) {
                gate.wait();  // go
                if (stop)
                    return;
                locks[i] = std::make_unique<InstanceLock>(path);
                states[i] = locks[i]->take();
                gate.wait();  // done
                gate.wait();  // looked at; let go
                locks[i].reset();
                gate.wait();  // let go
            }
        });
    }
    int badRounds = 0;
    for (int round = 0; round < kRounds; ++round) {
        if (round % 2) {
            ASSERT_TRUE(writeFile(path, round % 4 == 1 ? "" : "2147483600\nstelvano\nhost\n"));
        }
        gate.wait();
        gate.wait();
        int taken = 0, held = 0;
        for (const InstanceLock::State s : states) {
            taken += s == InstanceLock::State::Taken;
            held += s == InstanceLock::State::Held;
        }
        if (taken != 1 || held != kStarts - 1) {
            ++badRounds;
            ADD_FAILURE() << "round " << round << ": " << taken << " took the lock, " << held
                          << " found it held";
        }
        EXPECT_TRUE(InstanceLock::heldAt(path)) << "round " << round;
        gate.wait();
        gate.wait();
        EXPECT_FALSE(QFileInfo::exists(path)) << "round " << round << ": the holder removes it as it lets go";
        if (badRounds > 3)
            break;
    }
    stop = true;
    gate.wait();
    for (std::thread& t : threads)
        t.join();
}

// Starts that take and let go over and over: never two holders at once,
// and the lock never stands free for long while starts want it.
void contend(const std::vector<QStringList>& sets, int perStart)
{
    const Jitter jitter;
    std::atomic<int> holders {0};
    std::atomic<int> mostHolders {0};
    std::atomic<int> taken {0};
    std::vector<std::thread> threads;
    for (const QStringList& folders : sets) {
        threads.emplace_back([&, folders] {
            for (int i = 0; i < perStart; ++i) {
                InstanceLockSet set;
                if (!set.take(locksIn(folders)).isEmpty())
                    continue;
                ASSERT_EQ(set.heldLocks().size(), folders.size());
                const int now = ++holders;
                int most = mostHolders;
                while (now > most && !mostHolders.compare_exchange_weak(most, now)) { }
                ++taken;
                std::this_thread::yield();
                --holders;
                set.release();
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(mostHolders.load(), 1);
    EXPECT_GT(taken.load(), 0);
}

TEST(LockContention, StartsThatTakeAndLetGoNeverHoldTheLockTogether)
{
    QTemporaryDir folder;
    contend(std::vector<QStringList>(8, QStringList {folder.path()}), 400);
    EXPECT_FALSE(QFileInfo::exists(folder.filePath(kName)));
}

TEST(LockContention, StartsThatShareAnyFolderNeverBothRun)
{
    // Each start sees its own set of the user's folders (its runtime
    // folder, the sessions', the cache folders), in its own order and
    // spelling; every two sets share at least one. One order for all
    // starts (the folders themselves, not their names) keeps any two from
    // holding their whole sets at once.
    QTemporaryDir root;
    const QString a = root.filePath("a"), b = root.filePath("b"), c = root.filePath("c");
    for (const QString& f : {a, b, c})
        ASSERT_TRUE(QDir().mkpath(f));
    ASSERT_TRUE(QFile::link(a, root.filePath("a-link")));
    const std::vector<QStringList> sets = {
        {a, b}, {c, b}, {a, c}, {root.filePath("a-link"), c, b}, {b + "/../a", b}, {c, a, b},
    };
    contend(sets, 300);
    for (const QString& f : {a, b, c})
        EXPECT_TRUE(QDir(f).isEmpty()) << f.toStdString();
}

TEST(LockContention, OneFolderUnderTwoNamesIsTakenOnce)
{
    // Held twice by one start, the second name would find the first's lock
    // and take it for another start's.
    QTemporaryDir root;
    ASSERT_TRUE(QFile::link(root.path(), root.filePath("again")));
    InstanceLockSet set;
    QStringList failed;
    EXPECT_EQ(set.take(locksIn({root.filePath("again"), root.path()}), &failed), QString());
    EXPECT_EQ(set.heldLocks(), locksIn({root.filePath("again")}));
    EXPECT_EQ(set.firstHeld(locksIn({root.path(), root.filePath("again")})), root.filePath("again/" + kName));
    EXPECT_TRUE(failed.isEmpty());
}

}  // namespace
