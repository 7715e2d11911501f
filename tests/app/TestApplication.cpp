// The tests of the program's code run under its own application object.
// Every test process is its own running instance: test_main has given it
// folders of its own (OwnFolders.h) before this object exists, so the
// instance lock and socket go to its own runtime and cache folders, the
// settings file to its own data folder and kept analyses to its own cache
// folder; no test reads or writes the user's, nor meets the user's running
// program or another test process. The windows play on the null output
// only.
#include "Application.h"

QApplication* krmCreateTestApplication(int& argc, char** argv)
{
    qputenv("STELVANO_AUDIO_NULL", "1");
    qputenv("STELVANO_AUDIO_ALSA", "0");
    return new Application(argc, argv);
}
