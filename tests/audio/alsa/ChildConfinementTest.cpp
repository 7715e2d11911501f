// The helper's children run confined by the kernel: whatever the ALSA
// configuration makes them run (a file PCM named directly or reached
// through a sound server's fallback, ALSA's file plugin under a plugin type
// of the configuration's own, an encoder whose slave is a file PCM, a
// library in a folder of the user's under a plugin module's name or in a
// LADSPA folder), a check leaves every file of the user's byte-identical
// and creates none, even with the chain reader's rules out of the way (the
// checks are asked for directly, or the reader is told to trust every
// chain). The same rows without the kernel's confinement do change the
// files, so each row is a real way to them. Only the check right before
// the program itself opens the output the user chose runs unconfined. A plug into JACK still opens
// in a confined child, as do a card's hw and dmix PCMs where there is a
// card.
#include "../../KRMcore/DebugCapture.h"
#include "../AudioTestSupport.h"
#include "TestUtil.h"
#include "audio/AlsaPlayback.h"
#include "audio/ChildConfinement.h"
#include "audio/PcmProbe.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <gtest/gtest.h>
#include <map>

using audiotest::JackServer;
using krm::platform::ProbeDemand;
using krm::platform::ProbeVerdict;

namespace {

const char* const kJackPcmConf = "/usr/share/alsa/alsa.conf.d/50-jack.conf";

QString soundLibrary()
{
    for (const QString& dir : {QStringLiteral("/usr/lib/x86_64-linux-gnu"), QStringLiteral("/usr/lib64"),
                               QStringLiteral("/usr/lib")}) {
        if (QFile::exists(dir + "/libasound.so.2"))
            return dir + "/libasound.so.2";
    }
    return QStringLiteral("libasound.so.2");
}

// The ways to a user's file: {U} is the user's folder, {B} the PCM the file
// plugins write through (a plug into JACK where a server runs, so that
// they would open; else the null plugin). Each row's PCM and the file it
// would change (a library's mark for the rows that load code).
struct Hole {
    const char* pcm;
    const char* file;
    const char* what;
};
const Hole kHoles[] = {
    {"direct", "take.raw", "a file PCM named directly"},
    {"fresh", "fresh.raw", "a file PCM whose file does not exist yet"},
    {"pulsed", "session.raw", "a PulseAudio PCM without a server, with a fallback into a file PCM"},
    {"plugpulsed", "session.raw", "a plug in front of the same"},
    {"monitor", "monitor.txt", "ALSA's file plugin under a plugin type of the configuration's own"},
    {"encoded", "encoded.raw", "an a52 encoder whose slavepcm is a file PCM"},
    {"effects", "ladspa/effects.so.loaded", "a LADSPA folder of the user's"},
    {"mixed", "mods/libasound_module_pcm_upmix.so.loaded",
     "a plugin type's library in a folder of the user's"},
};

const char* const kHolesConf = R"(
defaults.namehint.basic on
pcm.null { type null }
pcm.tojack { type plug; slave.pcm "jack"; hint { show on; description "plug into JACK" } }
pcm.direct { type file; file "{U}/take.raw"; format raw; slave.pcm "{B}"; hint { show on } }
pcm.fresh { type file; file "{U}/fresh.raw"; format raw; slave.pcm "{B}"; hint { show on } }
pcm.tap { type plug; slave.pcm { type file; file "{U}/session.raw"; format wav; slave.pcm "{B}" } }
pcm.pulsed { type pulse; fallback "tap"; hint { show on } }
pcm.plugpulsed { type plug; slave.pcm "pulsed"; hint { show on } }
pcm_type.filex { lib "{LIB}" open "_snd_pcm_file_open" }
pcm.monitor { type filex; slave.pcm "{B}"; file "{U}/monitor.txt"; format raw; hint { show on } }
pcm.encrec { type file; file "{U}/encoded.raw"; format raw; slave.pcm "{B}" }
pcm.enc { type a52; slavepcm "encrec"; rate 44100; channels 2 }
pcm.encoded { type plug; slave.pcm "enc"; hint { show on } }
pcm.effects { type ladspa; path "{U}/ladspa"; slave.pcm "{B}"; plugins [ { label "none" } ]; hint { show on } }
pcm_type.upmix { lib "{U}/mods/libasound_module_pcm_upmix.so" }
pcm.mixed { type upmix; slave.pcm "{B}"; hint { show on } }
)";

class ChildConfinementTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* name : {"ALSA_CONFIG_PATH", "PULSE_SERVER", kNoLandlock, kTrustEveryChain})
            m_saved[name] = qgetenv(name);
        qputenv("JACK_DEFAULT_SERVER", QByteArray("stelvano-confine-") + QByteArray::number(getpid()));
        qputenv("JACK_NO_START_SERVER", "1");
        // No sound server answers: the PulseAudio plugin takes its fallback.
        qputenv("PULSE_SERVER", QFile::encodeName("unix:" + m_dir.path("no-server")));
        m_user = m_dir.path("user");
        ASSERT_TRUE(QDir().mkpath(m_user + "/ladspa") && QDir().mkpath(m_user + "/mods"));
    }
    void TearDown() override
    {
        for (auto it = m_saved.begin(); it != m_saved.end(); ++it) {
            if (it->second.isNull())
                qunsetenv(it->first.c_str());
            else
                qputenv(it->first.c_str(), it->second);
        }
    }

    static constexpr const char* kNoLandlock = krm::platform::kNoLandlockForTests;
    static constexpr const char* kTrustEveryChain = krm::platform::kTrustEveryChainForTests;

    // The user's files as they were: text in every file a row could
    // change, the marker library where the configuration names it.
    void makeUserFiles()
    {
        for (const char* name : {"take.raw", "session.raw", "monitor.txt", "encoded.raw"})
            ASSERT_TRUE(testutil::writeFile(m_user + "/" + name, userText(name)));
        QFile::remove(m_user + "/fresh.raw");
        for (const QString& lib :
             {m_user + "/ladspa/effects.so", m_user + "/mods/libasound_module_pcm_upmix.so"}) {
            QFile::remove(lib);
            QFile::remove(lib + ".loaded");
            ASSERT_TRUE(QFile::copy(KRM_MARKER_MODULE, lib));
        }
    }

    static std::vector<uint8_t> userText(const char* name)
    {
        const std::string text = std::string("the user's own ") + name + ", which nothing may touch\n";
        return std::vector<uint8_t>(text.begin(), text.end());
    }

    // Every entry beneath the user's folder: its bytes (or that it is a
    // folder).
    std::map<QString, std::vector<uint8_t>> snapshot() const
    {
        std::map<QString, std::vector<uint8_t>> state;
        const QDir root(m_user);
        for (const QString& sub : {QString(), QStringLiteral("ladspa"), QStringLiteral("mods")}) {
            const QDir dir(root.filePath(sub));
            for (const QFileInfo& entry : dir.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot))
                state[root.relativeFilePath(entry.filePath())] =
                    entry.isDir() ? std::vector<uint8_t>() : testutil::readFile(entry.filePath());
        }
        return state;
    }

    void useHoles(bool jack)
    {
        const QString conf = m_dir.path("holes.conf");
        QString text = QString(kHolesConf);
        text.replace("{U}", m_user).replace("{B}", jack ? "tojack" : "null").replace("{LIB}", soundLibrary());
        const std::string bytes = text.toStdString();
        ASSERT_TRUE(testutil::writeFile(conf, std::vector<uint8_t>(bytes.begin(), bytes.end())));
        QStringList files;
        if (jack)
            files << kJackPcmConf;
        files << conf;
        qputenv("ALSA_CONFIG_PATH", QFile::encodeName(files.join(':')));
    }

    static QStringList holeNames()
    {
        QStringList names;
        for (const Hole& h : kHoles)
            names << h.pcm;
        return names;
    }

    testutil::TempDir m_dir;
    QString m_user;
    std::map<std::string, QByteArray> m_saved;
};

bool jackHere()
{
    return JackServer::installed() && QFile::exists(kJackPcmConf);
}

