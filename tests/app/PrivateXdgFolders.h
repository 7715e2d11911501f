#pragma once
// Private data and cache folders (the settings, the cache of analyses) for
// a window test: set while the object lives, the caller's values put back
// when it goes. Declare it before the window, so that the window is gone
// first.
#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

class PrivateXdgFolders {
public:
    PrivateXdgFolders() : m_savedData(qgetenv("XDG_DATA_HOME")), m_savedCache(qgetenv("XDG_CACHE_HOME"))
    {
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_data.path()));
        qputenv("XDG_CACHE_HOME", QFile::encodeName(m_cache.path()));
    }
    ~PrivateXdgFolders()
    {
        qputenv("XDG_DATA_HOME", m_savedData);
        qputenv("XDG_CACHE_HOME", m_savedCache);
    }
    PrivateXdgFolders(const PrivateXdgFolders&) = delete;
    PrivateXdgFolders& operator=(const PrivateXdgFolders&) = delete;
    // The private cache folder, for a test that puts it back after moving
    // the cache elsewhere.
    QString cachePath() const { return m_cache.path(); }

private:
    QTemporaryDir m_data, m_cache;
    QByteArray m_savedData, m_savedCache;
};
