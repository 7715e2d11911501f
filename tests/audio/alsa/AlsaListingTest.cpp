// Listing the ALSA outputs reads the configuration in children of the
// helper program, so configurations that make ALSA's own code crash (a
// fixed buffer of its hint listing that a long PCM name overflows, an
// assertion tripped by a slip in a configuration function), hang (a
// function that reads a named pipe nobody writes) or take long (a `multi`
// whose slaves name itself) cost only their own PCMs: the other outputs are
// listed, the log says what was met, and this process makes no call into
// ALSA's configuration. Helpers of the test's making crash, hang, flood or
// talk nonsense at every stage of the reading.
#include "../../KRMcore/DebugCapture.h"
#include "../AudioTestSupport.h"
#include "OutputListing.h"
#include "TestUtil.h"
#include "audio/AlsaListing.h"
#include "audio/AlsaPlayback.h"
#include "audio/ChildConfinement.h"
#include "audio/PcmProbe.h"
#include "OwnFolders.h"
#include "ScopedEnvironment.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <alsa/asoundlib.h>
#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

using audiotest::JackServer;
using krm::platform::ConfigReading;
using krm::platform::ConfiguredPcm;
using krm::platform::ListedPcm;

namespace {

// Where ALSA's JACK plugin (libasound2-plugins) defines the PCM "jack".
const char* const kJackPcmConf = "/usr/share/alsa/alsa.conf.d/50-jack.conf";

// The children's whole ALSA configuration besides the row's: the null
// plugin, hints shown, and two outputs that are listed whatever else the
// configuration holds: a plug into JACK (checked while a server runs) and
// a file PCM (unchecked: opened only when chosen).
const char* const kBase = R"(defaults.namehint.basic on
pcm.null { type null }
pcm.tojack { type plug; slave.pcm "jack"; hint { show on; description "plug into JACK" } }
pcm.keeps { type file; file "%1"; format raw; slave.pcm "null"; hint { show on; description "a take" } }
)";

const QByteArray kKept = "take 1\n";

class AlsaListing : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_savedConfig = qgetenv("ALSA_CONFIG_PATH");
        qputenv("JACK_DEFAULT_SERVER", QByteArray("stelvano-alsa-listing-") + QByteArray::number(getpid()));
        qputenv("JACK_NO_START_SERVER", "1");
        ASSERT_TRUE(writeText(m_dir.path("keep.raw"), kKept));
    }
    void TearDown() override
    {
        if (m_savedConfig.isNull())
            qunsetenv("ALSA_CONFIG_PATH");
        else
            qputenv("ALSA_CONFIG_PATH", m_savedConfig);
    }

    static bool writeText(const QString& path, const QByteArray& text)
    {
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write(text) == text.size();
    }

    // The children's configuration: the base, JACK's PCM where installed,
    // and `text` (raw bytes: names may hold control characters).
    void useConfig(const QByteArray& text)
    {
        const QString base = m_dir.path("base.conf");
        const QString own = m_dir.path("own.conf");
        ASSERT_TRUE(writeText(base, QString(kBase).arg(m_dir.path("keep.raw")).toUtf8()));
        ASSERT_TRUE(writeText(own, text));
        QStringList files {base};
        if (QFile::exists(kJackPcmConf))
            files << kJackPcmConf;
        files << own;
        qputenv("ALSA_CONFIG_PATH", QFile::encodeName(files.join(':')));
    }

    // A stand-in for the helper program: a shell script.
    QString helper(const QString& name, const QByteArray& script)
    {
        const QString path = m_dir.path(name);
        EXPECT_TRUE(writeText(path, "#!/bin/sh\n" + script));
        ::chmod(QFile::encodeName(path).constData(), 0700);
        return path;
    }

    testutil::TempDir m_dir;
    QByteArray m_savedConfig;
};

using Listing = OutputListing;

// The listing with `inUse` as the output in use, and what it logged.
Listing listOutputs(const QString& inUse = QStringLiteral("default"))
{
    Listing listing;
    DebugCapture capture;
    listing.pcms = krm::platform::alsaPlaybackPcms(inUse);
    listing.log = capture.lines;
    return listing;
}

