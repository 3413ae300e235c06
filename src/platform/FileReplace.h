#pragma once
// Replacing a whole file so that it is either the new content or, after any failure, the old
// file untouched. QSaveFile is not used: when its final buffered flush fails (disk full,
// file-size limit) Qt 6.4 still renames the cut-short temporary file over the old one and
// reports success.

#include <QByteArray>
#include <QString>

// Replaces the file at `path` with `data`, or leaves the old file byte for byte.
// On failure returns false and sets *error to a text naming the absolute path and the reason.
// The content is synced before the rename and the folder after it. Should only that last sync
// fail, the new content is in place but is still reported as a failure, since it may not
// survive a power cut. A target that exists and is no regular file, or that this user may not
// write, is refused; a link is followed; an existing file's permission bits are kept.
bool ReplaceFile(const QString& path, const QByteArray& data, QString* error);
