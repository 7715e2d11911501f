// An ALSA PCM's chain read from the configuration alone: which PCMs end in
// the null plugin, which write a file, which cannot be followed, over one
// configuration of the test's own (aliases, slave definitions, arguments,
// multi and asym, loops). Nothing is opened: the file a PCM names is left
// as it was.
#include "TestUtil.h"
#include "audio/AlsaPcmChain.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace krm::platform;

namespace {

TEST(AlsaPcmChain, ChainsAreFollowedThroughTheConfigurationWithoutOpeningAnything)
{
    testutil::TempDir dir;
    const QString target = dir.path("capture.raw");
    ASSERT_TRUE(testutil::writeFile(target, {'k', 'e', 'e', 'p'}));
    QFile conf(dir.path("alsa.conf"));
    ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
    conf.write(QString(R"(
pcm.null { type null }
pcm.card { type hw; card 0 }
pcm.plugnull { type plug; slave.pcm "null" }
pcm.deepnull { type plug; slave.pcm { type plug; slave.pcm { type rate; slave { pcm "null"; rate 48000 } } } }
pcm.capture { type file; file "%1"; format raw; slave.pcm "null" }
pcm.plugfile { type plug; slave.pcm "capture" }
pcm.server { type someserver }
pcm.toserver { type plug; slave.pcm "server" }
pcm.both { type multi; slaves.a.pcm "card"; slaves.b.pcm "capture"; slaves.a.channels 2; slaves.b.channels 2 }
pcm.nulls { type multi; slaves.a.pcm "null"; slaves.b.pcm "plugnull"; slaves.a.channels 2; slaves.b.channels 2 }
pcm.split { type asym; playback.pcm "plugnull"; capture.pcm "card" }
pcm_slave.sl { pcm "capture" }
pcm.viaslave { type plug; slave sl }
pcm.loop1 { type plug; slave.pcm "loop2" }
pcm.loop2 { type plug; slave.pcm "loop1" }
pcm.notype { slave.pcm "null" }
pcm.withargs {
    @args [ DEV ]
    @args.DEV { type string default "null" }
    type plug
    slave.pcm $DEV
}
)")
                   .arg(target)
                   .toUtf8());
    conf.close();
    qputenv("ALSA_CONFIG_PATH", QFile::encodeName(conf.fileName()));

    struct Row {
        const char* pcm;
        PcmChain want;
    };
    for (const Row& r : {
             Row {"null", PcmChain::EndsInNull},
             Row {"plugnull", PcmChain::EndsInNull},
             Row {"deepnull", PcmChain::EndsInNull},
             Row {"nulls", PcmChain::EndsInNull},
             Row {"split", PcmChain::EndsInNull},
             Row {"withargs", PcmChain::EndsInNull},
             Row {"card", PcmChain::EndsInOutput},
             Row {"toserver", PcmChain::EndsInOutput},
             Row {"withargs:card", PcmChain::EndsInOutput},
             Row {"capture", PcmChain::WritesFile},
             Row {"plugfile", PcmChain::WritesFile},
             Row {"both", PcmChain::WritesFile},
             Row {"viaslave", PcmChain::WritesFile},
             Row {"withargs:capture", PcmChain::WritesFile},
             Row {"loop1", PcmChain::Unknown},
             Row {"notype", PcmChain::Unknown},
             Row {"no-such-pcm", PcmChain::Undefined},
         }) {
        SCOPED_TRACE(r.pcm);
        EXPECT_EQ(describeChain(classifyAlsaPcm(r.pcm)), describeChain(r.want));
    }
    EXPECT_EQ(testutil::readFile(target), (std::vector<uint8_t> {'k', 'e', 'e', 'p'}));
    qunsetenv("ALSA_CONFIG_PATH");
}

}  // namespace
