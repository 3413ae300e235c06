#include "AppVersion.h"

#include <QStringList>

#include <algorithm>
#include <stdexcept>

#ifndef TB_VERSION
#error "TB_VERSION must come from the build"
#endif

QString FormatAppVersion(const QString& version)
{
    const QStringList parts = version.split(u'.');
    if (parts.size() > 4)
        throw std::runtime_error("Bad program version \"" + version.toStdString() + "\"");
    unsigned numbers[4] = {0, 0, 0, 0};
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QString& part = parts[i];
        // Only ASCII digits pass, so a sign or an empty part ("1..2", or an empty version) is
        // refused.
        bool ok = !part.isEmpty()
                  && std::all_of(part.begin(), part.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
        const unsigned n = ok ? part.toUInt(&ok) : 0;
        if (!ok || n > 65535)
            throw std::runtime_error("Bad program version \"" + version.toStdString() + "\"");
        numbers[i] = n;
    }
    return QStringLiteral("%1.%2.%3.%4").arg(numbers[0]).arg(numbers[1]).arg(numbers[2]).arg(numbers[3]);
}

QString GetAppVersion()
{
    return FormatAppVersion(QStringLiteral(TB_VERSION));
}
