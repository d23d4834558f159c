#pragma once

#include <functional>

#include <QString>
#include <QStringList>

// Who may open a session or use the commands: pages served from the loopback address, and
// those "Security/AllowedOrigins" of "ClientCfg.ini" lists (comma-separated, such as
// "https://example.com:8443"). A client without an "Origin" is no browser page but a local
// program, accepted only when it runs as Sentamo's own user.
class OriginPolicy
{
public:
    explicit OriginPolicy(const QStringList& extraOrigins = {});
    static OriginPolicy fromSettings(const QString& settingsFile);

    // `peerIsOwnUser` is asked only for a client without an origin.
    bool admits(const QString& origin, const std::function<bool()>& peerIsOwnUser) const;

private:
    bool allows(const QString& origin) const;
    static QString normalised(const QString& origin);

    QStringList m_extraOrigins;
};
