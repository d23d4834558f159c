/*
 * Decides whether a peer's browser origin is admitted: the user's own connections may send none or
 * an allowed one, other computers must send an allowed one, and other accounts never pass.
 * Localhost and loopback hosts are allowed as they come; any other origin must equal a configured
 * extra origin once both are cut to scheme, host and explicit port.
 */
#include "OriginPolicy.h"

#include <QHostAddress>
#include <QSettings>
#include <QUrl>

OriginPolicy::OriginPolicy(const QStringList& extraOrigins)
{
    for (const QString& origin : extraOrigins) {
        const QString clean = normalised(origin.trimmed());
        if (!clean.isEmpty())
            m_extraOrigins << clean;
    }
}

OriginPolicy OriginPolicy::fromSettings(const QString& settingsFile)
{
    QSettings settings(settingsFile, QSettings::IniFormat);
    // QSettings reads an unquoted comma-separated value as a list.
    const QVariant value = settings.value(QStringLiteral("Security/AllowedOrigins"));
    QStringList origins = value.toStringList();
    // A single entry is split on commas too, so a quoted value naming several origins still gives
    // one entry each.
    if (origins.size() == 1)
        origins = origins.first().split(QLatin1Char(','), Qt::SkipEmptyParts);
    return OriginPolicy(origins);
}

QString OriginPolicy::normalised(const QString& origin)
{
    const QUrl url(origin);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        return {};
    QString text = url.scheme().toLower() + QStringLiteral("://") + url.host().toLower();
    if (url.port() >= 0)
        text += QLatin1Char(':') + QString::number(url.port());
    return text;
}

bool OriginPolicy::admits(const QString& origin, PeerOwner::Peer peer) const
{
    switch (peer) {
    case PeerOwner::Peer::OwnUser:
        return origin.isEmpty() || allows(origin);
    case PeerOwner::Peer::OtherComputer:
        return !origin.isEmpty() && allows(origin);
    case PeerOwner::Peer::OtherUser:
        break;
    }
    return false;
}

bool OriginPolicy::allows(const QString& origin) const
{
    const QUrl url(origin);
    const QString host = url.host().toLower();
    if (host == QLatin1String("localhost"))
        return true;
    const QHostAddress address(host);
    if (!address.isNull() && address.isLoopback())
        return true;
    const QString clean = normalised(origin);
    return !clean.isEmpty() && m_extraOrigins.contains(clean);
}
