// An ALSA PCM's chain read from the configuration alone: which PCMs end in
// the null plugin, which write a file, which cannot be followed, over
// configurations of the test's own (aliases, slave definitions, arguments,
// multi and asym, loops, plugin types defined by the configuration, the
// slave keys of each plugin type). Nothing is opened: the file a PCM names
// is left as it was. The reader's memory is checked by what it looks up,
// and its verdicts against a reference computed from the graph itself.
//
// The chain ALSA really opened, as a check judges it from ALSA's account of
// it: a file plugin is found whatever its file name holds, and only an
// account understood from end to end vouches for a chain.
#include "ScopedEnvironment.h"
#include "TestUtil.h"
#include "audio/AlsaPcmChain.h"
#include "OwnFolders.h"
#include "audio/PcmProbe.h"

#include <QDir>
#include <QFile>
#include <alsa/asoundlib.h>
#include <QStringList>
#include <algorithm>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <gtest/gtest.h>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

using namespace krm::platform;

namespace {

// Makes `text` the whole ALSA configuration of this process while it lives
// (a file of its own each time, so that ALSA reads it afresh).
class Configuration {
public:
    Configuration() = default;
    explicit Configuration(const QString& text) { use(text); }
    ~Configuration() { qunsetenv("ALSA_CONFIG_PATH"); }

    void use(const QString& text)
    {
        const QString file = m_dir.path(QStringLiteral("alsa%1.conf").arg(m_files++));
        QFile conf(file);
        ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
        conf.write(text.toUtf8());
        conf.close();
        qputenv("ALSA_CONFIG_PATH", QFile::encodeName(file));
    }
    QString path(const QString& name) const { return m_dir.path(name); }

private:
    testutil::TempDir m_dir;
    int m_files = 0;
};

std::string text(PcmChain chain)
{
    return describeChain(chain).toStdString();
}

const std::vector<uint8_t> kKeep {'k', 'e', 'e', 'p'};

// Removes the files of `dir` by their bytes: a name that is not text in
// the locale's encoding cannot be named through QDir.
void removeFilesOf(const QString& dir)
{
    DIR* d = ::opendir(QFile::encodeName(dir).constData());
    if (!d)
        return;
    while (const dirent* entry = ::readdir(d)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            ::unlinkat(::dirfd(d), entry->d_name, 0);
    }
    ::closedir(d);
}

TEST(AlsaPcmChain, ChainsAreFollowedThroughTheConfigurationWithoutOpeningAnything)
{
    Configuration conf;
    const QString target = conf.path("capture.raw");
    ASSERT_TRUE(testutil::writeFile(target, kKeep));
    conf.use(QString(R"(
pcm.null { type null }
pcm.card { type hw; card 0 }
pcm.plugnull { type plug; slave.pcm "null" }
pcm.deepnull { type plug; slave.pcm { type plug; slave.pcm { type rate; slave { pcm "null"; rate 48000 } } } }
pcm.capture { type file; file "%1"; format raw; slave.pcm "null" }
pcm.plugfile { type plug; slave.pcm "capture" }
pcm.server { type jack }
pcm.toserver { type plug; slave.pcm "server" }
pcm.both { type multi; slaves.a.pcm "card"; slaves.b.pcm "capture"; slaves.a.channels 2; slaves.b.channels 2 }
pcm.nulls { type multi; slaves.a.pcm "null"; slaves.b.pcm "plugnull"; slaves.a.channels 2; slaves.b.channels 2 }
pcm.split { type asym; playback.pcm "plugnull"; capture.pcm "card" }
pcm_slave.sl { pcm "capture" }
pcm.viaslave { type plug; slave sl }
pcm.loop1 { type plug; slave.pcm "loop2" }
pcm.loop2 { type plug; slave.pcm "loop1" }
pcm.notype { slave.pcm "null" }
pcm.needscard { type hw; card { @func card_driver card 31 } }
pcm.toneedscard { type plug; slave.pcm "needscard" }
pcm.withargs {
    @args [ DEV ]
    @args.DEV { type string default "null" }
    type plug
    slave.pcm $DEV
}
)")
                 .arg(target));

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
             Row {"no-such-pcm:X=1", PcmChain::Undefined},
             Row {"needscard", PcmChain::Unreadable},
             Row {"toneedscard", PcmChain::Unknown},
         }) {
        SCOPED_TRACE(r.pcm);
        EXPECT_EQ(text(classifyAlsaPcm(r.pcm)), text(r.want));
    }
    EXPECT_EQ(testutil::readFile(target), kKeep);
}

// The system's own configuration: its "default" is defined in every case,
// and without a sound card ALSA cannot evaluate it (the card's definition
// is read from the card); it is never said not to be defined.
TEST(AlsaPcmChain, TheSystemsDefaultIsDefinedWithOrWithoutACard)
{
    const QString system = QStringLiteral("/usr/share/alsa/alsa.conf");
    if (!QFile::exists(system))
        GTEST_SKIP() << "ALSA's own configuration is not installed";
    Configuration conf;
    qputenv("ALSA_CONFIG_PATH", QFile::encodeName(system));
    testutil::TempDir home;  // no .asoundrc of the user's
    const QByteArray own = QFile::encodeName(home.path(QStringLiteral(".")));
    const testutil::ScopedEnvironment env({{"HOME", own}, {testutil::kAccountHomeVariable, own}});
    QString why;
    const PcmChain chain = PcmChainReader().classify(QStringLiteral("default"), &why);
    EXPECT_NE(text(chain), text(PcmChain::Undefined)) << why.toStdString();
    if (!QDir(QStringLiteral("/dev/snd")).exists()) {
        EXPECT_EQ(text(chain), text(PcmChain::Unreadable)) << why.toStdString();
    }
}

// The card files the library can read, as a list for a `load` hook (one
// file it cannot read would stop the rest).
QString readableCardFiles(const QDir& cards)
{
    QString files;
    for (const QString& name : cards.entryList({QStringLiteral("*.conf")}, QDir::Files)) {
        snd_config_t* probe = nullptr;
        snd_input_t* in = nullptr;
        const QByteArray path = QFile::encodeName(cards.filePath(name));
        bool readable = name != QLatin1String("aliases.conf") && snd_config_top(&probe) >= 0 &&
                        snd_input_stdio_open(&in, path.constData(), "r") >= 0;
        readable = readable && snd_config_load(probe, in) >= 0;
        if (in)
            snd_input_close(in);
        if (probe)
            snd_config_delete(probe);
        if (readable)
            files += QStringLiteral("\"%1\"\n").arg(QString::fromLocal8Bit(path));
    }
    return files;
}

bool isPcmDefinition(snd_config_t* n)
{
    snd_config_t* field = nullptr;
    return snd_config_get_type(n) == SND_CONFIG_TYPE_COMPOUND &&
           (snd_config_search(n, "type", &field) >= 0 || snd_config_search(n, "@args", &field) >= 0);
}

