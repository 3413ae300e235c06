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
#include <optional>

#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

QString errnoText(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

// Why a step failed, worded to follow "Cannot write "<file>": "; nothing when it did its part.
using Failure = std::optional<QString>;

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

// The file to be replaced as it stands before the replacement.
struct OldFile {
    bool exists = false;
    struct stat st {};
    mode_t mode = 0666; // a new file gets what the user's umask leaves of this
};

// Whether this process may act on any user's file as its owner may (CAP_FOWNER). Asked of the
// system rather than taken from the user id: root in a container may lack it, and a service
// may hold it without being root.
bool mayActAsAnyOwner()
{
    __user_cap_header_struct header {};
    header.version = _LINUX_CAPABILITY_VERSION_3;
    __user_cap_data_struct caps[_LINUX_CAPABILITY_U32S_3] {};
    if (::syscall(SYS_capget, &header, caps) != 0)
        return ::geteuid() == 0;
    return (caps[CAP_TO_INDEX(CAP_FOWNER)].effective & CAP_TO_MASK(CAP_FOWNER)) != 0;
}

// In a folder with the sticky bit (a shared one, like /tmp) the system lets only the file's
// owner, the folder's owner and a process with CAP_FOWNER rename another file over it. Anyone
// else would write the whole temporary file only to have the rename refused with a bare
// "Operation not permitted" that names neither the folder nor the reason.
bool stickyFolderForbids(const QString& folder, const struct stat& file)
{
    struct stat dir {};
    if (::stat(QFile::encodeName(folder).constData(), &dir) != 0 || (dir.st_mode & S_ISVTX) == 0)
        return false; // a folder that cannot be looked at fails the writing, which says why
    const uid_t me = ::geteuid();
    return me != file.st_uid && me != dir.st_uid && !mayActAsAnyOwner();
}

// Why the file at `target` must stay as it is, if it must; `old` tells what stands there now.
Failure refusal(const QString& target, OldFile* old)
{
    const QByteArray targetName = QFile::encodeName(target);
    struct stat& st = old->st;
    if (::stat(targetName.constData(), &st) != 0) {
        if (errno == ENOENT)
            return {};
        return errnoText(errno);
    }
    if (!S_ISREG(st.st_mode))
        return QStringLiteral("it is not a regular file");
    // Another name of the same file would keep the old content, and each name would go
    // its own way from then on.
    if (st.st_nlink > 1)
        return QStringLiteral("it has %1 hard links (names in the file system), and replacing it would split "
                              "it into two files; the file is unchanged")
            .arg(st.st_nlink);
    old->mode = st.st_mode & 07777;
    old->exists = true;
    // The rename would ignore the file's own permissions; a file made read-only (a list
    // frozen by the operator) is to stay as it is, also for root, who may write any file.
    if ((old->mode & 0222) == 0)
        return QStringLiteral("it is not writable (nobody has write permission); the file is unchanged");
    if (::faccessat(AT_FDCWD, targetName.constData(), W_OK, AT_EACCESS) != 0)
        return QStringLiteral("it is not writable (%1); the file is unchanged").arg(errnoText(errno));
    if (const QString folder = QFileInfo(target).absolutePath(); stickyFolderForbids(folder, st))
        return QStringLiteral("its folder \"%1\" lets only the file's owner (user id %2) replace it, since the folder has "
                              "the sticky bit (as /tmp has); the file is unchanged")
            .arg(folder)
            .arg(st.st_uid);
    return {};
}

// Gives the temporary file the old file's owner and group: several users share a file through
// its group, and a file that came to have the writer's group instead would shut the others
// out. Only root may give the file to its owner; anyone else keeps at least the group, where
// the system lets them. Returns 0, or the errno of the group that could not be kept.
int keepOwnerAndGroup(int fd, const struct stat& made, const struct stat& old)
{
    if (made.st_uid == old.st_uid && made.st_gid == old.st_gid)
        return 0;
    if (::fchown(fd, old.st_uid, old.st_gid) == 0)
        return 0;
    if (made.st_gid == old.st_gid)
        return 0;
    if (::fchown(fd, uid_t(-1), old.st_gid) == 0)
        return 0;
    return errno;
}

// Gives the temporary file `fd` what the old file had: its owner and group (see above) and
// exactly its permission bits.
Failure keepOwnerAndMode(int fd, const OldFile& old)
{
    struct stat made {};
    if (::fstat(fd, &made) != 0)
        return QStringLiteral("cannot read the temporary file's owner (%1)").arg(errnoText(errno));
    if (const int chownErr = keepOwnerAndGroup(fd, made, old.st)) {
        // Losing it matters only where the group's members may do more than everyone else.
        const mode_t groupOnly = (old.mode >> 3) & 07 & ~(old.mode & 07);
        if (groupOnly != 0)
            return QStringLiteral("cannot keep its group (id %1) (%2), whose members would lose "
                                  "their access to it")
                .arg(old.st.st_gid)
                .arg(errnoText(chownErr));
    }
    // The creation mode went through the umask (and a change of owner clears the set-id
    // bits); the old file's bits are set exactly.
    if (::fchmod(fd, old.mode) != 0)
        return QStringLiteral("cannot set the permissions of the temporary file (%1)").arg(errnoText(errno));
    return {};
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

// The core: `data` goes into a temporary file beside `target`, which takes over the old
// file's owner and mode, is synced and then renamed over it. On any failure the temporary
// file is removed and the old file has not been touched.
Failure writeAndRename(const QString& target, const QByteArray& data, const OldFile& old)
{
    const QFileInfo targetInfo(target);
    QByteArray tempPath;
    int err = 0;
    const int fd = createTemporary(targetInfo.absolutePath(), targetInfo.fileName(), old.mode, &tempPath, &err);
    if (fd < 0)
        return QStringLiteral("cannot create a temporary file in its folder (%1); the file is unchanged").arg(errnoText(err));
    // A second descriptor of the same open file keeps the temporary file locked from the close
    // of `fd` (whose result counts) until the rename is done.
    const int lockFd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);

    auto abandon = [&](int fdToClose, const QString& why) {
        if (fdToClose >= 0)
            ::close(fdToClose);
        ::unlink(tempPath.constData());
        if (lockFd >= 0)
            ::close(lockFd);
        return why + QStringLiteral("; the file is unchanged");
    };
    if (lockFd < 0)
        return abandon(fd, QStringLiteral("cannot keep the temporary file locked (%1)").arg(errnoText(errno)));
    if (old.exists) {
        if (const Failure kept = keepOwnerAndMode(fd, old))
            return abandon(fd, *kept);
    }
    if (!writeAll(fd, data, &err))
        return abandon(fd, QStringLiteral("writing failed (%1)").arg(errnoText(err)));
    if (RetryOnEintr([&] { return ::fsync(fd); }) != 0)
        return abandon(fd, QStringLiteral("syncing to the disk failed (%1)").arg(errnoText(errno)));
    if (::close(fd) != 0)
        return abandon(-1, QStringLiteral("closing failed (%1)").arg(errnoText(errno)));
    if (::rename(tempPath.constData(), QFile::encodeName(target).constData()) != 0)
        return abandon(-1, QStringLiteral("replacing it failed (%1)").arg(errnoText(errno)));
    ::close(lockFd);
    return {};
}

// Until the folder is synced, a power cut may bring back the old file or none.
Failure syncFolder(const QString& folder)
{
    const int dirFd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        return QStringLiteral("written, but its folder cannot be opened to sync it (%1)").arg(errnoText(errno));
    const int synced = RetryOnEintr([&] { return ::fsync(dirFd); });
    const int syncErr = errno;
    ::close(dirFd);
    // Some file systems cannot sync a folder at all; there is nothing more to do on them.
    if (synced != 0 && syncErr != EINVAL)
        return QStringLiteral("written, but syncing its folder failed (%1)").arg(errnoText(syncErr));
    return {};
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
    OldFile old;
    if (const Failure refused = refusal(target, &old))
        return fail(*refused);
    const QFileInfo targetInfo(target);
    removeOrphanedTemporaries(targetInfo.absolutePath(), targetInfo.fileName());
    if (const Failure failed = writeAndRename(target, data, old))
        return fail(*failed);
    if (const Failure unsynced = syncFolder(targetInfo.absolutePath()))
        return fail(*unsynced);
    return true;
}
