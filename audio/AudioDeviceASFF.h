#pragma once
// The one audio output of the process: the device manager, the list of
// outputs (enumerated once, at init), the selected device and the render
// callback. Every operation runs on the GUI thread and returns a result
// code (0 success, 0x80000000 | step on failure) unless said otherwise.
//
// The render emits signalLocation (once per buffer while playing) and
// signalStop (a pass without loop ended) on the device's thread; the holder
// lives on the GUI thread, so receivers there get them queued, in order.
#include "CaudioOutIF.h"

#include <QObject>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

class AudioOutDeviceCallbackSeq;
class WavSeeker_libSndFile;

class AudioDeviceASFF : public QObject {
    Q_OBJECT
public:
    // Readers and state bytes are not owned (see AudioOutDeviceCallbackSeq).
    // Constructs without enumerating; init lists the outputs.
    AudioDeviceASFF(WavSeeker_libSndFile* song, WavSeeker_libSndFile* click1, WavSeeker_libSndFile* click2,
                    uint8_t* clickFlag, uint8_t* songLevel, uint8_t* secondClickFlag);
    ~AudioDeviceASFF() override;

    // Makes the process-wide holder and runs init; 0 and nothing changed
    // when it exists already. A failed init gives nest(init code, 2), the
    // holder then exists without outputs.
    static uint32_t create(WavSeeker_libSndFile* song, WavSeeker_libSndFile* click1,
                           WavSeeker_libSndFile* click2, uint8_t* clickFlag, uint8_t* songLevel,
                           uint8_t* secondClickFlag);
    // The process-wide holder; null before create. It lives to exit.
    static QSharedPointer<AudioDeviceASFF> instance();
    // Starts listing the platform's outputs off the calling thread (the
    // ALSA family checks every PCM, which may take seconds), for the init
    // of create to take. True when init would not wait (the list is ready,
    // or the holder exists); otherwise `ready` runs later on the calling
    // thread, once the list is ready, unless `context` has gone by then.
    // `inUse`: the display name of the output the program will open (the
    // stored choice), which the listing takes first. With `inUseFirst`,
    // `ready` runs (once) as soon as the verdict on that output settles
    // which one is opened: init then lists only what is sure so far, and
    // the holder is brought to the whole list when the listing ends (see
    // outputsComplete). Without it, true means the holder (if any) has the
    // whole list. Call on the GUI thread.
    static bool prepareOutputs(QObject* context, std::function<void()> ready,
                               const QString& inUse = QString(), bool inUseFirst = false);

    // Lists the outputs of the platform manager (or of `manager`: those it
    // is sure of so far, see outputsComplete) and selects the first
    // available one (one the program may open unasked),
    // output 0 when none is: 0x80000001 no factory, 0x80000002 no manager,
    // 0x80000003 no output at all.
    uint32_t init();
    uint32_t init(QSharedPointer<Tessaro::CaudioOutDeviceManagerIF> manager);

    // The list is the whole one. While it is not (the holder was made
    // while a slow listing still ran), it holds only what is sure of the
    // output in use: it is fit for opening that output, not for showing.
    bool outputsComplete() const { return m_complete; }
    // Takes the whole list once its listing has ended (nothing happens
    // before, nor when the list is whole already): the device held, open
    // or not, is kept, and the selection stays on the output of the same
    // name; when the whole list lacks that output, its entry of the early
    // list is kept at the end (and the log says so).
    void completeOutputs();

    uint32_t deviceCount(int& count) const;
    // 0x80000001 for an index outside the list (name unchanged).
    uint32_t deviceName(int index, QString& name) const;
    // Output `index` may be opened without the user choosing it (see
    // CaudioOutDeviceInfoIF::isAvailable); false for an index outside the
    // list.
    bool deviceAvailable(int index) const;
    // Why output `index` is not opened unasked, in the log's words (empty
    // when it is, or for an index outside the list).
    QString whyNotAvailable(int index) const;
    // The last output of that name wins.
    uint32_t findDeviceByName(const QString& name, bool& found, int& index) const;
    // 0 with nothing changed when no output has that name.
    uint32_t selectDeviceByName(const QString& name);
    // Makes the device of output `index`, wired to the render callback
    // (made here when there is none yet, so that a device opened before the
    // first play plays it), in place of the held one (which is closed).
    // 0x80000001 for an index outside the list, with nothing changed.
    // `unasked`: the program opens it on its own, not as the user's choice
    // (see CaudioOutDeviceIF::setUnasked).
    uint32_t selectDevice(int index, bool unasked = false);
    // The index last selected (0 at construction).
    int selectedDevice() const { return m_selected; }

