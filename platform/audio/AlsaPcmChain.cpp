#include "AlsaPcmChain.h"

#include "HelperChild.h"

#include <QFile>
#include <QRegularExpression>
#include <alsa/asoundlib.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <link.h>
#include <sys/stat.h>
#include <unordered_map>
#include <vector>

namespace krm::platform {

namespace {

// Definitions followed inside one another at once (by name or written in
// place). ALSA itself gives up on a chain of more than 64 names; this bound
// only keeps the reader's stack small whatever the configuration.
constexpr int kMaxDepth = 200;
// Definitions one classify call may follow afresh (what the reader
// remembers costs nothing): names that arguments make ever anew end here.
constexpr long kMaxSteps = 20000;

std::atomic<bool> g_trustEveryChain {false};

struct Verdict {
    PcmChain chain = PcmChain::EndsInNull;
    QString why;
};

// Worst first: a file on the way decides, then what cannot be followed,
// then an output (one way that may play is enough), then null.
int rank(PcmChain c)
{
    switch (c) {
    case PcmChain::WritesFile:
        return 4;
    case PcmChain::Unknown:
    case PcmChain::Undefined:
    case PcmChain::Unreadable:
        return 3;
    case PcmChain::EndsInOutput:
        return 2;
    case PcmChain::EndsInNull:
        return 1;
    }
    return 3;
}

// Adds what another way through says; the first reason of the worst
// verdict stays.
void join(Verdict& into, const Verdict& way)
{
    if (rank(way.chain) > rank(into.chain))
        into = way;
}

Verdict unknown(const QString& why)
{
    return {PcmChain::Unknown, why};
}

QString quoted(const char* text)
{
    return QStringLiteral("\"%1\"").arg(QString::fromLocal8Bit(text));
}

// What a plugin type does with its slaves.
enum class Kind {
    Output,    // a device or a sound server: the chain ends here (or in
               // the PCM it names under "fallback", which it opens when
               // its server does not answer)
    Null,      // ALSA's null plugin
    File,      // ALSA's file plugin: opening it writes a file
    Slave,     // one slave, under "slave"
    Playback,  // asym: the playback slave, under "playback" (for playback,
               // the one way it opens: its capture slave is never opened)
    Slaves,    // multi: every slave under "slaves"
    SlavePcm,  // a52: a PCM name under "slavepcm"
};

struct PluginType {
    const char* name;
    Kind kind;
    // Built into the library itself (any `pcm_type` definition of the
    // configuration replaces its code); otherwise a module of the plugin
    // folder, libasound_module_pcm_<name>.so.
    bool builtIn;
};

// ALSA's own plugin types (all of them), those of libasound2-plugins and
// those of the sound servers.
constexpr PluginType kPluginTypes[] = {
    {"hw", Kind::Output, true},    {"shm", Kind::Output, true},         {"null", Kind::Null, true},
    {"file", Kind::File, true},    {"plug", Kind::Slave, true},         {"rate", Kind::Slave, true},
    {"route", Kind::Slave, true},  {"linear", Kind::Slave, true},       {"lfloat", Kind::Slave, true},
    {"alaw", Kind::Slave, true},   {"mulaw", Kind::Slave, true},        {"adpcm", Kind::Slave, true},
    {"iec958", Kind::Slave, true}, {"softvol", Kind::Slave, true},      {"copy", Kind::Slave, true},
    {"meter", Kind::Slave, true},  {"mmap_emul", Kind::Slave, true},    {"empty", Kind::Slave, true},
    {"dmix", Kind::Slave, true},   {"dshare", Kind::Slave, true},       {"dsnoop", Kind::Slave, true},
    {"share", Kind::Slave, true},  {"ladspa", Kind::Slave, true},       {"hooks", Kind::Slave, true},
    {"multi", Kind::Slaves, true}, {"asym", Kind::Playback, true},      {"a52", Kind::SlavePcm, false},
    {"speex", Kind::Slave, false}, {"upmix", Kind::Slave, false},       {"vdownmix", Kind::Slave, false},
    {"jack", Kind::Output, false}, {"pulse", Kind::Output, false},      {"pipewire", Kind::Output, false},
    {"oss", Kind::Output, false},  {"usb_stream", Kind::Output, false}, {"bluealsa", Kind::Output, false},
};

// True when a string anywhere in `n` holds a slash.
bool namesAPath(snd_config_t* n)
{
    const char* text = nullptr;
    if (snd_config_get_type(n) != SND_CONFIG_TYPE_COMPOUND)
        return snd_config_get_string(n, &text) >= 0 && text && std::strchr(text, '/');
    snd_config_iterator_t i, next;
    snd_config_for_each(i, next, n)
    {
        if (namesAPath(snd_config_iterator_entry(i)))
            return true;
    }
    return false;
}

// The "type" of a compound (a PCM's or a hook's definition), or null.
const char* typeOf(snd_config_t* n)
{
    snd_config_t* typeNode = nullptr;
    const char* typeName = nullptr;
    if (snd_config_get_type(n) != SND_CONFIG_TYPE_COMPOUND || snd_config_search(n, "type", &typeNode) < 0 ||
        snd_config_get_string(typeNode, &typeName) < 0)
        return nullptr;
    return typeName;
}

const PluginType* knownType(const char* name)
{
    for (const PluginType& t : kPluginTypes)
        if (std::strcmp(t.name, name) == 0)
            return &t;
    return nullptr;
}

// True when `path` names the module file ALSA would load for the type
// anyway: its bare file name (looked up where ALSA keeps its plugins), or
// that very file in ALSA's plugin folder. The same file name anywhere else
// is code of the configuration's choosing.
bool isStandardModule(const char* path, const char* type)
{
    const std::string file = std::string("libasound_module_pcm_") + type + ".so";
    if (file == path)
        return true;
    char standard[PATH_MAX];
    if (snd_dlpath(standard, sizeof standard, file.c_str()) < 0)
        return false;
    char* named = ::realpath(path, nullptr);
    char* system = ::realpath(standard, nullptr);
    const bool same = named && system && std::strcmp(named, system) == 0;
    std::free(named);
    std::free(system);
    return same;
}

// Why a `pcm_type.<type>` definition of the configuration makes the type's
// code unknown, or empty when it only names the standard module.
QString judgeTypeDefinition(const PluginType& t, snd_config_t* def)
{
    const QString anew =
        QStringLiteral("its plugin type \"%1\" is defined anew by the configuration").arg(t.name);
    if (t.builtIn || snd_config_get_type(def) != SND_CONFIG_TYPE_COMPOUND)
        return anew;
    snd_config_iterator_t i, next;
    snd_config_for_each(i, next, def)
    {
        snd_config_t* field = snd_config_iterator_entry(i);
        const char* id = nullptr;
        const char* text = nullptr;
        if (snd_config_get_id(field, &id) < 0 || !id)
            return anew;
        const std::string key = id;
        if (key == "comment")
            continue;
        if (key == "lib") {
            if (snd_config_get_string(field, &text) < 0 || !text || !isStandardModule(text, t.name))
                return anew;
        } else if (key == "libs") {
            if (snd_config_get_type(field) != SND_CONFIG_TYPE_COMPOUND)
                return anew;
            snd_config_iterator_t j, jnext;
            snd_config_for_each(j, jnext, field)
            {
                if (snd_config_get_string(snd_config_iterator_entry(j), &text) < 0 || !text ||
                    !isStandardModule(text, t.name))
                    return anew;
            }
        } else if (key == "open") {
            if (snd_config_get_string(field, &text) < 0 || !text ||
                std::string(text) != std::string("_snd_pcm_") + t.name + "_open")
                return anew;
        } else {
            return anew;
        }
    }
    return QString();
}

}  // namespace

// One snapshot of the configuration and what has been followed in it: a
// depth-first walk over the named definitions (PCMs and `pcm_slave`
// definitions) that keeps each one's verdict. A name met again while it is
// still being followed closes a loop; the names that loop through one
// another get one verdict together once the first of them is done
// (strongly connected components, found as Tarjan's algorithm finds them),
// so a verdict never depends on where the walk came in.
class PcmChainReader::Walk {
public:
    Walk()
    {
        if (snd_config_update_ref(&m_top) < 0)
            m_top = nullptr;
    }
    ~Walk()
    {
        if (m_top)
            snd_config_unref(m_top);
    }

