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
// card. A check whose file plugin the kernel kept from its file says that
// the output writes a file; a child that cannot be confined says so, and
// the reader's rules alone keep it from files; a folder a child may write
// in is not followed when it is a link.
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
#include <alsa/asoundlib.h>
#include <algorithm>
#include <climits>
#include <map>
#include <cstddef>
#include <cstring>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/syscall.h>
#include <unistd.h>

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
    bool filePlugin;  // ALSA's file plugin is on the chain: a confined check says it writes a file
};
const Hole kHoles[] = {
    {"direct", "take.raw", "a file PCM named directly", true},
    {"fresh", "fresh.raw", "a file PCM whose file does not exist yet", true},
    {"pulsed", "session.raw", "a PulseAudio PCM without a server, with a fallback into a file PCM", true},
    {"plugpulsed", "session.raw", "a plug in front of the same", true},
    {"monitor", "monitor.txt", "ALSA's file plugin under a plugin type of the configuration's own", true},
    {"encoded", "encoded.raw", "an a52 encoder whose slavepcm is a file PCM", true},
    {"effects", "ladspa/effects.so.loaded", "a LADSPA folder of the user's", false},
    {"mixed", "mods/libasound_module_pcm_upmix.so.loaded",
     "a plugin type's library in a folder of the user's", false},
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

    using Snapshot = std::map<QString, std::vector<uint8_t>>;
    void holesWithTrustedChains(JackServer& server, Snapshot& before);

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

// The holes over a JACK server of the test's own where there is one, the
// user's files as they were (`before`), and the children's chain readers
// told to trust every chain; skips where the kernel has no Landlock.
void ChildConfinementTest::holesWithTrustedChains(JackServer& server, Snapshot& before)
{
    QString why;
    if (krm::platform::landlockVersion(&why) == 0)
        GTEST_SKIP() << why.toStdString();
    const bool jack = jackHere();
    if (jack) {
        ASSERT_TRUE(startJack(server));
    }
    useHoles(jack);
    makeUserFiles();
    qputenv(kTrustEveryChain, "1");
    before = snapshot();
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
        // The file plugin opened without its file: the check still sees it.
        // (ALSA itself may abort on the way with JACK behind: a plug over
        // a plug over a file.)
        if (h.filePlugin && results[h.pcm].verdict != ProbeVerdict::Crashed) {
            EXPECT_EQ(results[h.pcm].verdict, ProbeVerdict::Unvouched) << results[h.pcm].detail.toStdString();
            EXPECT_TRUE(results[h.pcm].detail.contains(m_user)) << results[h.pcm].detail.toStdString();
        }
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
    JackServer server;
    Snapshot before;
    holesWithTrustedChains(server, before);
    if (IsSkipped() || HasFatalFailure())
        return;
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
        // Its check found the file plugin on the chain ALSA opened: it is
        // offered unchecked, as the reader would have had it.
        // (ALSA itself may abort on the way, and on a loaded machine a check
        // may not answer in time: then it is not offered, or unchecked.)
        const auto it = std::find_if(listed.begin(), listed.end(),
                                     [&](const krm::platform::ListedPcm& p) { return p.name == h.pcm; });
        if (!h.filePlugin || it == listed.end())
            continue;
        EXPECT_FALSE(it->checked) << h.pcm;
        const QString unanswered = QStringLiteral("\"%1\" is listed unchecked: it").arg(h.pcm);
        if (!log.contains(unanswered + " did not answer") && !log.contains(unanswered + "s check")) {
            EXPECT_TRUE(
                log.contains(QStringLiteral("\"%1\" is listed unchecked: ALSA's file plugin on the chain "
                                            "ALSA opened writes \"%2/")
                                 .arg(h.pcm, m_user)))
                << h.pcm;
        }
    }
    EXPECT_TRUE(
        log.contains(QStringLiteral("children that the kernel keeps from changing files (Landlock %1)")
                         .arg(krm::platform::landlockVersion())));
    EXPECT_TRUE(log.contains(
        QStringLiteral("the chain reader trusts every chain for a test (%1)").arg(kTrustEveryChain)));
    EXPECT_FALSE(listed.isEmpty());
}