TEST_F(AlsaListing, AConfigurationThatCrashesOrHoldsUpAlsaCostsOnlyItsOwnOutputs)
{
    const QString longName(124, QLatin1Char('l'));
    const QString fifo = m_dir.path("nobody.fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QString multi = "pcm.sm { type multi; ";
    for (int i = 0; i < 12; ++i)
        multi += QString("slaves.s%1.pcm \"sm\"; slaves.s%1.channels 2; ").arg(i);
    multi += "bindings.0.slave s0; bindings.0.channel 0; hint { show on; description \"self\" } }\n";

    struct Row {
        const char* what;
        QByteArray config;
        QString bad;       // the row's own PCM
        bool badListed;    // listed (then unchecked), or left out
        QStringList said;  // what the log says
    };
    const Row rows[] = {
        {"a PCM name of 124 characters overflows a buffer of ALSA's hint listing",
         QString("pcm.%1 { type plug; slave.pcm \"keeps\"; hint { show on; description \"long\" } }\n")
             .arg(longName)
             .toUtf8(),
         longName,
         true,
         {"listing the ALSA outputs: the hint listing ",
          "; the PCMs the configuration defines with a hint are listed instead"}},
        {"a string where a list belongs in a function trips an assertion of ALSA",
         "pcm.viafunc { type plug; slave.pcm { @func concat strings \"capture\" } "
         "hint { show on; description \"slip\" } }\n",
         "viafunc",
         false,
         {"listing the ALSA outputs: the hint listing ",
          "ALSA output \"viafunc\" is not offered: reading its definition crashed"}},
        {"a function that reads a named pipe nobody writes holds ALSA",
         QString("pcm.stuck { type plug; slave.pcm { @func refer file \"%1\" name \"pcm.null\" } "
                 "hint { show on; description \"waits\" } }\n")
             .arg(fifo)
             .toUtf8(),
         "stuck",
         true,
         {"listing the ALSA outputs: the hint listing did not answer within 2000 ms",
          "ALSA output \"stuck\" is listed unchecked: reading its definition did not answer within 1500 ms"}},
        {"PCM names with control characters cannot be passed on",
         "pcm.\"two\x01lines\" { type plug; slave.pcm \"null\"; hint { show on; description \"ctl\" } }\n"
         "pcm.\"new\nline\" { type plug; slave.pcm \"null\"; hint { show on; description \"ctl\" } }\n",
         "two\x01lines",
         false,
         {"a PCM whose name holds control characters is not offered: \"two%01lines\"",
          "a PCM whose name holds control characters is not offered: \"new%0Aline\""}},
        {"a multi of 12 slaves that all name itself: a loop, known as one at once",
         multi.toUtf8(),
         "sm",
         true,
         {"ALSA output \"sm\" is listed unchecked: it cannot be followed in the configuration (the chain "
          "loops back to \"sm\")"}},
    };

    const bool jack = JackServer::installed() && QFile::exists(kJackPcmConf);
    JackServer server;
    if (jack) {
        ASSERT_TRUE(server.start(44100));
    }
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        useConfig(r.config);
        // This process has read no configuration, and the listing makes it
        // read none.
        snd_config_update_free_global();
        const Listing listing = listOutputs();
        SCOPED_TRACE(listing.all());
        EXPECT_EQ(snd_config, nullptr) << "the listing read the configuration in this process";

        const ListedPcm* keeps = listing.find("keeps");
        ASSERT_NE(keeps, nullptr) << "the file PCM beside it is listed";
        EXPECT_FALSE(keeps->checked);
        if (jack) {
            const ListedPcm* tojack = listing.find("tojack");
            ASSERT_NE(tojack, nullptr) << "the working output beside it is listed";
            EXPECT_TRUE(tojack->checked) << "and checked: it may be opened at start";
        }
        const ListedPcm* bad = listing.find(r.bad);
        if (r.badListed) {
            ASSERT_NE(bad, nullptr);
            EXPECT_FALSE(bad->checked) << "opened only when chosen";
        } else {
            EXPECT_EQ(bad, nullptr);
        }
        for (const QString& line : r.said)
            EXPECT_TRUE(listing.says(line)) << line.toStdString();
        EXPECT_EQ(QFile(m_dir.path("keep.raw")).size(), kKept.size()) << "the file PCM's file is untouched";
        EXPECT_EQ(testutil::childProcessCount(), jack ? 1 : 0)
            << "no child is left behind (the JACK server aside)";
    }
}

TEST_F(AlsaListing, TheOutputInUseIsReadAndCheckedFirstAndTheCapCountsOnlyWhatIsOffered)
{
    if (!JackServer::installed() || !QFile::exists(kJackPcmConf))
        GTEST_SKIP() << "jackd or ALSA's JACK plugin is not installed";
    const auto many = [](const char* format, int count) {
        QByteArray text;
        for (int i = 0; i < count; ++i)
            text += QString(format).arg(i).toUtf8();
        return text;
    };
    const QByteArray good =
        "pcm.good { type plug; slave.pcm \"jack\"; hint { show on; description \"good\" } }\n";
    struct Row {
        const char* what;
        QByteArray before;  // what the configuration defines before "good"
        int offered;        // outputs offered: the base's two and "good", or the cap,
                            // whatever the machine's speed
        const char* cut;    // one output cut by the cap, if any
    };
    const Row rows[] = {
        {"300 PCMs of a card the machine does not have: the first that may play are checked (JACK's own, "
         "\"tojack\" and 254 of them), the others offered unchecked",
         many("pcm.hw%1 { type hw; card 7; hint { show on; description \"no card\" } }\n", 300),
         3 + 300 - (krm::platform::kMaxCheckedPcms - 2), nullptr},
        {"999 PCMs into the null plugin",
         many("pcm.n%1 { type plug; slave.pcm \"null\"; hint { show on; description \"null\" } }\n", 999), 3,
         nullptr},
        {"300 file outputs (offered unchecked): the cap cuts them, not \"good\"",
         many(QString("pcm.f%1 { type file; file \"%2\"; format raw; slave.pcm \"null\"; "
                      "hint { show on; description \"file\" } }\n")
                  .arg("%1", m_dir.path("f.raw"))
                  .toUtf8()
                  .constData(),
              300),
         krm::platform::kMaxListedPcms, "f299"},
    };
    JackServer server;
    ASSERT_TRUE(server.start(44100));
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        useConfig(r.before + good);
        const Listing listing = listOutputs("good");
        SCOPED_TRACE(listing.all());
        const ListedPcm* used = listing.find("good");
        ASSERT_NE(used, nullptr) << "the output in use is listed";
        EXPECT_TRUE(used->checked) << "and checked: it is opened at start";
        EXPECT_EQ(listing.pcms.size(), r.offered);
        for (const ListedPcm& pcm : listing.pcms)
            EXPECT_EQ(pcm.checked, pcm.name == "good" || pcm.name == "tojack") << pcm.name.toStdString();
        EXPECT_FALSE(listing.says("more PCMs are not")) << "no name was cut before the others were read";
        if (r.cut) {
            EXPECT_TRUE(listing.says(QString("ALSA output \"%1\" is not offered: only %2 outputs are offered")
                                         .arg(r.cut)
                                         .arg(krm::platform::kMaxListedPcms)));
        }
        EXPECT_EQ(testutil::childProcessCount(), 1) << "no child is left behind (the JACK server aside)";
    }
}

