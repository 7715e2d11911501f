#pragma once
// Collects the lines written to Qt's debug output (with `everyKind`, also
// its info, warning and critical output) while it lives, so that tests can
// check what the undo stack and the jobs log. Lines may come from any
// thread; read them once the threads that write have ended.
#include <QMutex>
#include <QMutexLocker>
#include <QStringList>
#include <QtGlobal>

class DebugCapture {
public:
    explicit DebugCapture(bool everyKind = false) : m_everyKind(everyKind)
    {
        current = this;
        previous = qInstallMessageHandler(&DebugCapture::handler);
    }
    ~DebugCapture()
    {
        qInstallMessageHandler(previous);
        current = nullptr;
    }
    DebugCapture(const DebugCapture&) = delete;
    DebugCapture& operator=(const DebugCapture&) = delete;

    QStringList lines;

private:
    static void handler(QtMsgType type, const QMessageLogContext&, const QString& msg)
    {
        static QMutex lock;
        const QMutexLocker locked(&lock);
        if (current && (type == QtDebugMsg || current->m_everyKind))
            current->lines << msg;
    }
    inline static DebugCapture* current = nullptr;
    QtMessageHandler previous = nullptr;
    bool m_everyKind = false;
};