    Verdict classify(const std::string& name)
    {
        if (!m_top)
            return unknown(QStringLiteral("the ALSA configuration cannot be read"));
        m_steps = 0;
        m_depth = 0;
        m_stopped.clear();
        Verdict v = named(Space::Pcm, name);
        if (!m_stopped.isEmpty()) {
            // What was cut short is not remembered: another call, coming in
            // elsewhere, may follow it within the bounds.
            for (const std::string& key : m_open)
                m_seen.erase(key);
            m_open.clear();
            v = unknown(m_stopped);
        }
        return v;
    }

    long lookups() const { return m_lookups; }

private:
    enum class Space { Pcm, Slave };

    struct Entry {
        int index = 0;
        int low = 0;  // the lowest index reachable through names still open
        bool done = false;
        Verdict verdict;
    };

    // Counts one definition followed, nested one deeper while it lives.
    class Step {
    public:
        explicit Step(Walk& w) : m_walk(w)
        {
            ++w.m_depth;
            if (w.m_depth > kMaxDepth)
                w.stop(QStringLiteral("the chain is nested deeper than %1 definitions").arg(kMaxDepth));
            else if (++w.m_steps > kMaxSteps)
                w.stop(QStringLiteral("following it takes more than %1 steps").arg(kMaxSteps));
        }
        ~Step() { --m_walk.m_depth; }
        bool ok() const { return m_walk.m_stopped.isEmpty(); }

