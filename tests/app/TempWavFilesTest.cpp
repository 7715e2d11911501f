// The working audio files are deleted at exit, and nothing else.
#include "ReplaceFile.h"
#include "TempWavFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <unistd.h>

namespace {

TEST(TempWavFiles, OnlyTheSixteenWorkingFilesAreDeleted)
{
    QTemporaryDir folder;
    QStringList working = {"KRM_temp.wav"};
    for (const char* section :
         {"Intro 1", "Intro 2", "Intro 3", "Main A", "Main B", "Main C", "Main D", "Fill In A", "Fill In B",
          "Fill In C", "Fill In D", "Break", "Ending 1", "Ending 2", "Ending 3"})
        working << QString("KRM_temp_%1.wav").arg(section);
    const QStringList others = {"KRM_temp_Down Beat.wav", "KRM_temp_Intro 1.wav.bak", "KRM_temp.WAV",
                                "KRM_temp_.wav", "song.wav"};
    for (const QString& name : working + others)
        ASSERT_TRUE(QFile(folder.filePath(name)).open(QIODevice::WriteOnly)) << name.toStdString();

    removeTempWavFiles(folder.path());
    QStringList left = QDir(folder.path()).entryList(QDir::Files);
    QStringList expected = others;
    left.sort();
    expected.sort();
    EXPECT_EQ(left, expected);

    removeTempWavFiles(folder.path());  // none there: nothing happens
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files).size(), others.size());
}

TEST(TempWavFiles, TemporariesThatSavesOfWorkingFilesLeftGoToo)
{
    // A run killed while it saved a working file leaves the save's
    // temporary; it goes with the working files, so that the folder of an
    // ended run can go. Only temporaries of the working files' names, and
    // none that a live save still holds.
    QTemporaryDir folder;
    const QStringList stale = {".KRM_temp.awi.Ab3dE9.stelvano-tmp", ".KRM_temp.wav.000000.stelvano-tmp",
                               ".KRM_temp_Main A.wav.q1w2e3.stelvano-tmp"};
    const QStringList others = {".song.wav.Ab3dE9.stelvano-tmp", ".KRM_temp.awi.Ab3d.stelvano-tmp",
                                ".KRM_temp_Down Beat.wav.Ab3dE9.stelvano-tmp",
                                "KRM_temp.awi.Ab3dE9.stelvano-tmp"};
    for (const QString& name : stale + others)
        ASSERT_TRUE(QFile(folder.filePath(name)).open(QIODevice::WriteOnly)) << name.toStdString();
    const QString live = folder.filePath(".KRM_temp.awi.LiVe01.stelvano-tmp");
    const int held = krm::platform::createLockedFile(live, 0600);
    ASSERT_GE(held, 0);

    removeTempWavFiles(folder.path());
    QStringList left = QDir(folder.path()).entryList(QDir::Files | QDir::Hidden);
    QStringList expected = others + QStringList {QFileInfo(live).fileName()};
    left.sort();
    expected.sort();
    EXPECT_EQ(left, expected);
    ::close(held);
}

}  // namespace