// Landlock is there, but the child cannot be confined: a process holds at
// most 16 Landlock layers, and the program's process here holds them all
// already, or a seccomp profile refuses it. Each child says so, the log
// says so, and the switch to trust every chain is not followed: the
// reader's rules alone keep the files.
using ChildConfinementDeathTest = ChildConfinementTest;
TEST_F(ChildConfinementDeathTest, AChildThatCannotBeConfinedSaysSoAndTheReaderAloneStands)
{
    JackServer server;
    Snapshot before;
    holesWithTrustedChains(server, before);
    if (IsSkipped() || HasFatalFailure())
        return;
    qputenv(kNoLandlock, "0");
    // The two ways: 16 layers held already (layers that refuse only the
    // making of block devices, which nothing here makes), and a seccomp
    // profile that refuses landlock_restrict_self.
    struct Way {
        const char* what;
        void (*make)();
        const char* said;
    };
    const Way ways[] = {
        {"16 layers",
         [] {
             const uint64_t makeBlock = uint64_t(1) << 11;
             for (int layer = 0; layer < 64; ++layer) {
                 const int ruleset =
                     int(::syscall(__NR_landlock_create_ruleset, &makeBlock, sizeof makeBlock, 0));
                 const bool added = ruleset >= 0 && ::syscall(__NR_landlock_restrict_self, ruleset, 0) == 0;
                 ::close(ruleset);
                 if (!added)
                     break;
             }
         },
         "as many Landlock layers as it may\\)"},
        {"seccomp",
         [] {
             sock_filter filter[] = {
                 BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
                 BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_landlock_restrict_self, 0, 1),
                 BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)),
                 BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
             };
             sock_fprog program {static_cast<unsigned short>(std::size(filter)), filter};
             ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program);
         },
         "Operation not permitted"},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.what);
        EXPECT_EXIT(
            {
                ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
                way.make();
                DebugCapture capture;
                krm::platform::alsaPlaybackPcms();
                std::fprintf(stderr, "%s\n", capture.lines.join('\n').toLocal8Bit().constData());
                ::_exit(0);
            },
            ::testing::ExitedWithCode(0),
            std::string("children that the kernel cannot keep from changing files \\(Landlock cannot be "
                        "applied: [^\n]*") +
                way.said +
                "; STELVANO_TEST_TRUST_EVERY_CHAIN is not followed in a child that is not confined\\): only "
                "the "
                "configuration reader's rules keep them from files(.|\n)*\"direct\" is listed unchecked: it "
                "writes a file");
    }
    EXPECT_EQ(snapshot(), before) << "every file of the user's is byte-identical, nothing new";
}

// Where the kernel offers scopes, a confined child signals no process
// outside its confinement and connects to no abstract socket made outside
// it (an X server's, a session bus'); within it, both still work.
TEST_F(ChildConfinementDeathTest, AConfinedChildSignalsAndReachesAbstractSocketsOnlyWithinItsConfinement)
{
    QString why;
    const int abi = krm::platform::landlockVersion(&why);
    if (abi < 6)
        GTEST_SKIP() << "Landlock " << abi << " has no scopes " << why.toStdString();
    // A socket of the abstract namespace, bound and listening or connected.
    const auto abstractSocket = [](const char* name, bool listening) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path + 1, name, sizeof address.sun_path - 2);
        const socklen_t size = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + std::strlen(name));
        const auto* at = reinterpret_cast<sockaddr*>(&address);
        if (listening ? ::bind(fd, at, size) == 0 && ::listen(fd, 1) == 0 : ::connect(fd, at, size) == 0)
            return fd;
        ::close(fd);
        return -1;
    };
    const auto listen = [&](const char* name) { return abstractSocket(name, true); };
    const auto reaches = [&](const char* name) {
        const int fd = abstractSocket(name, false);
        ::close(fd);
        return fd >= 0;
    };
    const QByteArray outside = "stelvano-outside-" + QByteArray::number(::getpid());
    const int server = listen(outside.constData());
    ASSERT_GE(server, 0);
    const pid_t parent = ::getpid();
    EXPECT_EXIT(
        {
            if (!krm::platform::confineThisChild().confined())
                ::_exit(2);
            const QByteArray inside = "stelvano-inside-" + QByteArray::number(::getpid());
            const int own = listen(inside.constData());
            std::fprintf(stderr, "signal out: %s, socket out: %s, signal in: %s, socket in: %s\n",
                         ::kill(parent, 0) == 0 ? "sent" : "refused",
                         reaches(outside.constData()) ? "reached" : "refused",
                         ::kill(::getpid(), 0) == 0 ? "sent" : "refused",
                         own >= 0 && reaches(inside.constData()) ? "reached" : "refused");
            ::_exit(0);
        },
        ::testing::ExitedWithCode(0),
        "signal out: refused, socket out: refused, signal in: sent, socket in: reached");
    ::close(server);
}