    private:
        Walk& m_walk;
    };

    void stop(const QString& why)
    {
        if (m_stopped.isEmpty())
            m_stopped = why;
    }

    // A PCM or a slave definition given by name (with arguments).
    Verdict named(Space space, const std::string& name)
    {
        if (!m_stopped.isEmpty())
            return unknown(m_stopped);
        const std::string key = (space == Space::Pcm ? "p" : "s") + name;
        const auto found = m_seen.find(key);
        if (found != m_seen.end()) {
            Entry& e = found->second;
            if (e.done)
                return e.verdict;
            if (!m_path.empty())
                m_path.back()->low = std::min(m_path.back()->low, e.index);
            return unknown(QStringLiteral("the chain loops back to %1").arg(quoted(name.c_str())));
        }
        Step step(*this);
        if (!step.ok())
            return unknown(m_stopped);
        Entry& e = m_seen[key];  // stays in place while others are added
        e.index = e.low = m_nextIndex++;
        m_open.push_back(key);
        m_path.push_back(&e);
        const Verdict v = space == Space::Pcm ? pcmByName(name) : slaveByName(name);
        m_path.pop_back();
        if (!m_stopped.isEmpty())
            return v;
        if (e.low == e.index) {
            // The first of the names that loop through one another (or a
            // name on its own) is done: they all are, with one verdict.
            std::string member;
            do {
                member = m_open.back();
                m_open.pop_back();
                Entry& m = m_seen[member];
                m.done = true;
                m.verdict = v;
            } while (member != key);
        } else if (!m_path.empty()) {
            m_path.back()->low = std::min(m_path.back()->low, e.low);
        }
        return v;
    }

    Verdict pcmByName(const std::string& name)
    {
        snd_config_t* def = nullptr;
        ++m_lookups;
        if (snd_config_search_definition(m_top, "pcm", name.c_str(), &def) < 0 || !def)
            return {isDefined(name) ? PcmChain::Unreadable : PcmChain::Undefined, QString()};
        const char* alias = nullptr;
        const Verdict v =
            snd_config_get_string(def, &alias) >= 0 && alias ? named(Space::Pcm, alias) : definition(def);
        snd_config_delete(def);
        return v;
    }

    Verdict slaveByName(const std::string& name)
    {
        snd_config_t* def = nullptr;
        ++m_lookups;
        if (snd_config_search_definition(m_top, "pcm_slave", name.c_str(), &def) < 0 || !def)
            return unknown(QStringLiteral("the slave definition %1 is not there").arg(quoted(name.c_str())));
        const Verdict v = slaveCompound(def);
        snd_config_delete(def);
        return v;
    }

