// The running instance's side of the hand-over, driven by a test client
// over the real socket.
#include "CappApplicationPrivate_linux.h"
#include "InstanceLock.h"
#include "InstanceTestUtil.h"
#include "../../KRMcore/DebugCapture.h"

#include <QDialog>
#include <QEventLoop>
#include <QFileInfo>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>

using Tessaro::CappApplicationPrivate_linux;
using namespace instancetest;

namespace {

constexpr int kTestTimeoutMs = 300;

// A later start's connection that stays open, as a start waits for the
// window to take its names: it writes its bytes and gathers what comes back.
class Sender {
public:
    Sender(const QString& path, const QByteArray& bytes)
    {
        m_socket.connectToServer(path);
        EXPECT_TRUE(m_socket.waitForConnected(1000)) << m_socket.errorString().toStdString();
        m_socket.write(bytes);
        m_socket.flush();
    }
    // What came back once `bytes` bytes have come or the connection has
    // ended (within 3 s).
    QByteArray waitFor(int bytes)
    {
        (void)QTest::qWaitFor(
            [&] {
                m_received += m_socket.readAll();
                return m_received.size() >= bytes || closed();
            },
            3000);
        return m_received;
    }
    // What came back once the running instance has closed the connection;
    // with `within` 0, as it stands now.
    QByteArray waitForClose(int within = 3000)
    {
        (void)QTest::qWaitFor(
            [&] {
                m_received += m_socket.readAll();
                return closed();
            },
            within);
        m_received += m_socket.readAll();
        return m_received;
    }
    bool closed() const { return m_socket.state() == QLocalSocket::UnconnectedState; }
    void hangUp() { m_socket.abort(); }

private:
    QLocalSocket m_socket;
    QByteArray m_received;
};

class HandOverReceiver : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(runtime.isValid());
        Arguments args({"/opt/bin/stelvano"});
        instance = std::make_unique<CappApplicationPrivate_linux>(args.argc, args.argv(), runtime.path());
        instance->setReceiveTimeout(kTestTimeoutMs);
        window.setWindowTitle("Stelvano");
        window.show();
    }

    // Writes `bytes` as a second instance would and returns what came back
    // before the running instance closed the connection. With `hangUp` the
    // client closes after writing instead of waiting.
    QByteArray exchange(const QByteArray& bytes, bool hangUp = false)
    {
        QLocalSocket client;
        client.connectToServer(instance->messagePath());
        EXPECT_TRUE(client.waitForConnected(1000)) << client.errorString().toStdString();
        client.write(bytes);
        if (hangUp) {
            client.disconnectFromServer();
            EXPECT_TRUE(
                QTest::qWaitFor([&] { return client.state() == QLocalSocket::UnconnectedState; }, 3000));
            QTest::qWait(50);
            return {};
        }
        QByteArray reply;
        const bool closed = QTest::qWaitFor(
            [&] {
                reply += client.readAll();
                return client.state() == QLocalSocket::UnconnectedState;
            },
            3000);
        EXPECT_TRUE(closed) << "the running instance never closed the connection";
        return reply + client.readAll();
    }

    QString lockPath() const { return runtime.filePath("example.tanvek.stelvano.mutex"); }

    // A fresh instance in the same folder, the run's end having come to the
    // one before.
    void restart()
    {
        instance.reset();
        Arguments args({"/opt/bin/stelvano"});
        instance = std::make_unique<CappApplicationPrivate_linux>(args.argc, args.argv(), runtime.path());
        instance->setReceiveTimeout(kTestTimeoutMs);
    }

    QTemporaryDir runtime;
    std::unique_ptr<CappApplicationPrivate_linux> instance;
    QWidget window;
    // As the program's window does, it takes each name as it arrives,
    // unless told not to (a window that is busy).
    bool taking = true;
    FileOpenRecorder opened {[this](const QString& name) {
        if (taking)
            instance->fileTaken(name);
    }};
};

