// Outputs on one device: a card's device takes one opener at a time and
// answers EBUSY to the next, so its own PCM, the plugs over it and the
// "default" over it all refuse one another while one of them is open. The
// device here is a PCM type of the test's making that behaves so (the
// machines have no card), with its lock file standing for the device; the
// test itself holds the lock where another program would hold the card.
//
// A busy device is an output in use, not one that cannot play: it is
// offered, the log says it was busy, and the output in use opens on it as
// soon as it is free. The checks of the listing, and the program's own hold
// on the output in use, never decide one another's verdicts, and the same
// configuration gives the same list at every start.
#include "../../KRMcore/DebugCapture.h"
#include "../LogLines.h"
#include "../SongAudition.h"
#include "AudioDeviceASFF.h"
#include "OutputListing.h"
#include "TestUtil.h"
#include "audio/AlsaPcmChain.h"
#include "audio/AlsaPlayback.h"
#include "audio/ChildConfinement.h"
#include "audio/PcmProbe.h"

#include <QFile>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

using krm::platform::ListedPcm;
using krm::platform::PcmPlayback;

namespace {

// PCMs between those of the device: before its own, PCMs of a card the
// machine does not have (each is read and checked: the checks take a while,
// beside the hold on the output in use); after it, PCMs into the null plugin
// (read, never checked).
constexpr int kBetween = 200;

class OneDevice : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_savedConfig = qgetenv("ALSA_CONFIG_PATH");
        // The chain reader does not know the test's PCM type: without this
        // it would list it unchecked and never open it in a check.
        qputenv(krm::platform::kTrustEveryChainForTests, "1");
        QFile lock(m_dir.path("card0.lock"));
        ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
        QByteArray config = QString("pcm_type.oneopener { lib \"%1\" }\n"
                                    "pcm.null { type null }\n"
                                    "pcm.!default { type plug; slave.pcm \"card0\" }\n"
                                    "pcm.plugcard0 { type plug; slave.pcm \"card0\"; %2 }\n")
                                .arg(KRM_ONE_OPENER_MODULE, hint())
                                .toUtf8();
        config += between("pcm.dead%1 { type hw; card 9; %2 }\n");
        config += QString("pcm.card0 { type oneopener; lock \"%1\"; %2 }\n")
                      .arg(m_dir.path("card0.lock"), hint())
                      .toUtf8();
        config += between("pcm.tonull%1 { type plug; slave.pcm \"null\"; %2 }\n");
        config += QString("pcm.front0 { type plug; slave.pcm \"card0\"; %1 }\n").arg(hint()).toUtf8();
        QFile conf(m_dir.path("asound.conf"));
        ASSERT_TRUE(conf.open(QIODevice::WriteOnly) && conf.write(config) == config.size());
        conf.close();
        qputenv("ALSA_CONFIG_PATH", QFile::encodeName(m_dir.path("asound.conf")));
    }
    void TearDown() override
    {
        qunsetenv(krm::platform::kTrustEveryChainForTests);
        if (m_savedConfig.isNull())
            qunsetenv("ALSA_CONFIG_PATH");
        else
            qputenv("ALSA_CONFIG_PATH", m_savedConfig);
    }

    static QString hint() { return "hint { show on; description \"on card0\" }"; }
    static QByteArray between(const char* format)
    {
        QByteArray text;
        for (int i = 0; i < kBetween; ++i)
            text += QString(format).arg(i).arg(hint()).toUtf8();
        return text;
    }

    // Holds the device as another program would, until release().
    bool holdDevice()
    {
        m_held = ::open(QFile::encodeName(m_dir.path("card0.lock")).constData(), O_RDONLY | O_CLOEXEC);
        return m_held >= 0 && ::flock(m_held, LOCK_EX | LOCK_NB) == 0;
    }
    void releaseDevice()
    {
        if (m_held >= 0)
            ::close(m_held);
        m_held = -1;
    }

    testutil::TempDir m_dir;
    QByteArray m_savedConfig;
    int m_held = -1;
};

// The output in use opened as the program opens it, counting the blocks it
// takes and keeping its failure report.
struct Opened {
    std::unique_ptr<PcmPlayback> stream;
    std::atomic<int> pulls {0};
    std::mutex mutex;
    QString failure;

