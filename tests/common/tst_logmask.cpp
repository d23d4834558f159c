#include <QtTest>

#include "common/JsonText.h"
#include "common/LogMask.h"

namespace {

QString structurallyMasked(const QByteArray& text)
{
    Json::Value value;
    if (!JsonText::parseObject(text, value))
        return QStringLiteral("<not an object>");
    return messageForLog(value);
}

} // namespace

// The one rule both programs' logs follow: a secret's name hides its value at any depth.
class TestLogMask : public QObject
{
    Q_OBJECT

private slots:
    // Free text as log lines carry it: JSON written out, JSON carried in a string, name=value.
    void freeText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("masked");
        QTest::newRow("password") << R"({"Device":{"User":"admin","Password":"s3cr\"et"}})"
                                  << R"({"Device":{"User":"admin","Password":"***"}})";
        QTest::newRow("token and spaces") << R"({"tcsToken" : "abc", "SN":"123"})"
                                          << R"({"tcsToken" : "***", "SN":"123"})";
        QTest::newRow("session key") << R"({"Msg":32,"key":{"iv":"","key":"A!b#c$"}})"
                                     << R"({"Msg":32,"key":{"iv":"","key":"***"}})";
        QTest::newRow("app account")
            << R"({"AppKey":"0123abcd","AppSecret":"ffee","Uuid":"lumora","MoveCard":4})"
            << R"({"AppKey":"***","AppSecret":"***","Uuid":"lumora","MoveCard":4})";
        QTest::newRow("user data and user password")
            << R"({"MainType":35,"UserData":"ud-1","len":4,"UserPassword":"up-1"})"
            << R"({"MainType":35,"UserData":"***","len":4,"UserPassword":"***"})";
        QTest::newRow("numeric password") << R"({"Password":123456})"
                                          << R"({"Password":"***"})";
        QTest::newRow("empty stays visible") << R"({"Password":""})"
                                             << R"({"Password":""})";
        QTest::newRow("JSON in a string")
            << R"({"JsonConfigStr":"{\"Device\":{\"Password\":\"p\\\\w\\\"d\",\"IP\":\"1.2\"}}"})"
            << R"({"JsonConfigStr":"{\"Device\":{\"Password\":\"***\",\"IP\":\"1.2\"}}"})";
        QTest::newRow("JSON in a string in a string")
            << R"({"a":"{\"b\":\"{\\\"EncryptKey\\\":\\\"k\\\\\\\"1\\\",\\\"c\\\":2}\"}"})"
            << R"({"a":"{\"b\":\"{\\\"EncryptKey\\\":\\\"***\\\",\\\"c\\\":2}\"}"})";
        QTest::newRow("number in a string") << R"({"s":"{\"Pwd\":12,\"n\":3}"})"
                                            << R"({"s":"{\"Pwd\":\"***\",\"n\":3}"})";
        QTest::newRow("cut inside the value") << R"(Msg:{"Password":"abcdef)"
                                              << R"(Msg:{"Password":"***")";
        QTest::newRow("name=value") << "OSTREL_LoginEx_V2 SN=123 Token=abc.def"
                                    << "OSTREL_LoginEx_V2 SN=123 Token=***";
        QTest::newRow("nothing secret") << R"({"MainType":4,"SubType":1,"MsgID":"a\"b"})"
                                        << R"({"MainType":4,"SubType":1,"MsgID":"a\"b"})";
    }

    void freeText()
    {
        QFETCH(QString, text);
        QFETCH(QString, masked);
        QCOMPARE(maskSecrets(text), masked);
    }

    // Parsed messages, as requests are logged: names spelled with escapes, secrets in nested
    // objects and arrays, and JSON or free text carried in strings.
    void parsedMessages_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QString>("logged");
        QTest::newRow("escaped name") << QByteArray(R"({"\u0050assword":"p1","User":"u"})")
                                      << R"({"Password":"***","User":"u"})";
        QTest::newRow("nested object and array")
            << QByteArray(R"({"Cfg":{"Users":[{"Name":"a","UserPassword":"p2"}]},"n":1})")
            << R"({"Cfg":{"Users":[{"Name":"a","UserPassword":"***"}]},"n":1})";
        QTest::newRow("everything under a secret name")
            << QByteArray(R"({"Secret":{"a":"x","b":[1,"y",""]}})")
            << R"({"Secret":{"a":"***","b":["***","***",""]}})";
        QTest::newRow("JSON carried in a string")
            << QByteArray(R"({"JsonConfigStr":"{ \"Wifi\": { \"Pass\": \"p3\" }, \"On\": true }"})")
            << R"({"JsonConfigStr":"{\"On\":true,\"Wifi\":{\"Pass\":\"***\"}}"})";
        QTest::newRow("array carried in a string")
            << QByteArray(R"({"List":"[{\"token\":\"t4\"}]"})")
            << R"({"List":"[{\"token\":\"***\"}]"})";
        QTest::newRow("free text in a string")
            << QByteArray(R"({"Url":"rtsp://cam/live?user=a&password=p5"})")
            << R"({"Url":"rtsp://cam/live?user=a&password=***"})";
        QTest::newRow("string that only looks like JSON")
            << QByteArray(R"({"Note":"{\"Password\":\"p6\"} and more"})")
            << R"({"Note":"{\"Password\":\"***\"} and more"})";
        QTest::newRow("nothing secret keeps its text")
            << QByteArray(R"({"Cfg":"{ \"a\" : 1 }","MsgID":7})")
            << R"({"Cfg":"{ \"a\" : 1 }","MsgID":7})";
    }

    void parsedMessages()
    {
        QFETCH(QByteArray, message);
        QFETCH(QString, logged);
        QCOMPARE(structurallyMasked(message), logged);
        QCOMPARE(messageForLog(QString::fromUtf8(message)), logged);
    }

    void textThatIsNoObjectShowsItsLengthOnly()
    {
        QCOMPARE(messageForLog(QStringLiteral("Password=p7 [1,2]")),
                 QStringLiteral("<17 bytes that are no JSON object>"));
    }
};

QTEST_GUILESS_MAIN(TestLogMask)
#include "tst_logmask.moc"
