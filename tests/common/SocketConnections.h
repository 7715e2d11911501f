#pragma once
// Connections to local sockets, as the kernel lists them.
#include <QFile>
#include <QString>
#include <QStringList>

namespace testutil {

// Connections to the sockets below any of `folders` that /proc/net/unix
// lists, listening sockets left out; -1 when the table cannot be read. A
// start's connection shows there once the kernel has taken it, waiting to
// be accepted while the instance stands still (under the name the socket
// was bound at, which lies below the same folder). Sockets of the whole
// machine are read; each of `folders` is a test's own.
inline int connectionsBelow(const QStringList& folders)
{
    QFile table("/proc/net/unix");
    if (!table.open(QIODevice::ReadOnly))
        return -1;
    int count = 0;
    table.readLine();
    while (!table.atEnd()) {
        const QStringList fields = QString::fromLocal8Bit(table.readLine()).simplified().split(' ');
        if (fields.size() < 8 || fields[5] == "01")
            continue;
        for (const QString& folder : folders)
            count += fields[7].startsWith(folder + "/");
    }
    return count;
}

}  // namespace testutil
