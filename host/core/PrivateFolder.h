#pragma once

#include <QByteArray>
#include <QString>

// A folder for what only this user's processes may reach (the plug-ins' local server and the
// files handed to them, the lock that marks the running copy). A folder of a name fixed in
// advance in a folder everybody may write, such as /tmp, may have been made beforehand by
// another account, which could then swap what is put in it: such a folder is never used.
namespace PrivateFolder {

// <runtime folder>/<name> when the user has a runtime folder of their own (Qt hands it out
// only when it is theirs and closed to others), else a new folder with a name nobody can guess
// in the temporary folder. Empty when neither can be made.
QString make(const QString& name);

// Opens the folder `name` inside the open folder `parent` (made when missing), itself and not
// a link to it, when it belongs to this user and is closed to everybody else (closing it when
// it is not yet). The descriptor, to reach what is inside without following the path again,
// or -1.
int openOwn(int parent, const QByteArray& name);
// The same for a folder given by its path.
int openOwn(const QString& folder);

} // namespace PrivateFolder
