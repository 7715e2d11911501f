// The output in use at start with nothing stored is ALSA's "default": it is
// opened whenever it may play (its check found its device in use, did not
// answer in time or did not run: the open's own check decides), and only
// one whose definition was not read, or that no check vouches for, waits
// for the user's choice. When it is not opened, the log names it, says why
// and that Audio setup chooses it, at start and again at Space, and Space
// fails with the audition's one numbered text; no line names an empty
// output.
//
// A stand-in for the listing gives the verdicts; the ALSA configuration of
// the test's own makes "default" a PCM that opens (ALSA's null plugin) or
// one whose open's check finds ALSA's file plugin. The process's one output
// holder is brought to each row's list in turn (ctest runs this test in a
// process of its own).
#include "../LogLines.h"
#include "../SongAudition.h"
#include "AudioDeviceASFF.h"
#include "CaudioOutFactory.h"
#include "TestUtil.h"
#include "audio/AlsaPlayback.h"

#include <QFile>
#include <gtest/gtest.h>

using krm::platform::ListedPcm;
using krm::platform::Unchecked;
using Tessaro::CaudioOutDeviceManager_alsa;

namespace {

struct Row {
    const char* what;
    QVector<ListedPcm> listed;
    QString stored;
    bool fileDefault;  // "default" writes a file (else it ends in the null plugin)
    bool opens;        // opened at start, and Space plays on it
    // Each is a line of the log: at start, and at Space (when nothing plays).
    QStringList atStart = {};
    QStringList atSpace = {};
    QString code = {};  // what Space shows when nothing plays; "8000004c" also takes "80000029"
};

QString notUnasked(const QString& why)
{
    return QStringLiteral(
               "none is stored, and \"ALSA: default\" is not opened unasked: %1; choose it in Audio setup to "
               "play on it")
        .arg(why);
}

bool writeText(const QString& path, const QString& text)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(text.toUtf8()) == text.toUtf8().size();
}

TEST(OutputInUseAtStart, OpenedWheneverItMayPlayAndOtherwiseTheLogSaysWhichWhyAndTheWayOut)
{
    audiotest::listOutputs(false, true);
    testutil::TempDir dir;
    const QString nullConf = dir.path("null.conf");
    const QString fileConf = dir.path("file.conf");
    ASSERT_TRUE(writeText(nullConf, "pcm.null { type null }\npcm.default { type null }\n"));
    ASSERT_TRUE(writeText(fileConf,
                          QString("pcm.null { type null }\n"
                                  "pcm.default { type file; file \"%1\"; format raw; slave.pcm \"null\" }\n")
                              .arg(dir.path("tap.raw"))));

    const QString unvouched =
        "opening it loaded \"/opt/sound/libasound_module_pcm_x.so\", which is not the system's alone";
    const QString unread = "its definition was not read within the listing's 5000 ms";
    const QVector<Row> rows = {
        // First: no check of "default" has passed in this process yet.
        {"its device was in use at the listing, and the open's check finds a file plugin",
         {{"default", false, Unchecked::Busy, "its device is in use"}},
         "",
         true,
         false,
         {"ALSA output \"default\" did not open: no check vouches for it (",
          "so it is opened only when chosen in Audio setup"},
         {"ALSA output \"default\" did not open: no check vouches for it ("},
         "8000004c"},
        {"its definition was not read",
         {{"default", false, Unchecked::Unread, unread},
          {"spare", false, Unchecked::Busy, "its device is in use"}},
         "",
         false,
         false,
         {"audition: no output is opened at start: " + notUnasked(unread)},
         {"audition: nothing is played: " + notUnasked(unread)},
         "80000008"},
        {"it loaded a library that no check vouches for",
         {{"default", false, Unchecked::Unvouched, unvouched}},
         "",
         false,
         false,
         {"audition: no output is opened at start: " + notUnasked(unvouched)},
         {"audition: nothing is played: " + notUnasked(unvouched)},
         "80000008"},
        {"the stored output is not listed",
         {{"default", true}},
         "ALSA: gone",
         false,
         false,
         {"audition: no output is opened at start: the output \"ALSA: gone\" is not listed; Audio setup "
          "chooses another"},
         {"audition: nothing is played: the output \"ALSA: gone\" is not listed; Audio setup chooses "
          "another"},
         "80000008"},
        {"its device was in use",
         {{"default", false, Unchecked::Busy, "its device is in use"}},
         "",
         false,
         true},
        {"its check did not answer in time",
         {{"default", false, Unchecked::TimedOut, "it did not answer within 5000 ms"}},
         "",
         false,
         true},
        {"its check did not run",
         {{"default", false, Unchecked::NotRun, "the helper could not be started"}},
         "",
         false,
         true},
    };

    audiotest::SongAudition song(dir.path("song.wav"));
    ASSERT_TRUE(song.ready());
    KRMAudition& player = song.player;
    CKRMcore& core = song.core;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        LogLines log;
        qputenv("ALSA_CONFIG_PATH", QFile::encodeName(row.fileDefault ? fileConf : nullConf));
        CaudioOutDeviceManager_alsa::setLister(
            [&](const QString&, const krm::platform::InUseKnown&) { return row.listed; });
        // The holder takes this row's list (made by the first row's open).
        if (const QSharedPointer<AudioDeviceASFF> holder = AudioDeviceASFF::instance())
            holder->init(
                QSharedPointer<Tessaro::CaudioOutDeviceManagerIF>(new Tessaro::CaudioOutDeviceManager_linux));
        ASSERT_EQ(player.openDevice(row.stored), 0u);
        const QSharedPointer<AudioDeviceASFF> holder = AudioDeviceASFF::instance();
        ASSERT_TRUE(holder);
        int rendered = 0;
        QObject receiver;
        QObject::connect(holder.data(), &AudioDeviceASFF::signalLocation, &receiver, [&] { ++rendered; });
        const auto trace = [&] { return log.lines().join("\n").toStdString(); };

        if (row.opens) {
            EXPECT_EQ(player.deviceName(), "ALSA: default");
            EXPECT_TRUE(testutil::waitUntil([&] { return log.says("audio output opened: ALSA: default"); }))
                << trace();
            EXPECT_EQ(song.space(), 0u) << trace();
            EXPECT_TRUE(testutil::waitUntil([&] { return rendered >= 2; }))
                << "Space plays on it: " << trace();
        } else {
            for (const QString& line : row.atStart)
                EXPECT_TRUE(testutil::waitUntil([&] { return log.says(line); })) << line.toStdString() << "\n"
                                                                                 << trace();
            log.clear();
            const uint32_t r = song.space();
            // An open that answers late fails once play has started: the
            // end of play tells it.
            QString shown;
            EXPECT_TRUE(testutil::waitUntil([&] {
                shown = r != 0 ? core.errorText() : player.takeFailureText();
                return !shown.isEmpty();
            }));
            const QString text = "#0077 audition process returns some error! [%1]";
            if (row.code == "8000004c")
                EXPECT_TRUE(shown == text.arg("8000004c") || shown == text.arg("80000029"))
                    << shown.toStdString();
            else
                EXPECT_EQ(shown, text.arg(row.code));
            for (const QString& line : row.atSpace)
                EXPECT_TRUE(testutil::waitUntil([&] { return log.says(line); })) << line.toStdString() << "\n"
                                                                                 << trace();
            EXPECT_EQ(rendered, 0) << "nothing played";
        }
        EXPECT_FALSE(log.says("\"\"")) << "no line names an empty output: " << trace();
        player.stop();
        player.closeDevice();
    }
    CaudioOutDeviceManager_alsa::setLister({});
}

}  // namespace
