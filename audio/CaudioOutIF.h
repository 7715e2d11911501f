#pragma once
// The interfaces through which the program finds audio outputs, opens one
// and lets it pull samples. Managers, descriptions and devices are held
// through QSharedPointer; a device holds its client only through a
// QWeakPointer, so it never keeps the client alive, and a client that has
// gone simply gives silence.
#include <QSharedPointer>
#include <QString>
#include <QVector>
#include <QWeakPointer>
#include <cstdint>

namespace Tessaro {

// The client of an output: what the device asks for on its own thread.
class CaudioOutCallbackIF {
public:
    virtual ~CaudioOutCallbackIF() = default;
    // The device will use blocks of `frames` frames from now on (told before
    // a stream starts when that differs from the size asked for).
    virtual bool notify(int frames) = 0;
    // Fills up to `frames` samples of each channel buffer and returns the
    // frames written; the device plays silence for the rest of the block.
    virtual int render(int16_t left[], int16_t right[], int frames) = 0;
    // The stream has ended for good (its output failed or went away); no
    // render follows. `code` is one of the kOutput... codes below, `detail`
    // names the output and the system's error text. Called at most once per
    // stream, on the device's thread or on the GUI thread.
    virtual void failed(uint32_t code, const QString& detail)
    {
        (void)code;
        (void)detail;
    }
    // An output whose open had not answered when open returned (see
    // CaudioOutDeviceIF::isOpening) has opened now: its first render
    // follows. Called once, on the device's thread.
    virtual void openedLate() { }
};

// Why a stream ended on its own (result codes, see ResultCode.h).
// A write failed and recovery could not mend it.
constexpr uint32_t kOutputWriteFailed = 0x80000001u;
// The output stopped taking samples.
constexpr uint32_t kOutputStalled = 0x80000002u;
// The output went away and could not be loaded again (a driver's reset).
constexpr uint32_t kOutputGone = 0x80000003u;
// An output that answered its open late did not open after all (it refused,
// or it did not answer in time).
constexpr uint32_t kOutputOpenFailed = 0x80000004u;

// One available output.
class CaudioOutDeviceInfoIF {
public:
    virtual ~CaudioOutDeviceInfoIF() = default;
    virtual bool isAvailable() const = 0;
    // "<family>: <device>", the name the user chooses and the settings keep.
    virtual QString name() const = 0;
    virtual int channels() const = 0;
    virtual int bufferFrames() const = 0;
    virtual int maxBufferFrames() const = 0;
    virtual bool hasControlPanel() const = 0;
    // Opens the output's own settings window; false when it has none.
    virtual bool showControlPanel() = 0;
    // Why the program does not open it unasked (isAvailable false), in the
    // log's words; empty when it does, or when there is nothing to say.
    virtual QString whyNotAvailable() const { return QString(); }
};

// An output that can be opened. Open and close run on the GUI thread.
class CaudioOutDeviceIF {
public:
    // Closes the stream when it is open.
    virtual ~CaudioOutDeviceIF() = default;
    // Starts a stream that sends the client's left buffer to output slot
    // leftChannel and the right one to rightChannel (0 or 1; 2 or more: not
    // written), `frames` frames per block at `sampleRate` Hz. False when the
    // device is open already (the running stream goes on) or cannot start.
    virtual bool open(int leftChannel, int rightChannel, int frames, double sampleRate) = 0;
    // Stops the stream; once it returns no render is in flight and none
    // follows. It waits on the output only a short, fixed time: an output
    // that does not let go is given up (and not opened again while it still
    // holds on). False when the device is not open.
    virtual bool close() = 0;
    // `unasked`: the opens that follow are the program's own choice (the
    // output in use with none stored), not the user's; an output whose
    // family checks it before it opens then opens only when that check
    // vouches for it. False (the user's choice) until set.
    virtual void setUnasked(bool unasked) { (void)unasked; }
    // The last open returned while the output had not answered it yet (its
    // device is in use, say): play starts when it does (the client hears
    // openedLate), or the client hears kOutputOpenFailed.
    virtual bool isOpening() const { return false; }
};

using DeviceInfoList = QVector<QSharedPointer<CaudioOutDeviceInfoIF>>;

// A source of output descriptions and devices.
class CaudioOutDeviceManagerIF {
public:
    virtual ~CaudioOutDeviceManagerIF() = default;
    // Appends one description per available output to `list`.
    virtual bool enumerate(DeviceInfoList& list) = 0;
    // Like enumerate, but may give, while a slow listing still runs, a list
    // that is only sure of the output in use (`complete` false then): it is
    // for opening that output, never for showing. Enumerate later for the
    // whole list.
    virtual bool enumerateSoFar(DeviceInfoList& list, bool& complete)
    {
        complete = true;
        return enumerate(list);
    }
    // The device for `info`, wired to `callback`; null when `info` is null or
    // not of this manager's kind.
    virtual QSharedPointer<CaudioOutDeviceIF> createDevice(QSharedPointer<CaudioOutDeviceInfoIF> info,
                                                           QWeakPointer<CaudioOutCallbackIF> callback) = 0;
};

}  // namespace Tessaro