// `name` with the arguments `def` has no default for: the first card,
// device and so on.
QString withArguments(snd_config_t* def, const QString& name)
{
    QStringList args;
    snd_config_t* list = nullptr;
    if (snd_config_search(def, "@args", &list) >= 0) {
        snd_config_iterator_t i, next;
        snd_config_for_each(i, next, list)
        {
            const char* arg = nullptr;
            snd_config_t* defaultValue = nullptr;
            if (snd_config_get_string(snd_config_iterator_entry(i), &arg) >= 0 &&
                snd_config_search(def, QStringLiteral("@args.%1.default").arg(arg).toUtf8().constData(),
                                  &defaultValue) < 0)
                args << QStringLiteral("%1=0").arg(arg);
        }
    }
    return args.isEmpty() ? name : name + QLatin1Char(':') + args.join(QLatin1Char(','));
}

// Every PCM the loaded card files define ("cards.<driver>.pcm.<kind>" or
// "cards.<driver>.pcm.<kind>.<device>"), with its arguments.
QStringList cardPcmNames(snd_config_t* top)
{
    QStringList names;
    snd_config_t* loaded = nullptr;
    if (snd_config_search(top, "cards", &loaded) < 0)
        return names;
    snd_config_iterator_t c, cnext;
    snd_config_for_each(c, cnext, loaded)
    {
        snd_config_t* card = snd_config_iterator_entry(c);
        const char* cardId = nullptr;
        snd_config_t* pcms = nullptr;
        if (snd_config_get_id(card, &cardId) < 0 || std::string(cardId) == "pcm" ||
            snd_config_get_type(card) != SND_CONFIG_TYPE_COMPOUND ||
            snd_config_search(card, "pcm", &pcms) < 0 ||
            snd_config_get_type(pcms) != SND_CONFIG_TYPE_COMPOUND)
            continue;
        snd_config_iterator_t k, knext;
        snd_config_for_each(k, knext, pcms)
        {
            snd_config_t* kind = snd_config_iterator_entry(k);
            const char* kindId = nullptr;
            snd_config_get_id(kind, &kindId);
            const QString base = QStringLiteral("cards.%1.pcm.%2").arg(cardId, kindId);
            if (isPcmDefinition(kind)) {
                names << withArguments(kind, base);
                continue;
            }
            if (snd_config_get_type(kind) != SND_CONFIG_TYPE_COMPOUND)
                continue;
            snd_config_iterator_t d, dnext;
            snd_config_for_each(d, dnext, kind)
            {
                snd_config_t* device = snd_config_iterator_entry(d);
                const char* deviceId = nullptr;
                const char* alias = nullptr;
                snd_config_get_id(device, &deviceId);
                const QString name = QStringLiteral("%1.%2").arg(base, deviceId);
                if (isPcmDefinition(device))
                    names << withArguments(device, name);
                else if (snd_config_get_string(device, &alias) >= 0 && QByteArray(alias).startsWith("cards."))
                    names << name;
            }
        }
    }
    return names;
}

// The definitions the system ships: every PCM of ALSA's card files that
// can be read without the card, over stand-ins for the card-wide dmix and
// dsnoop (whose definitions read the card's name at once), and the PCMs of
// the plugins' definitions (JACK, PulseAudio, upmix, ...). Each ends in an
// output, or is not defined without its card: none is left unchecked.
TEST(AlsaPcmChain, TheSystemsCardAndPluginDefinitionsEndInAnOutput)
{
    const QDir cards(QStringLiteral("/usr/share/alsa/cards"));
    const QDir plugins(QStringLiteral("/usr/share/alsa/alsa.conf.d"));
    if (!cards.exists())
        GTEST_SKIP() << "ALSA's card definitions are not installed";
    Configuration conf;
    const QString cardWide = QStringLiteral(R"(
    @args [ CARD DEV SUBDEV FORMAT RATE CHANNELS ]
    @args.CARD { type string default 0 }
    @args.DEV { type integer default 0 }
    @args.SUBDEV { type integer default -1 }
    @args.FORMAT { type string default S16_LE }
    @args.RATE { type integer default 48000 }
    @args.CHANNELS { type integer default 2 }
    slave { pcm { type hw; card $CARD; device $DEV; subdevice $SUBDEV } format $FORMAT rate $RATE channels $CHANNELS }
)");
    conf.use(QStringLiteral(R"(
defaults.namehint.basic on
defaults.namehint.extended on
defaults.pcm.card 0
defaults.pcm.device 0
defaults.pcm.subdevice -1
pcm.null { type null }
pcm.hw {
    @args [ CARD DEV SUBDEV ]
    @args.CARD { type string default 0 }
    @args.DEV { type integer default 0 }
    @args.SUBDEV { type integer default -1 }
    type hw; card $CARD; device $DEV; subdevice $SUBDEV
}
pcm.plug { @args [ SLAVE ] @args.SLAVE { type string } type plug; slave.pcm $SLAVE }
pcm.dmix { %1 type dmix; ipc_key 5678293 }
pcm.dsnoop { %1 type dsnoop; ipc_key 5678293 }
cards.@hooks [ { func load files [ %2 ] } ]
)")
                 .arg(cardWide, readableCardFiles(cards)));
    // The plugins' definitions come after, as the system reads them.
    QStringList path {qEnvironmentVariable("ALSA_CONFIG_PATH")};
    for (const QString& name : plugins.entryList({QStringLiteral("*.conf")}, QDir::Files))
        path << plugins.filePath(name);
    qputenv("ALSA_CONFIG_PATH", QFile::encodeName(path.join(QLatin1Char(':'))));

    snd_config_t* top = nullptr;
    ASSERT_GE(snd_config_update_ref(&top), 0);
    // Looking inside "cards" loads the card files, as the library does.
    snd_config_t* unused = nullptr;
    EXPECT_LT(snd_config_search_definition(top, "cards", "no-such-card", &unused), 0);
    QStringList names = cardPcmNames(top);
    snd_config_unref(top);
    ASSERT_FALSE(names.isEmpty());
    // The plugins' PCMs (not defined where their definitions are missing).
    names << QStringList {QStringLiteral("jack"),
                          QStringLiteral("pulse"),
                          QStringLiteral("oss"),
                          QStringLiteral("upmix"),
                          QStringLiteral("vdownmix"),
                          QStringLiteral("speex"),
                          QStringLiteral("lavrate"),
                          QStringLiteral("samplerate"),
                          QStringLiteral("speexrate"),
                          QStringLiteral("a52:SLAVE=hw"),
                          QStringLiteral("usbstream:CARD=0,RATE=48000,PERIOD_SIZE=128")};

    PcmChainReader reader;
    int outputs = 0;
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        QString why;
        const PcmChain chain = reader.classify(name, &why);
        EXPECT_TRUE(chain == PcmChain::EndsInOutput || chain == PcmChain::Undefined ||
                    chain == PcmChain::Unreadable)
            << text(chain) << ": " << why.toStdString();
        outputs += chain == PcmChain::EndsInOutput;
    }
    const auto expectOutput = [&](const char* name, bool installed) {
        if (installed) {
            EXPECT_EQ(text(reader.classify(name)), text(PcmChain::EndsInOutput)) << name;
        }
    };
    const bool hda = cards.exists(QStringLiteral("HDA-Intel.conf"));
    expectOutput("cards.HDA-Intel.pcm.front.0:CARD=0", hda);
    expectOutput("cards.HDA-Intel.pcm.default:CARD=0", hda);
    expectOutput("cards.HDA-Intel.pcm.iec958.0:CARD=0,AES0=0,AES1=0,AES2=0,AES3=0", hda);
    expectOutput("jack", plugins.exists(QStringLiteral("50-jack.conf")));
    expectOutput("pulse", plugins.exists(QStringLiteral("50-pulseaudio.conf")));
    EXPECT_GT(outputs, names.size() / 2);
}

