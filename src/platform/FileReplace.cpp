#include "FileReplace.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString errnoText(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

// Opens a new file beside the target under a name nobody else holds: O_EXCL makes the
// creation fail rather than take over a file (or a link planted there) of the same name.
int createTemporary(const QString& folder, const QString& name, mode_t mode, QByteArray* tempPath, int* err)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString candidate = QStringLiteral("%1/.%2.%3.tmp")
                                      .arg(folder, name)
                                      .arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
        *tempPath = QFile::encodeName(candidate);
        const int fd = ::open(tempPath->constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0)
            return fd;
        if (errno != EEXIST && errno != EINTR) {
            *err = errno;
            return -1;
        }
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
        const ssize_t n = ::write(fd, p, static_cast<size_t>(std::min<qsizetype>(left, 1 << 20)));
        if (n < 0) {
            if (errno == EINTR)
                continue;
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

int fsyncRetrying(int fd)
{
    int r;
    do
        r = ::fsync(fd);
    while (r != 0 && errno == EINTR);
    return r;
}

} // namespace

bool ReplaceFile(const QString& path, const QByteArray& data, QString* error)
{
    QString target = QFileInfo(path).absoluteFilePath();
    // A link is followed, so that a settings file kept elsewhere and linked here stays where it is.
    const QFileInfo linkInfo(target);
    if (linkInfo.isSymLink() && linkInfo.exists())
        target = linkInfo.canonicalFilePath();

    auto fail = [&](const QString& why) {
        if (error)
            *error = QStringLiteral("Cannot write \"%1\": %2").arg(target, why);
        return false;
    };

    const QByteArray targetName = QFile::encodeName(target);
    mode_t mode = 0666; // a new file gets what the user's umask leaves of this
    bool keepMode = false;
    struct stat st {};
    if (::stat(targetName.constData(), &st) == 0) {
        if (!S_ISREG(st.st_mode))
            return fail(QStringLiteral("it is not a regular file"));
        mode = st.st_mode & 07777;
        keepMode = true;
        // The rename would ignore the file's own permissions; a file made read-only (a list
        // frozen by the operator) is to stay as it is.
        if (::faccessat(AT_FDCWD, targetName.constData(), W_OK, AT_EACCESS) != 0)
            return fail(QStringLiteral("it is not writable (%1); the file is unchanged").arg(errnoText(errno)));
    } else if (errno != ENOENT) {
        return fail(errnoText(errno));
    }

    const QFileInfo targetInfo(target);
    QByteArray tempPath;
    int err = 0;
    const int fd = createTemporary(targetInfo.absolutePath(), targetInfo.fileName(), mode, &tempPath, &err);
    if (fd < 0)
        return fail(QStringLiteral("cannot create a temporary file in its folder (%1); the file is unchanged").arg(errnoText(err)));

    auto abandon = [&](int fdToClose, const QString& why) {
        if (fdToClose >= 0)
            ::close(fdToClose);
        ::unlink(tempPath.constData());
        return fail(why + QStringLiteral("; the file is unchanged"));
    };

    // The creation mode went through the umask; the old file's bits are set exactly.
    if (keepMode && ::fchmod(fd, mode) != 0)
        return abandon(fd, QStringLiteral("cannot set the permissions of the temporary file (%1)").arg(errnoText(errno)));
    if (!writeAll(fd, data, &err))
        return abandon(fd, QStringLiteral("writing failed (%1)").arg(errnoText(err)));
    if (fsyncRetrying(fd) != 0)
        return abandon(fd, QStringLiteral("syncing to the disk failed (%1)").arg(errnoText(errno)));
    if (::close(fd) != 0)
        return abandon(-1, QStringLiteral("closing failed (%1)").arg(errnoText(errno)));
    if (::rename(tempPath.constData(), targetName.constData()) != 0)
        return abandon(-1, QStringLiteral("replacing it failed (%1)").arg(errnoText(errno)));

    // Until the folder is synced, a power cut may bring back the old file or none.
    const int dirFd = ::open(QFile::encodeName(targetInfo.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        return fail(QStringLiteral("written, but its folder cannot be opened to sync it (%1)").arg(errnoText(errno)));
    const int synced = fsyncRetrying(dirFd);
    const int syncErr = errno;
    ::close(dirFd);
    // Some file systems cannot sync a folder at all; there is nothing more to do on them.
    if (synced != 0 && syncErr != EINVAL)
        return fail(QStringLiteral("written, but syncing its folder failed (%1)").arg(errnoText(syncErr)));
    return true;
}
