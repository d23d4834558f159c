#include <vector>

#include <QtTest>

#include "LogMaskCases.h"
#include "common/JsonText.h"
#include "common/LogMask.h"

namespace {

void addRows(const std::vector<MaskCase>& cases)
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("masked");
    for (const MaskCase& row : cases)
        QTest::newRow(row.name) << QString::fromUtf8(row.text) << QString::fromUtf8(row.masked);
}

QString structurallyMasked(const QString& text)
{
    Json::Value value;
    if (!JsonText::parseObject(text.toUtf8(), value))
        return QStringLiteral("<not an object>");
    return messageForLog(value);
}

} // namespace

// The one rule both programs' logs follow: a secret's name hides its value at any depth.
class TestLogMask : public QObject
{
    Q_OBJECT

private slots:
    void freeText_data() { addRows(kFreeText); }

    void freeText()
    {
        QFETCH(QString, text);
        QFETCH(QString, masked);
        QCOMPARE(maskSecrets(text), masked);
    }

    void parsedMessages_data() { addRows(kParsedMessages); }

    void parsedMessages()
    {
        QFETCH(QString, text);
        QFETCH(QString, masked);
        QCOMPARE(structurallyMasked(text), masked);
        QCOMPARE(messageForLog(text), masked);
    }

    // A page's text may be long and odd; its masking takes time in proportion to its length
    // (a long run of backslashes took seconds, each of its places read to its end).
    void longTextIsMaskedAtOnce()
    {
        const QString text =
            QString(256 * 1024, QLatin1Char('\\')) + QStringLiteral(" \"Password\":\"p\"");
        QElapsedTimer timer;
        timer.start();
        const QString shown = maskSecrets(text);
        QVERIFY2(timer.elapsed() < 2000, qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(shown.size(), text.size() + 2);
        QVERIFY(shown.endsWith(QStringLiteral(" \"Password\":\"***\"")));
    }

    void textThatIsNoObjectShowsItsLengthOnly()
    {
        QCOMPARE(messageForLog(QStringLiteral("Password=p7 [1,2]")),
                 QStringLiteral("<17 bytes that are no JSON object>"));
    }
};

QTEST_GUILESS_MAIN(TestLogMask)
#include "tst_logmask.moc"
