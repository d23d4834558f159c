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

    // A line repeating what begins a secret's name or a user part, with secrets after it: each
    // rule reads it once (tried from each of its places they took up to minutes, or gave up
    // and left the secrets after it in clear).
    void hostileTextIsMaskedAtOnce_data()
    {
        QTest::addColumn<QString>("unit");
        QTest::newRow("cookie names joined by dashes") << QStringLiteral("cookie-");
        QTest::newRow("dashed words") << QStringLiteral("a-");
        QTest::newRow("one long cookie name") << QStringLiteral("cookie");
        QTest::newRow("one long password name") << QStringLiteral("pass");
        QTest::newRow("user parts before a number") << QStringLiteral(" a:@1");
        QTest::newRow("numbers under secret names") << QStringLiteral("\"pass\":1,");
    }

    void hostileTextIsMaskedAtOnce()
    {
        QFETCH(QString, unit);
        const QString secrets =
            QStringLiteral(" Cookie: s=SEC1\n password=SEC2 http://a:SEC3@h/ \"Token\":\"SEC4\" "
                           "Authorization: Bearer SEC5 admin:SEC6@10.0.0.5");
        const QString text = unit.repeated(512 * 1024 / unit.size()) + secrets;
        QElapsedTimer timer;
        timer.start();
        const QString shown = maskSecrets(text);
        QVERIFY2(timer.elapsed() < 2000, qPrintable(QString::number(timer.elapsed())));
        QVERIFY2(!shown.contains(QStringLiteral("SEC")), qPrintable(shown.right(160)));
        QVERIFY2(shown.endsWith(maskSecrets(secrets)), qPrintable(shown.right(160)));
    }

    void textThatIsNoObjectShowsItsLengthOnly()
    {
        QCOMPARE(messageForLog(QStringLiteral("Password=p7 [1,2]")),
                 QStringLiteral("<17 bytes that are no JSON object>"));
    }
};

QTEST_GUILESS_MAIN(TestLogMask)
#include "tst_logmask.moc"
