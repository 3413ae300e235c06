#include "FileReplace.h"

#include "ResolvedFilePath.h"
#include "RetryOnEintr.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString errnoText(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

constexpr int TempRandomDigits = 16;

// The temporary files of `name` are ".NAME.<16 hex digits>.tmp"; nothing else is ever taken for one.
bool isTemporaryOf(const char* entry, const QByteArray& name)
{
    const std::size_t len = std::strlen(entry);
    const std::size_t nameLen = std::size_t(name.size());
    if (len != 1 + nameLen + 1 + TempRandomDigits + 4 || entry[0] != '.'
        || std::memcmp(entry + 1, name.constData(), nameLen) != 0 || entry[1 + nameLen] != '.'
        || std::memcmp(entry + len - 4, ".tmp", 4) != 0)
        return false;
    for (std::size_t i = 2 + nameLen; i < len - 4; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(entry[i])))
            return false;
    return true;
}

// A writer holds an flock on its temporary file from its creation until the rename, and the
// system lets go of it however the writer ends; a temporary file that can be locked at once
// therefore has no writer any more. Checked and removed under that lock, so that a writer
// never loses a file it still writes. Whatever cannot be opened or locked is left alone.
void removeOrphanedTemporaries(const QString& folder, const QString& name)
{
    const QByteArray folderName = QFile::encodeName(folder);
    const QByteArray fileName = QFile::encodeName(name);
    DIR* dir = ::opendir(folderName.constData());
    if (!dir)
        return;
    while (const dirent* entry = ::readdir(dir)) {
        if (!isTemporaryOf(entry->d_name, fileName))
            continue;
        const QByteArray temp = folderName + '/' + entry->d_name;
        const int fd = ::open(temp.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat locked {}, named {};
        if (::fstat(fd, &locked) == 0 && S_ISREG(locked.st_mode)
            && RetryOnEintr([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) == 0
            && ::lstat(temp.constData(), &named) == 0 && named.st_dev == locked.st_dev && named.st_ino == locked.st_ino)
            ::unlink(temp.constData());
        ::close(fd);
    }
    ::closedir(dir);
}

// Opens a new file beside the target under a name nobody else holds: O_EXCL makes the
// creation fail rather than take over a file (or a link planted there) of the same name.
// The file comes back flock'ed, so that no other writer takes it for a dead writer's.
int createTemporary(const QString& folder, const QString& name, mode_t mode, QByteArray* tempPath, int* err)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString candidate = QStringLiteral("%1/.%2.%3.tmp")
                                      .arg(folder, name)
                                      .arg(QRandomGenerator::global()->generate64(), TempRandomDigits, 16, QLatin1Char('0'));
        *tempPath = QFile::encodeName(candidate);
        const int fd = RetryOnEintr([&] { return ::open(tempPath->constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode); });
        if (fd < 0) {
            if (errno != EEXIST) {
                *err = errno;
                return -1;
            }
            continue;
        }
        if (RetryOnEintr([&] { return ::flock(fd, LOCK_EX); }) != 0) {
            *err = errno;
            ::close(fd);
            ::unlink(tempPath->constData());
            return -1;
        }
        // Another writer may have found it in the moment before the lock and removed it.
        struct stat st {};
        if (::fstat(fd, &st) == 0 && st.st_nlink > 0)
            return fd;
        ::close(fd);
    }
    *err = EEXIST;
    return -1;
}

// Writes every byte, going on after a short write or an interrupted call; any other outcome
// (an error, or a write that makes no progress) is a failure.
bool writeAll(int fd, const QByteArray& data, int* err)
{
    const char* p = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t n = RetryOnEintr([&] { return ::write(fd, p, static_cast<size_t>(std::min<qsizetype>(left, 1 << 20))); });
        if (n < 0) {
            *err = errno;
            return false;
        }
        if (n == 0) {
            *err = EIO;
            return false;
        }
        p += n;
        left -= n;
    }
    return true;
}

} // namespace

