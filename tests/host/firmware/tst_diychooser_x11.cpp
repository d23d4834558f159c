/*
 * Runs the customiser end to end on a private X display. The display is started once and a sample
 * program package is built in a temporary folder. The test then starts the Sentamo runner with a
 * plugin, connects a page client and drives the chooser dialogs. Each request follows the same
 * order: the page sends it, the dialog it opens is answered or cancelled, and only then is the
 * reply read, because the reply waits on the dialog.
 */
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include "DiyFixtures.h"
#include "tests/support/PageClient.h"
#include "tests/support/SentamoRunner.h"
#include "tests/support/x11/XvfbServer.h"
#include "tests/tools/browse/ChooserDriver.h"

using namespace DiyFixtures;

// A page customises a program through the running Sentamo with the real chooser program,
// whose dialogs the test answers on its own X display.
class TestDiyChooserX11 : public QObject
{
    Q_OBJECT

private:
    XvfbServer m_xvfb;
    QTemporaryDir m_dir;

    QString path(const QString& relative) const { return m_dir.filePath(relative); }

    // Takes the page's next message and reads it as JSON; a message that is not a JSON object
    // gives an empty object, so the checks that follow compare against 0 or an empty text.
    static QJsonObject answerOf(PageClient& page)
    {
        return QJsonDocument::fromJson(page.next().toUtf8()).object();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_xvfb.start());
        QVERIFY(m_dir.isValid());
        QVERIFY(SampleProgram::ipc().build(path("work"), path("General_IPC_V1.zip")));
    }

    void pickAndPackThroughTheDialogs()
    {
        SentamoRunner sentamo;
        // Set before start so that the dialogs open on the test's display, which is where the
        // driver looks for them.
        sentamo.showOn(m_xvfb.display());
        // The plugin is looked for beside the test binary.
        QVERIFY(sentamo.usePlugin(QCoreApplication::applicationDirPath() + "/standin_plugin"));
        QVERIFY(sentamo.start());
        PageClient page;
        QVERIFY(page.open(54466));
        ChooserDriver user(m_xvfb.display());

        page.send("{\"MainType\":201,\"SubType\":1,\"MsgID\":1}");
        QVERIFY(user.choose("Choose a firmware package", path("General_IPC_V1.zip")));
        QJsonObject answer = answerOf(page);
        QCOMPARE(answer.value("Ret").toInt(), 100);
        QCOMPARE(answer.value("ProgramPath").toString(), path("General_IPC_V1.zip"));
        QCOMPARE(answer.value("DevType").toString(), QStringLiteral("IPC"));

        page.send("{\"MainType\":201,\"SubType\":7,\"MsgID\":2,\"LogoType\":3}");
        // Cancelling the picture dialog is expected to give 1016 rather than the 100 of the two
        // chosen files.
        QVERIFY(user.cancel("Choose the video-blind picture"));
        QCOMPARE(answerOf(page).value("Ret").toInt(), 1016);

        page.send("{\"MainType\":201,\"SubType\":4,\"MsgID\":3,\"NewVersion\":\"20\"}");
        QVERIFY(user.choose("Save the firmware package", path("custom.zip")));
        answer = answerOf(page);
        QCOMPARE(answer.value("Ret").toInt(), 100);
        QCOMPARE(answer.value("ZipFilePath").toString(), path("custom.zip"));
        QVERIFY(readZip(path("custom.zip")).contains("ProgramInfo"));
    }
};

QTEST_GUILESS_MAIN(TestDiyChooserX11)
#include "tst_diychooser_x11.moc"
