/*
 * Runs the audio import off the GUI thread. anaThread::run hands its options and input lists to
 * the anaThreadObj it owns. That worker's analyzeProcTh walks the given files, then each folder's
 * .wav, .aif and .aiff files, and sends each through analyzeFileTh to one ImportPipeline run on
 * the worker's engine. The worker is also the pipeline's listener, so step percentages, relayed
 * segmenter progress, notices and stop checks come back through its overrides. There are two stop
 * flags: the pipeline polls the worker's, and the thread's keeps a finished run asleep until
 * requestStop sets it.
 */
#include "AnalysisJob.h"

#include "IF_audioFileMngr.h"
#include "KRMprotoSettings.h"
#include "ResultCode.h"
#include "TempFolder.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>

// ---------------------------------------------------------------- worker

anaThreadObj::anaThreadObj()
{
    // Owned by the worker and deleted in the destructor; it is handed to every ImportPipeline that
    // pipeline() builds.
    m_files = createAudioFileMngr();
    // Direct: the segmenter reports on the analysis thread, and the relay
    // must read the progress window of the step that is running.
    if (QObject* seg = m_core.segmenterObject())
        connect(seg, SIGNAL(signalProgress(const unsigned char)), this, SLOT(thruProgress(unsigned char)),
                Qt::DirectConnection);
}

anaThreadObj::~anaThreadObj()
{
    delete m_files;
}

void anaThreadObj::stop()
{
    // Sets the flag that stopRequested reports to the pipeline, then stops the engine's segmenter
    // directly.
    m_stop.store(1);
    m_core.stopSegmenter();
}

QString anaThreadObj::errorText() const
{
    return m_core.errorText();
}

bool anaThreadObj::hasError()
{
    return m_core.hasError();
}

void anaThreadObj::progress(uint8_t percent)
{
    // fileIndex is advanced before its file runs, so the second value is 1-based, for example 2 of
    // 5.
    emit signalProgress(fileCount, fileIndex, percent);
}

void anaThreadObj::segmenterSpan(uint8_t low, uint8_t high)
{
    // This is the window into which thruProgress maps the segmenter's 0 to 100; it is set through
    // the listener interface.
    progressLow = low;
    progressHigh = high;
}

void anaThreadObj::notice(const QString& text)
{
    // Locked because notices are added on the analysis thread while notices() may read them from
    // another thread; empty and repeated texts are dropped, so each text appears once, in
    // first-seen order.
    const QMutexLocker lock(&m_noticeLock);
    if (!text.isEmpty() && !m_notices.contains(text))
        m_notices << text;
}

QStringList anaThreadObj::notices() const
{
    const QMutexLocker lock(&m_noticeLock);
    return m_notices;
}

void anaThreadObj::failText(const QString& text)
{
    // Only the first text is kept: when the engine already holds one, for example from the failing
    // step, the later, more general text is dropped.
    if (m_core.errorText().isEmpty())
        m_core.setErrorText(text);
}

void anaThreadObj::thruProgress(unsigned char val)
{
    // For example, low 20, high 60 and val 50 give span 40 and 20 + 40*50/100 = 40 percent
    // overall; with the default 0 to 100 the value passes through unchanged.
    const unsigned span = unsigned(progressHigh) - unsigned(progressLow);
    progress(uint8_t(progressLow + (span * val) / 100));
}

uint32_t anaThreadObj::analyzeProcTh(const QStringList& folders, const QStringList& files)
{
    // Each run starts with no error, no result path and no notices, so nothing from a previous run
    // leaks into this run's report.
    m_core.clearError();
    m_waveInfo.clear();
    {
        const QMutexLocker lock(&m_noticeLock);
        m_notices.clear();
    }
    progressLow = 0;
    progressHigh = 100;
    QStringList folderFiles;
    for (const QString& folder : folders) {
        const QDir dir(folder);
        // Matching names are joined to the folder's absolute path.
        for (const QString& name : dir.entryList({"*.wav", "*.aif", "*.aiff"}))
            folderFiles << dir.absolutePath() + "/" + name;
    }
    fileCount = uint8_t(files.size() + folderFiles.size());
    fileIndex = 0;
    // Explicit files run before folder contents, and the first failure ends the run, so later
    // files are never analysed.
    for (const QString& path : files + folderFiles) {
        // An empty entry ends the whole run with code 1.
        if (path.isEmpty()) {
            failText("#0055 error at anaThreadObj <empty file>");
            emit signalErr();
            return krm::fail(1);
        }
        ++fileIndex;
        // A non-zero result is passed through krm::nest with 2 and returned, after signalErr has
        // been emitted.
        if (const uint32_t r = analyzeFileTh(path.toStdWString())) {
            failText("#0056 error at analyzeProcTh()");
            emit signalErr();
            return krm::nest(r, 2);
        }
    }
    qDebug() << "analyze finished";
    // Emitted only when every file returned 0; run() then waits for the stop request.
    emit signalAnalyzed();
    return 0;
}

