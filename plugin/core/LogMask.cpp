#include "LogMask.h"

#include <QRegularExpression>

namespace {

// Names that hold something secret: Password, tcsToken, AppSecret, AppKey, key, EncryptKey...
#define SECRET_NAME "[A-Za-z_]*(?:pass|pwd|token|secret|key)[A-Za-z_]*"

const QRegularExpression& jsonSecret()
{
    // A string or a number value after a secret name; strings may hold escaped quotes.
    thread_local const QRegularExpression pattern(
        QStringLiteral("(\"" SECRET_NAME
                       "\"\\s*:\\s*)(\"(?:[^\"\\\\]|\\\\.)+\"|-?[0-9][0-9.eE+-]*)"),
        QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

const QRegularExpression& assignedSecret()
{
    thread_local const QRegularExpression pattern(
        QStringLiteral("(\\b" SECRET_NAME "\\s*=\\s*)[^\\s,;&\"]+"),
        QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

} // namespace

QString maskSecrets(const QString& text)
{
    QString masked = text;
    masked.replace(jsonSecret(), QStringLiteral("\\1\"***\""));
    masked.replace(assignedSecret(), QStringLiteral("\\1***"));
    return masked;
}
