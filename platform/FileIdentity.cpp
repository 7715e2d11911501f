/*
 * Builds an identity record for a regular file, to tell whether the file at a path is still the
 * same one. The file is opened without blocking and stat'ed, and a SHA-1 of up to three 64 KiB
 * blocks is taken. The identity then holds the size, the modification and change times in
 * nanoseconds, and the hash. Device and inode are kept only on file systems listed as keeping
 * inode numbers. If the open fails, the file is not regular, or a read comes up short, the
 * identity is returned without any of these fields filled in. Equality compares every field.
 */
#include "FileIdentity.h"

#include <QCryptographicHash>
#include <QFile>

#include <linux/magic.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace krm::platform {

namespace {

// Files up to three blocks (196608 bytes) are hashed whole.
constexpr int64_t kSampleBlock = 64 * 1024;

// File systems whose inode numbers belong to a file for its whole life.
bool keepsInodeNumbers(int fd)
{
    struct statfs fs { };
    // If fstatfs fails, the numbers count as unstable, so device and inode are left unset.
    if (::fstatfs(fd, &fs) != 0)
        return false;
    constexpr unsigned long kZfs = 0x2FC12FC1, kJfs = 0x3153464A, kBcachefs = 0xCA451A4E;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case EXT4_SUPER_MAGIC:  // ext2 and ext3 too
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC:
    case NILFS_SUPER_MAGIC:
    case REISERFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case OVERLAYFS_SUPER_MAGIC:
    case kZfs:
    case kJfs:
    case kBcachefs:
        return true;
    default:
        return false;
    }
}

// Reads `length` bytes at `offset` into the hash; false on a short read.
bool addBlock(int fd, int64_t offset, int64_t length, QCryptographicHash& hash)
{
    // Here length is at most three blocks, so it fits the int.
    QByteArray block(int(length), Qt::Uninitialized);
    int64_t done = 0;
    while (done < length) {
        const ssize_t got = ::pread(fd, block.data() + done, size_t(length - done), off_t(offset + done));
        // A read interrupted by a signal is retried. Zero (end of file, as when the file shrank
        // after fstat) or an error fails the sample.
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        done += got;
    }
    hash.addData(block);
    return true;
}

bool addSample(int fd, int64_t size, QCryptographicHash& hash)
{
    if (size <= 3 * kSampleBlock)
        return addBlock(fd, 0, size, hash);
    // For a 1048576-byte file the blocks start at 0, 491520 and 983040. The && chain stops at the
    // first failed read.
    return addBlock(fd, 0, kSampleBlock, hash) &&
           addBlock(fd, (size - kSampleBlock) / 2, kSampleBlock, hash) &&
           addBlock(fd, size - kSampleBlock, kSampleBlock, hash);
}

int64_t nanoseconds(const struct timespec& t)
{
    return int64_t(t.tv_sec) * 1000000000 + int64_t(t.tv_nsec);
}

}  // namespace

FileIdentity FileIdentity::of(const QString& path, Links links)
{
    FileIdentity id;
    // Non-blocking, so that a named pipe at the name cannot hold the caller.
    const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (links == Links::Refuse ? O_NOFOLLOW : 0);
    // With O_NOFOLLOW, a symbolic link as the final name makes the open fail, so the identity does
    // not exist.
    const int fd = ::open(QFile::encodeName(path).constData(), flags);
    if (fd < 0)
        return id;
    struct stat st { };
    // Using fstat on the open descriptor means the stat and the hash describe the same file, even
    // if the name is replaced meanwhile.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        QCryptographicHash hash(QCryptographicHash::Sha1);
        if (addSample(fd, int64_t(st.st_size), hash)) {
            id.exists = true;
            id.size = int64_t(st.st_size);
            id.modified = nanoseconds(st.st_mtim);
            id.changed = nanoseconds(st.st_ctim);
            id.stableNumbers = keepsInodeNumbers(fd);
            // Without stable numbers, equality rests on size, times and sample alone.
            if (id.stableNumbers) {
                id.device = uint64_t(st.st_dev);
                id.inode = uint64_t(st.st_ino);
            }
            id.sample = hash.result();
        }
    }
    ::close(fd);
    return id;
}

bool FileIdentity::operator==(const FileIdentity& other) const
{
    return exists == other.exists && size == other.size && modified == other.modified &&
           changed == other.changed && stableNumbers == other.stableNumbers && device == other.device &&
           inode == other.inode && sample == other.sample;
}

}  // namespace krm::platform