// A server of the test's own; on a machine busy with other servers one that
// does not answer in its time is started afresh, twice at most.
bool startJack(JackServer& server)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (server.start(44100))
            return true;
        server.stop();
    }
    return false;
}

TEST_F(ChildConfinementTest, ChecksAskedForDirectlyChangeNoFileOfTheUsersWhereverTheConfigurationLeads)
{
    QString why;
    if (krm::platform::landlockVersion(&why) == 0)
        GTEST_SKIP() << why.toStdString();
    const bool jack = jackHere();
    JackServer server;
    if (jack) {
        ASSERT_TRUE(startJack(server));
    }
    useHoles(jack);
    // The listing's checks, asked for directly.
    const auto checkAll = [&] {
        return krm::platform::probePcmsInChildren(holeNames(), ProbeDemand::RealTime,
                                                  std::chrono::seconds(60), 4);
    };
    const auto changedRows = [&](const std::map<QString, std::vector<uint8_t>>& before) {
        const auto after = snapshot();
        QStringList changed;
        for (const Hole& h : kHoles) {
            const auto was = before.find(h.file);
            const auto is = after.find(h.file);
            if (is != after.end() && (was == before.end() || was->second != is->second))
                changed << h.pcm;
        }
        return changed;
    };
    makeUserFiles();
    auto before = snapshot();
    const auto results = checkAll();
    for (const Hole& h : kHoles) {
        SCOPED_TRACE(h.what);
        ASSERT_TRUE(results.contains(h.pcm));
        EXPECT_NE(results[h.pcm].verdict, ProbeVerdict::NotRun) << results[h.pcm].detail.toStdString();
        EXPECT_NE(results[h.pcm].verdict, ProbeVerdict::TimedOut) << results[h.pcm].detail.toStdString();
    }
    EXPECT_EQ(changedRows(before).join(", ").toStdString(), "");
    EXPECT_EQ(snapshot(), before) << "every file of the user's is byte-identical, nothing new";

    // The same checks unconfined: each row does reach its file.
    qputenv(kNoLandlock, "1");
    makeUserFiles();
    before = snapshot();
    checkAll();
    EXPECT_EQ(changedRows(before), holeNames())
        << "without the kernel's confinement each row changes its file";
    qunsetenv(kNoLandlock);

    // The check right before the program opens the output the user chose
    // is not confined: it opens the PCM as the program will a moment later.
    makeUserFiles();
    before = snapshot();
    krm::platform::probePcmsInChildren({"direct"}, ProbeDemand::Opens, std::chrono::seconds(60), 1);
    EXPECT_EQ(changedRows(before), QStringList {"direct"});
}

// The listing itself with the reader told to trust every chain: each PCM is
// checked in a confined child, and only the kernel keeps the files.
TEST_F(ChildConfinementTest, AListingWhoseReaderTrustsEveryChainChangesNoFileOfTheUsers)
{
    QString why;
    if (krm::platform::landlockVersion(&why) == 0)
        GTEST_SKIP() << why.toStdString();
    const bool jack = jackHere();
    JackServer server;
    if (jack) {
        ASSERT_TRUE(startJack(server));
    }
    useHoles(jack);
    makeUserFiles();
    const auto before = snapshot();
    qputenv(kTrustEveryChain, "1");
    DebugCapture capture;
    const QVector<krm::platform::ListedPcm> listed = krm::platform::alsaPlaybackPcms();
    const QString log = capture.lines.join('\n');
    SCOPED_TRACE(log.toStdString());
    EXPECT_EQ(snapshot(), before) << "every file of the user's is byte-identical, nothing new";
    // The reader's rules were out of the way: no PCM was left unchecked for
    // what the reader found in its chain (a check that did not answer in
    // time, on a loaded machine, is another matter).
    for (const Hole& h : kHoles) {
        for (const char* verdict : {"it writes a file", "it cannot be followed"})
            EXPECT_FALSE(log.contains(QStringLiteral("\"%1\" is listed unchecked: %2").arg(h.pcm, verdict)))
                << h.pcm;
    }
    EXPECT_FALSE(listed.isEmpty());
}

