// The audio setup dialog opened while the outputs are still being listed,
// after the holder was made from the early verdict on the output in use:
// it shows nothing of that early list and fills with the whole one once the
// listing ends, the output in use selected. A program of its own, since
// the output holder is one per process.
#include "AudioDeviceASFF.h"
#include "AudioSetupEditor.h"
#include "CaudioOut_alsa.h"
#include "TestUtil.h"

#include <QComboBox>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>

namespace {

using krm::platform::ListedPcm;
using Tessaro::CaudioOutDeviceManager_alsa;

TEST(SetupBeforeTheWholeList, TheDialogWaitsForTheWholeListAndSelectsTheOutputInUse)
{
    qputenv("STELVANO_AUDIO_NULL", "0");
    qputenv("STELVANO_AUDIO_ALSA", "1");
    qputenv("STELVANO_DRIVER_REGISTRY", "/nonexistent/stelvano-test/drivers.ini");
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    CaudioOutDeviceManager_alsa::setLister([&](const QString& inUse, const krm::platform::InUseKnown& known) {
        known({{inUse, true}});
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return released; });
        return QVector<ListedPcm> {{"default", true}, {"spare", true}, {inUse, true}};
    });

    QObject window;
    ASSERT_FALSE(AudioDeviceASFF::prepareOutputs(
        &window,
        [] { ASSERT_EQ(AudioDeviceASFF::create(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0u); },
        QStringLiteral("ALSA: good"), true));
    ASSERT_TRUE(testutil::waitUntil([] { return bool(AudioDeviceASFF::instance()); }));
    ASSERT_FALSE(AudioDeviceASFF::instance()->outputsComplete()) << "the listing is still held";

    AudioSetupEditor dialog(nullptr);
    QComboBox* const box = dialog.findChild<QComboBox*>();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->count(), 0) << "the early list is never shown";

    {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
    }
    changed.notify_all();
    ASSERT_TRUE(testutil::waitUntil([&] { return box->count() > 0; }));
    QStringList shown;
    for (int i = 0; i < box->count(); ++i)
        shown << box->itemText(i);
    EXPECT_EQ(shown, QStringList({"ALSA: default", "ALSA: spare", "ALSA: good"}));
    EXPECT_EQ(box->currentText(), "ALSA: good");
    CaudioOutDeviceManager_alsa::setLister({});
}

}  // namespace
