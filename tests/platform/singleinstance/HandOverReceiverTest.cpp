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

#include <functional>
#include <memory>
#include <utility>

using Tessaro::CappApplicationPrivate_linux;
using namespace instancetest;

namespace {

constexpr int kTestTimeoutMs = 300;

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

    QTemporaryDir runtime;
    std::unique_ptr<CappApplicationPrivate_linux> instance;
    QWidget window;
    FileOpenRecorder opened;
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
            EXPECT_EQ(reply, c.accepted ? acceptReply() : QByteArray());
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

TEST_F(HandOverReceiver, NamesArriveInOrderOnlyWhenTheModalDialogCloses)
{
    QDialog dialog(&window);
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.show();
    ASSERT_TRUE(QApplication::activeModalWidget());

    EXPECT_EQ(exchange(block(listStream({"a.svproj", "b.svproj"}))), acceptReply());
    EXPECT_EQ(exchange(block(listStream({"c.svproj"}))), acceptReply());
    QTest::qWait(250);  // longer than a poll of the waiting list
    EXPECT_TRUE(opened.files.isEmpty()) << "delivered while the dialog was modal";
    const QStringList all = {"a.svproj", "b.svproj", "c.svproj"};
    EXPECT_EQ(instance->pendingFileNames(), all);
    EXPECT_FALSE(instance->deliverPendingFiles());

    dialog.hide();
    EXPECT_TRUE(QTest::qWaitFor([&] { return opened.files.size() == 3; }, 2000));
    EXPECT_EQ(opened.files, all);
    EXPECT_TRUE(instance->pendingFileNames().isEmpty());
}

TEST_F(HandOverReceiver, NamesStillWaitingWhenTheRunEndsAreNamedOnTheLog)
{
    QDialog dialog(&window);
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.show();
    EXPECT_EQ(exchange(block(listStream({"/music/a.svproj", "/music/b.svproj"}))), acceptReply());
    ASSERT_EQ(instance->pendingFileNames().size(), 2);

    DebugCapture log(true);
    instance.reset();
    EXPECT_TRUE(opened.files.isEmpty());
    EXPECT_EQ(startingWith(log.lines, "not opened:"),
              QStringList({"not opened: \"/music/a.svproj\": the run ended first",
                           "not opened: \"/music/b.svproj\": the run ended first"}));
}

// A receiver of file-open events that does what the program's window does
// when a name arrives over unsaved work: it asks, and the question runs an
// event loop of its own until it is answered.
class AskingReceiver : public QObject {
public:
    explicit AskingReceiver(std::function<void()> question) : m_question(std::move(question))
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
        m_question();
        return true;
    }

private:
    std::function<void()> m_question;
};

TEST_F(HandOverReceiver, RepliesBeforeDeliveringAndSurvivesASenderThatLeavesDuringAQuestion)
{
    // The second start waits for the reply while the running instance asks
    // its question. The reply must already be on its way when the question
    // comes (a blocking wait here sees it without this process's event
    // loop). The sender then leaves, and the question's loop runs until the
    // connection's socket has gone: the receiving side must not be on the
    // stack under the question.
    QLocalSocket client;
    QByteArray replyAtQuestion;
    bool socketsGone = false;
    AskingReceiver asking([&] {
        if (client.isOpen()) {
            if (client.bytesAvailable() < 4)
                client.waitForReadyRead(2000);
            replyAtQuestion += client.readAll();
            client.abort();
        }
        QEventLoop question;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            socketsGone = instance->findChildren<QLocalSocket*>().isEmpty();
            if (socketsGone)
                question.quit();
        });
        poll.start(10);
        QTimer::singleShot(5000, &question, &QEventLoop::quit);
        question.exec();
    });

    client.connectToServer(instance->messagePath());
    ASSERT_TRUE(client.waitForConnected(1000)) << client.errorString().toStdString();
    // The block arrives on a connection already taken, as from a sender
    // slower than the running instance: the receiver reads it in the
    // socket's readyRead.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !instance->findChildren<QLocalSocket*>().isEmpty(); }, 2000));
    client.write(block(listStream({"/music/a.svproj", "/music/b.svproj"})));
    ASSERT_TRUE(QTest::qWaitFor([&] { return asking.files.size() == 2; }, 5000));
    EXPECT_EQ(replyAtQuestion, acceptReply()) << "the first name was delivered before the reply went out";
    EXPECT_TRUE(socketsGone) << "the connection's socket outlived the question";
    EXPECT_EQ(asking.files, QStringList({"/music/a.svproj", "/music/b.svproj"}));
    EXPECT_TRUE(instance->pendingFileNames().isEmpty());
}

TEST_F(HandOverReceiver, WhileStartingUpNamesAreAcceptedWithoutAWindowAndWaitForTheEnd)
{
    window.hide();
    instance->setStartingUp(true);
    EXPECT_EQ(exchange(block(listStream({"a.svproj"}))), acceptReply());
    EXPECT_EQ(exchange(block(listStream({"b.svproj"}))), acceptReply());
    QCoreApplication::processEvents();
    EXPECT_TRUE(opened.files.isEmpty()) << "delivered before the start-up ended";
    EXPECT_EQ(instance->pendingFileNames(), QStringList({"a.svproj", "b.svproj"}));
    EXPECT_FALSE(instance->deliverPendingFiles());

    instance->setStartingUp(false);
    EXPECT_TRUE(QTest::qWaitFor([&] { return opened.files.size() == 2; }, 2000));
    EXPECT_EQ(opened.files, QStringList({"a.svproj", "b.svproj"}));
    // Started up and still no window (it closed, the run is ending):
    // refused, the lock telling the later start to take its place.
    EXPECT_EQ(exchange(block(listStream({"c.svproj"}))), QByteArray());
    EXPECT_TRUE(Tessaro::InstanceLock::endingAt(lockPath()));
}

TEST_F(HandOverReceiver, RestoresAMinimisedWindowAndRefusesWithoutAShownWindow)
{
    window.showMinimized();
    ASSERT_TRUE(window.isMinimized());
    EXPECT_EQ(exchange(block(listStream({"a.svproj"}))), acceptReply());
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
    // window's state, and no window may be brought up for it. The names that waited
    // are not delivered (the end names them on the log).
    bool ending = false;
    instance->setRunEnding([&ending] { return ending; });
    QDialog dialog(&window);
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.show();
    EXPECT_EQ(exchange(block(listStream({"a.svproj"}))), acceptReply());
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
    EXPECT_EQ(instance->pendingFileNames(), QStringList({"a.svproj"}));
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
