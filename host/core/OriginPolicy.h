#pragma once

#include <QString>
#include <QStringList>

// Which web pages may open a session: requests without an "Origin" (not a browser page) and
// pages served from the loopback address are accepted; "Security/AllowedOrigins" of
// "ClientCfg.ini" (a comma-separated list such as "https://example.com:8443") adds more.
class OriginPolicy
{
public:
    explicit OriginPolicy(const QStringList& extraOrigins = {});
    static OriginPolicy fromSettings(const QString& settingsFile);

    bool allows(const QString& origin) const;

private:
    static QString normalised(const QString& origin);

    QStringList m_extraOrigins;
};