// The program takes a child's first line as its word on its confinement
// only when it is exactly what a child writes.
TEST(ChildConfinementLine, IsTakenExactlyAsAChildWritesIt)
{
    using krm::platform::ChildConfinement;
    using State = ChildConfinement::State;
    for (const ChildConfinement& told :
         {ChildConfinement {State::Confined, 7, QString()},
          ChildConfinement {State::Confined, 2,
                            QStringLiteral("Landlock 2 cannot refuse 100% of it; and more")},
          ChildConfinement {State::Unconfined, 0, QStringLiteral("Landlock is switched off (\u00e9)")},
          ChildConfinement {State::Exempt, 0, QString()}}) {
        const QByteArray line = krm::platform::confinementLine(told);
        SCOPED_TRACE(line.toStdString());
        ChildConfinement read;
        ASSERT_TRUE(krm::platform::readConfinementLine(line, read));
        EXPECT_EQ(read.state, told.state);
        EXPECT_EQ(read.abi, told.abi);
        EXPECT_EQ(read.detail, told.detail);
    }
    for (const char* line :
         {"confinement confined", "confinement confined 7 ", "confinement  confined 7",
          "confinement Confined 7", "confinement confined 07", "confinement confined +7",
          "confinement confined -1", "confinement maybe 7", "confinement confined 7 two words",
          " confinement confined 7", "confinement\tconfined 7", "0 output", "pcm confinement"}) {
        ChildConfinement read;
        read.abi = 99;
        EXPECT_FALSE(krm::platform::readConfinementLine(line, read)) << line;
        EXPECT_EQ(read.abi, 99) << line;
    }
}

// Of a child's word on its confinement, the detail is taken only as a
// child encodes a text (its UTF-8 bytes, percent-encoded; a child's texts
// hold no control characters): any other detail is not read as some text
// of its own (a NUL that ends it, a byte that is not UTF-8), and the log
// says it was not understood. The state and the version stand.
TEST(ChildConfinementLine, ADetailIsTakenOnlyAsAChildEncodesOne)
{
    using krm::platform::ChildConfinement;
    const QString notUnderstood = QStringLiteral("what the child said of it was not understood");
    struct Row {
        const char* detail;  // as the line holds it
        QString read;
    };
    const Row rows[] = {
        {"Landlock%206%20cannot%20refuse%20100%25", QStringLiteral("Landlock 6 cannot refuse 100%")},
        {"%C3%A9t%C3%A9", QStringLiteral("\u00e9t\u00e9")},
        {"%EF%BF%BD", QString(QChar::ReplacementCharacter)},
        {"%00", notUnderstood},
        {"cut%00short", notUnderstood},
        {"%FF", notUnderstood},
        {"%C3", notUnderstood},
        {"%ED%A0%80", notUnderstood},
        {"two%0Alines", notUnderstood},
        {"%1B%5B2J", notUnderstood},
        {"%7F", notUnderstood},
        {"%41", notUnderstood},
        {"%c3%a9", notUnderstood},
        {"100%", notUnderstood},
        {"a%zz", notUnderstood},
        {"a%2", notUnderstood},
        {"plain,comma", notUnderstood},
    };
    for (const Row& row : rows) {
        const QByteArray line = QByteArray("confinement unconfined 3 ") + row.detail;
        SCOPED_TRACE(line.toStdString());
        ChildConfinement read;
        ASSERT_TRUE(krm::platform::readConfinementLine(line, read));
        EXPECT_EQ(read.state, ChildConfinement::State::Unconfined);
        EXPECT_EQ(read.abi, 3);
        EXPECT_EQ(read.detail, row.read);
    }
}

