#include "TempWavFiles.h"

#include "ProjectInfo.h"
#include "SectionNames.h"
#include "TempFolder.h"

#include <QFile>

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
    for (int i = 0; i < krm::kSectionCount; ++i)
        QFile::remove(folder + "/KRM_temp_" + QString::fromLatin1(sectionNames[i]) + ".wav");
    QFile::remove(folder + "/KRM_temp.wav");
    QFile::remove(folder + "/KRM_temp.awi");
}

void removeEndedRunsTempWavFiles()
{
    krm::platform::removeEndedWorkingFolders(krm::platform::privateTempFolder(), &removeIn);
}