TEST_F(AlsaListing, ChecksOfManyOutputsOfOneServerLeaveItUsableForTheOutputInUse)
{
    if (!JackServer::installed() || !QFile::exists(kJackPcmConf))
        GTEST_SKIP() << "jackd or ALSA's JACK plugin is not installed";
    // The output in use first, then 300 more into the same JACK server:
    // more checks than the listing's time has room for.
    QByteArray config =
        "pcm.good { type plug; slave.pcm \"jack\"; hint { show on; description \"good\" } }\n";
    for (int i = 0; i < 300; ++i)
        config +=
            QString("pcm.j%1 { type plug; slave.pcm \"jack\"; hint { show on; description \"jack\" } }\n")
                .arg(i)
                .toUtf8();
    useConfig(config);
    JackServer server;
    ASSERT_TRUE(server.start(44100));
    const Listing listing = listOutputs("good");
    SCOPED_TRACE(listing.all());
    const ListedPcm* used = listing.find("good");
    ASSERT_NE(used, nullptr);
    EXPECT_TRUE(used->checked);
    // Right after the listing, the server takes a client at once.
    const auto after = krm::platform::probePcmsInChildren({"good"}, krm::platform::ProbeDemand::RealTime,
                                                          krm::platform::kOpenCheckTime);
    EXPECT_EQ(after["good"].verdict, krm::platform::ProbeVerdict::Plays)
        << after["good"].detail.toStdString();
    EXPECT_EQ(testutil::childProcessCount(), 1) << "no check is left behind (the JACK server aside)";
}

TEST_F(AlsaListing, ANameThatIsNotTextIsLeftOutNeverShownAsItsTwin)
{
    // "caf\xe9" is not UTF-8; read as text it would be "caf\uFFFD", whose
    // bytes name its twin, a file output.
    useConfig(
        "pcm.\"caf\xe9\" { type plug; slave.pcm \"tojack\"; hint { show on; description \"latin1\" } }\n"
        "pcm.\"caf\xef\xbf\xbd\" { type file; file \"" +
        QFile::encodeName(m_dir.path("twin.raw")) +
        "\"; format raw; slave.pcm \"null\"; hint { show on; description \"twin\" } }\n");
    const Listing listing = listOutputs();
    SCOPED_TRACE(listing.all());
    EXPECT_TRUE(
        listing.says("a PCM whose name is not text in this locale's encoding is not offered: \"caf%E9\""));
    const QString twin = QString::fromUtf8("caf\xef\xbf\xbd");
    int shown = 0;
    for (const ListedPcm& pcm : listing.pcms)
        shown += pcm.name == twin;
    EXPECT_EQ(shown, 1) << "the twin is listed once, as itself";
    const ListedPcm* listed = listing.find(twin);
    ASSERT_NE(listed, nullptr);
    EXPECT_FALSE(listed->checked) << "as the file output it is";
}

TEST_F(AlsaListing, TheStandInListsWhatAlsasOwnHintListingWouldOverDebiansConfiguration)
{
    const QString debian = "/usr/share/alsa/alsa.conf";
    if (!QFile::exists(debian))
        GTEST_SKIP() << debian.toStdString() << " is not there";
    // Debian's configuration shows all definitions (`showall`), holds the
    // generic PCMs that need arguments (`plug`, `tee`, `file`, `shm`) and
    // hints whose `show` refers to another node; the user's own file adds
    // one definition per rule of the listing.
    ASSERT_TRUE(QDir().mkpath(m_dir.path("home")));
    ASSERT_TRUE(writeText(m_dir.path("home/.asoundrc"),
                          R"(pcm.shown { type plug; slave.pcm "null"; hint { show on; description "shown" } }
pcm.bare { type plug; slave.pcm "null" }
pcm.hidden { type plug; slave.pcm "null"; hint { show off } }
pcm.noargs { type plug; slave.pcm "null"; hint { omit_noargs true } }
pcm.needs { @args [ S ] @args.S { type string } type plug; slave.pcm $S }
pcm.given { @args [ S ] @args.S { type string; default "null" } type plug; slave.pcm $S }
pcm.numbered { type plug; slave.pcm "null"; hint { device 0 } }
pcm.hwdevice { type hw; card 7; device 0 }
pcm.hwcard { type hw; card 7 }
pcm.inner { type plug; slave.pcm { type plug; slave.pcm "null"; hint { omit_noargs true } } }
pcm.alias "shown"
pcm.refers { type plug; slave.pcm "null"; hint { show { @func refer name defaults.namehint.basic } } }
pcm.envon { type plug; slave.pcm "null"; hint { show { @func getenv vars [ STELVANO_UNSET ] default on } } }
pcm.envoff { type plug; slave.pcm "null"; hint { show { @func getenv vars [ STELVANO_UNSET ] default off } } }
pcm.envset { type plug; slave.pcm "null"
    hint { show { @func getenv vars [ STELVANO_UNSET STELVANO_SHOWN ] default off } } }
pcm.envnumber { type plug; slave.pcm "null"; hint { show { @func getenv vars [ STELVANO_UNSET ] default 1 } } }
)"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    testutil::setHome(env, m_dir.path("home"));
    env.insert("ALSA_CONFIG_PATH", debian);
    env.remove("STELVANO_UNSET");
    env.insert("STELVANO_SHOWN", "yes");
    const auto names = [&](const char* mode) {
        QProcess helper;
        helper.setProcessEnvironment(env);
        helper.start(krm::platform::pcmProbeProgramPath(), {mode});
        EXPECT_TRUE(helper.waitForFinished(30000)) << mode;
        QSet<QString> listed;
        for (const QByteArray& line : helper.readAllStandardOutput().split('\n')) {
            // Card devices (named with the card) only ALSA's listing has.
            if (line.startsWith("pcm ") && !line.contains("%3A"))
                listed.insert(QString::fromUtf8(QByteArray::fromPercentEncoding(line.mid(4))));
        }
        return listed;
    };
    const QSet<QString> alsas = names("--hints");
    const QSet<QString> standIn = names("--defined");
    const auto join = [](const QSet<QString>& set) {
        QStringList list = set.values();
        list.sort();
        return list.join(", ").toStdString();
    };
    EXPECT_EQ(join(standIn), join(alsas));
    for (const char* in : {"shown", "bare", "given", "hwcard", "refers", "envon", "envset", "envnumber"})
        EXPECT_TRUE(standIn.contains(in)) << in;
    for (const char* out : {"plug", "tee", "file", "shm", "hw", "plughw", "hidden", "noargs", "needs",
                            "numbered", "hwdevice", "inner", "alias", "envoff"})
        EXPECT_FALSE(standIn.contains(out)) << out;
}

// What the stand-in helpers write when the chain reading goes as it should.
const QByteArray kChainsAllOutputs = R"(--chains)
  shift
  i=0
  for name in "$@"; do echo "$i output"; i=$((i + 1)); done ;;
)";