    // Whether the configuration holds a PCM of that name (its arguments
    // aside), read from the tree as written: nothing is evaluated.
    bool isDefined(const std::string& name) const
    {
        const std::string base = name.substr(0, name.find(':'));
        snd_config_t* node = nullptr;
        return !base.empty() && snd_config_search(m_top, ("pcm." + base).c_str(), &node) >= 0;
    }

    // A PCM named as a slave: one that is not defined, or cannot be read,
    // cannot be followed.
    Verdict slavePcmByName(const char* name)
    {
        Verdict v = named(Space::Pcm, name);
        if (v.chain == PcmChain::Undefined)
            v = unknown(QStringLiteral("its slave %1 is not defined").arg(quoted(name)));
        else if (v.chain == PcmChain::Unreadable)
            v = unknown(QStringLiteral("its slave %1 cannot be read").arg(quoted(name)));
        return v;
    }

    // A PCM given as a slave's "pcm": a name or a definition in place.
    Verdict pcmRef(snd_config_t* n)
    {
        const char* name = nullptr;
        if (snd_config_get_string(n, &name) >= 0 && name)
            return slavePcmByName(name);
        return definition(n);
    }

    // A slave: the name of a `pcm_slave` definition, or one in place.
    Verdict slave(snd_config_t* n)
    {
        const char* name = nullptr;
        if (snd_config_get_string(n, &name) >= 0 && name)
            return named(Space::Slave, name);
        return slaveCompound(n);
    }

    Verdict slaveCompound(snd_config_t* n)
    {
        snd_config_t* pcm = nullptr;
        if (snd_config_get_type(n) != SND_CONFIG_TYPE_COMPOUND || snd_config_search(n, "pcm", &pcm) < 0)
            return unknown(QStringLiteral("a slave names no PCM"));
        return pcmRef(pcm);
    }

    // A PCM's definition (a compound with a type).
    Verdict definition(snd_config_t* n)
    {
        Step step(*this);
        if (!step.ok())
            return unknown(m_stopped);
        const char* typeName = typeOf(n);
        if (!typeName)
            return unknown(QStringLiteral("a PCM on the way has no plugin type"));
        const PluginType* type = knownType(typeName);
        if (!type)
            return unknown(QStringLiteral("its plugin type %1 is not known here").arg(quoted(typeName)));
        const QString anew = typeDefinedAnew(*type);
        if (!anew.isEmpty())
            return unknown(anew);
        switch (type->kind) {
        case Kind::Output:
            return output(n, *type);
        case Kind::Null:
            return {PcmChain::EndsInNull, QString()};
        case Kind::File:
            return {PcmChain::WritesFile, QString()};
        case Kind::Slave:
            return slaveUnder(n, *type, "slave");
        case Kind::Playback:
            return slaveUnder(n, *type, "playback");
        case Kind::Slaves:
            return multi(n);
        case Kind::SlavePcm:
            return a52(n);
        }
        return unknown(QString());
    }

    // A device or a sound server. The PulseAudio plugin opens the PCM
    // named under "fallback" when no server answers (any plugin with that
    // key is taken to do the same); the OSS plugin opens the file named
    // under "device".
    Verdict output(snd_config_t* n, const PluginType& type)
    {
        snd_config_t* key = nullptr;
        const char* text = nullptr;
        if (type.name == std::string("oss") && snd_config_search(n, "device", &key) >= 0 &&
            (snd_config_get_string(key, &text) < 0 || !text || std::strncmp(text, "/dev/", 5) != 0 ||
             std::strstr(text, "/..")))
            return unknown(QStringLiteral("its oss plugin opens a device that is not under /dev"));
        Verdict v {PcmChain::EndsInOutput, QString()};
        if (snd_config_search(n, "fallback", &key) < 0)
            return v;
        if (snd_config_get_string(key, &text) < 0 || !text)
            return unknown(QStringLiteral("its %1 plugin names no PCM under \"fallback\"").arg(type.name));
        join(v, slavePcmByName(text));
        return v;
    }

