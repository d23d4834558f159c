#pragma once

#include <QString>
#include <QStringList>

// Folders that a page names and that test services then fill or serve to the network (the FTP
// test's root, the mail check's store, the folders copies go to). Another account on this
// computer must not be able to steer them elsewhere: once the way to the folder passes a folder
// that another account could write, every folder entered or made from there on must be this
// user's own and not a link; such a folder itself may be passed only when its entries are
// safe from others (sticky, and owned by this user or the system, as /tmp is), and is never
// the folder itself, which others could fill first; and a folder owned by another account, or
// one where others could rename entries, is not passed at all.
// Links on the way before it, made by this user or the system, are followed.
namespace OwnFolder {

// Whether `folder` (absolute or relative to the current folder) is such a folder, or could be
// made as one: its missing levels would be made inside a folder that passed. Makes nothing.
bool check(const QString& folder);

// Makes the missing levels of `folder` one by one, each checked once made (another account may
// have put something there first); false, with nothing more made, when `folder` does not pass
// or cannot be made. `made` receives every level made, the outermost first.
bool make(const QString& folder, QStringList* made = nullptr);

} // namespace OwnFolder