// Each row is a configuration of its own over a common base: an output, the
// null plugin and a file PCM. Only a chain whose every plugin type (and
// where it keeps its slave) is known, and whose types the configuration
// leaves as they are, ends in an output.
TEST(AlsaPcmChain, OnlyChainsKnownFromEndToEndEndInAnOutput)
{
    struct Row {
        const char* conf;
        const char* pcm;
        PcmChain want;
        const char* why;  // a part of the reason given, or nullptr
    };
    const char* const kModules = "/usr/lib/x86_64-linux-gnu/alsa-lib";
    const Row rows[] = {
        // A plugin type of the configuration's own that is ALSA's file
        // plugin under another name, and a built-in type made into it.
        {R"(pcm_type.filex { lib "/usr/lib/x86_64-linux-gnu/libasound.so.2" open "_snd_pcm_file_open" }
            pcm.monitor { type filex; slave.pcm "out"; file "%1" })",
         "monitor", PcmChain::Unknown, "\"filex\" is not known"},
        {R"(pcm_type.plug { lib "/usr/lib/x86_64-linux-gnu/libasound.so.2" open "_snd_pcm_file_open" }
            pcm.monitor { type plug; slave.pcm "out"; file "%1" })",
         "monitor", PcmChain::Unknown, "\"plug\" is defined anew"},
        {R"(pcm_type.plug { open "_snd_pcm_file_open" }
            pcm.monitor { type plug; slave.pcm "out"; file "%1" })",
         "monitor", PcmChain::Unknown, "\"plug\" is defined anew"},
        {R"(pcm_type.hw { comment "any definition replaces the library's own" }
            pcm.card { type hw })",
         "card", PcmChain::Unknown, "\"hw\" is defined anew"},
        {R"(pcm_type.null { lib "/tmp/elsewhere.so" }
            pcm.nothing { type plug; slave.pcm "null" })",
         "nothing", PcmChain::Unknown, "\"null\" is defined anew"},
        // A server's module may be named where ALSA keeps it, or by its
        // bare file name (which ALSA looks up there); the same file name in
        // any other folder is code of the configuration's choosing.
        {R"(pcm_type.jack { lib "%2/libasound_module_pcm_jack.so" }
            pcm.j { type plug; slave.pcm { type jack } })",
         "j", PcmChain::EndsInOutput, nullptr},
        {R"(pcm_type.jack { lib "%2/../alsa-lib/./libasound_module_pcm_jack.so" open "_snd_pcm_jack_open" }
            pcm.j { type jack })",
         "j", PcmChain::EndsInOutput, nullptr},
        {R"(pcm_type.jack { lib "libasound_module_pcm_jack.so" }
            pcm.j { type jack })",
         "j", PcmChain::EndsInOutput, nullptr},
        {R"(pcm_type.jack { lib "/opt/other/libasound_module_pcm_jack.so" open "_snd_pcm_jack_open" }
            pcm.j { type jack })",
         "j", PcmChain::Unknown, "\"jack\" is defined anew"},
        {R"(pcm_type.jack { lib "%3/libasound_module_pcm_jack.so" }
            pcm.j { type plug; slave.pcm "jack_pcm" }
            pcm.jack_pcm { type jack })",
         "j", PcmChain::Unknown, "\"jack\" is defined anew"},
        {R"(pcm_type.pipewire { libs.native "/nix/store/x/lib/alsa-lib/libasound_module_pcm_pipewire.so" }
            pcm.pw { type pipewire })",
         "pw", PcmChain::Unknown, "\"pipewire\" is defined anew"},
        {R"(pcm_type.jack { lib "/usr/lib/x86_64-linux-gnu/libasound.so.2" open "_snd_pcm_file_open" }
            pcm.j { type jack; file "%1" })",
         "j", PcmChain::Unknown, "\"jack\" is defined anew"},
        {R"(pcm_type.jack { open "_snd_pcm_file_open" }
            pcm.j { type jack })",
         "j", PcmChain::Unknown, "\"jack\" is defined anew"},
        {R"(pcm_type.pulse { lib "%2/libasound_module_pcm_pulse.so" install "x" }
            pcm.p { type pulse })",
         "p", PcmChain::Unknown, "\"pulse\" is defined anew"},
        {R"(pcm_type.pipewire { libs { native "%2/libasound_module_pcm_pipewire.so" other "/tmp/mine.so" } }
            pcm.pw { type pipewire })",
         "pw", PcmChain::Unknown, "\"pipewire\" is defined anew"},
        // The a52 encoder keeps its slave as a PCM name under "slavepcm".
        {R"(pcm.!default { type plug; slave.pcm "enc" }
            pcm.enc { type a52; slavepcm "rec" })",
         "default", PcmChain::WritesFile, nullptr},
        {R"(pcm.enc { @args [ SLAVE ] @args.SLAVE { type string } type a52; slavepcm $SLAVE; rate 48000 })",
         "enc:rec", PcmChain::WritesFile, nullptr},
        {R"(pcm.enc { @args [ SLAVE ] @args.SLAVE { type string } type a52; slavepcm $SLAVE; rate 48000 })",
         "enc:out", PcmChain::EndsInOutput, nullptr},
        {R"(pcm.enc { type a52; card 0 })", "enc", PcmChain::Unknown, "slavepcm"},
        {R"(pcm.enc { type a52; slavepcm "nowhere" })", "enc", PcmChain::Unknown,
         "\"nowhere\" is not defined"},
        {R"(pcm.enc { type a52; slave.pcm "rec" })", "enc", PcmChain::Unknown, "slavepcm"},
        // Types not known, slaves not where their type keeps them.
        {R"(pcm.odd { type plug; slave.pcm { type mystery; slave.pcm "out" } })", "odd", PcmChain::Unknown,
         "\"mystery\" is not known"},
        {R"(pcm.lone { type plug })", "lone", PcmChain::Unknown, "no slave under \"slave\""},
        {R"(pcm.mix { type dmix; slaves.a.pcm "rec" })", "mix", PcmChain::Unknown,
         "no slave under \"slave\""},
        {R"(pcm.m { type multi; slave.pcm "out" })", "m", PcmChain::Unknown, "no slaves under \"slaves\""},
        {R"(pcm.a { type asym; capture.pcm "out" })", "a", PcmChain::Unknown, "no slave under \"playback\""},
        {R"(pcm.s { type plug; slave { rate 48000 } })", "s", PcmChain::Unknown, "names no PCM"},
        {R"(pcm.s { type plug; slave "undefined_slave" })", "s", PcmChain::Unknown, "\"undefined_slave\""},
        // asym keeps a slave under "playback": a name or one in place.
        {R"(pcm_slave.ps { pcm "rec" }
            pcm.a { type asym; playback ps; capture.pcm "out" })",
         "a", PcmChain::WritesFile, nullptr},
        {R"(pcm.a { type asym; playback.pcm "out"; capture.pcm "rec" })", "a", PcmChain::EndsInOutput,
         nullptr},
        // Hooks and scopes load code the configuration names.
        {R"(pcm.h { type hooks; slave.pcm "out"; hooks.0 { type ctl_elems; hook_args [ ] } })", "h",
         PcmChain::EndsInOutput, nullptr},
        {R"(pcm_hook.vol { type ctl_elems }
            pcm.h { type hooks; slave.pcm "out"; hooks [ "vol" ] })",
         "h", PcmChain::EndsInOutput, nullptr},
        {R"(pcm_hook_type.mine { lib "/tmp/mine.so" install "mine_install" }
            pcm.h { type hooks; slave.pcm "out"; hooks.0 { type mine } })",
         "h", PcmChain::Unknown, "hook type \"mine\" is not known"},
        {R"(pcm_hook_type.ctl_elems { lib "/tmp/mine.so" }
            pcm.h { type hooks; slave.pcm "out"; hooks.0 { type ctl_elems } })",
         "h", PcmChain::Unknown, "\"ctl_elems\" is defined anew"},
        {R"(pcm.h { type hooks; slave.pcm "out"; hooks [ "nohook" ] })", "h", PcmChain::Unknown,
         "\"nohook\""},
        {R"(pcm_scope_type.level { lib "/tmp/level.so" }
            pcm.me { type meter; slave.pcm "out"; scopes.0 { type level } })",
         "me", PcmChain::Unknown, "scopes"},
        {R"(pcm.me { type meter; slave.pcm "out" })", "me", PcmChain::EndsInOutput, nullptr},
        // A LADSPA plugin loads every library of the folders it is given.
        {R"(pcm.fx { type ladspa; path "%3"; slave.pcm "out"; plugins [ { label "x" } ] })", "fx",
         PcmChain::Unknown, "\"path\""},
        {R"(pcm.fx { type ladspa; slave.pcm "out"; plugins [ { label "x" } ] })", "fx",
         PcmChain::EndsInOutput, nullptr},
        // Rate converters come from ALSA's plugin folder by name.
        {R"(pcm.r { type rate; slave { pcm "out"; rate 48000 } converter "samplerate" })", "r",
         PcmChain::EndsInOutput, nullptr},
        {R"(pcm.r { type rate; slave { pcm "out"; rate 48000 } converter [ "speexrate" "../../../%3/mine" ] })",
         "r", PcmChain::Unknown, "rate converter"},
        {R"(pcm.r { type plug; slave.pcm "out"; rate_converter "../%3/mine" })", "r", PcmChain::Unknown,
         "rate converter"},
        {R"(defaults.pcm.rate_converter "../%3/mine"
            pcm.r { type plug; slave.pcm "out" })",
         "r", PcmChain::Unknown, "rate converter"},
        // The OSS plugin opens the file its "device" names.
        {R"(pcm.o { type oss; device "/dev/dsp1" })", "o", PcmChain::EndsInOutput, nullptr},
        {R"(pcm.o { type oss; device "%1" })", "o", PcmChain::Unknown, "not under /dev"},
        {R"(pcm.o { type oss; device "/dev/../%1" })", "o", PcmChain::Unknown, "not under /dev"},
        // The PulseAudio plugin opens its fallback when no server answers.
        {R"(pcm.!default { type pulse; fallback "tap"; hint { show on; description "Default" } }
            pcm.tap { type plug; slave.pcm "rec" })",
         "default", PcmChain::WritesFile, nullptr},
        {R"(pcm.p { type plug; slave.pcm { type pulse; fallback "out" } })", "p", PcmChain::EndsInOutput,
         nullptr},
        {R"(pcm.p { type pulse; fallback "null" })", "p", PcmChain::EndsInOutput, nullptr},
        {R"(pcm.p { type pulse; fallback "nowhere" })", "p", PcmChain::Unknown, "\"nowhere\" is not defined"},
        {R"(pcm.p { type pulse; fallback { type hw } })", "p", PcmChain::Unknown, "\"fallback\""},
        {R"(pcm.p { type pulse; fallback "p" })", "p", PcmChain::Unknown, "loops back"},
        // Other one-slave plugins, ALSA's own and of libasound2-plugins.
        {R"(pcm.x { type upmix; slave.pcm { type vdownmix; slave.pcm { type speex; slave.pcm "rec" } } })",
         "x", PcmChain::WritesFile, nullptr},
        {R"(pcm.x { type share; slave.pcm "rec"; bindings.0 0 })", "x", PcmChain::WritesFile, nullptr},
        {R"(pcm.x { type route; slave { pcm { type softvol; slave.pcm { type dmix; slave.pcm "out" } } } })",
         "x", PcmChain::EndsInOutput, nullptr},
        {R"(pcm.x { type multi; slaves { a "rec_slave" b { pcm "out" } } }
            pcm_slave.rec_slave { pcm "rec"; channels 2 })",
         "x", PcmChain::WritesFile, nullptr},
    };
    for (const Row& r : rows) {
        Configuration conf;
        const QString target = conf.path("take.raw");
        ASSERT_TRUE(testutil::writeFile(target, kKeep));
        // A folder of the user's with a copy of a server's module in it.
        ASSERT_TRUE(QDir().mkpath(conf.path(QStringLiteral("mine"))));
        QFile::copy(QStringLiteral("%1/libasound_module_pcm_jack.so").arg(kModules),
                    conf.path(QStringLiteral("mine/libasound_module_pcm_jack.so")));
        conf.use(QStringLiteral("pcm.null { type null }\npcm.out { type hw; card 0 }\n"
                                "pcm.rec { type file; file \"%1\"; format raw; slave.pcm \"null\" }\n")
                     .arg(target) +
                 QString::fromUtf8(r.conf)
                     .replace(QLatin1String("%1"), target)
                     .replace(QLatin1String("%2"), QLatin1String(kModules))
                     .replace(QLatin1String("%3"), conf.path(QStringLiteral("mine"))));
        SCOPED_TRACE(r.conf);
        QString why;
        EXPECT_EQ(text(classifyAlsaPcm(r.pcm, &why)), text(r.want)) << why.toStdString();
        if (r.why) {
            EXPECT_TRUE(why.contains(QString::fromUtf8(r.why))) << why.toStdString();
        }
        EXPECT_EQ(testutil::readFile(target), kKeep);
    }
}

