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
// Authorization, Credentials, Cookie, Set-Cookie...
const char* const kSecretWords[] = {"pass", "pwd",        "token",    "secret", "key",
                                    "auth", "credential", "userdata", "cookie"};

// A user part longer than this is not looked for: it bounds the work per URL.
constexpr int kLongestUserInfo = 256;

// `before`, then a name holding a secret word, then `after`, in any case. The name is read once
// from its start (a name of many secret words, tried at each of them, took minutes).
QRegularExpression secretNamePattern(const QString& before, const QString& nameCharacters,
                                     const QString& after)
{
    QStringList words;
    for (const char* word : kSecretWords)
        words << QLatin1String(word);
    const QString name = QStringLiteral("(?=%1*?(?:%2))%1*+").arg(nameCharacters, words.join('|'));
    return QRegularExpression(before + name + after, QRegularExpression::CaseInsensitiveOption);
}

// A match from a place inside a text whose characters were checked already: checking them
// again on each call would read the rest of the text each time.
QRegularExpressionMatch matchAt(const QRegularExpression& pattern, const QString& text, int at)
{
    return pattern.match(text, at, QRegularExpression::NormalMatch,
                         QRegularExpression::AnchoredMatchOption |
                             QRegularExpression::DontCheckSubjectStringMatchOption);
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

// Name=value, name: value (HTTP header style, not "::") and name value where the value is an
// HTTP credential, which begins with its scheme's name (Basic, Bearer...). A run of backslashes
// before a quote ends the value: the quote closes the string that carries it.
const QRegularExpression& namedSecret()
{
    const QString scheme = QStringLiteral("(?:Basic|Bearer|Digest|Negotiate|NTLM)\\s+");
    thread_local const QRegularExpression pattern =
        secretNamePattern(QStringLiteral("(\\b"), QStringLiteral("[A-Za-z0-9_]"),
                          QStringLiteral("(?:\\s*=\\s*|\\s*:(?!:)\\s*|\\s+(?=%1)))(?:%1)?"
                                         "(?:[^\\s,;&\"\\\\]|\\\\++[^\\s,;&\"\\\\])+")
                              .arg(scheme));
    return pattern;
}

// A cookie header's value holds every cookie, with its ";" and spaces, to the end of the line
// or of the string that carries it. The name (Cookie, Set-Cookie...) is read once from its start.
const QRegularExpression& cookieHeader()
{
    thread_local const QRegularExpression pattern(
        QStringLiteral("((?<![A-Za-z0-9_-])(?:[A-Za-z0-9_]*+-)*+(?=[A-Za-z0-9_]*?cookie)"
                       "[A-Za-z0-9_]*+\\s*(?:=|:(?!:))\\s*)"
                       "(?:[^\\r\\n\"\\\\]|\\\\++[^\\r\\n\"\\\\])+"),
        QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

// The start of a URL's user information: a scheme (read from the start of its word once) or none,
// two slashes (escaped in JSON text or not; not inside a run of backslashes, which would be read to
// its end from each of its places), then the user name up to ":" or "@". Group 1: the scheme, group
// 2: through the slashes, group 3: the user name, group 4: ":" or "@".
const QRegularExpression& urlUserStart()
{
    thread_local const QRegularExpression pattern(
        QStringLiteral("((?:(?<![A-Za-z0-9+.-])[A-Za-z][A-Za-z0-9+.-]*+:)?)(?<!\\\\)(?:\\\\*/){2}"
                       "((?:[^\\s/?#@:\"\\\\]|\\\\++[^\\s/?#\"\\\\])*)([:@])"));
    return pattern;
}

// user:password@host without a scheme; user@host alone is a mail address and stays.
const QRegularExpression& bareUserStart()
{
    thread_local const QRegularExpression pattern(
        QStringLiteral("(?<![\\w.~%+\\-/:@\\\\])[\\w.~%+-]+:(?!\\\\*/)"));
    return pattern;
}

// Which characters may hold a user part after its start.
enum class UserPart {
    Password,     // after a scheme and a user name: anything to the end of its string or line
    BarePassword, // no scheme: no spaces
    Token,        // after a scheme, without a password: not the path, query or fragment
};

// The escape level of the string that a place lies in, judged by the nearest quote before it
// (its backslashes). Places are asked for in growing order, so the text is read once.
class QuoteLevel
{
public:
    explicit QuoteLevel(const QString& text) : m_text(text) {}

    int at(int place)
    {
        for (; m_nRead < place; ++m_nRead) {
            if (m_text[m_nRead] != QLatin1Char('"'))
                continue;
            int run = 0;
            while (m_nRead - run - 1 >= 0 && m_text[m_nRead - run - 1] == QLatin1Char('\\'))
                ++run;
            m_nEscapes = run;
        }
        return m_nEscapes;
    }

private:
    const QString& m_text;
    int m_nRead = 0;
    int m_nEscapes = 0;
};

// Whether the quote at `quote` begins or ends a string whose quotes carry `escapes`
// backslashes: inside it a quote comes as 2 * escapes + 1 backslashes and a quote, a backslash
// as 2 * escapes + 2 backslashes, so the run of backslashes before the quote tells which it is.
bool closesString(const QString& text, int from, int quote, int escapes)
{
    int run = 0;
    while (quote - run - 1 >= from && text[quote - run - 1] == QLatin1Char('\\'))
        ++run;
    return run % (2 * escapes + 2) == escapes;
}

bool allDigits(const QStringRef& text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.isDigit(); });
}

// A host name, or with `networkOnly` only an address, a name with a dot or one with a port: a
// configuration's names such as "Name:Group@Item" are no user parts.
bool hostFollows(const QString& text, int at, bool networkOnly)
{
    if (at >= text.size() || !(text[at].isLetterOrNumber() || text[at] == QLatin1Char('[')))
        return false;
    if (!networkOnly)
        return true;
    thread_local const QRegularExpression address(
        QStringLiteral("\\[|[A-Za-z0-9-]+(?:\\.[A-Za-z0-9-]+)+|[A-Za-z0-9-]+:[0-9]"));
    return matchAt(address, text, at).hasMatch();
}

// The "@" that ends a user part which begins at `from`: the last one that a host follows, before
// the end of the string (whose quotes carry `escapes` backslashes) or of the line, and before
// what `part` cannot hold; -1 when there is none.
int userPartEnd(const QString& text, int from, int escapes, UserPart part)
{
    const int limit = std::min(text.size(), from + kLongestUserInfo);
    int end = -1;
    for (int at = from; at < limit; ++at) {
        const QChar c = text[at];
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n'))
            break;
        if (part != UserPart::Password && c.isSpace())
            break;
        const bool pathOrSpace =
            c == QLatin1Char('/') || c == QLatin1Char('?') || c == QLatin1Char('#') || c.isSpace();
        if (part == UserPart::Token && pathOrSpace)
            break;
        // host:port and a path: what follows is no password, whatever "@" comes later.
        if (pathOrSpace && end < 0 && at > from && allDigits(text.midRef(from, at - from)))
            break;
        if (c == QLatin1Char('"') && closesString(text, from, at, escapes))
            break;
        if (c == QLatin1Char('@') && hostFollows(text, at + 1, part == UserPart::BarePassword))
            end = at;
    }
    return end;
}

// Keeps a URL's user name and hides its password, which may hold "@", ":", "/" and spaces; a
// user part without a password is often a token, and is hidden whole. The same for
// user:password@host without a scheme or with only "//" before it.
QString maskUserInfo(const QString& text, const QRegularExpression& start, bool bare)
{
    QString result;
    int copied = 0;
    QuoteLevel level(text);
    QRegularExpressionMatchIterator starts = start.globalMatch(text);
    while (starts.hasNext()) {
        const QRegularExpressionMatch user = starts.next();
        if (user.capturedStart() < copied)
            continue; // inside a user part masked already
        const bool token = !bare && user.capturedRef(3) == QLatin1String("@");
        if (token && (user.capturedLength(1) == 0 || user.capturedLength(2) == 0))
            continue; // "//" alone, or no user name
        const UserPart part = token  ? UserPart::Token
                              : bare ? UserPart::BarePassword
                                     : UserPart::Password;
        const int kept = token ? user.capturedStart(2) : user.capturedEnd();
        const int end = userPartEnd(text, token ? kept : user.capturedEnd(),
                                    level.at(user.capturedStart()), part);
        if (end < 0)
            continue;
        result += text.midRef(copied, kept - copied);
        result += QStringLiteral("***");
        copied = end;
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
// backslashes and a quote), or -1 when the text ends first.
int closingQuote(const QString& text, int from, int escapes)
{
    for (int at = text.indexOf(QLatin1Char('"'), from); at >= 0;
         at = text.indexOf(QLatin1Char('"'), at + 1)) {
        if (closesString(text, from, at, escapes))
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
            if (closesString(text, from, at, escapes))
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
            const QRegularExpressionMatch digits = matchAt(number(), text, valueStart);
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
    shown.replace(cookieHeader(), QStringLiteral("\\1***"));
    shown.replace(namedSecret(), QStringLiteral("\\1***"));
    shown = maskUserInfo(shown, urlUserStart(), false);
    return maskUserInfo(shown, bareUserStart(), true);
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
