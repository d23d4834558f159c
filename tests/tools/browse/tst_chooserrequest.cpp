/*
 * Checks parseChooserRequest without showing any dialog. requests feeds command lines from
 * requests_data and compares every field of the resulting ChooserRequest: mode, title, filter,
 * start folder and proposed path. badArguments feeds malformed command lines and requires a false
 * result with a non-empty error. The rows cover each named kind, logo types inside and outside the
 * known range, an unknown folder kind and the save kind with its three extra arguments.
 */
#include <QtTest>

#include "tools/Browse/ChooserRequest.h"

// Registering Mode as a metatype lets it be a QTest data column and a QFETCH type.
Q_DECLARE_METATYPE(ChooserRequest::Mode)

// What each command line of the chooser asks for.
class TestChooserRequest : public QObject
{
    Q_OBJECT

private slots:
    void requests_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<ChooserRequest::Mode>("mode");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("startFolder");
        QTest::addColumn<QString>("proposedPath");
        // Every file kind that offers a catch-all filter ends with this entry, separated by ";;".
        const QString all = "All files (*)";
        // Folder requests set only mode and title; filter, start folder and proposed path stay
        // empty.
        QTest::newRow("capture folder")
            << QStringList{"0", "0"} << ChooserRequest::ChooseFolder << "Choose the capture folder"
            << ""
            << ""
            << "";
        QTest::newRow("record folder")
            << QStringList{"1", "0"} << ChooserRequest::ChooseFolder << "Choose the record folder"
            << ""
            << ""
            << "";
        QTest::newRow("download folder")
            << QStringList{"2", "0"} << ChooserRequest::ChooseFolder << "Choose the download folder"
            << ""
            << ""
            << "";
        // Two filters joined by ";;": the record types first, then all files.
        QTest::newRow("record file")
            << QStringList{"3", "1"} << ChooserRequest::OpenFile << "Choose a record file"
            << "Record files (*.mp4 *.avi *.h264 *.264 *.h265 *.265);;" + all << ""
            << "";
        QTest::newRow("upgrade file")
            << QStringList{"4", "1"} << ChooserRequest::OpenFile << "Choose an upgrade file"
            << "Upgrade files (*.bin *.zip *.img);;" + all << ""
            << "";
        QTest::newRow("sound file")
            << QStringList{"5", "1"} << ChooserRequest::OpenFile << "Choose a sound file"
            << "Sound files (*.wav *.pcm *.g711 *.mp3);;" + all << ""
            << "";
        // The firmware package filter is the only named file kind with no all-files fallback.
        QTest::newRow("firmware package")
            << QStringList{"6", "1"} << ChooserRequest::OpenFile << "Choose a firmware package"
            << "Firmware packages (*.zip *.ZIP)"
            << ""
            << "";
        // The third argument selects the logo type; type 0 gives the JPEG filter.
        QTest::newRow("boot logo")
            << QStringList{"8", "1", "0"} << ChooserRequest::OpenFile << "Choose the boot logo"
            << "JPEG pictures (*.jpg *.jpeg *.JPG *.JPEG)"
            << ""
            << "";
        QTest::newRow("video-blind picture")
            << QStringList{"8", "1", "3"} << ChooserRequest::OpenFile
            << "Choose the video-blind picture"
            << "GIF pictures (*.gif *.GIF)"
            << ""
            << "";
        QTest::newRow("web logo") << QStringList{"8", "1", "5"} << ChooserRequest::OpenFile
                                  << "Choose the web logo"
                                  << "PNG pictures (*.png *.PNG)"
                                  << ""
                                  << "";
        // Type 9 is past the six known logo types, so both the title and the filter fall back to
        // their generic forms.
        QTest::newRow("logo of another type")
            << QStringList{"8", "1", "9"} << ChooserRequest::OpenFile << "Choose a logo picture"
            << "Pictures (*.jpg *.jpeg *.gif *.png *.JPG *.JPEG *.GIF *.PNG)"
            << ""
            << "";
        // Kind 9 has no case of its own in describeFileKind and takes the default title and the
        // all-files filter.
        QTest::newRow("any file") << QStringList{"9", "1"} << ChooserRequest::OpenFile
                                  << "Choose a file" << all << ""
                                  << "";
        // An unknown kind with flag 0 still gives a folder request, with the generic title.
        QTest::newRow("a folder of an unknown kind")
            << QStringList{"56", "0"} << ChooserRequest::ChooseFolder << "Choose a folder"
            << ""
            << ""
            << "";
        // Arguments 2, 3 and 4 become the start folder, the proposed path and the filter, with the
        // filter taken verbatim.
        QTest::newRow("save package")
            << QStringList{"101", "1", "/w/Produce", "/w/Produce/G_1_20240506070809.zip",
                           ".Zip(*.zip)"}
            << ChooserRequest::SaveFile << "Save the firmware package"
            << ".Zip(*.zip)"
            << "/w/Produce"
            << "/w/Produce/G_1_20240506070809.zip";
    }

    void requests()
    {
        QFETCH(QStringList, arguments);
        QFETCH(ChooserRequest::Mode, mode);
        QFETCH(QString, title);
        QFETCH(QString, filter);
        QFETCH(QString, startFolder);
        QFETCH(QString, proposedPath);
        ChooserRequest request;
        QString error;
        QVERIFY(parseChooserRequest(arguments, request, error));
        QCOMPARE(request.mode, mode);
        QCOMPARE(request.title, title);
        QCOMPARE(request.filter, filter);
        QCOMPARE(request.startFolder, startFolder);
        QCOMPARE(request.proposedPath, proposedPath);
    }

    // "kind only" has fewer than two arguments; "save without its paths" gives kind 101 just three
    // of the five it needs.
    void badArguments_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("none") << QStringList{};
        QTest::newRow("kind only") << QStringList{"6"};
        QTest::newRow("kind not a number") << QStringList{"six", "1"};
        QTest::newRow("flag not a number") << QStringList{"6", "one"};
        QTest::newRow("save without its paths") << QStringList{"101", "1", "/w"};
        QTest::newRow("logo type not a number") << QStringList{"8", "1", "x"};
    }

    // Only the failure and the presence of an error text are checked, not the wording.
    void badArguments()
    {
        QFETCH(QStringList, arguments);
        ChooserRequest request;
        QString error;
        QVERIFY(!parseChooserRequest(arguments, request, error));
        QVERIFY(!error.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestChooserRequest)
#include "tst_chooserrequest.moc"