// Every plugin type the reader knows, by every key by which it opens
// another PCM for playback, with a file PCM behind it: named, and (where
// the key takes one) written in place. Each is known to write a file, so
// none is ever opened unasked; a type that opens no other PCM is left out.
TEST(AlsaPcmChain, EveryKeyByWhichAKnownTypeOpensAPcmIsFollowed)
{
    struct Row {
        const char* def;  // {S}: the slave PCM, a name or a definition
        bool inPlace;     // the key also takes a PCM written in place
    };
    const Row rows[] = {
        {"type plug; slave.pcm {S}", true},
        {"type rate; slave { pcm {S}; rate 48000 }", true},
        {"type route; slave.pcm {S}; ttable.0.0 1", true},
        {"type linear; slave { pcm {S}; format S32_LE }", true},
        {"type lfloat; slave { pcm {S}; format FLOAT_LE }", true},
        {"type alaw; slave { pcm {S}; format A_LAW }", true},
        {"type mulaw; slave { pcm {S}; format MU_LAW }", true},
        {"type adpcm; slave { pcm {S}; format IMA_ADPCM }", true},
        {"type iec958; slave.pcm {S}", true},
        {"type softvol; slave.pcm {S}; control.name \"Volume\"", true},
        {"type copy; slave.pcm {S}", true},
        {"type meter; slave.pcm {S}", true},
        {"type mmap_emul; slave.pcm {S}", true},
        {"type empty; slave.pcm {S}", true},
        {"type dmix; ipc_key 1234; slave.pcm {S}", true},
        {"type dshare; ipc_key 1234; slave.pcm {S}; bindings.0 0", true},
        {"type dsnoop; ipc_key 1234; slave.pcm {S}", true},
        {"type share; slave.pcm {S}; bindings.0 0", true},
        {"type ladspa; slave.pcm {S}; plugins [ ]", true},
        {"type hooks; slave.pcm {S}", true},
        {"type file; file \"/dev/null\"; slave.pcm {S}", true},
        {"type multi; slaves.a { pcm {S}; channels 2 }; bindings.0 { slave a; channel 0 }", true},
        {"type multi; slaves { a { pcm \"out\"; channels 2 } b { pcm {S}; channels 2 } }", true},
        {"type asym; playback.pcm {S}", true},
        {"type speex; slave.pcm {S}", true},
        {"type upmix; slave.pcm {S}", true},
        {"type vdownmix; slave.pcm {S}", true},
        {"type a52; slavepcm {S}", false},
        {"type pulse; fallback {S}", false},
    };
    const QString inPlaceFile = QStringLiteral("{ type file; file \"%1\"; format raw; slave.pcm \"null\" }");
    for (const Row& r : rows) {
        for (const bool named : {true, false}) {
            if (!named && !r.inPlace)
                continue;
            Configuration conf;
            const QString target = conf.path("take.raw");
            ASSERT_TRUE(testutil::writeFile(target, kKeep));
            const QString slave = named ? QStringLiteral("\"rec\"") : inPlaceFile.arg(target);
            conf.use(QStringLiteral("pcm.null { type null }\npcm.out { type hw; card 0 }\n"
                                    "pcm.rec { type file; file \"%1\"; format raw; slave.pcm \"null\" }\n"
                                    "pcm.x { %2 }\npcm.viaplug { type plug; slave.pcm \"x\" }\n")
                         .arg(target, QString::fromUtf8(r.def).replace(QLatin1String("{S}"), slave)));
            SCOPED_TRACE(std::string(r.def) + (named ? " (named)" : " (in place)"));
            for (const char* pcm : {"x", "viaplug"}) {
                QString why;
                EXPECT_EQ(text(classifyAlsaPcm(pcm, &why)), text(PcmChain::WritesFile))
                    << pcm << ": " << why.toStdString();
            }
            EXPECT_EQ(testutil::readFile(target), kKeep);
        }
    }
}