TEST_F(AlsaListing, WhenTheHintListingFailsTheConfigurationsOwnDefinitionsStandIn)
{
    struct Row {
        const char* what;
        QByteArray hints;
        const char* said;
    };
    const Row rows[] = {
        {"it crashes", "kill -SEGV $$", "the hint listing crashed (Segmentation fault)"},
        {"it hangs", "exec sleep 60", "the hint listing did not answer within 2000 ms"},
        // Lines of 12 kB each (the longest a listing may write is 12352
        // bytes): the 4 MB are a few hundred lines, which the reader takes
        // at next to no cost, so the byte bound answers long before the
        // time bound on any machine.
        {"it floods", "exec yes \"pcm $(head -c 12000 /dev/zero | tr '\\0' x)\"",
         "the hint listing wrote more than 4194304 bytes"},
        {"it writes one endless line", "head -c 100000 /dev/zero | tr '\\0' x",
         "the hint listing wrote a line longer than"},
        {"it talks nonsense", "echo 'pcm one'; echo hello; echo end",
         "the hint listing wrote what is not a list"},
        {"it stops before its end", "echo 'pcm one'", "the hint listing ended before its end"},
        {"it fails", "echo 'error no%20hints'; exit 1", "the hint listing failed (no hints)"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const QString path =
            helper("helper", "case \"$1\" in\n--hints) " + r.hints +
                                 " ;;\n--defined) printf 'pcm one\\npcm t%%77o\\nend\\n' ;;\n" +
                                 kChainsAllOutputs + "esac\n");
        const ConfigReading reading = krm::platform::readAlsaConfigInChildren(path);
        SCOPED_TRACE(reading.faults.join("\n").toStdString());
        ASSERT_EQ(reading.pcms.size(), 3);
        EXPECT_EQ(reading.pcms[0].name, "default");
        EXPECT_EQ(reading.pcms[1].name, "one");
        EXPECT_EQ(reading.pcms[2].name, "two") << "names come percent-encoded";
        for (const ConfiguredPcm& pcm : reading.pcms) {
            EXPECT_EQ(pcm.read, ConfiguredPcm::Read::Done) << pcm.name.toStdString();
            EXPECT_EQ(pcm.chain, krm::platform::PcmChain::EndsInOutput) << pcm.name.toStdString();
        }
        ASSERT_FALSE(reading.faults.isEmpty());
        EXPECT_TRUE(reading.faults[0].startsWith(r.said)) << reading.faults[0].toStdString();
        EXPECT_TRUE(
            reading.faults[0].endsWith("the PCMs the configuration defines with a hint are listed instead"));
        EXPECT_EQ(testutil::childProcessCount(), 0);
    }

    // When the definitions cannot be read either, only "default" is left,
    // and without the helper the same, unread.
    const QString failing = helper("failing", "case \"$1\" in\n--hints|--defined) kill -ABRT $$ ;;\n" +
                                                  kChainsAllOutputs + "esac\n");
    ConfigReading reading = krm::platform::readAlsaConfigInChildren(failing);
    ASSERT_EQ(reading.pcms.size(), 1);
    EXPECT_EQ(reading.pcms[0].name, "default");
    EXPECT_EQ(reading.pcms[0].read, ConfiguredPcm::Read::Done);
    ASSERT_EQ(reading.faults.size(), 1);
    EXPECT_TRUE(reading.faults[0].contains("could not be read either (the reading crashed (Aborted))"))
        << reading.faults[0].toStdString();

    reading = krm::platform::readAlsaConfigInChildren(m_dir.path("no-such-helper"));
    ASSERT_EQ(reading.pcms.size(), 1);
    EXPECT_EQ(reading.pcms[0].name, "default");
    EXPECT_EQ(reading.pcms[0].read, ConfiguredPcm::Read::Unread);
    ASSERT_EQ(reading.faults.size(), 1);
    EXPECT_TRUE(reading.faults[0].contains("no-such-helper is missing")) << reading.faults[0].toStdString();
}

TEST_F(AlsaListing, AChainReadingThatCrashesHangsOrFloodsAtANameCostsOnlyThatName)
{
    // Each name's verdict counts as it comes; after a name that took its
    // child down, a fresh child reads the rest.
    const QString path = helper("helper", R"(case "$1" in
--hints) printf 'pcm one\npcm boom\npcm two\npcm stall\npcm gush\npcm odd\npcm loop\npcm three\nend\n' ;;
--chains)
  shift
  i=0
  for name in "$@"; do
    case "$name" in
    boom) kill -ABRT $$ ;;
    stall) exec sleep 60 ;;
    gush) head -c 100000 /dev/zero | tr '\0' 7 ;;
    odd) echo "$i sideways" ;;
    loop) echo "$i unknown it%20loops%20back%20to%20%22loop%22" ;;
    *) echo "$i output" ;;
    esac
    i=$((i + 1))
  done ;;
