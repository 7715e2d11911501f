#pragma once
// Shared pieces of the single-instance tests: command lines, a recorder of
// the file-open events that reach the application object, and the
// hand-over block built by hand from the layout of a Qt data stream.
#include <QCoreApplication>
#include <QEvent>
#include <QFileOpenEvent>
#include <QStringList>

#include <cstring>
#include <functional>
#include <utility>
#include <vector>

namespace instancetest {

// argc and argv of a start with these arguments (the first is the program).
class Arguments {
public:
    explicit Arguments(const QStringList& args)
    {
        for (const QString& a : args)
            m_bytes.push_back(a.toLocal8Bit());
        for (QByteArray& b : m_bytes)
            m_pointers.push_back(b.data());
        m_pointers.push_back(nullptr);
        argc = int(m_bytes.size());
    }
    char** argv() { return m_pointers.data(); }
    int argc = 0;

private:
    std::vector<QByteArray> m_bytes;
    std::vector<char*> m_pointers;
};

// Names of the file-open events sent to the application object, in order.
// With `take`, it stands for the program's window: it calls `take` with
// each name as it arrives, as the window tells that it has taken one.
class FileOpenRecorder : public QObject {
public:
    explicit FileOpenRecorder(std::function<void(const QString&)> take = {}) : m_take(std::move(take))
    {
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~FileOpenRecorder() override { QCoreApplication::instance()->removeEventFilter(this); }
    QStringList files;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        if (watched != QCoreApplication::instance() || e->type() != QEvent::FileOpen)
            return false;
        const QString name = static_cast<QFileOpenEvent*>(e)->file();
        files << name;
        if (m_take)
            m_take(name);
        return false;
    }

private:
    std::function<void(const QString&)> m_take;
};

// Whether one of `lines` holds `text`.
inline bool anyHolds(const QStringList& lines, const QString& text)
{
    for (const QString& line : lines) {
        if (line.contains(text))
            return true;
    }
    return false;
}

// The lines of `lines` that begin with `prefix`, in order.
inline QStringList startingWith(const QStringList& lines, const QString& prefix)
{
    QStringList found;
    for (const QString& line : lines) {
        if (line.startsWith(prefix))
            found << line;
    }
    return found;
}

inline QByteArray bigEndian32(quint32 v)
{
    const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    return QByteArray(b, 4);
}

inline QByteArray native32(qint32 v)
{
    return QByteArray(reinterpret_cast<const char*>(&v), sizeof v);
}

// A string list as a Qt data stream holds it: big-endian count, then per
// string its byte length and its UTF-16 code units, big-endian.
inline QByteArray listStream(const QStringList& list)
{
    QByteArray out = bigEndian32(quint32(list.size()));
    for (const QString& s : list) {
        out += bigEndian32(quint32(s.size() * 2));
        for (const QChar c : s) {
            out += char(c.unicode() >> 8);
            out += char(c.unicode() & 0xFF);
        }
    }
    return out;
}

// The hand-over block: native 32-bit byte count, then the stream.
inline QByteArray block(const QByteArray& stream)
{
    return native32(stream.size()) + stream;
}

// The acceptance reply 0x4D795345 as it lies in memory on this
// (little-endian) machine.
inline QByteArray acceptReply()
{
    static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "the reply bytes below are little-endian");
    return QByteArray("ESyM");
}

// The second word, 0x4D795344: the window took the names.
inline QByteArray deliveredReply()
{
    static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "the reply bytes below are little-endian");
    return QByteArray("DSyM");
}

// What a running instance whose window takes the names at once answers.
inline QByteArray takenReply()
{
    return acceptReply() + deliveredReply();
}

}  // namespace instancetest