TEST_F(HandOverReceiver, TakesWholeBlocksAndRefusesEveryMalformedOne)
{
    const QStringList names = {"/music/exists.svproj", "second file.svproj",
                               QString::fromUtf8("d\xC3\xBC.svproj")};
    const QByteArray stream = listStream(names);
    const QByteArray valid = block(stream);
    const QString longName(524284, QChar('x'));  // a stream of exactly 1 MiB

    struct Case {
        const char* what;
        QByteArray bytes;
        bool hangUp;
        QStringList delivered;  // empty: refused (no event, no reply)
        bool accepted;
    };
    const Case cases[] = {
        {"valid block", valid, false, names, true},
        {"empty list", block(listStream({})), false, {}, true},
        {"stream of exactly 1 MiB", block(listStream({longName})), false, {longName}, true},
        {"negative count", native32(-1) + stream, false, {}, false},
        {"count 0x7FFFFFFF", native32(0x7FFFFFFF) + stream, false, {}, false},
        {"count 1 MiB + 1", native32((1 << 20) + 1) + stream, false, {}, false},
        {"bytes beyond the count", valid + "xy", false, {}, false},
        {"truncated, sender gone", valid.left(valid.size() - 3), true, {}, false},
        {"stalled", valid.left(valid.size() - 3), false, {}, false},
        {"count only, stalled", native32(stream.size()), false, {}, false},
        {"empty stream", native32(0), false, {}, false},
        {"list count beyond the data", block(bigEndian32(0x7FFFFFFF) + bigEndian32(0)), false, {}, false},
        {"odd string length", block(bigEndian32(1) + bigEndian32(3) + QByteArray(3, 'a')), false, {}, false},
        {"bytes left over in the stream", block(stream + QByteArray(2, '\0')), false, {}, false},
        {"string cut short", block(bigEndian32(1) + bigEndian32(20) + QByteArray(4, 'a')), false, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        opened.files.clear();
        const QByteArray reply = exchange(c.bytes, c.hangUp);
        if (!c.hangUp) {
            EXPECT_EQ(reply, c.accepted ? takenReply() : QByteArray());
        }
        // The names follow the reply, from the event loop; a refused block
        // leaves nothing waiting.
        if (c.accepted) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return instance->pendingFileNames().isEmpty(); }, 2000));
        }
        EXPECT_EQ(opened.files, c.delivered);
        EXPECT_TRUE(instance->pendingFileNames().isEmpty());
    }
}

TEST_F(HandOverReceiver, NamesArriveInOrderOnlyWhenTheModalDialogClosesAndEachStartIsToldThen)
{
    // Each later start has the acceptance at once and waits, its
    // connection open, until the window has taken its names.
    QDialog dialog(&window);
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.show();
    ASSERT_TRUE(QApplication::activeModalWidget());

    Sender first(instance->messagePath(), block(listStream({"a.svproj", "b.svproj"})));
    EXPECT_EQ(first.waitFor(4), acceptReply());
    Sender second(instance->messagePath(), block(listStream({"c.svproj"})));
    EXPECT_EQ(second.waitFor(4), acceptReply());
    QTest::qWait(250);  // longer than a poll of the waiting list
    EXPECT_TRUE(opened.files.isEmpty()) << "delivered while the dialog was modal";
    const QStringList all = {"a.svproj", "b.svproj", "c.svproj"};
    EXPECT_EQ(instance->pendingFileNames(), all);
    EXPECT_FALSE(instance->deliverPendingFiles());
    EXPECT_EQ(first.waitForClose(0), acceptReply()) << "told before the window took the names";
    EXPECT_EQ(second.waitForClose(0), acceptReply()) << "told before the window took the names";
    EXPECT_FALSE(first.closed() || second.closed());

    dialog.hide();
    EXPECT_TRUE(QTest::qWaitFor([&] { return opened.files.size() == 3; }, 2000));
    EXPECT_EQ(opened.files, all);
    EXPECT_TRUE(instance->pendingFileNames().isEmpty());
    EXPECT_EQ(first.waitForClose(), takenReply());
    EXPECT_EQ(second.waitForClose(), takenReply());
}

TEST_F(HandOverReceiver, OnlyTheWindowsTakingTellsTheStartAndOnlyItsFirstName)
{
    // The window receives the names while it is busy without a dialog and
    // takes them later, one by one: the start is told at the first, and a
    // start whose window never takes anything stays waiting.
    taking = false;
    Sender sender(instance->messagePath(), block(listStream({"a.svproj", "b.svproj"})));
    ASSERT_TRUE(QTest::qWaitFor([&] { return opened.files.size() == 2; }, 2000));
    QTest::qWait(50);
    EXPECT_EQ(sender.waitForClose(0), acceptReply());
    EXPECT_FALSE(sender.closed());

    instance->fileTaken("elsewhere.svproj");  // a name of no hand-over
    QTest::qWait(50);
    EXPECT_EQ(sender.waitForClose(0), acceptReply());
    instance->fileTaken("a.svproj");
    EXPECT_EQ(sender.waitForClose(), takenReply());
    instance->fileTaken("b.svproj");
    EXPECT_EQ(sender.waitForClose(), takenReply());
}