// The kinds of node of a generated configuration.
enum class Node { Output, Null, File, Plug, Multi, Mystery };

// The verdict of the PCM `from` straight from the graph: the worst of what
// every reachable node is, a reachable loop counting as unknown.
PcmChain reference(const std::vector<Node>& kind, const std::vector<std::vector<int>>& slaves, int from)
{
    const int n = int(kind.size());
    const auto reachableFrom = [&](int start, bool includeStart) {
        std::vector<bool> seen(n, false);
        std::vector<int> todo {start};
        if (includeStart)
            seen[start] = true;
        while (!todo.empty()) {
            const int v = todo.back();
            todo.pop_back();
            for (int s : slaves[v])
                if (!seen[s]) {
                    seen[s] = true;
                    todo.push_back(s);
                }
        }
        return seen;
    };
    const std::vector<bool> reach = reachableFrom(from, true);
    int worst = 0;  // 1 null, 2 output, 3 unknown, 4 file
    for (int v = 0; v < n; ++v) {
        if (!reach[v])
            continue;
        const bool onLoop = reachableFrom(v, false)[v];
        const int own = kind[v] == Node::File      ? 4
                        : kind[v] == Node::Mystery ? 3
                        : onLoop                   ? 3
                        : kind[v] == Node::Output  ? 2
                        : kind[v] == Node::Null    ? 1
                                                   : 0;
        worst = std::max(worst, own);
    }
    switch (worst) {
    case 4:
        return PcmChain::WritesFile;
    case 2:
        return PcmChain::EndsInOutput;
    case 1:
        return PcmChain::EndsInNull;
    default:
        return PcmChain::Unknown;
    }
}

// Random graphs of plug, multi, file, null, output and unknown nodes, with
// loops and shared slaves: one reader asked in a random order, and a
// reader per name, both give the reference's verdict for every name, so
// what the reader remembers never depends on where it came in.
TEST(AlsaPcmChain, VerdictsMatchTheGraphWhateverOrderTheNamesAreAskedIn)
{
    for (unsigned seed = 1; seed <= 60; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        const int n = 4 + int(random() % 24);
        std::vector<Node> kind(n);
        std::vector<std::vector<int>> slaves(n);
        Configuration conf;
        const QString target = conf.path("take.raw");
        ASSERT_TRUE(testutil::writeFile(target, kKeep));
        QString rc = QStringLiteral("pcm.null { type null }\n");
        for (int v = 0; v < n; ++v) {
            const unsigned roll = random() % 20;
            kind[v] = roll < 2    ? Node::File
                      : roll < 3  ? Node::Mystery
                      : roll < 5  ? Node::Output
                      : roll < 6  ? Node::Null
                      : roll < 12 ? Node::Plug
                                  : Node::Multi;
            const int count = kind[v] == Node::Plug ? 1 : kind[v] == Node::Multi ? 1 + int(random() % 3) : 0;
            for (int i = 0; i < count; ++i)
                slaves[v].push_back(int(random() % unsigned(n)));
            QString def;
            switch (kind[v]) {
            case Node::Output:
                def = QStringLiteral("type hw; card 0");
                break;
            case Node::Null:
                def = QStringLiteral("type plug; slave.pcm \"null\"");
                break;
            case Node::File:
                def = QStringLiteral("type file; file \"%1\"; slave.pcm \"null\"").arg(target);
                break;
            case Node::Plug:
                def = QStringLiteral("type plug; slave.pcm \"n%1\"").arg(slaves[v][0]);
                break;
            case Node::Mystery:
                def = QStringLiteral("type mystery");
                break;
            case Node::Multi:
                def = QStringLiteral("type multi; slaves {");
                for (int i = 0; i < count; ++i)
                    def += QStringLiteral(" s%1 { pcm \"n%2\"; channels 2 }").arg(i).arg(slaves[v][i]);
                def += QStringLiteral(" }");
                break;
            }
            rc += QStringLiteral("pcm.n%1 { %2 }\n").arg(v).arg(def);
        }
        conf.use(rc);
        std::vector<int> order(n);
        for (int v = 0; v < n; ++v)
            order[v] = v;
        std::shuffle(order.begin(), order.end(), random);
        PcmChainReader shared;
        for (int v : order) {
            SCOPED_TRACE(v);
            const QString name = QStringLiteral("n%1").arg(v);
            const std::string want = text(reference(kind, slaves, v));
            EXPECT_EQ(text(shared.classify(name)), want);
            EXPECT_EQ(text(classifyAlsaPcm(name)), want);
        }
        EXPECT_EQ(testutil::readFile(target), kKeep);
    }
}