    bool open(const QString& name)
    {
        stream = krm::platform::makeAlsaPlayback(name);
        int frames = krm::platform::kProbeFrames;
        return stream->open(frames, krm::platform::kProbeRate) &&
               stream->start(
                   [this](int16_t* block, int frames) {
                       std::fill(block, block + 2 * frames, int16_t(0));
                       ++pulls;
                   },
                   [this](krm::platform::PlaybackFailure, const QString& detail) {
                       std::lock_guard<std::mutex> lock(mutex);
                       failure = detail;
                   });
    }
    QString failed()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return failure;
    }
};

using Listing = OutputListing;

// The listing with `inUse` as the output in use; as the program does, the
// output in use is opened the moment its verdict is told, and held while
// the others are checked.
Listing listAndOpen(const QString& inUse, Opened& opened)
{
    Listing listing;
    DebugCapture capture(true);
    listing.pcms = krm::platform::alsaPlaybackPcms(inUse, [&](const QVector<ListedPcm>& provisional) {
        if (!provisional.isEmpty()) {
            EXPECT_TRUE(opened.open(provisional.front().name)) << "the output in use opens";
        }
    });
    listing.log = capture.lines;
    return listing;
}

// What a failure's trace shows of a listing: the 400 PCMs between those of
// the device only counted.
std::string shown(const Listing& listing)
{
    return listing.all({"dead", "tonull"});
}

const char* const kOnTheDevice[] = {"card0", "plugcard0", "front0"};

TEST_F(OneDevice, OutputsOnOneDeviceAreAllOfferedEveryTimeAndTheOneInUseOpens)
{
    // Stored: the device's own PCM. None stored: "default", a plug over it.
    for (const char* inUse : {"card0", "default"}) {
        SCOPED_TRACE(inUse);
        QStringList first;
        for (int start = 0; start < 3; ++start) {
            SCOPED_TRACE(start);
            Opened opened;
            const Listing listing = listAndOpen(inUse, opened);
            SCOPED_TRACE(shown(listing));
            for (const char* name : kOnTheDevice)
                EXPECT_NE(listing.find(name), nullptr) << name << " is offered";
            ASSERT_NE(listing.find(inUse), nullptr);
            EXPECT_TRUE(listing.find(inUse)->checked) << "the output in use was checked before the others";
            EXPECT_TRUE(listing.says("its device is in use")) << "the log says which were found busy";
            EXPECT_FALSE(listing.says("got no turn")) << "no check depends on the time left";
            EXPECT_TRUE(testutil::waitUntil([&] { return opened.pulls > 4; }, 30000))
                << "the output in use plays: " << opened.failed().toStdString();
            EXPECT_TRUE(opened.failed().isEmpty()) << opened.failed().toStdString();
            if (start == 0)
                first = listing.names();
            else
                EXPECT_EQ(listing.names(), first) << "the same configuration gives the same list";
        }
    }
}

TEST_F(OneDevice, ChecksOfOutputsOnOneDeviceDoNotRefuseOneAnother)
{
    // Nothing holds the device, and the output in use is none of its: the
    // checks alone open it, eight at a time ("default" and "plugcard0" in
    // one batch). Each of its PCMs is found to play.
    for (int start = 0; start < 3; ++start) {
        SCOPED_TRACE(start);
        Listing listing;
        {
            DebugCapture capture(true);
            listing.pcms = krm::platform::alsaPlaybackPcms("tonull0");
            listing.log = capture.lines;
        }
        SCOPED_TRACE(shown(listing));
        for (const char* name : {"default", "card0", "plugcard0", "front0"}) {
            ASSERT_NE(listing.find(name), nullptr) << name << " is offered";
            EXPECT_TRUE(listing.find(name)->checked) << name << " is checked";
        }
    }
}