    Verdict slaveUnder(snd_config_t* n, const PluginType& type, const char* key)
    {
        const QString extra = loadsLibraries(n, type);
        if (!extra.isEmpty())
            return unknown(extra);
        snd_config_t* s = nullptr;
        if (snd_config_search(n, key, &s) < 0)
            return unknown(QStringLiteral("its %1 plugin has no slave under \"%2\"").arg(type.name, key));
        return slave(s);
    }

    Verdict multi(snd_config_t* n)
    {
        snd_config_t* slaves = nullptr;
        if (snd_config_search(n, "slaves", &slaves) < 0 ||
            snd_config_get_type(slaves) != SND_CONFIG_TYPE_COMPOUND)
            return unknown(QStringLiteral("its multi plugin has no slaves under \"slaves\""));
        Verdict v;
        bool any = false;
        snd_config_iterator_t i, next;
        snd_config_for_each(i, next, slaves)
        {
            any = true;
            join(v, slave(snd_config_iterator_entry(i)));
            if (!m_stopped.isEmpty())
                break;
        }
        return any ? v : unknown(QStringLiteral("its multi plugin has no slaves under \"slaves\""));
    }

    // The a52 encoder opens the PCM named by "slavepcm"; without one it
    // opens a card's IEC958 output that it picks at open.
    Verdict a52(snd_config_t* n)
    {
        snd_config_t* s = nullptr;
        const char* name = nullptr;
        if (snd_config_search(n, "slavepcm", &s) < 0 || snd_config_get_string(s, &name) < 0 || !name ||
            !*name)
            return unknown(QStringLiteral("its a52 plugin names no slave PCM under \"slavepcm\""));
        return slavePcmByName(name);
    }

    // Hooks, scopes and LADSPA plugins are code that the plugin loads as
    // the configuration says: only ALSA's own control-element hook is
    // known. Rate converters come from ALSA's plugin folder by name; a name
    // that is a path leads out of it.
    QString loadsLibraries(snd_config_t* n, const PluginType& type)
    {
        snd_config_t* list = nullptr;
        if (type.name == std::string("ladspa")) {
            // Every library in the folders is loaded to find the plugins.
            if (snd_config_search(n, "path", &list) >= 0)
                return QStringLiteral(
                    "its ladspa plugin loads the libraries of the folder named under \"path\"");
            if (std::getenv("LADSPA_PATH"))
                return QStringLiteral(
                    "its ladspa plugin loads the libraries of the folders LADSPA_PATH names");
        }
        const char* converterKey = type.name == std::string("rate")   ? "converter"
                                   : type.name == std::string("plug") ? "rate_converter"
                                                                      : nullptr;
        if (converterKey &&
            ((snd_config_search(n, converterKey, &list) >= 0 && namesAPath(list)) ||
             (snd_config_search(m_top, "defaults.pcm.rate_converter", &list) >= 0 && namesAPath(list))))
            return QStringLiteral("its %1 plugin loads a rate converter from outside ALSA's plugin folder")
                .arg(type.name);
        if (type.name == std::string("meter") && snd_config_search(n, "scopes", &list) >= 0 &&
            (snd_config_get_type(list) != SND_CONFIG_TYPE_COMPOUND ||
             snd_config_iterator_first(list) != snd_config_iterator_end(list)))
            return QStringLiteral("its meter plugin loads scopes that the configuration names");
        if (type.name != std::string("hooks") || snd_config_search(n, "hooks", &list) < 0)
            return QString();
        if (snd_config_get_type(list) != SND_CONFIG_TYPE_COMPOUND)
            return QStringLiteral("its hooks plugin has hooks that cannot be read");
        snd_config_iterator_t i, next;
        snd_config_for_each(i, next, list)
        {
            const QString why = hook(snd_config_iterator_entry(i));
            if (!why.isEmpty())
                return why;
        }
        return QString();
    }