esac
)");
    const ConfigReading reading = krm::platform::readAlsaConfigInChildren(path);
    SCOPED_TRACE(reading.faults.join("\n").toStdString());
    EXPECT_TRUE(reading.faults.isEmpty());
    struct Expected {
        const char* name;
        ConfiguredPcm::Read read;
        const char* detail;
    };
    const Expected expected[] = {
        {"default", ConfiguredPcm::Read::Done, ""},
        {"one", ConfiguredPcm::Read::Done, ""},
        {"boom", ConfiguredPcm::Read::Crashed, "reading its definition crashed (Aborted)"},
        {"two", ConfiguredPcm::Read::Done, ""},
        {"stall", ConfiguredPcm::Read::Unread, "reading its definition did not answer within 1500 ms"},
        {"gush", ConfiguredPcm::Read::Crashed, "reading its definition wrote a line longer than 12800 bytes"},
        {"odd", ConfiguredPcm::Read::Crashed, "reading its definition gave no verdict"},
        {"loop", ConfiguredPcm::Read::Done, "it loops back to \"loop\""},
        {"three", ConfiguredPcm::Read::Done, ""},
    };
    ASSERT_EQ(reading.pcms.size(), int(std::size(expected)));
    for (int i = 0; i < reading.pcms.size(); ++i) {
        const ConfiguredPcm& got = reading.pcms[i];
        SCOPED_TRACE(got.name.toStdString() + ": " + got.detail.toStdString());
        EXPECT_EQ(got.name, expected[i].name);
        EXPECT_EQ(got.read, expected[i].read);
        EXPECT_EQ(got.detail, expected[i].detail);
    }
    EXPECT_EQ(testutil::childProcessCount(), 0);
}

// The parent takes exactly the lines the helper writes for a name's chain:
// its index as printf writes it, one blank, a word and, only where there
// is one, the reason percent-encoded. Any other line is no verdict.
TEST_F(AlsaListing, TheChainReadingTakesOnlyTheLinesTheHelperWrites)
{
    struct Row {
        QByteArray line;  // what the child writes for "default", index 0 (escapes of printf's %b)
        bool taken;
        krm::platform::PcmChain chain;
    };
    using krm::platform::PcmChain;
    const Row rows[] = {
        {"0 output", true, PcmChain::EndsInOutput},
        {"0 file", true, PcmChain::WritesFile},
        {"0 unknown it%20loops%20back%20to%20%22x%22", true, PcmChain::Unknown},
        {"0\\000\\000 file", false, {}},
        {"00 null", false, {}},
        {"\\t0 output", false, {}},
        {" 0 output", false, {}},
        {"+0 output", false, {}},
        {"-0 output", false, {}},
        {"0x0 output", false, {}},
        {"1 output", false, {}},
        {"0 output ", false, {}},
        {"0  output", false, {}},
        {"0 Output", false, {}},
        {"0 output\\r", false, {}},
        {"0 output two words", false, {}},
        {"0 output it loops", false, {}},
        {"0 output %zz", false, {}},
        {"0 output it%2", false, {}},
        {"0 output it%2floops", false, {}},
        {"0 output it%41", false, {}},
        {"0 output \\0303\\0251", false, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.line.toStdString());
        // The row's line for "default"; a fresh child after a refused line
        // reads "one" as its first name.
        const QString path = helper("helper", "case \"$1\" in\n--hints) printf 'pcm one\\nend\\n' ;;\n"
                                              "--chains) shift\n"
                                              "  if [ \"$1\" = default ]; then printf '%b\\n1 output\\n' '" +
                                                  r.line + "'; else echo '0 output'; fi ;;\nesac\n");
        const ConfigReading reading = krm::platform::readAlsaConfigInChildren(path);
        ASSERT_EQ(reading.pcms.size(), 2);
        const ConfiguredPcm& first = reading.pcms[0];
        EXPECT_EQ(first.name, "default");
        if (r.taken) {
            EXPECT_EQ(first.read, ConfiguredPcm::Read::Done);
            EXPECT_EQ(first.chain, r.chain);
        } else {
            EXPECT_EQ(first.read, ConfiguredPcm::Read::Crashed)
                << "no verdict: " << first.detail.toStdString();
            EXPECT_EQ(first.detail, "reading its definition gave no verdict");
        }
        EXPECT_EQ(reading.pcms[1].read, ConfiguredPcm::Read::Done) << "the next name is read all the same";
        EXPECT_EQ(reading.pcms[1].chain, PcmChain::EndsInOutput);
    }
}

