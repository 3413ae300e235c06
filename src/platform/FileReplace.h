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
// survive a power cut.
// A link (or a chain of links) is followed and the file it ends at is replaced; the link stays
// a link. Refused, with the file unchanged: a target that is no regular file, one with more
// than one hard link (the replacement would split it in two), one that nobody may write (root
// included), one that this user may not write, and one in a folder with the sticky bit that
// this user may not replace (the user owns neither the file nor the folder and lacks
// CAP_FOWNER). An existing file keeps its permission bits, and its owner and group where this
// user may set them; should its group be lost where the group's members have a right that
// others lack, the replacement is refused.
// Temporary files that a writer killed part-way left beside the target are removed.
bool ReplaceFile(const QString& path, const QByteArray& data, QString* error);