bool ReplaceFile(const QString& path, const QByteArray& data, QString* error)
{
    // The file a link ends at is replaced and the link stays, so that a settings file kept
    // elsewhere and linked here stays where it is.
    const QString target = ResolvedFilePath(path);

    auto fail = [&](const QString& why) {
        if (error)
            *error = QStringLiteral("Cannot write \"%1\": %2").arg(target, why);
        return false;
    };

    const QByteArray targetName = QFile::encodeName(target);
    mode_t mode = 0666; // a new file gets what the user's umask leaves of this
    bool exists = false;
    struct stat st {};
    if (::stat(targetName.constData(), &st) == 0) {
        if (!S_ISREG(st.st_mode))
            return fail(QStringLiteral("it is not a regular file"));
        // Another name of the same file would keep the old content, and each name would go
        // its own way from then on.
        if (st.st_nlink > 1)
            return fail(QStringLiteral("it has %1 hard links (names in the file system), and replacing it would split "
                                       "it into two files; the file is unchanged")
                            .arg(st.st_nlink));
        mode = st.st_mode & 07777;
        exists = true;
        // The rename would ignore the file's own permissions; a file made read-only (a list
        // frozen by the operator) is to stay as it is, also for root, who may write any file.
        if ((mode & 0222) == 0)
            return fail(QStringLiteral("it is not writable (nobody has write permission); the file is unchanged"));
        if (::faccessat(AT_FDCWD, targetName.constData(), W_OK, AT_EACCESS) != 0)
            return fail(QStringLiteral("it is not writable (%1); the file is unchanged").arg(errnoText(errno)));
    } else if (errno != ENOENT) {
        return fail(errnoText(errno));
    }

    const QFileInfo targetInfo(target);
    removeOrphanedTemporaries(targetInfo.absolutePath(), targetInfo.fileName());
    QByteArray tempPath;
    int err = 0;
    const int fd = createTemporary(targetInfo.absolutePath(), targetInfo.fileName(), mode, &tempPath, &err);
    if (fd < 0)
        return fail(QStringLiteral("cannot create a temporary file in its folder (%1); the file is unchanged").arg(errnoText(err)));
    // A second descriptor of the same open file keeps the temporary file locked from the close
    // of `fd` (whose result counts) until the rename is done.
    const int lockFd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);

    auto abandon = [&](int fdToClose, const QString& why) {
        if (fdToClose >= 0)
            ::close(fdToClose);
        ::unlink(tempPath.constData());
        if (lockFd >= 0)
            ::close(lockFd);
        return fail(why + QStringLiteral("; the file is unchanged"));
    };
    if (lockFd < 0)
        return abandon(fd, QStringLiteral("cannot keep the temporary file locked (%1)").arg(errnoText(errno)));

    if (exists) {
        // Several users share a file through its group: a file that came to have the writer's
        // group instead would shut the others out. Only root may give the file to its owner.
        struct stat made {};
        if (::fstat(fd, &made) != 0)
            return abandon(fd, QStringLiteral("cannot read the temporary file's owner (%1)").arg(errnoText(errno)));
        if ((made.st_uid != st.st_uid || made.st_gid != st.st_gid) && ::fchown(fd, st.st_uid, st.st_gid) != 0
            && made.st_gid != st.st_gid && ::fchown(fd, uid_t(-1), st.st_gid) != 0) {
            const int chownErr = errno;
            const mode_t groupOnly = (mode >> 3) & 07 & ~(mode & 07);
            if (groupOnly != 0)
                return abandon(fd, QStringLiteral("cannot keep its group (id %1) (%2), whose members would lose "
                                                  "their access to it")
                                       .arg(st.st_gid)
                                       .arg(errnoText(chownErr)));
        }
        // The creation mode went through the umask (and a change of owner clears the set-id
        // bits); the old file's bits are set exactly.
        if (::fchmod(fd, mode) != 0)
            return abandon(fd, QStringLiteral("cannot set the permissions of the temporary file (%1)").arg(errnoText(errno)));
    }
    if (!writeAll(fd, data, &err))
        return abandon(fd, QStringLiteral("writing failed (%1)").arg(errnoText(err)));
    if (RetryOnEintr([&] { return ::fsync(fd); }) != 0)
        return abandon(fd, QStringLiteral("syncing to the disk failed (%1)").arg(errnoText(errno)));
    if (::close(fd) != 0)
        return abandon(-1, QStringLiteral("closing failed (%1)").arg(errnoText(errno)));
    if (::rename(tempPath.constData(), targetName.constData()) != 0)
        return abandon(-1, QStringLiteral("replacing it failed (%1)").arg(errnoText(errno)));
    ::close(lockFd);

    // Until the folder is synced, a power cut may bring back the old file or none.
    const int dirFd = ::open(QFile::encodeName(targetInfo.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        return fail(QStringLiteral("written, but its folder cannot be opened to sync it (%1)").arg(errnoText(errno)));
    const int synced = RetryOnEintr([&] { return ::fsync(dirFd); });
    const int syncErr = errno;
    ::close(dirFd);
    // Some file systems cannot sync a folder at all; there is nothing more to do on them.
    if (synced != 0 && syncErr != EINVAL)
        return fail(QStringLiteral("written, but syncing its folder failed (%1)").arg(errnoText(syncErr)));
    return true;
}
