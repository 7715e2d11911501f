#pragma once
// What tells one file from another at the same name: a file written, moved
// or copied onto the name, or restored with its old times (`mv`, `cp -p`,
// `rsync -t`, `tar`, `unzip`), or another medium mounted in the same place.
//
// Size, modification time and status-change time are always compared. A
// move or restore onto the name keeps an old modification time but gets a
// new status-change time. Device and inode numbers are compared only on
// file systems that keep them for a file as long as it lives (the disk file
// systems of Linux, tmpfs); FAT, exFAT, NTFS, disc, network and FUSE file
// systems make them up anew at each mount, sometimes while mounted, and a
// removable medium gets whatever device number is free when it is plugged
// in. A sample of the contents (start, middle and end) is compared too, so
// that two cards from the same recorder, whose takes can share name, size
// and times to the two seconds FAT keeps, still differ.
#include <QByteArray>
#include <QString>

#include <cstdint>

namespace krm::platform {

struct FileIdentity {
    // A regular file whose sample could be read.
    bool exists = false;
    int64_t size = -1;
    // Nanoseconds since the epoch, as the file system keeps them.
    int64_t modified = 0;  // last write of the contents
    int64_t changed = 0;   // last status change: also set by a rename onto the name or a restore
    // Its file system keeps device and inode numbers; only then are they set.
    bool stableNumbers = false;
    uint64_t device = 0, inode = 0;
    // SHA-1 of up to 64 KiB at the file's start, middle and end (the whole
    // of a file of up to 192 KiB).
    QByteArray sample;

    enum class Links { Follow, Refuse };
    // The identity of the file at `path` now. With Links::Refuse a link at
    // the name gives a file that does not exist.
    static FileIdentity of(const QString& path, Links links = Links::Follow);
    // The same file with the same contents, as far as these fields tell.
    bool operator==(const FileIdentity& other) const;
    bool operator!=(const FileIdentity& other) const { return !(*this == other); }
};

}  // namespace krm::platform