uint32_t anaThreadObj::analyzeFileTh(const std::wstring& path)
{
    const QString audio = QString::fromStdWString(path);
    ImportPaths paths;
    paths.audio = audio;
    // The working copy goes to the program's private temporary folder; an empty path means none
    // could be provided.
    paths.work = krm::platform::privateTempFile("KRM_temp.wav");
    if (paths.work.isEmpty()) {
        // No temporary location serves; the log names each one and why.
        failText("#0059 error at analyzeProcTh() copyWorkWav - no temporary folder for the working copy");
        return krm::fail(3);
    }
    paths.keep = true;
    // Where neither the audio's folder nor the cache takes the analysis, the
    // window still gets it, through the program's private folder.
    paths.transientWaveInfo = krm::platform::privateTempFile("KRM_temp.awi");
    ImportDetails details;
    const uint32_t r = pipeline().run(paths, &details);
    // details.completed, not the return code, decides whether the result is taken, so m_waveInfo
    // ends as the path of the last file that completed.
    if (details.completed) {
        m_waveInfo = details.waveInfo;
        // The audio file's containing folder is stored as the audio folder setting.
        KRMprotoSettings::setAudioFilePath(QFileInfo(audio).path());
    }
    return r;
}

// ---------------------------------------------------------------- thread

anaThread::anaThread() : QThread(nullptr)
{
    // A throw from the allocation or from the worker's constructor leaves m_worker null, which
    // errorString and worker() then report.
    try {
        m_worker = new anaThreadObj;
    } catch (...) {
        m_worker = nullptr;
    }
    // The segmenter reports from the analysis thread; living there, its
    // own relay is direct too.
    if (m_worker) {
        if (QObject* seg = m_worker->engine().segmenterObject())
            seg->moveToThread(this);
    }
}

anaThread::~anaThread()
{
    delete m_worker;
}

void anaThread::setInputLists(const QStringList& folders, const QStringList& files)
{
    m_folders = folders;
    m_files = files;
}

void anaThread::setStop(uint8_t value)
{
    // Done under m_stopLock so that run() cannot test the flag and start waiting between the store
    // and the wake.
    const QMutexLocker lock(&m_stopLock);
    m_stop.store(value);
    m_stopped.wakeAll();
}

void anaThread::requestStop()
{
    // The thread's flag releases a run that is waiting after success; the worker's stop halts a
    // run that is still analysing.
    setStop(1);
    if (m_worker)
        m_worker->stop();
}

QString anaThread::errorString()
{
    return m_worker ? m_worker->errorText() : QString("object creation error!");
}

bool anaThread::workerHasError()
{
    return m_worker ? m_worker->hasError() : false;
}

void anaThread::run()
{
    // A stop requested before the thread started cancels this run and clears the flag for the next
    // start.
    if (m_stop.load()) {
        setStop(0);
        return;
    }
    // Without a worker there is nothing to analyse, and the run goes straight to waiting for the
    // stop request.
    if (m_worker) {
        m_worker->setOptions(m_options);
        if (m_worker->analyzeProcTh(m_folders, m_files) != 0) {
            // On failure the flag is left set and the run ends at once; the worker has already
            // emitted signalErr.
            setStop(1);
            m_worker->stop();
            return;
        }
    }
    // The window answers signalAnalyzed with its stop request.
    const QMutexLocker lock(&m_stopLock);
    // The loop absorbs wake-ups that come without a stop; the flag is cleared afterwards so that a
    // later start of this thread runs.
    while (!m_stop.load())
        m_stopped.wait(&m_stopLock);
    m_stop.store(0);
}