TEST_F(AlsaListing, TheReadingIsBoundedInTimeNamesAndChildrenWhateverTheHelperDoes)
{
    struct Row {
        const char* what;
        QByteArray chains;  // what the chain reading does at every name
        std::chrono::milliseconds bound;
        int read;              // names read before the reading gives up
        const char* leftOver;  // what the names left are told
    };
    const Row rows[] = {
        {"every name hangs: the whole reading's bound cuts it", "exec sleep 60",
         std::chrono::milliseconds(4000), 0, "its definition was not read within the listing's 4000 ms"},
        {"every name crashes: children are not started without end (the output in use, \"default\", "
         "is read by one of its own)",
         "kill -ABRT $$", krm::platform::kListReadTime, krm::platform::kMaxChainChildren + 1,
         "its definition was not read: too many readings failed"},
    };
    // 100 names more than are read ("default" takes one place more).
    const int listed = krm::platform::kMaxReadPcms + 100;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const QString path =
            helper("helper", "case \"$1\" in\n--hints) seq -f 'pcm n%g' 1 " + QByteArray::number(listed) +
                                 "; echo end ;;\n--chains) " + r.chains + " ;;\nesac\n");
        const ConfigReading reading = krm::platform::readAlsaConfigInChildren(path, r.bound);
        ASSERT_EQ(reading.pcms.size(), krm::platform::kMaxReadPcms) << "names beyond the cap are not read";
        EXPECT_TRUE(reading.faults.contains(QString("%1 more PCMs are not read: only the first %2 are")
                                                .arg(listed + 1 - krm::platform::kMaxReadPcms)
                                                .arg(krm::platform::kMaxReadPcms)))
            << reading.faults.join("\n").toStdString();
        int notDone = 0;
        for (const ConfiguredPcm& pcm : reading.pcms)
            notDone += pcm.read != ConfiguredPcm::Read::Done;
        EXPECT_EQ(notDone, reading.pcms.size()) << "no verdict was made up";
        const ConfiguredPcm& last = reading.pcms.back();
        EXPECT_EQ(last.read, ConfiguredPcm::Read::Unread);
        EXPECT_EQ(last.detail, r.leftOver);
        int crashed = 0;
        for (const ConfiguredPcm& pcm : reading.pcms)
            crashed += pcm.read == ConfiguredPcm::Read::Crashed;
        EXPECT_EQ(crashed, r.read);
        EXPECT_EQ(testutil::childProcessCount(), 0);
    }
}

