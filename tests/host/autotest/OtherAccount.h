#pragma once

#include <QStringList>

#include "tests/support/RootOnly.h"

// Runs `command` as the account nobody; true when it ended with status 0.
bool asOtherAccount(const QStringList& command);

// What another account puts where a page names a folder: in a sticky folder everybody may
// write, "pics" is that account's link to a folder only root may read ("link"), or a folder of
// its own that everybody may write ("folder"), which may hold such a link (`linkInFolder`).
class OtherAccountTrap
{
public:
    // Made below `base`, which the other account is let reach; false when it could not be.
    bool make(const QString& base, const QString& trap, const QString& linkInFolder = QString());
    // The folder the page is led to name.
    QString folder() const { return m_strPics; }
    // Whether nothing was made, changed or read out through it: the root-only folder and the
    // trap hold what they held.
    bool untouched() const;

private:
    QStringList trapEntries() const;

    QString m_strRootOnly;
    QString m_strPics;
    QStringList m_trapBefore;
};