TEST_F(OneDevice, ADeviceHeldByAnotherProgramIsOfferedAndOpenedWhenItFrees)
{
    ASSERT_TRUE(holdDevice());
    Opened early;
    Listing listing;
    {
        DebugCapture capture(true);
        listing.pcms = krm::platform::alsaPlaybackPcms("card0", [&](const QVector<ListedPcm>& provisional) {
            ASSERT_EQ(provisional.size(), 1) << "the output in use is offered though busy";
            EXPECT_FALSE(provisional.front().checked);
            // The open waits for the device (it answers late); the other
            // program lets it go meanwhile.
            EXPECT_TRUE(early.open("card0"));
            releaseDevice();
        });
        listing.log = capture.lines;
    }
    SCOPED_TRACE(shown(listing));
    for (const char* name : kOnTheDevice)
        EXPECT_NE(listing.find(name), nullptr) << name << " is offered";
    EXPECT_TRUE(listing.says("ALSA output \"card0\" is listed unchecked: its device is in use"));
    EXPECT_TRUE(testutil::waitUntil([&] { return early.pulls > 4; }, 30000))
        << "opened once the device is free: " << early.failed().toStdString();
    EXPECT_TRUE(early.failed().isEmpty()) << early.failed().toStdString();
}

TEST_F(OneDevice, ADeviceThatStaysInUseIsReportedAsInUse)
{
    ASSERT_TRUE(holdDevice());
    Opened opened;
    DebugCapture capture(true);
    // Refused at once (then the log says why), or, waited for, reported
    // through the stream's failure report.
    if (opened.open("card0")) {
        EXPECT_TRUE(testutil::waitUntil([&] { return !opened.failed().isEmpty(); }, 30000));
        EXPECT_TRUE(opened.failed().contains("its device is in use")) << opened.failed().toStdString();
    } else {
        EXPECT_TRUE(std::any_of(capture.lines.begin(), capture.lines.end(), [](const QString& line) {
            return line.contains("its device is in use");
        })) << capture.lines.join("\n").toStdString();
    }
    EXPECT_EQ(opened.pulls, 0);
    releaseDevice();
}

// Whether a check vouches for what opening the test's device loads: only
// where nobody but root could have put the module (a checkout of root's).
// In a normal user's own checkout none does (`why` says so), and the
// program rightly opens "default" over it only as the user's choice.
bool moduleVouchedFor(QString& why)
{
    return krm::platform::chainAsOpened(QStringLiteral("Hardware PCM card 0 'x' device 0 subdevice 0\n"),
                                        {QStringLiteral(KRM_ONE_OPENER_MODULE)},
                                        &why) == krm::platform::PcmChain::EndsInOutput;
}