TEST_F(HandOverReceiver, NamesTheWindowHasNotTakenGoBackToTheirStartsWhenTheRunEnds)
{
    // Accepted names wait behind a modal dialog (or reached a window that
    // is busy and has not taken them); then the run ends. Their starts must
    // not be told that the names were taken: each connection ends after
    // the acceptance alone, with the lock saying "ending" while the run
    // still holds it (the start waits for it to go and runs in its place).
    // The names of a start that has gone are named on the log.
    enum class End { Signal, LoopEnds, NoWindowLeft, Teardown };
    struct Case {
        const char* what;
        End end;
        bool behindDialog;  // else sent to a busy window that did not take them
    };
    const Case cases[] = {
        {"a termination signal while a dialog stands", End::Signal, true},
        {"a termination signal while the window is busy", End::Signal, false},
        {"the event loop ends (Quit) while the window is busy", End::LoopEnds, false},
        {"the window closes and a later start comes", End::NoWindowLeft, true},
        {"the teardown without an event loop", End::Teardown, true},
    };
    bool ending = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        restart();
        ending = false;
        instance->setRunEnding([&ending] { return ending; });
        opened.files.clear();
        taking = c.behindDialog;
        window.show();
        auto dialog = std::make_unique<QDialog>(&window);
        dialog->setWindowModality(Qt::ApplicationModal);
        if (c.behindDialog)
            dialog->show();
        // Each start's names reach the busy window before the next start
        // comes; the last start goes once they have.
        const auto reached = [&](int count) {
            return c.behindDialog || QTest::qWaitFor([&] { return opened.files.size() == count; }, 2000);
        };
        Sender waiting(instance->messagePath(), block(listStream({"/music/a.svproj", "/music/b.svproj"})));
        EXPECT_EQ(waiting.waitFor(4), acceptReply());
        ASSERT_TRUE(reached(2));
        Sender gone(instance->messagePath(), block(listStream({"/music/c.svproj"})));
        EXPECT_EQ(gone.waitFor(4), acceptReply());
        ASSERT_TRUE(reached(3));
        gone.hangUp();
        QTest::qWait(50);

        DebugCapture log(true);
        bool lockGone = false;
        switch (c.end) {
        case End::Signal:
            ending = true;
            dialog.reset();
            break;
        case End::LoopEnds:
            QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
            QCoreApplication::exec();
            break;
        case End::NoWindowLeft: {
            dialog.reset();
            window.hide();
            Sender later(instance->messagePath(), block(listStream({"/music/d.svproj"})));
            EXPECT_EQ(later.waitForClose(), QByteArray()) << "refused";
            break;
        }
        case End::Teardown:
            instance.reset();
            lockGone = true;
            break;
        }
        EXPECT_EQ(waiting.waitForClose(), acceptReply()) << "told delivered";
        EXPECT_TRUE(waiting.closed());
        if (!lockGone) {
            EXPECT_TRUE(Tessaro::InstanceLock::heldAt(lockPath()));
            EXPECT_TRUE(Tessaro::InstanceLock::endingAt(lockPath()));
        }
        QTest::qWait(150);  // a poll of the waiting list and more
        EXPECT_EQ(opened.files.size(), c.behindDialog ? 0 : 3) << "delivered once the run was ending";
        EXPECT_EQ(startingWith(log.lines, "given back:"),
                  QStringList({"given back: \"/music/a.svproj\": the run ended before its window took it; "
                               "the start that handed it over takes this run's place",
                               "given back: \"/music/b.svproj\": the run ended before its window took it; "
                               "the start that handed it over takes this run's place"}));
        EXPECT_EQ(startingWith(log.lines, "not opened:"),
                  QStringList({"not opened: \"/music/c.svproj\": the run ended first, and the start that "
                               "handed it over has gone"}))
            << log.lines.join('\n').toStdString();
    }
}

