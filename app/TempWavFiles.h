#pragma once
// The working files of a run: "KRM_temp.wav" (working copy of the imported
// audio), "KRM_temp.awi" (an analysis kept nowhere else, for its import
// alone) and "KRM_temp_<section name>.wav" for each of the fifteen
// sections, all in the run's own working folder inside the private
// temporary folder (krm::platform::workingFolder()).
#include <QString>

// Deletes the working files and the working folder of this run. Called at
// exit by the running instance only (also when a termination signal ends
// it); failures to delete are not reported.
void removeTempWavFiles();
// Deletes the working files in `folder`, and the temporaries that saves of
// them cut short left there (none that a live save holds); nothing else in
// it is touched. An empty `folder` (there is no private folder) removes
// nothing.
void removeTempWavFiles(const QString& folder);
// Deletes the working files and folders that runs which no longer live
// left in any place a run of this user may have used for them (a run killed
// or crashed); those of runs that still live stay. Called at start by the
// running instance.
void removeEndedRunsTempWavFiles();
