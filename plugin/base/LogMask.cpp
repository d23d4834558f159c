/*
 * Hides secret values before text reaches a log. Regular expressions rewrite JSON and name=value
 * text in place, while parsed JSON is walked and rebuilt with its secrets replaced. messageForLog
 * joins the two: it parses a page message, masks the tree and writes it anew, compact.
 */
#include "LogMask.h"

#include <QRegularExpression>

#include "common/JsonText.h"

namespace {

// Names that hold something secret: Password, tcsToken, AppSecret, AppKey, key, EncryptKey...
#define SECRET_NAME "[A-Za-z_]*(?:pass|pwd|token|secret|key)[A-Za-z_]*"

// Each thread compiles its own copy once. The '+' in the string branch leaves an empty value such
// as "Password":"" unmasked.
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
    // The value ends at whitespace, a comma, semicolon, ampersand or quote, so Token=abc&x=1
    // becomes Token=***&x=1.
    thread_local const QRegularExpression pattern(
        QStringLiteral("(\\b" SECRET_NAME "\\s*=\\s*)[^\\s,;&\"]+"),
        QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

bool isSecretName(const std::string& name)
{
    const QString lower = QString::fromStdString(name).toLower();
    for (const char* word : {"pass", "pwd", "token", "secret", "key"}) {
        if (lower.contains(QLatin1String(word)))
            return true;
    }
    return false;
}

// The secret flag passes down to every child, so {"keys":["a",""]} becomes {"keys":["***",""]};
// booleans and nulls stay as they are.
Json::Value masked(const Json::Value& value, bool secret)
{
    if (value.isObject()) {
        Json::Value result(Json::objectValue);
        for (const std::string& name : value.getMemberNames())
            result[name] = masked(value[name], secret || isSecretName(name));
        return result;
    }
    if (value.isArray()) {
        Json::Value result(Json::arrayValue);
        for (const Json::Value& item : value)
            result.append(masked(item, secret));
        return result;
    }
    const bool hidden = value.isNumeric() || (value.isString() && !value.asString().empty());
    return secret && hidden ? Json::Value("***") : value;
}

} // namespace

QString maskSecrets(const QString& text)
{
    QString masked = text;
    // JSON values are replaced first, and a number value becomes the quoted text "***".
    masked.replace(jsonSecret(), QStringLiteral("\\1\"***\""));
    masked.replace(assignedSecret(), QStringLiteral("\\1***"));
    return masked;
}

Json::Value maskSecrets(const Json::Value& value)
{
    return masked(value, false);
}

QString messageForLog(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    Json::Value message;
    if (!JsonText::parseObject(bytes, message))
        return QStringLiteral("<%1 bytes that are no JSON object>").arg(bytes.size());
    return QString::fromUtf8(JsonText::compact(maskSecrets(message)));
}
