#include "LogMask.h"

#include <algorithm>
#include <bitset>
#include <memory>
#include <type_traits>

#include <QRegularExpression>
#include <QStringList>

#include <json/reader.h>

#include "JsonText.h"

namespace {

// Password, tcsToken, AppSecret, AppKey, EncryptKey, UserPassword, UserData, Auth,
// Authorization, Credentials...
const char* const kSecretWords[] = {"pass", "pwd",  "token",      "secret",
                                    "key",  "auth", "credential", "userdata"};

// `before`, then a name holding a secret word, then `after`, in any case.
QRegularExpression secretNamePattern(const QString& before, const QString& nameCharacters,
                                     const QString& after)
{
    QStringList words;
    for (const char* word : kSecretWords)
        words << QLatin1String(word);
    const QString name = QStringLiteral("%1*(?:%2)%1*").arg(nameCharacters, words.join('|'));
    return QRegularExpression(before + name + after, QRegularExpression::CaseInsensitiveOption);
}

// A quoted secret name and the colon after it. JSON carried in a string escapes its quotes, once
// per level: group 1 holds the backslashes before each quote of the name, the whole run of them
// (a match tried from inside a long run would read the rest of it each time).
const QRegularExpression& quotedSecretName()
{
    thread_local const QRegularExpression pattern =
        secretNamePattern(QStringLiteral("(?<!\\\\)(\\\\*)\""), QStringLiteral("[^\"\\\\]"),
                          QStringLiteral("\\1\"\\s*:\\s*"));
    return pattern;
}

const QRegularExpression& number()
{
    thread_local const QRegularExpression pattern(QStringLiteral("-?[0-9][0-9.eE+-]*"));
    return pattern;
}

// Name=value; an HTTP credential's value begins with its scheme's name (Basic, Bearer...).
const QRegularExpression& assignedSecret()
{
    thread_local const QRegularExpression pattern = secretNamePattern(
        QStringLiteral("(\\b"), QStringLiteral("[A-Za-z0-9_]"),
        QStringLiteral("\\s*=\\s*)(?:(?:Basic|Bearer|Digest|Negotiate|NTLM)\\s+)?[^\\s,;&\"]+"));
    return pattern;
}

// The user information of a URL: a scheme, two slashes (escaped in JSON text or not), then all
// up to the last "@" before the host. An escaped character such as \" belongs to it, an
// unescaped quote ends the string that holds the URL. Group 1: up to the slashes; group 2: the
// user name when a password follows it.
const QRegularExpression& urlUserInfo()
{
    thread_local const QRegularExpression pattern(
        QStringLiteral("(\\b[A-Za-z][A-Za-z0-9+.-]*:(?:\\\\*/){2})"
                       "(?:((?:[^\\s/?#@:\"\\\\]|\\\\[^/])*):)?"
                       "(?:[^\\s/?#\"\\\\]|\\\\[^/])+@"));
    return pattern;
}

// Keeps a URL's user name and hides its password; a user part without a password is often a
// token, and is hidden whole.
QString maskUrlUserInfo(const QString& text)
{
    QString result;
    int copied = 0;
    QRegularExpressionMatchIterator urls = urlUserInfo().globalMatch(text);
    while (urls.hasNext()) {
        const QRegularExpressionMatch url = urls.next();
        result += text.midRef(copied, url.capturedEnd(1) - copied);
        if (url.capturedStart(2) >= 0)
            result += url.capturedRef(2) + QLatin1Char(':');
        result += QStringLiteral("***@");
        copied = url.capturedEnd();
    }
    if (copied == 0)
        return text;
    result += text.midRef(copied);
    return result;
}

// The secret words are ASCII, so UTF-8 bytes and UTF-16 units are looked at alike.
template <typename Unit> char lowerAscii(Unit unit)
{
    const auto c = std::make_unsigned_t<Unit>(unit);
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c < 0x80 ? char(c) : '\0';
}

template <typename Unit> bool holdsWordAt(const Unit* at, const Unit* end, const char* word)
{
    for (; *word; ++word, ++at) {
        if (at == end || lowerAscii(*at) != *word)
            return false;
    }
    return true;
}

template <typename Unit> bool holdsSecretWord(const Unit* begin, const Unit* end)
{
    static const std::bitset<128> firstLetters = [] {
        std::bitset<128> letters;
        for (const char* word : kSecretWords)
            letters.set(size_t(word[0]));
        return letters;
    }();
    for (const Unit* at = begin; at != end; ++at) {
        if (!firstLetters.test(size_t(lowerAscii(*at))))
            continue;
        for (const char* word : kSecretWords) {
            if (holdsWordAt(at, end, word))
                return true;
        }
    }
    return false;
}

// Every rule needs a secret word or a URL's "@": most texts have neither, and are left as they
// are without running a pattern.
template <typename Unit> bool mayHoldSecret(const Unit* begin, const Unit* end)
{
    return std::find(begin, end, Unit('@')) != end || holdsSecretWord(begin, end);
}

bool mayHoldSecret(const QString& text)
{
    const auto* units = reinterpret_cast<const char16_t*>(text.utf16());
    return mayHoldSecret(units, units + text.size());
}

// Where the string that begins at `from` ends: the index of its closing quote form (`escapes`
// backslashes and a quote), or -1 when the text ends first. Inside such a string a quote comes
// as 2 * escapes + 1 backslashes and a quote, a backslash as 2 * escapes + 2 backslashes, so the
// run of backslashes before a quote tells which it is.
int closingQuote(const QString& text, int from, int escapes)
{
    for (int at = text.indexOf(QLatin1Char('"'), from); at >= 0;
         at = text.indexOf(QLatin1Char('"'), at + 1)) {
        int run = 0;
        while (at - run - 1 >= from && text[at - run - 1] == QLatin1Char('\\'))
            ++run;
        if (run % (2 * escapes + 2) == escapes)
            return at - escapes;
    }
    return -1;
}

// Where the object or array that begins at `from` ends: the index of its closing bracket, or
// -1 when the text ends first. Brackets inside its strings, whose quotes carry `escapes`
// backslashes, do not count.
int closingBracket(const QString& text, int from, int escapes)
{
    int depth = 0;
    bool inString = false;
    for (int at = from; at < text.size(); ++at) {
        const QChar c = text[at];
        if (c == QLatin1Char('"')) {
            int run = 0;
            while (at - run - 1 >= from && text[at - run - 1] == QLatin1Char('\\'))
                ++run;
            if (run % (2 * escapes + 2) == escapes)
                inString = !inString;
        } else if (inString) {
            continue;
        } else if (c == QLatin1Char('{') || c == QLatin1Char('[')) {
            ++depth;
        } else if ((c == QLatin1Char('}') || c == QLatin1Char(']')) && --depth == 0) {
            return at;
        }
    }
    return -1;
}

QString maskQuotedValues(const QString& text)
{
    QString result;
    int copied = 0;
    QRegularExpressionMatchIterator names = quotedSecretName().globalMatch(text);
    while (names.hasNext()) {
        const QRegularExpressionMatch name = names.next();
        if (name.capturedStart() < copied)
            continue; // inside a value masked already
        const int escapes = name.capturedLength(1);
        const QString quote = name.captured(1) + QLatin1Char('"');
        const int valueStart = name.capturedEnd();
        int valueEnd = -1;
        if (text.midRef(valueStart).startsWith(quote)) {
            const int inner = valueStart + quote.size();
            const int closing = closingQuote(text, inner, escapes);
            if (closing == inner)
                continue; // empty
            // A cut text ends inside the value: all of the rest is masked.
            valueEnd = closing < 0 ? text.size() : closing + quote.size();
        } else if (text.midRef(valueStart, 1) == QLatin1String("{") ||
                   text.midRef(valueStart, 1) == QLatin1String("[")) {
            const int closing = closingBracket(text, valueStart, escapes);
            valueEnd = closing < 0 ? text.size() : closing + 1;
            if (text.midRef(valueStart + 1, valueEnd - valueStart - 2).trimmed().isEmpty())
                continue; // empty
        } else {
            const QRegularExpressionMatch digits =
                number().match(text, valueStart, QRegularExpression::NormalMatch,
                               QRegularExpression::AnchoredMatchOption);
            if (!digits.hasMatch())
                continue; // null or a boolean
            valueEnd = digits.capturedEnd();
        }
        result += text.midRef(copied, valueStart - copied);
        result += quote + QStringLiteral("***") + quote;
        copied = valueEnd;
    }
    if (copied == 0)
        return text;
    result += text.midRef(copied);
    return result;
}

// A JSON object or array and nothing else.
bool parseDocument(const char* begin, const char* end, Json::Value& out)
{
    const char* first = std::find_if_not(
        begin, end, [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
    if (first == end || (*first != '{' && *first != '['))
        return false;
    static const Json::CharReaderBuilder builder = [] {
        Json::CharReaderBuilder strict;
        strict["failIfExtra"] = true;
        return strict;
    }();
    thread_local const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    try {
        return reader->parse(begin, end, &out, &errors);
    } catch (const Json::Exception&) {
        return false; // nested deeper than the reader goes
    }
}

bool isSecretName(const char* begin, const char* end)
{
    return holdsSecretWord(begin, end);
}

bool maskInPlace(Json::Value& value, bool secret);

// A string that is not a secret itself may still carry one: as JSON or as free text. It is
// written anew only when something in it was masked.
bool maskCarriedSecrets(Json::Value& value)
{
    const char* begin = nullptr;
    const char* end = nullptr;
    value.getString(&begin, &end);
    Json::Value document;
    if (parseDocument(begin, end, document)) {
        if (!maskInPlace(document, false))
            return false;
        value = JsonText::compact(document).toStdString();
        return true;
    }
    if (!mayHoldSecret(begin, end))
        return false;
    const QString original = QString::fromUtf8(begin, int(end - begin));
    const QString shown = maskSecrets(original);
    if (shown == original)
        return false;
    value = shown.toStdString();
    return true;
}

// Masks `value` where it stands; true when anything was masked.
bool maskInPlace(Json::Value& value, bool secret)
{
    bool masked = false;
    if (value.isObject()) {
        for (auto member = value.begin(); member != value.end(); ++member) {
            const char* nameEnd = nullptr;
            const char* name = member.memberName(&nameEnd);
            masked |= maskInPlace(*member, secret || isSecretName(name, nameEnd));
        }
        return masked;
    }
    if (value.isArray()) {
        for (Json::Value& item : value)
            masked |= maskInPlace(item, secret);
        return masked;
    }
    if (value.isString() && !secret)
        return maskCarriedSecrets(value);
    const char* begin = nullptr;
    const char* end = nullptr;
    if (value.isString())
        masked = value.getString(&begin, &end) && begin != end;
    else
        masked = secret && value.isNumeric();
    if (masked)
        value = "***";
    return masked;
}

} // namespace

QString maskSecrets(const QString& text)
{
    if (!mayHoldSecret(text))
        return text;
    QString shown = maskQuotedValues(text);
    shown.replace(assignedSecret(), QStringLiteral("\\1***"));
    return maskUrlUserInfo(shown);
}

Json::Value maskSecrets(const Json::Value& value)
{
    Json::Value shown = value;
    maskInPlace(shown, false);
    return shown;
}

QString messageForLog(const Json::Value& message)
{
    return QString::fromUtf8(JsonText::compact(maskSecrets(message)));
}

QString messageForLog(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    Json::Value message;
    if (!JsonText::parseObject(bytes, message))
        return QStringLiteral("<%1 bytes that are no JSON object>").arg(bytes.size());
    maskInPlace(message, false);
    return QString::fromUtf8(JsonText::compact(message));
}
