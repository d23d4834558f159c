#pragma once

#include <QString>

// A folder for what only this user's processes may reach (the plug-ins' local server and the
// files handed to them). A folder of a name fixed in advance in a folder everybody may write,
// such as /tmp, may have been made beforehand by another account, which could then swap what
// is put in it: such a folder is never used.
namespace PrivateFolder {

// <runtime folder>/<name> when the user has a runtime folder of their own (Qt hands it out
// only when it is theirs and closed to others), else a new folder with a name nobody can guess
// in the temporary folder. Empty when neither can be made.
QString make(const QString& name);

} // namespace PrivateFolder