// As the program starts with nothing stored, while another program holds
// the device from before the start and lets it go a moment later: "default"
// (a plug over the device) is found in use, opened all the same as the
// output in use, and Space plays on it once the device is free. Where no
// check can vouch for the test's module (a normal user's checkout), the
// check before the program's own open says so and names it, so "default"
// is never opened unasked there: the same start then has "default" stored,
// as the user who chose it would. (The process's one output holder is made
// here: ctest runs each test in a process of its own.)
TEST_F(OneDevice, DefaultInUseAMomentAtStartIsOpenedAndSpacePlaysOnItOnceFree)
{
    QString why;
    const bool vouched = moduleVouchedFor(why);
    if (!vouched) {
        EXPECT_TRUE(why.contains(KRM_ONE_OPENER_MODULE)) << why.toStdString();
        const krm::platform::ProbeResult check =
            krm::platform::probePcmsInChildren({"default"}, krm::platform::ProbeDemand::Opens,
                                               std::chrono::seconds(60), 1)
                .value("default");
        EXPECT_EQ(int(check.verdict), int(krm::platform::ProbeVerdict::Unvouched))
            << check.detail.toStdString();
        EXPECT_TRUE(check.detail.contains(why)) << check.detail.toStdString();
    }
    const QString stored = vouched ? QString() : QStringLiteral("ALSA: default");
    audiotest::listOutputs(false, true);
    audiotest::SongAudition song(m_dir.path("song.wav"));
    ASSERT_TRUE(song.ready());
    KRMAudition& player = song.player;
    LogLines log;
    // The 400 PCMs between those of the device only crowd a failure's trace.
    const auto trace = [&] {
        QStringList shown;
        for (const QString& line : log.lines()) {
            if (!line.contains("\"dead") && !line.contains("\"tonull"))
                shown << line;
        }
        return shown.join("\n").toStdString();
    };

    ASSERT_TRUE(holdDevice());
    QObject window;
    bool opened = false;
    // As the window does: the output in use is opened as soon as the
    // listing's verdict on it settles which one is.
    ASSERT_FALSE(AudioDeviceASFF::prepareOutputs(
        &window,
        [&] {
            EXPECT_EQ(player.openDevice(stored), 0u);
            opened = true;
            // The other program lets go while the open waits for the device.
            releaseDevice();
        },
        stored, true));
    ASSERT_TRUE(testutil::waitUntil([&] { return opened; }, 60000)) << trace();
    EXPECT_EQ(player.deviceName(), "ALSA: default");
    EXPECT_TRUE(testutil::waitUntil([&] { return log.says("audio output opened: ALSA: default"); }))
        << trace();

    const QSharedPointer<AudioDeviceASFF> holder = AudioDeviceASFF::instance();
    ASSERT_TRUE(holder);
    int rendered = 0;
    QObject receiver;
    QObject::connect(holder.data(), &AudioDeviceASFF::signalLocation, &receiver, [&] { ++rendered; });
    EXPECT_EQ(song.space(), 0u) << trace();
    EXPECT_TRUE(testutil::waitUntil([&] { return rendered >= 4; }))
        << "Space plays on \"default\": " << trace();
    EXPECT_TRUE(player.takeFailureText().isEmpty());
    EXPECT_TRUE(log.says("audio output stays open: ALSA: default")) << "play ran on the open made at start";

    // The whole list comes later; it says the device was in use at the check.
    EXPECT_TRUE(testutil::waitUntil([&] { return holder->outputsComplete(); }, 120000));
    EXPECT_TRUE(log.says("ALSA output \"default\" is listed unchecked: its device is in use")) << trace();
    EXPECT_FALSE(log.says("\"\"")) << "no line names an empty output";
    player.stop();
    player.closeDevice();
}

// The output in use opened while another program holds its device: the
// log says the open waits, and says "opened" and "plays" only once the
// device has answered and the output really plays.
TEST_F(OneDevice, AnOutputWhoseDeviceIsInUseIsToldOpenedAndPlayingOnlyOnceItAnswers)
{
    audiotest::listOutputs(false, true);
    audiotest::SongAudition song(m_dir.path("song.wav"));
    ASSERT_TRUE(song.ready());
    LogLines log;
    ASSERT_TRUE(holdDevice());
    QObject window;
    bool opened = false;
    ASSERT_FALSE(AudioDeviceASFF::prepareOutputs(
        &window,
        [&] {
            EXPECT_EQ(song.player.openDevice("ALSA: card0"), 0u);
            opened = true;
        },
        "ALSA: card0", true));
    ASSERT_TRUE(testutil::waitUntil([&] { return opened; }, 60000));
    const QSharedPointer<AudioDeviceASFF> holder = AudioDeviceASFF::instance();
    ASSERT_TRUE(holder);
    int rendered = 0;
    QObject receiver;
    QObject::connect(holder.data(), &AudioDeviceASFF::signalLocation, &receiver, [&] { ++rendered; });
    EXPECT_EQ(song.space(), 0u);
    const QString waits = "audio output waits for its device to answer the open";
    const QString openedLine = "audio output opened: ALSA: card0";
    const QString plays = "audio output plays: ALSA: card0";
    EXPECT_TRUE(log.says(waits));
    EXPECT_FALSE(log.says(openedLine)) << "not while the open waits";
    EXPECT_FALSE(log.says(plays)) << "not while the open waits";

    releaseDevice();
    ASSERT_TRUE(testutil::waitUntil([&] { return rendered >= 4 && log.says(plays); }, 30000))
        << log.lines().join("\n").toStdString();
    const QStringList lines = log.lines();
    const auto at = [&](const QString& text) {
        return std::find_if(lines.begin(), lines.end(), [&](const QString& l) { return l.contains(text); }) -
               lines.begin();
    };
    EXPECT_LT(at(waits), at(openedLine));
    EXPECT_LT(at(openedLine), at(plays));
    song.player.stop();
    song.player.closeDevice();
}

}  // namespace
