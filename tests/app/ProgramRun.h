#pragma once
// Starts of the real program for the tests: one start with its output, and
// folders of their own for the starts of a test.
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include "OwnFolders.h"

extern "C" const char* __lsan_default_suppressions();

namespace testutil {

// A start of `program` (the test's build of the program by default), its
// standard output and error merged, or with `channels` SeparateChannels
// apart (output() then holds the standard output, errorOutput() the
// standard error). Killed at destruction if still running.
class Program {
public:
    Program(const QProcessEnvironment& env, const QStringList& args, const QString& program = STELVANO_BINARY,
            const QString& workingFolder = QString(),
            QProcess::ProcessChannelMode channels = QProcess::MergedChannels)
    {
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(channels);
        if (!workingFolder.isEmpty())
            m_process.setWorkingDirectory(workingFolder);
        m_process.start(program, args);
    }
    ~Program()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    // Until the output holds `text` `times` times in all.
    bool waitForOutput(const QString& text, int ms, int times = 1)
    {
        const QDeadlineTimer deadline(ms);
        while (output().count(text) < times) {
            if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning)
                return output().count(text) >= times;
            m_process.waitForReadyRead(50);
        }
        return true;
    }
    QString output()
    {
        m_output += QString::fromLocal8Bit(m_process.readAllStandardOutput());
        return m_output;
    }
    QString errorOutput()
    {
        m_errorOutput += QString::fromLocal8Bit(m_process.readAllStandardError());
        return m_errorOutput;
    }
    bool running() const { return m_process.state() == QProcess::Running; }
    QProcess& process() { return m_process; }

private:
    QProcess m_process;
    QString m_output;
    QString m_errorOutput;
};

// Folders of their own for the starts of one test (OwnFolders.h: home,
// XDG folders, runtime and temporary folder, no sessions' runtime folder;
// none shared with the test process or another test), the offscreen
// platform, the null audio output only, and the leak checker's list of
// Qt's own offscreen leaks.
class ProgramFolders {
public:
    ProgramFolders()
    {
        makeOwnFolders(m_root.path());
        QFile suppressions(path("lsan.supp"));
        if (suppressions.open(QIODevice::WriteOnly))
            suppressions.write(__lsan_default_suppressions());
    }
    QString path(const QString& name) const { return m_root.filePath(name); }
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const auto& [name, folder] : ownFolderVariables(m_root.path()))
            env.insert(name, folder);
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("STELVANO_AUDIO_NULL", "1");
        env.insert("STELVANO_AUDIO_ALSA", "0");
        env.insert("LSAN_OPTIONS", "suppressions=" + path("lsan.supp") + ":print_suppressions=0");
        return env;
    }

private:
    QTemporaryDir m_root;
};

constexpr int kStartMs = 30000;  // a sanitizer build starts slowly

}  // namespace testutil