// A check vouches only for code of the system's: a plugin module that
// works, but is loaded from a folder of the user's (the configuration names
// it), makes the output one no check vouches for, whatever the reader said
// of its chain; the same module from ALSA's own folder does not.
TEST_F(ChildConfinementTest, ACheckThatLoadedALibraryOfTheUsersDoesNotVouchForTheOutput)
{
    char system[PATH_MAX];
    if (snd_dlpath(system, sizeof system, "libasound_module_pcm_upmix.so") < 0 || !QFile::exists(system))
        GTEST_SKIP() << "ALSA's upmix plugin is not installed";
    const QString own = m_user + "/mods/libasound_module_pcm_upmix.so";
    ASSERT_TRUE(QFile::copy(QFile::decodeName(system), own));
    // A folder that is not root's alone, whoever runs the test.
    ASSERT_EQ(::chmod(QFile::encodeName(m_user + "/mods").constData(), 0775), 0);
    const auto checkWith = [&](const QString& typeDefinition) {
        const QString conf = m_dir.path("upmix.conf");
        const std::string text = (typeDefinition + "pcm.null { type null }\n"
                                                   "pcm.mixed { type upmix; slave.pcm \"null\" }\n")
                                     .toStdString();
        EXPECT_TRUE(testutil::writeFile(conf, std::vector<uint8_t>(text.begin(), text.end())));
        qputenv("ALSA_CONFIG_PATH", QFile::encodeName(conf));
        return krm::platform::probePcmsInChildren({"mixed"}, ProbeDemand::RealTime, std::chrono::seconds(60),
                                                  1)
            .value("mixed");
    };
    const auto mine = checkWith(QStringLiteral("pcm_type.upmix { lib \"%1\" }\n").arg(own));
    EXPECT_EQ(mine.verdict, ProbeVerdict::Unvouched) << mine.detail.toStdString();
    EXPECT_TRUE(mine.detail.contains(own)) << mine.detail.toStdString();
    const auto systems = checkWith(QString());
    EXPECT_EQ(systems.verdict, ProbeVerdict::Refused)
        << "it ends in the null plugin: " << systems.detail.toStdString();
}

// A folder a confined child may write in is not followed when it is a
// link: a link of the user's in the sound server's folder does not make
// its target writable.
TEST_F(ChildConfinementTest, AWritableFolderThatIsALinkIsNotFollowed)
{
    QString why;
    if (krm::platform::landlockVersion(&why) == 0)
        GTEST_SKIP() << why.toStdString();
    const QString runtime = m_dir.path("runtime");
    const QString target = m_user + "/linked";
    ASSERT_TRUE(QDir().mkpath(runtime) && QDir().mkpath(target));
    m_saved.emplace("XDG_RUNTIME_DIR", qgetenv("XDG_RUNTIME_DIR"));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    const QString conf = m_dir.path("pulse.conf");
    const std::string text = "pcm.null { type null }\npcm.inpulse { type file; file \"" +
                             runtime.toStdString() + "/pulse/take.raw\"; format raw; slave.pcm \"null\" }\n";
    ASSERT_TRUE(testutil::writeFile(conf, std::vector<uint8_t>(text.begin(), text.end())));
    qputenv("ALSA_CONFIG_PATH", QFile::encodeName(conf));
    const auto check = [] {
        return krm::platform::probePcmsInChildren({"inpulse"}, ProbeDemand::RealTime,
                                                  std::chrono::seconds(60), 1)
            .value("inpulse");
    };

    // A folder of its own: the child writes in it.
    ASSERT_TRUE(QDir().mkpath(runtime + "/pulse"));
    EXPECT_TRUE(krm::platform::childWritablePaths().contains(runtime + "/pulse"));
    EXPECT_EQ(check().verdict, ProbeVerdict::Unvouched);
    EXPECT_TRUE(QFile::exists(runtime + "/pulse/take.raw")) << "the row does reach a file";

    // A link to a folder of the user's: nothing is written there.
    ASSERT_TRUE(QDir(runtime + "/pulse").removeRecursively());
    ASSERT_TRUE(QFile::link(target, runtime + "/pulse"));
    EXPECT_FALSE(krm::platform::childWritablePaths().contains(runtime + "/pulse"));
    const auto result = check();
    EXPECT_EQ(result.verdict, ProbeVerdict::Unvouched) << result.detail.toStdString();
    EXPECT_FALSE(QFile::exists(target + "/take.raw")) << "the child wrote through the link";
    EXPECT_TRUE(QDir(target).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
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
// says once, as the children told it, that only the reader's rules keep
// the checks from files (the switch to trust every chain is not followed).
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

    // Both test switches at once: the log names both.
    qputenv(kTrustEveryChain, "1");
    DebugCapture capture;
    krm::platform::alsaPlaybackPcms();
    krm::platform::alsaPlaybackPcms();
    const QString said =
        QStringLiteral("children that the kernel cannot keep from changing files (Landlock is "
                       "switched off for a test (%1); %2 is not followed in a child that is not "
                       "confined)")
            .arg(kNoLandlock, kTrustEveryChain);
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