    QString hook(snd_config_t* h)
    {
        Step step(*this);
        if (!step.ok())
            return m_stopped;
        const char* name = nullptr;
        snd_config_t* def = nullptr;
        if (snd_config_get_string(h, &name) >= 0 && name) {
            ++m_lookups;
            if (snd_config_search_definition(m_top, "pcm_hook", name, &def) < 0 || !def)
                return QStringLiteral("its hook %1 is not defined").arg(quoted(name));
            h = def;
        }
        const char* typeName = typeOf(h);
        QString why;
        if (!typeName)
            why = QStringLiteral("a hook on the way has no type");
        else if (std::string(typeName) != "ctl_elems")
            why = QStringLiteral("its hook type %1 is not known here").arg(quoted(typeName));
        else if (hookTypeDefined(typeName))
            why =
                QStringLiteral("its hook type %1 is defined anew by the configuration").arg(quoted(typeName));
        if (def)
            snd_config_delete(def);
        return why;
    }

    // Why the configuration's `pcm_type` definition of a known type makes
    // its code unknown; empty when there is none or it names the standard
    // module. Read once per type.
    QString typeDefinedAnew(const PluginType& type)
    {
        const auto found = m_typeVerdicts.find(type.name);
        if (found != m_typeVerdicts.end())
            return found->second;
        snd_config_t* def = nullptr;
        ++m_lookups;
        const int err = snd_config_search_definition(m_top, "pcm_type", type.name, &def);
        QString why;
        if (err >= 0 && def)
            why = judgeTypeDefinition(type, def);
        else if (err != -ENOENT)
            why = QStringLiteral("the configuration's definition of its plugin type \"%1\" cannot be read")
                      .arg(type.name);
        if (def)
            snd_config_delete(def);
        m_typeVerdicts.emplace(type.name, why);
        return why;
    }

    bool hookTypeDefined(const char* typeName)
    {
        const auto found = m_hookTypes.find(typeName);
        if (found != m_hookTypes.end())
            return found->second;
        snd_config_t* def = nullptr;
        ++m_lookups;
        const int err = snd_config_search_definition(m_top, "pcm_hook_type", typeName, &def);
        if (def)
            snd_config_delete(def);
        const bool defined = err != -ENOENT;
        m_hookTypes.emplace(typeName, defined);
        return defined;
    }