// A receiver of file-open events that does what the program's window does
// when a name arrives over unsaved work: it takes the name (`take`), then
// asks, and the question runs an event loop of its own until it is
// answered.
class AskingReceiver : public QObject {
public:
    AskingReceiver(std::function<void(const QString&)> take, std::function<void()> question)
        : m_take(std::move(take)), m_question(std::move(question))
    {
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~AskingReceiver() override { QCoreApplication::instance()->removeEventFilter(this); }
    QStringList files;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        if (watched != QCoreApplication::instance() || e->type() != QEvent::FileOpen)
            return false;
        files << static_cast<QFileOpenEvent*>(e)->file();
        m_take(files.back());
        m_question();
        return true;
    }

private:
    std::function<void(const QString&)> m_take;
    std::function<void()> m_question;
};

TEST_F(HandOverReceiver, TellsTheStartBeforeTheQuestionAndSurvivesASenderThatLeavesDuringIt)
{
    // The second start waits while the running instance asks its question
    // about the name it has taken. Both words must already be on their way
    // when the question comes (a blocking wait here sees them without this
    // process's event loop): a run that ends during the question has told
    // the start, which must not open the name a second time. The sender
    // then leaves, and the question's loop runs until the running
    // instance's end of the connection has closed too: the receiving side
    // must not be on the stack under the question, and the socket goes
    // once the question is over.
    QLocalSocket client;
    QByteArray replyAtQuestion;
    bool socketsClosed = false;
    const auto question = [&] {
        if (client.isOpen()) {
            while (client.bytesAvailable() < 8 && client.waitForReadyRead(2000)) { }
            replyAtQuestion += client.readAll();
            client.abort();
        }
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            const QList<QLocalSocket*> sockets = instance->findChildren<QLocalSocket*>();
            socketsClosed = std::all_of(sockets.begin(), sockets.end(), [](QLocalSocket* s) {
                return s->state() == QLocalSocket::UnconnectedState;
            });
            if (socketsClosed)
                loop.quit();
        });
        poll.start(10);
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        loop.exec();
    };
    AskingReceiver asking([&](const QString& name) { instance->fileTaken(name); }, question);

    client.connectToServer(instance->messagePath());
    ASSERT_TRUE(client.waitForConnected(1000)) << client.errorString().toStdString();
    // The block arrives on a connection already taken, as from a sender
    // slower than the running instance: the receiver reads it in the
    // socket's readyRead.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !instance->findChildren<QLocalSocket*>().isEmpty(); }, 2000));
    client.write(block(listStream({"/music/a.svproj", "/music/b.svproj"})));
    ASSERT_TRUE(QTest::qWaitFor([&] { return asking.files.size() == 2; }, 5000));
    EXPECT_EQ(replyAtQuestion, takenReply()) << "the start was not told before the question";
    EXPECT_TRUE(socketsClosed) << "the connection stayed open through the question";
    EXPECT_TRUE(QTest::qWaitFor([&] { return instance->findChildren<QLocalSocket*>().isEmpty(); }, 2000))
        << "the connection's socket outlived the question";
    EXPECT_EQ(asking.files, QStringList({"/music/a.svproj", "/music/b.svproj"}));
    EXPECT_TRUE(instance->pendingFileNames().isEmpty());
}

TEST_F(HandOverReceiver, WhileStartingUpNamesAreAcceptedWithoutAWindowAndWaitForTheEnd)
{
    window.hide();
    instance->setStartingUp(true);
    Sender a(instance->messagePath(), block(listStream({"a.svproj"})));
    EXPECT_EQ(a.waitFor(4), acceptReply());
    Sender b(instance->messagePath(), block(listStream({"b.svproj"})));
    EXPECT_EQ(b.waitFor(4), acceptReply());
    QCoreApplication::processEvents();
    EXPECT_TRUE(opened.files.isEmpty()) << "delivered before the start-up ended";
    EXPECT_EQ(instance->pendingFileNames(), QStringList({"a.svproj", "b.svproj"}));
    EXPECT_FALSE(instance->deliverPendingFiles());

    // The start-up ends as the program's does: the window is shown as the
    // event loop begins.
    instance->setStartingUp(false);
    window.show();
    EXPECT_TRUE(QTest::qWaitFor([&] { return opened.files.size() == 2; }, 2000));
    EXPECT_EQ(opened.files, QStringList({"a.svproj", "b.svproj"}));
    EXPECT_EQ(a.waitForClose(), takenReply());
    EXPECT_EQ(b.waitForClose(), takenReply());
    window.hide();
    // Started up and still no window (it closed, the run is ending):
    // refused, the lock telling the later start to take its place.
    EXPECT_EQ(exchange(block(listStream({"c.svproj"}))), QByteArray());
    EXPECT_TRUE(Tessaro::InstanceLock::endingAt(lockPath()));
}

