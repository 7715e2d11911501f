#include "TempWavFiles.h"

#include "FileUtil.h"
#include "ProjectInfo.h"
#include "ReplaceFile.h"
#include "SectionNames.h"
#include "TempFolder.h"

#include <QFile>
#include <QStringList>

#include <utility>

namespace {

void removeIn(const QString& folder)
{
    removeTempWavFiles(folder);
}

}  // namespace

void removeTempWavFiles()
{
    krm::platform::removeWorkingFolder(&removeIn);
}

void removeTempWavFiles(const QString& folder)
{
    if (folder.isEmpty())
        return;  // no private folder, so no working files (and never the root's files)
    QStringList names;
    for (int i = 0; i < krm::kSectionCount; ++i)
        names << "KRM_temp_" + QString::fromLatin1(sectionNames[i]) + ".wav";
    names << "KRM_temp.wav"
          << "KRM_temp.awi";
    for (const QString& name : std::as_const(names))
        QFile::remove(folder + "/" + name);
    // A save of one of them that was cut short (its run killed) leaves its
    // temporary beside it; one that a live save still writes stays.
    for (const QString& left : krm::platform::namesEndingWith(folder, ".stelvano-tmp")) {
        for (const QString& name : std::as_const(names)) {
            if (krm::isSafeSaveTemporaryOf(left, name)) {
                krm::platform::removeUnlockedFile(folder + "/" + left);
                break;
            }
        }
    }
}

void removeEndedRunsTempWavFiles()
{
    // Which folder serves may differ between runs (another user may make or
    // remove a name in the shared folder meanwhile): every place a run of
    // this user may have used is looked in.
    for (const QString& place : krm::platform::workingFolderPlaces())
        krm::platform::removeEndedWorkingFolders(place, &removeIn);
}