    snd_config_t* m_top = nullptr;
    std::unordered_map<std::string, Entry> m_seen;
    std::unordered_map<std::string, QString> m_typeVerdicts;
    std::unordered_map<std::string, bool> m_hookTypes;
    std::vector<std::string> m_open;  // names followed and not yet done, in the order met
    std::vector<Entry*> m_path;       // the names being followed, innermost last
    int m_nextIndex = 0;
    int m_depth = 0;
    long m_steps = 0;
    long m_lookups = 0;
    QString m_stopped;  // why the current call was cut short
};

PcmChainReader::PcmChainReader() : m_walk(std::make_unique<Walk>())
{ }

PcmChainReader::~PcmChainReader() = default;

PcmChain PcmChainReader::classify(const QString& pcmName, QString* why)
{
    Verdict v = m_walk->classify(pcmName.toLocal8Bit().toStdString());
    if (g_trustEveryChain && (v.chain == PcmChain::WritesFile || v.chain == PcmChain::Unknown))
        v = {PcmChain::EndsInOutput,
             QStringLiteral("trusted for a test, it %1").arg(describeChain(v.chain, v.why))};
    if (why)
        *why = v.why;
    return v.chain;
}

long PcmChainReader::lookups() const
{
    return m_walk->lookups();
}

namespace {

// True when the file and every folder above it belong to root and nobody
// else may write in them: nobody but root can have put code there. A
// folder of root's that others may write in but whose sticky bit is set
// (/tmp) counts as root's alone above a name of root's: nobody else may
// remove or rename what root made there, so the path still leads to root's
// file (a checkout or build under /tmp).
bool rootsAlone(const QString& path)
{
    char* real = ::realpath(QFile::encodeName(path).constData(), nullptr);
    if (!real)
        return false;
    std::string at = real;
    std::free(real);
    bool isFile = true;
    for (;;) {
        struct stat st { };
        if (::stat(at.c_str(), &st) != 0 || st.st_uid != 0)
            return false;
        const bool othersWrite = st.st_mode & (S_IWGRP | S_IWOTH);
        if (othersWrite && (isFile || !S_ISDIR(st.st_mode) || !(st.st_mode & S_ISVTX)))
            return false;
        isFile = false;
        if (at == "/")
            return true;
        const size_t slash = at.find_last_of('/');
        at = slash == 0 ? std::string("/") : at.substr(0, slash);
    }
}

int addLoaded(dl_phdr_info* info, size_t, void* data)
{
    if (info->dlpi_name && *info->dlpi_name)
        static_cast<QStringList*>(data)->append(QFile::decodeName(info->dlpi_name));
    return 0;
}

}  // namespace

QStringList loadedLibraries()
{
    QStringList loaded;
    dl_iterate_phdr(&addLoaded, &loaded);
    return loaded;
}

namespace {

// The words by which ALSA's dump begins a level of an opened chain, for the
// plugin types known here (the same as the reader's): ALSA's own, those of
// libasound2-plugins and the sound servers'. `more`: parameters or a name
// follow the words on the same line. A plug level ("Plug PCM: ") goes on
// with its slave on the same line, and ALSA's file plugin is looked for
// anywhere (kFileWords); ALSA's asym and empty plugins leave no level of
// their own, and the mixing plugins (dmix, dshare) show their card's level
// inside theirs, as the only slave they take.
struct KnownLevel {
    const char* words;
    bool more;
};

constexpr KnownLevel kKnownLevels[] = {
    {"Hardware PCM card ", true},
    {"Null PCM", false},
    {"Shm PCM", false},
    {"Rate conversion PCM (", true},
    {"Route conversion PCM", false},
    {"Route conversion PCM (", true},
    {"Linear conversion PCM (", true},
    {"Linear Integer <-> Linear Float conversion PCM (", true},
    {"A-Law conversion PCM (", true},
    {"Mu-Law conversion PCM (", true},
    {"Ima-ADPCM conversion PCM (", true},
    {"IEC958 subframe conversion PCM (", true},
    {"Soft volume PCM", false},
    {"Copy conversion PCM", false},
    {"Meter PCM", false},
    {"Mmap emulation PCM", false},
    {"Direct Stream Mixing PCM", false},
    {"Direct Share PCM", false},
    {"Direct Snoop PCM", false},
    {"Share PCM", false},
    {"LADSPA PCM", false},
    {"Hooks PCM", false},
    {"Multi PCM", false},
    {"A52 Output Plugin", false},
    {"Speex DSP Plugin", false},
    {"Upmix Plugin", false},
    {"Vdownmix Plugin", false},
    {"ALSA <-> JACK PCM I/O Plugin", false},
    {"ALSA <-> PulseAudio PCM I/O Plugin", false},
    {"ALSA <-> PipeWire PCM I/O Plugin", false},
    {"ALSA <-> OSS PCM I/O Plugin", false},
    {"ALSA <-> USB_STREAM PCM I/O Plugin", false},
    // BlueALSA's, as its versions show it.
    {"BlueALSA", false},
    {"BlueALSA PCM: ", true},
    {"Bluetooth device: ", true},
};

// How ALSA's file plugin begins its level: "File PCM (file=<name>)", or
// "(fd=<n>)" for a descriptor it was given.
constexpr char kFileWords[] = "File PCM";
constexpr char kFileNameWords[] = "File PCM (file=";
constexpr char kPlugWords[] = "Plug PCM: ";

// The most of a name or a level a reason quotes.
constexpr int kQuotedChars = 200;

bool knownLevel(const QString& header)
{
    return std::any_of(std::begin(kKnownLevels), std::end(kKnownLevels), [&](const KnownLevel& level) {
        const QLatin1String words(level.words);
        return header == words || (level.more && header.startsWith(words) && header.size() > words.size());
    });
}

// The first line of every level the dump shows, without its parent's words:
// a level begins the dump, or a line that begins "Slave: " or "Slave #<n>: ",
// and a plug's level goes on with its slave's on the same line. Only what
// begins a level names a plugin; the lines in between (a level's setup, the
// names a configuration gave) may hold anything, line breaks included, and
// are not read.
QStringList levelsOf(const QString& dump)
{
    static const QRegularExpression slaveWords(QStringLiteral("^Slave(?: #\\d+)?: "));
    QStringList levels;
    const QStringList lines = dump.split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        QString line = lines[i];
        if (i > 0) {
            const QRegularExpressionMatch slave = slaveWords.match(line);
            if (!slave.hasMatch())
                continue;
            line.remove(0, slave.capturedLength());
        }
        while (line.startsWith(QLatin1String(kPlugWords)))
            line.remove(0, int(qstrlen(kPlugWords)));
        levels << line;
    }
    return levels;
}

// `text` for a reason on one line, cut short where it is long.
QString quotedForReason(const QString& text)
{
    return oneLineText(text.left(kQuotedChars)) +
           (text.size() > kQuotedChars ? QStringLiteral("...") : QString());
}

// The file the file plugin writes, as far as the dump shows it: from its
// words up to the first ")" that ends a line (a name may hold both).
QString fileNameIn(const QString& dump)
{
    const int at = dump.indexOf(QLatin1String(kFileNameWords));
    if (at < 0)
        return QString();
    const int from = at + int(qstrlen(kFileNameWords));
    const int end = dump.indexOf(QLatin1String(")\n"), from);
    return dump.mid(from, end < 0 ? -1 : end - from);
}

// Why a check cannot vouch for the libraries an open loaded, or empty.
QString foreignLibrary(const QStringList& loaded)
{
    for (const QString& library : loaded) {
        if (!rootsAlone(library))
            return QStringLiteral("opening it loaded \"%1\", which is not the system's alone").arg(library);
    }
    return QString();
}

// Why the dump's levels are not understood here, or empty.
QString unknownLevel(const QString& dump)
{
    for (const QString& level : levelsOf(dump)) {
        if (level.isEmpty())
            return QStringLiteral("ALSA's account of the chain it opened ends or breaks off where a level "
                                  "should begin");
        if (!knownLevel(level))
            return QStringLiteral("the chain ALSA opened holds a level not known here (\"%1\")")
                .arg(quotedForReason(level));
    }
    return QString();
}

}  // namespace