TEST_F(AlsaListing, CountsAndLinesAHelperMakesAsLargeAsItLikesAreTakenAsTheirBoundsSay)
{
    struct Row {
        const char* what;
        QByteArray hints;
        const char* said;  // a fault of the reading
        int names;         // names read besides "default"
    };
    const Row rows[] = {
        {"counts of names left over that overflow their sum",
         "echo 'pcm one'; echo 'more 2147483647'; echo 'more 2147483647'; echo 'more -5'; echo end",
         "2147483647 more PCMs are not read", 1},
        // A line of 20,000 bytes complete with its newline, before a list
        // that would otherwise be fine.
        {"a complete line longer than the bound",
         "printf 'pcm %s\\npcm two\\nend\\n' \"$(head -c 20000 /dev/zero | tr '\\0' x)\"",
         "the hint listing wrote a line longer than 12352 bytes", 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const QString path = helper("helper", "case \"$1\" in\n--hints) " + r.hints +
                                                  " ;;\n--defined) echo 'pcm one'; echo end ;;\n" +
                                                  kChainsAllOutputs + "esac\n");
        const ConfigReading reading = krm::platform::readAlsaConfigInChildren(path);
        SCOPED_TRACE(reading.faults.join("\n").toStdString());
        EXPECT_EQ(reading.pcms.size(), 1 + r.names);
        EXPECT_TRUE(std::any_of(reading.faults.begin(), reading.faults.end(),
                                [&](const QString& fault) { return fault.startsWith(r.said); }));
        EXPECT_EQ(testutil::childProcessCount(), 0);
    }
}

TEST_F(AlsaListing, NoCheckIsCutByTheCommonBoundOfTheChecks)
{
    if (!JackServer::installed() || !QFile::exists(kJackPcmConf))
        GTEST_SKIP() << "jackd or ALSA's JACK plugin is not installed";
    useConfig("");
    JackServer server;
    ASSERT_TRUE(server.start(44100));
    server.pause();  // every check of a PCM into it waits for an answer
    // The first check fits (1000 of 1900 ms) and is cut at its own limit;
    // after it, no whole limit fits any more, however late that is.
    const QStringList names {"tojack", "plug:tojack", "plug:jack"};
    const auto results = krm::platform::probePcmsInChildren(
        names, krm::platform::ProbeDemand::RealTime, std::chrono::milliseconds(1000), 1, nullptr,
        krm::platform::HelperClock::now() + std::chrono::milliseconds(1900));
    server.resume();
    ASSERT_EQ(results.size(), names.size());
    EXPECT_EQ(results["tojack"].verdict, krm::platform::ProbeVerdict::TimedOut);
    EXPECT_TRUE(results["tojack"].detail.startsWith("it did not answer within"))
        << results["tojack"].detail.toStdString();
    for (const char* later : {"plug:tojack", "plug:jack"}) {
        SCOPED_TRACE(later);
        EXPECT_EQ(results[later].verdict, krm::platform::ProbeVerdict::NotRun);
        EXPECT_EQ(results[later].detail, "its check got no turn in time");
    }
    EXPECT_EQ(testutil::childProcessCount(), 1) << "no check is left behind (the JACK server aside)";
}

// A check that crashes every time (here the close of the tests' device type
// aborts, as a library that damages its memory as it closes may): listed,
// the output is not offered, and the log says why. Chosen or stored, the
// check right before the program's own open crashes too, so the program
// refuses it without opening it itself, and says why. Nothing of the checks
// is left behind: no process, no file, and the device is free.
TEST_F(AlsaListing, AnOutputWhoseCheckCrashesIsNeitherOfferedNorOpenedAndLeavesNothingBehind)
{
    const QString lock = m_dir.path("crashes.lock");
    ASSERT_TRUE(writeText(lock, ""));
    useConfig(QString("pcm_type.oneopener { lib \"%1\" }\n"
                      "pcm.crashes { type oneopener; lock \"%2\"; crash_at_close true; "
                      "hint { show on; description \"crashes at close\" } }\n")
                  .arg(KRM_ONE_OPENER_MODULE, lock)
                  .toUtf8());
    // The chain reader does not know the test's type: where the kernel
    // confines the checks, it trusts it, and the check alone decides.
    const testutil::ScopedEnvironment trust({{krm::platform::kTrustEveryChainForTests, "1"}});
    const bool checked = krm::platform::landlockVersion() > 0;
    const QStringList before = testutil::pathsBelow(testutil::ownFoldersRoot());

    const Listing listing = listOutputs("crashes");
    SCOPED_TRACE(listing.all());
    if (checked) {
        EXPECT_EQ(listing.find("crashes"), nullptr);
        EXPECT_TRUE(listing.says("ALSA output \"crashes\" is not offered: its check crashed (Aborted)"));
    } else {
        ASSERT_NE(listing.find("crashes"), nullptr);
        EXPECT_FALSE(listing.find("crashes")->checked) << "opened only when chosen";
    }

    DebugCapture capture;
    const std::unique_ptr<krm::platform::PcmPlayback> stream = krm::platform::makeAlsaPlayback("crashes");
    int frames = krm::platform::kProbeFrames;
    std::atomic<int> pulls {0};
    std::mutex mutex;
    QString failure;
    if (stream->open(frames, krm::platform::kProbeRate)) {
        // Waited for off this thread: the refusal comes as the stream's
        // failure report.
        ASSERT_TRUE(stream->start([&](int16_t*, int) { ++pulls; },
                                  [&](krm::platform::PlaybackFailure, const QString& detail) {
                                      std::lock_guard<std::mutex> hold(mutex);
                                      failure = detail;
                                  }));
        EXPECT_TRUE(testutil::waitUntil([&] {
            std::lock_guard<std::mutex> hold(mutex);
            return !failure.isEmpty();
        }));
        std::lock_guard<std::mutex> hold(mutex);
        EXPECT_TRUE(failure.contains("cannot be used: its check crashed (Aborted)")) << failure.toStdString();
    } else {
        EXPECT_TRUE(std::any_of(capture.lines.begin(), capture.lines.end(), [](const QString& line) {
            return line.contains("cannot be used: its check crashed (Aborted)");
        })) << capture.lines.join("\n").toStdString();
    }
    stream->close();
    EXPECT_EQ(pulls, 0) << "nothing was played on it";

    EXPECT_EQ(testutil::childProcessCount(), 0) << "no check is left running or unreaped";
    EXPECT_EQ(testutil::pathsBelow(testutil::ownFoldersRoot()), before)
        << "nothing is left in the test's folders";
    const int device = ::open(QFile::encodeName(lock).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(device, 0);
    EXPECT_EQ(::flock(device, LOCK_EX | LOCK_NB), 0) << "the device is free";
    ::close(device);
}

}  // namespace

TEST_F(AlsaListing, TheOutputInUseIsToldOfAsSoonAsItsOwnChainIsReadWhileTheHintListingWaits)
{
    // The stand-in's hint listing waits on a pipe before it lists anything
    // (as one whose hint reads a FIFO does): only the word that the output
    // in use is read lets it go on. Told after the hint listing instead,
    // the listing would be cut at that wait and only the output in use left.
    const QString gate = m_dir.path("gate.fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(gate).constData(), 0600), 0);
    const QString path = helper("helper", "case \"$1\" in\n"
                                          "--hints) read go < '" +
                                              QFile::encodeName(gate) +
                                              "'\n"
                                              "  printf 'pcm one\\npcm used\\npcm two\\nend\\n' ;;\n"
                                              "--chains) shift\n"
                                              "  i=0\n"
                                              "  for name in \"$@\"; do\n"
                                              "    if [ \"$name\" = used ]; then echo \"$i output\"; "
                                              "else echo \"$i file\"; fi\n"
                                              "    i=$((i + 1))\n"
                                              "  done ;;\n"
                                              "esac\n");
    // Held open for reading and writing, the pipe never blocks this side:
    // what is written waits there for the stand-in.
    const int gateEnd = ::open(QFile::encodeName(gate).constData(), O_RDWR);
    ASSERT_GE(gateEnd, 0);
    QStringList told;
    const ConfigReading reading = krm::platform::readAlsaConfigInChildren(
        path, krm::platform::kListReadTime, "used", [&](const ConfiguredPcm& pcm) {
            told << QString("%1 %2").arg(pcm.name).arg(pcm.read == ConfiguredPcm::Read::Done);
            EXPECT_EQ(::write(gateEnd, "go\n", 3), 3);
        });
    ::close(gateEnd);
    SCOPED_TRACE(reading.faults.join("\n").toStdString());
    EXPECT_EQ(told, QStringList {"used 1"}) << "told once, with its verdict";
    ASSERT_EQ(reading.pcms.size(), 4);
    const char* const order[] = {"default", "one", "used", "two"};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(order[i]);
        EXPECT_EQ(reading.pcms[i].name, order[i]) << "the configuration's order is kept";
        EXPECT_EQ(reading.pcms[i].read, ConfiguredPcm::Read::Done) << "every chain was read";
        EXPECT_EQ(reading.pcms[i].chain, reading.pcms[i].name == "used"
                                             ? krm::platform::PcmChain::EndsInOutput
                                             : krm::platform::PcmChain::WritesFile);
    }
}

TEST_F(AlsaListing, TheOutputInUseIsUpForListingWhetherTheHintsListItOrNot)
{
    // ALSA's hints leave out many PCMs that play ("hw:0,0", a plug the
    // user defined without a hint); the stored one is read and offered as
    // it may play. A name no listing would take is not read at all.
    const QString path = helper("helper", "case \"$1\" in\n"
                                          "--hints) printf 'pcm one\\nend\\n' ;;\n" +
                                              kChainsAllOutputs + "esac\n");
    struct Row {
        const char* inUse;
        QStringList read;
    };
    const Row rows[] = {
        {"plughw:0,0", {"default", "one", "plughw:0,0"}},
        {"one", {"default", "one"}},
        {"null", {"default", "one"}},
        {"two\nlines", {"default", "one"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.inUse);
        int told = 0;
        const ConfigReading reading = krm::platform::readAlsaConfigInChildren(
            path, krm::platform::kListReadTime, r.inUse, [&](const ConfiguredPcm& pcm) {
                ++told;
                EXPECT_EQ(pcm.chain, krm::platform::PcmChain::EndsInOutput);
            });
        QStringList read;
        for (const ConfiguredPcm& pcm : reading.pcms) {
            read << pcm.name;
            EXPECT_EQ(pcm.read, ConfiguredPcm::Read::Done) << pcm.name.toStdString();
        }
        EXPECT_EQ(read, r.read);
        EXPECT_EQ(told, r.read.contains(r.inUse) ? 1 : 0);
    }
}

// A check's verdict comes from its child's last line, which must say the
// same as the child's exit status, and from nothing else: a child that ends
// with status 0 without that line (its output cut short, or a library that
// ended the process before the check judged the chain it opened) has
// vouched for nothing, whatever came before or however late its line came.
TEST_F(AlsaListing, ACheckTakesOnlyTheVerdictItsChildWritesLast)
{
    using krm::platform::ProbeVerdict;
    const QByteArray confined = "printf 'confinement confined 7\\n'\n";
    struct Row {
        const char* what;
        QByteArray script;
        ProbeVerdict verdict;
        QString detail;
    };
    const QString unsaid = QStringLiteral("its check ended without saying what it found (status %1)");
    const Row rows[] = {
        {"status 0 after its first line alone", confined + "exit 0\n", ProbeVerdict::Crashed, unsaid.arg(0)},
        {"status 0 and nothing written", "exit 0\n", ProbeVerdict::Crashed, unsaid.arg(0)},
        {"its verdict cut short", confined + "printf '\\nverdict pla'\nexit 0\n", ProbeVerdict::Crashed,
         unsaid.arg(0)},
        {"its verdict without its line's end", confined + "printf '\\nverdict plays'\nexit 0\n",
         ProbeVerdict::Crashed, unsaid.arg(0)},
        {"a plugin's line after its verdict", confined + "echo 'verdict plays'\necho 'late'\nexit 0\n",
         ProbeVerdict::Crashed, unsaid.arg(0)},
        {"a verdict its status does not say", confined + "echo 'verdict plays'\nexit 4\n",
         ProbeVerdict::Crashed, unsaid.arg(4)},
        {"a file output that exits with 0", confined + "echo 'verdict unvouched a%20file'\nexit 0\n",
         ProbeVerdict::Crashed, unsaid.arg(0)},
        {"more words than a verdict has", confined + "echo 'verdict plays now'\nexit 0\n",
         ProbeVerdict::Crashed, unsaid.arg(0)},
        {"a reason on two lines, the last as a busy device's",
         confined + "printf 'cannot be opened:\\nits device is in use\\n'\nexit 1\n", ProbeVerdict::Crashed,
         unsaid.arg(1)},
        {"a reason holding a line break",
         confined + "echo 'verdict refused cannot%20be%20opened%0Aits%20device%20is%20in%20use'\nexit 1\n",
         ProbeVerdict::Crashed, unsaid.arg(1)},
        {"plays", confined + "printf 'plugin talk\\n\\nverdict plays\\n'\nexit 0\n", ProbeVerdict::Plays, ""},
        {"plays, told late and bit by bit",
         confined + "sleep 0.3\nprintf 'plugin talk without an end'\nsleep 0.3\nprintf '\\nverdict '\n"
                    "sleep 0.3\nprintf 'plays\\n'\nexit 0\n",
         ProbeVerdict::Plays, ""},
        {"a file output", confined + "echo 'verdict unvouched ALSA%27s%20file%20plugin'\nexit 4\n",
         ProbeVerdict::Unvouched, "ALSA's file plugin"},
        {"refused", confined + "echo 'verdict refused cannot%20be%20opened'\nexit 1\n", ProbeVerdict::Refused,
         "cannot be opened"},
        {"a busy device",
         confined + "echo 'verdict refused its%20device%20is%20in%20use%20%28EBUSY%29'\nexit 1\n",
         ProbeVerdict::Busy, "its device is in use (EBUSY)"},
        {"a status no check ends with", confined + "exit 3\n", ProbeVerdict::NotRun,
         "the check could not run (status 3)"},
        {"a signal", confined + "echo 'verdict plays'\nkill -9 $$\n", ProbeVerdict::Crashed,
         "its check crashed (Killed)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const QString path = helper("helper", row.script);
        const auto result =
            krm::platform::probePcmsWithHelper(path, {"out"}, krm::platform::ProbeDemand::RealTime,
                                               std::chrono::seconds(60), 1)
                .value("out");
        EXPECT_EQ(int(result.verdict), int(row.verdict)) << result.detail.toStdString();
        EXPECT_EQ(result.detail, row.detail);
    }

    // What the helper writes is read back as it was meant, a reason with a
    // line break, a percent sign or a letter beyond ASCII included.
    for (const auto& [verdict, status, reason] :
         {std::tuple {ProbeVerdict::Plays, 0, QString()},
          std::tuple {ProbeVerdict::Refused, 1,
                      QStringLiteral("cannot be opened: 100% (\u00e9)\nNo such file")},
          std::tuple {ProbeVerdict::Unvouched, krm::platform::kUnvouchedStatus,
                      QStringLiteral("writes \"/tmp/a\\nb\"")}}) {
        const QByteArray line = krm::platform::probeVerdictLine(verdict, reason);
        SCOPED_TRACE(line.toStdString());
        const QString path =
            helper("helper", confined + "echo '" + line + "'\nexit " + QByteArray::number(status) + "\n");
        const auto result = krm::platform::probePcmsWithHelper(
                                path, {"out"}, krm::platform::ProbeDemand::Opens, std::chrono::seconds(60), 1)
                                .value("out");
        EXPECT_EQ(int(result.verdict), int(verdict)) << result.detail.toStdString();
        EXPECT_EQ(result.detail, QString(reason).replace(QLatin1Char('\n'), QStringLiteral("\\n")));
    }
}