    // Opens the selected device on slots 0 and 1: 0x80000001 no device,
    // 0x80000002 the device did not open (e.g. it is open already, it
    // cannot take the format, or it is still held by a stream given up).
    uint32_t open(int frames, double sampleRate);
    // The device held is output `index`, open (or still opening) at that
    // format, and has not failed since: a play may run on it as it is, so
    // that a play asked for while the output in use is still opening plays
    // on that open, and no output is opened twice.
    bool isOpenOn(int index, int frames, double sampleRate) const;
    // 0x80000001 no device; closing a closed device is fine.
    uint32_t close();
    // A device is selected (open or not).
    bool hasDevice() const { return bool(m_device); }
    // The selected device was opened and not closed or replaced since.
    bool isOpen() const { return m_open; }
    uint32_t play();
    uint32_t stop();
    void setLoop(bool loop);
    bool isPlaying() const { return m_playing; }
    // The song frame the next rendered frame comes from; 0 without callback.
    int getLocation() const;

    // Keeps the render out while held: the render's sources and programming
    // may be changed meanwhile, also while the device is open (a render
    // under way is waited for; one asked for meanwhile renders silence, it
    // never waits). Hold it only to hand over what is ready, never while a
    // file opens or closes: readers are opened before and their old files
    // closed after. Makes the render callback when there is none yet.
    // Release it before any call that closes the device.
    std::unique_lock<std::mutex> holdRender();
    // Programs the render (made on first use): loop range [loopStart,
    // loopEnd) with -1 for the song's length, start frame, trigger lists.
    // Call while the device is closed or the render is held.
    uint32_t prepareCallback(int loopStart, int loopEnd, int startFrame,
                             const std::vector<int32_t>& triggers1, const std::vector<int32_t>& triggers2);
    // Replaces the readers and state bytes the render uses (null: none).
    // Call while the device is closed or the render is held.
    void setSources(WavSeeker_libSndFile* song, WavSeeker_libSndFile* click1, WavSeeker_libSndFile* click2,
                    uint8_t* clickFlag, uint8_t* songLevel, uint8_t* secondClickFlag);
    bool usesSongReader(const WavSeeker_libSndFile* song) const { return m_songReader == song; }
    QSharedPointer<AudioOutDeviceCallbackSeq> callback() const { return m_callback; }

    // The output failed while playing (any thread): play ends as at the end
    // of a pass (the playing flag clears, signalStop follows on the GUI
    // thread) and the failure is kept for takeFailure.
    void outputFailed(uint32_t code, const QString& detail);
    // The device's stream ended for good, playing or not (any thread): the
    // next play makes a new one (isOpenOn is false). `detail` names the
    // output and why; when nothing plays the log tells it (on the GUI
    // thread) with the way out, since no play will.
    void outputLost(const QString& detail = QString());
    // The device's open, which had not answered when open returned, has
    // answered now (any thread): the log tells it (and that it plays, when
    // play was asked meanwhile) on the GUI thread.
    void outputOpenedLate();
    // What the user can do about an output that did not open or failed, in
    // the log's words.
    static QString wayOut();
    // The failure kept since the last call (0 for none), and its detail.
    uint32_t takeFailure(QString* detail = nullptr);

signals:
    void signalStop();
    void signalLocation();

private:
    friend class AudioOutDeviceCallbackSeq;

    void logOutputs() const;
    void ensureCallback();
    // ends play from the render

    WavSeeker_libSndFile* m_songReader;
    WavSeeker_libSndFile* m_clickReader1;
    WavSeeker_libSndFile* m_clickReader2;
    uint8_t* m_clickFlag;
    uint8_t* m_songLevel;
    uint8_t* m_secondClickFlag;
    int32_t m_selected = 0;
    std::atomic<bool> m_playing {false};
    QSharedPointer<Tessaro::CaudioOutDeviceManagerIF> m_manager;
    Tessaro::DeviceInfoList m_devices;
    bool m_complete = true;
    QSharedPointer<Tessaro::CaudioOutDeviceIF> m_device;
    bool m_open = false;
    // The device's open has not answered yet: "opened" and "plays" wait for
    // it (GUI thread).
    bool m_openAnswerDue = false;
    int m_openFrames = 0;
    double m_openRate = 0.0;
    // The device's stream ended for good (it failed, or its open failed
    // late) since it was opened: the next open makes a new one.
    std::atomic<bool> m_deviceLost {false};
    QSharedPointer<AudioOutDeviceCallbackSeq> m_callback;
    std::mutex m_failureMutex;
    uint32_t m_failureCode = 0;
    QString m_failureDetail;
};
