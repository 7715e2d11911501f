#pragma once
// Every line written to Qt's debug, info and warning output while it lives,
// from any thread, readable at any time: tests of the audio outputs wait
// for what the log says while the outputs' threads still write to it.
#include <QMutex>
#include <QMutexLocker>
#include <QStringList>
#include <QtGlobal>
#include <algorithm>

class LogLines {
public:
    LogLines()
    {
        const QMutexLocker locked(&mutex());
        current() = this;
        m_previous = qInstallMessageHandler(&LogLines::handler);
    }
    ~LogLines()
    {
        qInstallMessageHandler(m_previous);
        const QMutexLocker locked(&mutex());
        current() = nullptr;
    }
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;

    QStringList lines() const
    {
        const QMutexLocker locked(&mutex());
        return m_lines;
    }
    // A line holds `text`.
    bool says(const QString& text) const
    {
        const QStringList all = lines();
        return std::any_of(all.begin(), all.end(), [&](const QString& line) { return line.contains(text); });
    }
    // A line holds every one of `texts`.
    bool saysAll(const QStringList& texts) const
    {
        const QStringList all = lines();
        return std::any_of(all.begin(), all.end(), [&](const QString& line) {
            return std::all_of(texts.begin(), texts.end(),
                               [&](const QString& t) { return line.contains(t); });
        });
    }
    void clear()
    {
        const QMutexLocker locked(&mutex());
        m_lines.clear();
    }

private:
    static QMutex& mutex()
    {
        static QMutex m;
        return m;
    }
    static LogLines*& current()
    {
        static LogLines* c = nullptr;
        return c;
    }
    static void handler(QtMsgType, const QMessageLogContext&, const QString& msg)
    {
        const QMutexLocker locked(&mutex());
        if (current())
            current()->m_lines << msg;
    }

    QtMessageHandler m_previous = nullptr;
    QStringList m_lines;
};
