#pragma once
// A project of one song (the generated 120 BPM song, written into a file)
// and a player with the window's three bytes, for the tests that play
// through the process's one output holder.
#include "AudioTestSupport.h"
#include "CKRMcore.h"
#include "KRMAudition.h"

namespace audiotest {

struct SongAudition {
    // Writes a song of `beats` beats at `path` and adds it to the project:
    // check ready() before playing.
    explicit SongAudition(const QString& path, int beats = 9)
    {
        m_ready =
            writeSound(path, makeSong(beats * kBeatFrames)) && core.addWavList(makeWave(path, beats)) == 0;
    }
    bool ready() const { return m_ready; }
    // Space in the window: the first two bars of the song in a loop, as
    // "Main A", without clicks.
    uint32_t space() { return player.play(&core, 0, 3, 0, 2 * kBarFrames, true, 0, 0, 0, 0); }

    CKRMcore core;
    uint8_t clickFlag = 0;
    uint8_t level = 100;
    uint8_t secondClick = 0;
    KRMAudition player {&clickFlag, &level, &secondClick};

private:
    bool m_ready = false;
};

}  // namespace audiotest
