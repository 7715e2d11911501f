#include "AlsaPcmChain.h"

#include <alsa/asoundlib.h>

namespace krm::platform {

namespace {

// Deeper chains than this are taken for loops.
constexpr int kMaxDepth = 24;

// Worst first: a file on the way decides, then what cannot be followed,
// then an output (one way that may play is enough), then null.
PcmChain combine(PcmChain a, PcmChain b)
{
    const auto rank = [](PcmChain c) {
        switch (c) {
        case PcmChain::WritesFile:
            return 4;
        case PcmChain::Unknown:
            return 3;
        case PcmChain::Undefined:
            return 3;
        case PcmChain::EndsInOutput:
            return 2;
        case PcmChain::EndsInNull:
            return 1;
        }
        return 3;
    };
    if (rank(a) == 3 && rank(b) == 3)
        return PcmChain::Unknown;
    return rank(a) >= rank(b) ? a : b;
}

class Walk {
public:
    explicit Walk(snd_config_t* top) : m_top(top) { }

    // A PCM given by name (with arguments, as "hw:0,0").
    PcmChain named(const char* name, int depth)
    {
        if (depth > kMaxDepth)
            return PcmChain::Unknown;
        snd_config_t* def = nullptr;
        if (snd_config_search_definition(m_top, "pcm", name, &def) < 0 || !def)
            return PcmChain::Undefined;
        const PcmChain chain = node(def, depth + 1);
        snd_config_delete(def);
        return chain;
    }

    // A PCM's node: an alias (a string) or a definition (a compound).
    PcmChain node(snd_config_t* n, int depth)
    {
        if (depth > kMaxDepth)
            return PcmChain::Unknown;
        const char* alias = nullptr;
        if (snd_config_get_string(n, &alias) >= 0 && alias)
            return named(alias, depth + 1);
        if (snd_config_get_type(n) != SND_CONFIG_TYPE_COMPOUND)
            return PcmChain::Unknown;
        const char* type = nullptr;
        snd_config_t* typeNode = nullptr;
        if (snd_config_search(n, "type", &typeNode) < 0 || snd_config_get_string(typeNode, &type) < 0 ||
            !type)
            return PcmChain::Unknown;
        const QString kind = QString::fromLatin1(type);
        if (kind == QLatin1String("null"))
            return PcmChain::EndsInNull;
        if (kind == QLatin1String("file"))
            return PcmChain::WritesFile;
        if (kind == QLatin1String("multi"))
            return multi(n, depth);
        if (kind == QLatin1String("asym")) {
            snd_config_t* playback = nullptr;
            if (snd_config_search(n, "playback.pcm", &playback) < 0)
                return PcmChain::Unknown;
            return node(playback, depth + 1);
        }
        snd_config_t* slave = nullptr;
        if (snd_config_search(n, "slave", &slave) < 0)
            return PcmChain::EndsInOutput;  // a device, a server's PCM, ...
        return slaveNode(slave, depth + 1);
    }

private:
    // `slave` is a `pcm_slave` name or a compound with a `pcm` field.
    PcmChain slaveNode(snd_config_t* slave, int depth)
    {
        const char* slaveName = nullptr;
        if (snd_config_get_string(slave, &slaveName) >= 0 && slaveName) {
            snd_config_t* def = nullptr;
            if (snd_config_search_definition(m_top, "pcm_slave", slaveName, &def) < 0 || !def)
                return PcmChain::Unknown;
            const PcmChain chain = slavePcm(def, depth + 1);
            snd_config_delete(def);
            return chain;
        }
        return slavePcm(slave, depth);
    }

    PcmChain slavePcm(snd_config_t* slave, int depth)
    {
        snd_config_t* pcm = nullptr;
        if (snd_config_search(slave, "pcm", &pcm) < 0)
            return PcmChain::Unknown;
        return node(pcm, depth + 1);
    }

    PcmChain multi(snd_config_t* n, int depth)
    {
        snd_config_t* slaves = nullptr;
        if (snd_config_search(n, "slaves", &slaves) < 0 ||
            snd_config_get_type(slaves) != SND_CONFIG_TYPE_COMPOUND)
            return PcmChain::Unknown;
        bool any = false;
        PcmChain chain = PcmChain::EndsInNull;
        snd_config_iterator_t i, next;
        snd_config_for_each(i, next, slaves)
        {
            any = true;
            chain = combine(chain, slaveNode(snd_config_iterator_entry(i), depth + 1));
        }
        return any ? chain : PcmChain::Unknown;
    }

    snd_config_t* m_top;
};

}  // namespace

PcmChain classifyAlsaPcm(const QString& pcmName)
{
    snd_config_t* top = nullptr;
    if (snd_config_update_ref(&top) < 0 || !top)
        return PcmChain::Unknown;
    const PcmChain chain = Walk(top).named(pcmName.toLocal8Bit().constData(), 0);
    snd_config_unref(top);
    return chain;
}

QString describeChain(PcmChain chain)
{
    switch (chain) {
    case PcmChain::EndsInOutput:
        return QStringLiteral("ends in an output");
    case PcmChain::EndsInNull:
        return QStringLiteral("ends in ALSA's null plugin");
    case PcmChain::WritesFile:
        return QStringLiteral("writes a file (ALSA's file plugin)");
    case PcmChain::Unknown:
        return QStringLiteral("cannot be followed in the configuration");
    case PcmChain::Undefined:
        return QStringLiteral("is not defined");
    }
    return QString();
}

}  // namespace krm::platform