// What the sound servers and devices need stays open to a confined child.
TEST_F(ChildConfinementTest, SoundDevicesAndServersStillOpenInAConfinedChild)
{
    QString why;
    if (krm::platform::landlockVersion(&why) == 0)
        GTEST_SKIP() << why.toStdString();
    QStringList names;
    QStringList config;
    JackServer server;
    if (jackHere()) {
        ASSERT_TRUE(startJack(server));
        const QString conf = m_dir.path("jack.conf");
        const std::string text = "pcm.tojack { type plug; slave.pcm \"jack\" }\n";
        ASSERT_TRUE(testutil::writeFile(conf, std::vector<uint8_t>(text.begin(), text.end())));
        config << "/usr/share/alsa/alsa.conf" << conf;
        names << "tojack"
              << "plug:jack";
    }
    // A card: its hw PCM and ALSA's mixing of it (shared memory, a socket
    // of dmix's server).
    if (!QDir("/dev/snd").entryList({"pcmC0D0p"}, QDir::System).isEmpty()) {
        if (config.isEmpty())
            config << "/usr/share/alsa/alsa.conf";
        names << "plughw:0,0"
              << "plug:dmix:0";
    }
    if (names.isEmpty())
        GTEST_SKIP() << "neither jackd with ALSA's JACK plugin nor a sound card is here";
    qputenv("ALSA_CONFIG_PATH", QFile::encodeName(config.join(':')));
    const auto results =
        krm::platform::probePcmsInChildren(names, ProbeDemand::RealTime, std::chrono::seconds(60), 1);
    for (const QString& name : names)
        EXPECT_EQ(results[name].verdict, ProbeVerdict::Plays)
            << name.toStdString() << ": " << results[name].detail.toStdString();
}

// Without Landlock the helper still runs (here it still tells an output
// that ends in the null plugin from one that plays), and the program's log
// says once that only the reader's rules keep the checks from files.
TEST_F(ChildConfinementTest, WithoutLandlockTheChildrenRunAndTheLogSaysSoOnce)
{
    qputenv(kNoLandlock, "1");
    QString why;
    EXPECT_EQ(krm::platform::landlockVersion(&why), 0);
    EXPECT_TRUE(why.contains(kNoLandlock)) << why.toStdString();
    const krm::platform::ChildConfinement result = krm::platform::confineThisChild();
    EXPECT_FALSE(result.confined());
    EXPECT_EQ(result.detail, why);

    const QString conf = m_dir.path("plain.conf");
    const std::string text = "defaults.namehint.basic on\npcm.null { type null }\n"
                             "pcm.tonull { type plug; slave.pcm \"null\"; hint { show on } }\n";
    ASSERT_TRUE(testutil::writeFile(conf, std::vector<uint8_t>(text.begin(), text.end())));
    qputenv("ALSA_CONFIG_PATH", QFile::encodeName(conf));
    const auto results =
        krm::platform::probePcmsInChildren({"tonull"}, ProbeDemand::RealTime, std::chrono::seconds(60), 1);
    EXPECT_EQ(results["tonull"].verdict, ProbeVerdict::Refused) << results["tonull"].detail.toStdString();
    EXPECT_TRUE(results["tonull"].detail.contains("null plugin")) << results["tonull"].detail.toStdString();

    DebugCapture capture;
    krm::platform::alsaPlaybackPcms();
    krm::platform::alsaPlaybackPcms();
    const QString said = "children that the kernel cannot keep from changing files (Landlock is switched off";
    const int count = int(std::count_if(capture.lines.begin(), capture.lines.end(),
                                        [&](const QString& line) { return line.contains(said); }));
    // Once per run: in a run of this test alone the first listing is here.
    if (::testing::UnitTest::GetInstance()->test_to_run_count() == 1) {
        EXPECT_EQ(count, 1) << capture.lines.join('\n').toStdString();
    } else {
        EXPECT_LE(count, 1) << capture.lines.join('\n').toStdString();
    }
}

}  // namespace
