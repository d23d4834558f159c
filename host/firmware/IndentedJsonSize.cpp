#include "IndentedJsonSize.h"

#include <cmath>

#include <QJsonArray>
#include <QJsonObject>
#include <QLocale>

namespace {

// Qt's indented form: four spaces a level, one member or element a line.
constexpr qint64 kIndentWidth = 4;

// A text as Qt writes it: quoted, in UTF-8, with control characters, quotes and backslashes
// escaped, and a lone surrogate as \uXXXX.
qint64 textSize(const QString& text)
{
    qint64 size = 2;
    const int length = text.size();
    for (int i = 0; i < length; ++i) {
        const ushort unit = text.at(i).unicode();
        if (unit < 0x80) {
            const bool shortEscape = unit == '"' || unit == '\\' || unit == '\b' || unit == '\f' ||
                                     unit == '\n' || unit == '\r' || unit == '\t';
            size += shortEscape ? 2 : unit < 0x20 ? 6 : 1;
        } else if (unit < 0x800) {
            size += 2;
        } else if (QChar::isHighSurrogate(unit) && i + 1 < length &&
                   QChar::isLowSurrogate(text.at(i + 1).unicode())) {
            size += 4;
            ++i;
        } else {
            size += QChar::isSurrogate(unit) ? 6 : 3;
        }
    }
    return size;
}

// A number as Qt writes it: whole numbers that fit 64 bits in full, others in the shortest
// form that reads back the same.
qint64 numberSize(double number)
{
    const bool whole = std::floor(number) == number && std::abs(number) < 18446744073709551616.0;
    return QByteArray::number(number, whole ? 'f' : 'g', QLocale::FloatingPointShortest).size();
}

class SizeCounter
{
public:
    explicit SizeCounter(qint64 limit) : m_nLimit(limit) {}

    qint64 document(const QJsonDocument& document)
    {
        // The outermost brackets stand alone on their lines, the last one ended too.
        m_nSize = 4;
        if (document.isArray())
            elements(document.array(), 1);
        else
            members(document.object(), 1);
        return m_nSize;
    }

private:
    bool full() const { return m_nSize > m_nLimit; }

    void value(const QJsonValue& value, int depth)
    {
        switch (value.type()) {
        case QJsonValue::Bool:
            m_nSize += value.toBool() ? 4 : 5;
            break;
        case QJsonValue::Double:
            m_nSize += numberSize(value.toDouble());
            break;
        case QJsonValue::String:
            m_nSize += textSize(value.toString());
            break;
        case QJsonValue::Array:
            // "[", line end, the elements a level deeper, indentation, "]"
            m_nSize += 3 + kIndentWidth * depth;
            elements(value.toArray(), depth + 1);
            break;
        case QJsonValue::Object:
            m_nSize += 3 + kIndentWidth * depth;
            members(value.toObject(), depth + 1);
            break;
        default: // null
            m_nSize += 4;
            break;
        }
    }

    // Each on a line of its own: indentation, the entry, "," but after the last, line end.
    void elements(const QJsonArray& array, int depth)
    {
        for (int i = 0; i < array.size() && !full(); ++i) {
            m_nSize += kIndentWidth * depth + (i + 1 < array.size() ? 2 : 1);
            value(array.at(i), depth);
        }
    }

    void members(const QJsonObject& object, int depth)
    {
        int left = object.size();
        for (auto it = object.begin(); it != object.end() && !full(); ++it) {
            // "key": value
            m_nSize += kIndentWidth * depth + textSize(it.key()) + 2 + (--left > 0 ? 2 : 1);
            value(it.value(), depth);
        }
    }

    const qint64 m_nLimit;
    qint64 m_nSize = 0;
};

} // namespace

qint64 IndentedJsonSize(const QJsonDocument& document, qint64 limit)
{
    return SizeCounter(limit).document(document);
}
