#pragma once
// Where a path really leads: the files that are replaced whole and the serial-number list's
// lock must all be on the one file that every link to it reaches.

#include <QString>

// The absolute path of the file that `path` names once every link on its last part is
// followed (also a link to a file not yet there), reached as the system reaches it: ".." after
// a linked folder leads out of the folder linked to. Once a link is followed (or when `path`
// holds ".."), the file's folder is given resolved; otherwise `path` is only made absolute.
QString ResolvedFilePath(const QString& path);