TEST_F(HandOverReceiver, RestoresAMinimisedWindowAndRefusesWithoutAShownWindow)
{
    window.showMinimized();
    ASSERT_TRUE(window.isMinimized());
    EXPECT_EQ(exchange(block(listStream({"a.svproj"}))), takenReply());
    EXPECT_FALSE(window.isMinimized());
    EXPECT_TRUE(window.isVisible());

    window.hide();
    opened.files.clear();
    EXPECT_EQ(exchange(block(listStream({"b.svproj"}))), QByteArray());
    EXPECT_TRUE(Tessaro::InstanceLock::endingAt(lockPath()));
    EXPECT_TRUE(opened.files.isEmpty());
}

TEST_F(HandOverReceiver, OnceTheRunIsEndingHandOversAreRefusedNothingIsRaisedAndNothingWaitingIsDelivered)
{
    // Names taken before the end wait behind a modal dialog; then the run
    // ends. A later start must learn from the lock that the run is ending
    // (it then waits for it to end and runs in its place), whatever the
    // window's state, and no window may be brought up for it. The names
    // that waited are not delivered: they go back to their start.
    bool ending = false;
    instance->setRunEnding([&ending] { return ending; });
    QDialog dialog(&window);
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.show();
    Sender waiting(instance->messagePath(), block(listStream({"a.svproj"})));
    EXPECT_EQ(waiting.waitFor(4), acceptReply());
    dialog.hide();
    EXPECT_FALSE(Tessaro::InstanceLock::endingAt(lockPath()));
    ending = true;

    enum class State { Shown, Minimised, StartingUp };
    for (const State state : {State::Shown, State::Minimised, State::StartingUp}) {
        SCOPED_TRACE(int(state));
        if (state == State::Minimised) {
            window.showMinimized();
            ASSERT_TRUE(window.isMinimized());
        } else if (state == State::StartingUp) {
            window.hide();
            instance->setStartingUp(true);
        }
        EXPECT_EQ(exchange(block(listStream({"b.svproj"}))), QByteArray()) << "closed without a reply";
        EXPECT_TRUE(Tessaro::InstanceLock::endingAt(lockPath()));
        if (state == State::StartingUp)
            EXPECT_FALSE(window.isVisible()) << "the window was brought up";
        else
            EXPECT_EQ(window.isMinimized(), state == State::Minimised) << "the window was brought up";
    }
    instance->setStartingUp(false);
    EXPECT_FALSE(instance->deliverPendingFiles());
    QCoreApplication::processEvents();
    EXPECT_TRUE(opened.files.isEmpty());
    EXPECT_TRUE(instance->pendingFileNames().isEmpty());
    EXPECT_EQ(waiting.waitForClose(), acceptReply()) << "given back, never told delivered";
}

TEST_F(HandOverReceiver, OnceTheEventLoopHasEndedTheLockSaysSoAndNobodyListens)
{
    // The teardown follows the loop's end, and nothing reads a connection
    // any more: a later start must not wait for a reply that never comes,
    // but find the lock marked and wait for it to go.
    const QString socket = instance->messagePath();
    ASSERT_TRUE(QFileInfo::exists(socket));
    QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
    QCoreApplication::exec();
    EXPECT_FALSE(QFileInfo::exists(socket));
    EXPECT_TRUE(Tessaro::InstanceLock::heldAt(lockPath()));
    EXPECT_TRUE(Tessaro::InstanceLock::endingAt(lockPath()));
    QLocalSocket client;
    client.connectToServer(socket);
    EXPECT_FALSE(client.waitForConnected(1000));
    instance.reset();
    EXPECT_FALSE(QFileInfo::exists(lockPath()));
}

}  // namespace