// A multi whose slaves all name itself, and lattices in which every PCM
// names every PCM of the next level (4^12 ways through): the reader looks
// each definition up once, so it answers at once, and a loop is told as
// one.
TEST(AlsaPcmChain, LoopsAreKnownAtOnceAndTheCostGrowsWithTheConfigurationNotItsBranching)
{
    constexpr int kLevels = 12;
    constexpr int kWidth = 4;
    QString rc = QStringLiteral("pcm.null { type null }\npcm.out { type hw; card 0 }\n");
    for (int slaves : {16, 30}) {
        rc += QStringLiteral("pcm.sm%1 { type multi; slaves {").arg(slaves);
        for (int i = 0; i < slaves; ++i)
            rc += QStringLiteral(" s%1 { pcm \"sm%2\"; channels 2 }").arg(i).arg(slaves);
        rc += QStringLiteral(" } }\n");
    }
    // lat: down to the output; ring: its last level names its first again;
    // slat: the same through `pcm_slave` definitions with PCMs in place.
    for (const QString& lattice : {QStringLiteral("lat"), QStringLiteral("ring"), QStringLiteral("slat")}) {
        for (int level = 0; level < kLevels; ++level) {
            for (int i = 0; i < kWidth; ++i) {
                const bool last = level == kLevels - 1;
                QString body = QStringLiteral("type multi; slaves {");
                for (int j = 0; j < kWidth; ++j) {
                    const QString next =
                        last ? (lattice == QLatin1String("ring") ? QStringLiteral("ring_0_%1").arg(j)
                                                                 : QStringLiteral("out"))
                             : QStringLiteral("%1_%2_%3").arg(lattice).arg(level + 1).arg(j);
                    body += lattice == QLatin1String("slat") && !last
                                ? QStringLiteral(" s%1 \"%2\"").arg(j).arg(next)
                                : QStringLiteral(" s%1 { pcm \"%2\"; channels 2 }").arg(j).arg(next);
                }
                body += QStringLiteral(" }");
                const QString name = QStringLiteral("%1_%2_%3").arg(lattice).arg(level).arg(i);
                rc += lattice == QLatin1String("slat")
                          ? QStringLiteral("pcm_slave.%1 { pcm { %2 } channels 2 }\n").arg(name, body)
                          : QStringLiteral("pcm.%1 { %2 }\n").arg(name, body);
            }
        }
    }
    rc += QStringLiteral("pcm.slat { type plug; slave slat_0_0 }\n");
    Configuration conf(rc);

    for (const char* name : {"sm16", "sm30"}) {
        SCOPED_TRACE(name);
        PcmChainReader reader;
        QString why;
        EXPECT_EQ(text(reader.classify(name, &why)), text(PcmChain::Unknown));
        EXPECT_TRUE(why.contains(QStringLiteral("loops back to \"%1\"").arg(name))) << why.toStdString();
        EXPECT_LE(reader.lookups(), 3);  // the PCM and its plugin type
    }
    const long definitions = kLevels * kWidth;
    const long typesAndSlack = 8;
    struct Row {
        const char* pcm;
        PcmChain want;
    };
    for (const Row& r : {Row {"lat_0_0", PcmChain::EndsInOutput}, Row {"ring_0_0", PcmChain::Unknown},
                         Row {"slat", PcmChain::EndsInOutput}}) {
        SCOPED_TRACE(r.pcm);
        PcmChainReader reader;
        EXPECT_EQ(text(reader.classify(r.pcm)), text(r.want));
        EXPECT_LE(reader.lookups(), definitions + typesAndSlack);
    }
    // One reader for every name of a lattice: each is looked up once in all.
    PcmChainReader reader;
    for (int level = kLevels - 1; level >= 0; --level)
        for (int i = 0; i < kWidth; ++i) {
            const QString name = QStringLiteral("ring_%1_%2").arg(level).arg(i);
            EXPECT_EQ(text(reader.classify(name)), text(PcmChain::Unknown)) << name.toStdString();
        }
    EXPECT_LE(reader.lookups(), definitions + typesAndSlack);
}

