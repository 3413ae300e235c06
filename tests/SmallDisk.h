#pragma once
// A tmpfs of `kib` KiB mounted over the folder `dir` (which needs root), so a test can fill a
// disk for real. The object unmounts it when it goes and leaves the folder as it was before.
// A process working in `dir` works in the mount while it stands, and out of it before it goes.
// Without root the mount fails: skip the test with `error` as the reason.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <cerrno>
#include <cstring>

#include <sys/mount.h>

class SmallDisk {
public:
    SmallDisk(const QString& dir, int kib) : dir_(QFile::encodeName(dir))
    {
        const QByteArray options = "size=" + QByteArray::number(kib) + "k";
        if (::mount("tmpfs", dir_.constData(), "tmpfs", MS_NOSUID | MS_NODEV, options.constData()) != 0) {
            error = QString::fromLocal8Bit(std::strerror(errno));
            return;
        }
        mounted_ = true;
        // The process still stands in the folder beneath the mount.
        workingHere_ = QFileInfo(QDir::currentPath()) == QFileInfo(dir);
        if (workingHere_)
            QDir::setCurrent(dir);
    }
    ~SmallDisk()
    {
        if (!mounted_)
            return;
        if (workingHere_)
            QDir::setCurrent(QDir::rootPath());
        if (::umount2(dir_.constData(), 0) != 0)
            ::umount2(dir_.constData(), MNT_DETACH); // files still open: it goes once they close
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return mounted_; }
    QString error;

private:
    QByteArray dir_;
    bool mounted_ = false;
    bool workingHere_ = false;
};
