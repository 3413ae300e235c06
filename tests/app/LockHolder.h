#pragma once
// Another program holding the serial-number list's lock: a child process that takes an
// exclusive flock on the lock file and keeps it until it is released (or for a set time).
// The child makes system calls only, as a child of a threaded process must.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <ctime>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

class LockHolder {
public:
    // Returns once the child holds the lock (holding() tells whether it got it). With
    // `releaseAfterMs` 0 or more the child lets go by itself after that long.
    explicit LockHolder(const QString& lockPath, int releaseAfterMs = -1)
    {
        const QByteArray name = QFile::encodeName(lockPath);
        int ready[2];
        int go[2];
        if (::pipe(ready) != 0)
            return;
        if (::pipe(go) != 0) {
            ::close(ready[0]);
            ::close(ready[1]);
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(go[1]);
            const int fd = ::open(name.constData(), O_RDWR | O_CREAT, 0666);
            if (fd < 0 || ::flock(fd, LOCK_EX) != 0)
                ::_exit(1);
            const char one = '1';
            if (::write(ready[1], &one, 1) != 1)
                ::_exit(1);
            if (releaseAfterMs >= 0) {
                const timespec pause{releaseAfterMs / 1000, long(releaseAfterMs % 1000) * 1000 * 1000};
                ::nanosleep(&pause, nullptr);
            } else {
                char c;
                while (::read(go[0], &c, 1) > 0) {
                }
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(go[0]);
        goWrite_ = go[1];
        char c = 0;
        holding_ = pid_ > 0 && ::read(ready[0], &c, 1) == 1 && c == '1';
        ::close(ready[0]);
    }
    ~LockHolder() { release(); }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    bool holding() const { return holding_; }

    // Ends the child, which lets go of the lock, and waits for it.
    void release()
    {
        if (goWrite_ >= 0) {
            ::close(goWrite_);
            goWrite_ = -1;
        }
        if (pid_ > 0) {
            int status = 0;
            ::waitpid(pid_, &status, 0);
            pid_ = -1;
        }
        holding_ = false;
    }

private:
    pid_t pid_ = -1;
    int goWrite_ = -1;
    bool holding_ = false;
};