// Arguments that make a new name at every step, deeper or wider: the
// bounds on one call end it as one that cannot be followed, and the reader
// stays usable.
TEST(AlsaPcmChain, NamesMadeEverAnewByArgumentsEndAsUnknown)
{
    Configuration conf(QStringLiteral(R"(
pcm.out { type hw; card 0 }
pcm.deeper {
    @args [ N ]
    @args.N { type string default "a" }
    type plug
    slave.pcm { @func concat strings [ "deeper:" $N "a" ] }
}
pcm.wider {
    @args [ N ]
    @args.N { type string default "a" }
    type multi
    slaves {
        a { pcm { @func concat strings [ "wider:" $N "a" ] } channels 2 }
        b { pcm { @func concat strings [ "wider:" $N "b" ] } channels 2 }
        c { pcm { @func concat strings [ "wider:" $N "c" ] } channels 2 }
    }
}
)"));
    PcmChainReader reader;
    for (const char* name : {"deeper", "wider"}) {
        SCOPED_TRACE(name);
        QString why;
        EXPECT_EQ(text(reader.classify(name, &why)), text(PcmChain::Unknown));
        EXPECT_FALSE(why.isEmpty());
    }
    EXPECT_EQ(text(reader.classify("out")), text(PcmChain::EndsInOutput));
}

// A definition too large to follow in one call (a multi of 30 multis of 30
// multis of 30 outputs, all written in place): the bound on the steps of a
// call ends it as unknown.
TEST(AlsaPcmChain, AChainTooLargeToFollowEndsAsUnknown)
{
    const auto multiOf = [](const QString& slave) {
        QString body = QStringLiteral("{ type multi; slaves {");
        for (int i = 0; i < 30; ++i)
            body += QStringLiteral(" s%1.pcm %2").arg(i).arg(slave);
        return body + QStringLiteral(" } }");
    };
    Configuration conf(
        QStringLiteral("pcm.big %1\n").arg(multiOf(multiOf(multiOf(QStringLiteral("{ type hw }"))))));
    QString why;
    EXPECT_EQ(text(classifyAlsaPcm("big", &why)), text(PcmChain::Unknown));
    EXPECT_TRUE(why.contains(QStringLiteral("steps"))) << why.toStdString();
}

// A chain ALSA opened, judged from its dump alone: the file plugin's words
// anywhere make it a file output; an empty dump, a level that breaks off or
// one no known plugin type begins with make it one no check vouches for.
TEST(AlsaPcmChainAsOpened, OnlyAnAccountUnderstoodFromEndToEndVouchesForAChain)
{
    const QString setup =
        QStringLiteral("Its setup is:\n  stream       : PLAYBACK\n  rate         : 44100\n");
    struct Row {
        const char* what;
        QString dump;
        PcmChain chain;
        const char* why;  // what the reason holds
    };
    const Row rows[] = {
        {"a plug into JACK",
         "Plug PCM: Linear Integer <-> Linear Float conversion PCM (FLOAT_LE)\n" + setup +
             "Slave: ALSA <-> JACK PCM I/O Plugin\n" + setup,
         PcmChain::EndsInOutput, ""},
        {"a multi over a card and a mixer",
         "Multi PCM\n  Channel bindings:\n    0 <- 0\nSlave #0: Hardware PCM card 0 'PCH' device 0 subdevice "
         "0\n" +
             setup + "Slave #1: Plug PCM: Direct Stream Mixing PCM\n" + setup +
             "Hardware PCM card 1 'USB' device 0 subdevice 0\n",
         PcmChain::EndsInOutput, ""},
        {"a soft volume whose control name looks like a level",
         "Soft volume PCM\nControl: Master\nSlave: Null\n" + setup + "Slave: Null PCM\n", PcmChain::Unknown,
         "a level not known here (\"Null\")"},
        {"nothing at all", "", PcmChain::Unknown, "did not show"},
        {"blanks only", " \n\n", PcmChain::Unknown, "did not show"},
        {"a level of a plugin not known here", "Plug PCM: Hooks PCM\nSlave: Wave Writer Plugin\n" + setup,
         PcmChain::Unknown, "a level not known here (\"Wave Writer Plugin\")"},
        {"an account that breaks off at a slave", "Meter PCM\n" + setup + "Slave: ", PcmChain::Unknown,
         "breaks off"},
        {"an account that breaks off after a plug", "Plug PCM: ", PcmChain::Unknown, "breaks off"},
        {"a file plugin given a descriptor", "Plug PCM: File PCM (fd=3)\nSlave: Null PCM\n",
         PcmChain::WritesFile, "file plugin is on the chain"},
        {"a file plugin behind an unknown level",
         "Copy conversion PCM\nSlave: Odd Plugin\nFile PCM (file=/tmp/take.raw)\nSlave: Null PCM\n",
         PcmChain::WritesFile, "writes \"/tmp/take.raw\""},
        {"a file name with a line break",
         "Plug PCM: File PCM (file=/tmp/a\nb.raw)\nFinal file PCM (file=/tmp/a\nb.raw)\n" + setup +
             "Slave: Null PCM\n",
         PcmChain::WritesFile, "writes \"/tmp/a\\nb.raw\""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        QString why;
        EXPECT_EQ(text(chainAsOpened(row.dump, {}, &why)), text(row.chain)) << why.toStdString();
        EXPECT_TRUE(why.contains(QString::fromUtf8(row.why))) << why.toStdString();
        EXPECT_FALSE(why.contains(QLatin1Char('\n'))) << "a reason is one line";
    }
}

// A library an open loaded is vouched for only where nobody but root could
// have put it: every folder above it root's, and none that others may write
// in, but for a sticky one (such as /tmp) above a name of root's, from
// which nobody else may remove or rename it. A checkout under /tmp then
// vouches for its own build's modules as one under /root does.
TEST(AlsaPcmChainAsOpened, ALibraryIsVouchedForOnlyWhereNobodyButRootCouldHavePutIt)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root makes files of root's";
    const QString card = QStringLiteral("Hardware PCM card 0 'x' device 0 subdevice 0\n");
    const testutil::TempDir dir;
    struct Row {
        const char* what;
        QString folder;          // below the test's folder, made in turn
        std::vector<int> modes;  // of each level of `folder`, from the top
        int fileMode;
        uid_t owner;  // of the lowest level
        PcmChain chain;
    };
    const Row rows[] = {
        {"in root's folder", "a", {0755}, 0644, 0, PcmChain::EndsInOutput},
        {"below a sticky folder open to all", "b/own", {01777, 0755}, 0644, 0, PcmChain::EndsInOutput},
        {"right in a sticky folder open to all", "c", {01777}, 0644, 0, PcmChain::EndsInOutput},
        {"below a folder open to all without the sticky bit",
         "d/own",
         {0777, 0755},
         0644,
         0,
         PcmChain::Unknown},
        {"below a folder its group may write in", "e/own", {0775, 0755}, 0644, 0, PcmChain::Unknown},
        {"in another user's folder below a sticky one",
         "f/theirs",
         {01777, 0755},
         0644,
         65534,
         PcmChain::Unknown},
        {"a file that others may write", "g", {0755}, 0666, 0, PcmChain::Unknown},
        {"a file that is sticky itself", "h", {01777}, 01666, 0, PcmChain::Unknown},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const QStringList levels = row.folder.split(QLatin1Char('/'));
        QString at = dir.path(QStringLiteral("levels"));
        for (int i = 0; i < levels.size(); ++i) {
            at += QLatin1Char('/') + levels[i];
            ASSERT_TRUE(QDir().mkpath(at));
            ASSERT_EQ(::chmod(QFile::encodeName(at).constData(), mode_t(row.modes[size_t(i)])), 0);
        }
        const QString library = at + QStringLiteral("/libmodule.so");
        QFile(library).open(QIODevice::WriteOnly);
        ASSERT_EQ(::chmod(QFile::encodeName(library).constData(), mode_t(row.fileMode)), 0);
        ASSERT_EQ(::chown(QFile::encodeName(at).constData(), row.owner, row.owner), 0);
        QString why;
        EXPECT_EQ(text(chainAsOpened(card, {library}, &why)), text(row.chain)) << why.toStdString();
        if (row.chain == PcmChain::Unknown) {
            EXPECT_TRUE(why.contains(QStringLiteral("which is not the system's alone"))) << why.toStdString();
        }
    }
}

// File PCMs whose file names hold what a dump shows as more than one line,
// or as another level, are opened by the helper's checks: each is a file
// output, never one that plays, named on one line. The same PCMs behind a
// plug, and both for the check before the program's own open (which
// creates the files, in the test's folder) and for the listing's.
TEST(AlsaPcmChainAsOpened, AFilePluginIsFoundWhateverItsFileNameHolds)
{
    Configuration conf;
    const QString dir = conf.path(QStringLiteral("takes"));
    ASSERT_TRUE(QDir().mkpath(dir));
    struct Row {
        const char* what;
        QString name;     // as the configuration writes it (ALSA's escapes)
        QString shownAs;  // what the reason shows of it
    };
    const QString longName = QString(3000, QLatin1Char('l'));
    const Row rows[] = {
        {"a plain name", "take.raw", "take.raw"},
        {"a line break", "line\nbreak.raw", "line\\nbreak.raw"},
        {"a carriage return", "carriage\\rreturn.raw", "carriage\\rreturn.raw"},
        // As far as the dump shows it: up to the first ")" that ends a line.
        {"what looks like the next level",
         "x)\nSlave: Null PCM\nHardware PCM card 0 'x' device 0 subdevice 0", "x"},
        {"the plugin's own words", "(fd=3)\nFinal file PCM (file=\nFile PCM (fd=4)", "(fd=3"},
        {"a very long name", longName, QString(100, QLatin1Char('l'))},
        {"bytes that are not UTF-8", "caf\\351-\\377\\376.raw", "caf"},
    };
    QString text = QStringLiteral("pcm.null { type null }\n");
    QStringList names;
    for (int i = 0; i < int(std::size(rows)); ++i) {
        text += QStringLiteral("pcm.f%1 { type file; file \"%2/%3\"; format raw; slave.pcm \"null\" }\n"
                               "pcm.p%1 { type plug; slave.pcm \"f%1\" }\n")
                    .arg(i)
                    .arg(dir, rows[i].name);
        names << QStringLiteral("f%1").arg(i) << QStringLiteral("p%1").arg(i);
    }
    conf.use(text);
    struct Cleanup {
        QString dir;
        ~Cleanup() { removeFilesOf(dir); }
    } cleanup {dir};
    for (const ProbeDemand demand : {ProbeDemand::Opens, ProbeDemand::RealTime}) {
        const auto results = probePcmsInChildren(names, demand, std::chrono::seconds(60), 4);
        for (int i = 0; i < int(std::size(rows)); ++i) {
            for (const QString& pcm : {names[2 * i], names[2 * i + 1]}) {
                SCOPED_TRACE(QStringLiteral("%1, %2, %3")
                                 .arg(QString::fromUtf8(rows[i].what), pcm,
                                      demand == ProbeDemand::Opens ? "before the program's open" : "listing")
                                 .toStdString());
                const ProbeResult r = results.value(pcm);
                EXPECT_EQ(r.verdict, ProbeVerdict::Unvouched) << r.detail.toStdString();
                EXPECT_TRUE(r.detail.startsWith(
                    QStringLiteral("ALSA's file plugin on the chain ALSA opened writes \"%1/%2")
                        .arg(dir, rows[i].shownAs)))
                    << r.detail.toStdString();
                EXPECT_FALSE(r.detail.contains(QLatin1Char('\n'))) << r.detail.toStdString();
            }
        }
    }
}

// The dumps of every plugin type known here, as ALSA opens them over its
// null plugin: each is understood, so a check vouches for it (where the
// type opens here at all).
//
// One type meets a fault of the library's own: libasound's close of a
// `share` PCM writes into the block it has just freed. Whether the check's
// process lives through that is the allocator's affair (glibc's finds the
// damage at its next call and aborts; a sanitizer's keeps freed blocks
// aside and does not), so the row takes either end and checks what the
// program does with it: a check that lived vouches for a chain it
// understood, and one that died is a crash (never a verdict), which the
// program neither offers nor opens. Either way nothing of the checks is
// left behind: no process, nothing in the test's folders. (The program's
// answer to a check that crashes at every close is checked over a device
// type of the tests' own, whose close aborts.)
TEST(AlsaPcmChainAsOpened, TheChainsOfEveryKnownPluginTypeAreUnderstood)
{
    struct Row {
        const char* name;
        const char* definition;              // over "null"
        const char* module;                  // the plugin module it needs, if any
        const char* libraryFault = nullptr;  // what the library does wrong at its close
    };
    const Row rows[] = {
        {"plug", "type plug; slave.pcm \"null\"", nullptr},
        {"plugplug", "type plug; slave.pcm \"plug\"", nullptr},
        {"rate", "type rate; slave { pcm \"null\"; rate 48000 }", nullptr},
        {"route", "type route; slave.pcm \"null\"; ttable.0.0 1; ttable.1.1 1", nullptr},
        {"linear", "type linear; slave { pcm \"null\"; format S32_LE }", nullptr},
        {"lfloat", "type lfloat; slave { pcm \"null\"; format FLOAT_LE }", nullptr},
        {"alaw", "type alaw; slave { pcm \"null\"; format A_LAW }", nullptr},
        {"mulaw", "type mulaw; slave { pcm \"null\"; format MU_LAW }", nullptr},
        {"adpcm", "type adpcm; slave { pcm \"null\"; format IMA_ADPCM }", nullptr},
        {"copy", "type copy; slave.pcm \"null\"", nullptr},
        {"meter", "type meter; slave.pcm \"null\"", nullptr},
        {"mmap_emul", "type mmap_emul; slave.pcm \"null\"", nullptr},
        {"empty", "type empty; slave.pcm \"null\"", nullptr},
        {"share", "type share; slave.pcm \"null\"; bindings.0 0; bindings.1 1", nullptr,
         "libasound's close of a share PCM writes into the block it has just freed"},
        {"hooks", "type hooks; slave.pcm \"null\"", nullptr},
        {"multi",
         "type multi; slaves.a { pcm \"null\"; channels 1 }; slaves.b { pcm \"plug\"; channels 1 }; "
         "bindings.0 { slave a; channel 0 }; bindings.1 { slave b; channel 0 }",
         nullptr},
        {"asym", "type asym; playback.pcm \"null\"; capture.pcm \"null\"", nullptr},
        {"upmix", "type upmix; slave.pcm \"null\"", "libasound_module_pcm_upmix.so"},
        {"a52", "type plug; slave.pcm { type a52; slavepcm \"null\"; rate 44100; channels 2 }",
         "libasound_module_pcm_a52.so"},
        {"pulse", "type pulse; fallback \"plug\"", "libasound_module_pcm_pulse.so"},
    };
    Configuration conf;
    // No sound server answers: the PulseAudio plugin takes its fallback.
    const testutil::ScopedEnvironment env(
        {{"PULSE_SERVER", QFile::encodeName("unix:" + conf.path(QStringLiteral("no-server")))}});
    QString text = QStringLiteral("pcm.null { type null }\n");
    QStringList names;
    for (const Row& row : rows) {
        char path[PATH_MAX];
        if (row.module && (snd_dlpath(path, sizeof path, row.module) < 0 || !QFile::exists(path)))
            continue;
        text += QStringLiteral("pcm.%1 { %2 }\n").arg(row.name, row.definition);
        names << row.name;
    }
    conf.use(text);
    const QStringList before = testutil::pathsBelow(testutil::ownFoldersRoot());
    const auto results = probePcmsInChildren(names, ProbeDemand::Opens, std::chrono::seconds(60), 4);
    for (const Row& row : rows) {
        if (!names.contains(row.name))
            continue;
        SCOPED_TRACE(row.name);
        const ProbeResult r = results.value(row.name);
        if (row.libraryFault && r.verdict == ProbeVerdict::Crashed) {
            SCOPED_TRACE(row.libraryFault);
            EXPECT_TRUE(r.detail.startsWith(QStringLiteral("its check crashed ("))) << r.detail.toStdString();
            continue;
        }
        EXPECT_EQ(r.verdict, ProbeVerdict::Plays) << r.detail.toStdString();
    }
    EXPECT_EQ(testutil::childProcessCount(), 0) << "no check is left running or unreaped";
    EXPECT_EQ(testutil::pathsBelow(testutil::ownFoldersRoot()), before)
        << "no check left anything in the test's folders";
}

}  // namespace