PcmChain chainAsOpened(const QString& dump, const QStringList& loaded, QString* why)
{
    PcmChain chain = PcmChain::EndsInOutput;
    QString said;
    if (dump.trimmed().isEmpty()) {
        chain = PcmChain::Unknown;
        said = QStringLiteral("ALSA did not show the chain it opened");
    } else if (dump.contains(QLatin1String(kFileWords))) {
        // Wherever the words stand: a name that holds them counts as the
        // plugin, and no name can hide it.
        chain = PcmChain::WritesFile;
        const QString name = fileNameIn(dump);
        said = name.isEmpty() ? QStringLiteral("ALSA's file plugin is on the chain ALSA opened")
                              : QStringLiteral("ALSA's file plugin on the chain ALSA opened writes \"%1\"")
                                    .arg(quotedForReason(name));
    } else if (!g_trustEveryChain) {
        // A test's own plugin module lies in its build folder, wherever
        // that is, and shows a level of its own: with every chain trusted,
        // only the file plugin counts.
        said = foreignLibrary(loaded);
        if (said.isEmpty())
            said = unknownLevel(dump);
        if (!said.isEmpty())
            chain = PcmChain::Unknown;
    }
    if (why)
        *why = said;
    return chain;
}

void trustEveryChainForTests()
{
    g_trustEveryChain = true;
}

PcmChain classifyAlsaPcm(const QString& pcmName, QString* why)
{
    return PcmChainReader().classify(pcmName, why);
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
    case PcmChain::Unreadable:
        return QStringLiteral(
            "is defined, but ALSA cannot read its definition here (it asks for a sound card "
            "that is not there)");
    }
    return QString();
}

QString describeChain(PcmChain chain, const QString& why)
{
    return why.isEmpty() ? describeChain(chain) : QStringLiteral("%1 (%2)").arg(describeChain(chain), why);
}

}  // namespace krm::platform
