#include "ResolvedFilePath.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdlib>

#include <unistd.h>

namespace {

// `path` with its folder resolved by the system (links and ".." followed, in that order),
// or `path` as it stands when the folder cannot be resolved (the use of it then fails too).
QString withResolvedFolder(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString name = path.mid(slash + 1);
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return path;
    char* folder = ::realpath(QFile::encodeName(slash == 0 ? QStringLiteral("/") : path.left(slash)).constData(), nullptr);
    if (!folder)
        return path;
    QString resolved = QFile::decodeName(folder);
    std::free(folder);
    if (!resolved.endsWith(QLatin1Char('/')))
        resolved += QLatin1Char('/');
    return resolved + name;
}

} // namespace

QString ResolvedFilePath(const QString& path)
{
    // Made absolute without tidying ".." away: the system takes ".." after following a linked
    // folder, so a tidied path may name another file than the one the system reaches.
    QString resolved = QDir::isAbsolutePath(path) ? path : QDir::currentPath() + QLatin1Char('/') + path;
    bool followed = false;
    // As many links as the system itself follows; past that the path is left for the caller's
    // own use of it to report the loop.
    for (int hop = 0; hop < 40; ++hop) {
        const QByteArray name = QFile::encodeName(resolved);
        QByteArray target(4096, '\0');
        const ssize_t n = ::readlink(name.constData(), target.data(), std::size_t(target.size()));
        if (n < 0 || n >= target.size())
            break;
        target.truncate(n);
        followed = true;
        // A relative link is read from the folder the link is really in.
        const QString to = QFile::decodeName(target);
        resolved = QDir::isAbsolutePath(to) ? to : withResolvedFolder(resolved).section(QLatin1Char('/'), 0, -2) + QLatin1Char('/') + to;
    }
    // The folder resolved, its path may be tidied by anyone without reaching another file.
    if (followed || resolved.contains(QLatin1String("/../")))
        resolved = withResolvedFolder(resolved);
    return QFileInfo(resolved).absoluteFilePath();
}
