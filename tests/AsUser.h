#pragma once
// Running a piece of a test as another user: a child process that becomes the user (root may
// set any user and groups, so this needs root) and hands its answer back through a pipe.
// Root reads and writes any file, so refusals by permission are seen only this way.

#include <QByteArray>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

// Users and a group that nothing on the machine owns.
constexpr uid_t OperatorA = 4101;
constexpr uid_t OperatorB = 4102;
constexpr gid_t OperatorsGroup = 4100;

inline const QByteArray CouldNotBecomeTheUser = "<could not become the user>";

// Runs `work` (returning a QByteArray) as `uid` with primary group `gid`, supplementary
// `groups` and umask 022; returns what it returned, or CouldNotBecomeTheUser.
template <class Work>
QByteArray RunAsUser(uid_t uid, gid_t gid, const std::vector<gid_t>& groups, Work work)
{
    int answer[2];
    if (::pipe(answer) != 0)
        return CouldNotBecomeTheUser;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(answer[0]);
        if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
            ::_exit(3);
        ::umask(022);
        const QByteArray result = work();
        for (qsizetype done = 0; done < result.size();) {
            const ssize_t n = ::write(answer[1], result.constData() + done, std::size_t(result.size() - done));
            if (n <= 0)
                ::_exit(4);
            done += n;
        }
        ::_exit(0);
    }
    ::close(answer[1]);
    QByteArray result;
    char buffer[4096];
    for (ssize_t n; child > 0 && (n = ::read(answer[0], buffer, sizeof buffer)) > 0;)
        result.append(buffer, n);
    ::close(answer[0]);
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return CouldNotBecomeTheUser;
    return result;
}
