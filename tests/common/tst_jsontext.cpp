/*
 * Runs JsonText::parseObject over texts that are objects, other JSON values, a cut-off text and
 * nesting 5000 levels deep, and compares both the returned flag and whether the value came out an
 * object.
 */
#include <QtTest>

#include "common/JsonText.h"

// Messages from pages and devices are read with parseObject: whatever a text holds, the answer
// is an object or false, never an exception.
class TestJsonText : public QObject
{
    Q_OBJECT

private slots:
    void parseObject_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("object");
        QTest::newRow("object") << QByteArray(R"({"MainType":4})") << true;
        QTest::newRow("array") << QByteArray("[1]") << false;
        QTest::newRow("number") << QByteArray("7") << false;
        QTest::newRow("cut") << QByteArray(R"({"MainType":)") << false;
        QTest::newRow("nested a little") << QByteArray(R"({"a":[[[{"b":[]}]]]})") << true;
        // 5000 opening brackets and then 5000 closing ones are well-formed, yet false is expected.
        QTest::newRow("arrays nested deeper than the reader goes")
            << QByteArray(5000, '[') + QByteArray(5000, ']') << false;
        QTest::newRow("objects nested deeper than the reader goes")
            << QByteArray(R"({"a":)").repeated(5000) + "1" + QByteArray(5000, '}') << false;
    }

    void parseObject()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, object);
        Json::Value value;
        QCOMPARE(JsonText::parseObject(text, value), object);
        // A false return must leave no object in value, and a true one must fill it.
        QCOMPARE(value.isObject(), object);
    }
};

QTEST_GUILESS_MAIN(TestJsonText)
#include "tst_jsontext.moc"
