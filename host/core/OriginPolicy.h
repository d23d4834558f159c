#pragma once

#include <QString>
#include <QStringList>

#include "PeerOwner.h"

// Who may open a session or use the commands: pages served from the loopback address, and
// those "Security/AllowedOrigins" of "ClientCfg.ini" lists (comma-separated, such as
// "https://example.com:8443"). Any local program can claim an origin, so a client on this
// computer must also run as Sentamo's own user; one without an "Origin" is no browser page but
// such a program. A client of another computer is judged by its origin alone.
class OriginPolicy
{
public:
    explicit OriginPolicy(const QStringList& extraOrigins = {});
    static OriginPolicy fromSettings(const QString& settingsFile);

    bool admits(const QString& origin, PeerOwner::Peer peer) const;

private:
    bool allows(const QString& origin) const;
    static QString normalised(const QString& origin);

    QStringList m_extraOrigins;
};
