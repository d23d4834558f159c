// ./run.sh's example end to end: scripts/run-example.sh starts Xvfb, the simulated recorder,
// Sentamo and Chromium from a scratch copy of the programs with the example page above them.
// The page logs in and opens the recorder's 16 channels; a picture of the screen shows them in
// the plug-in's 4 x 4 grid over the browser. Ctrl-C then stops everything the script started.
#include <signal.h>

#include <QtTest>
// After Qt: Xlib's macros (Bool, Status) break Qt's headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "tests/e2e/live_support/LiveE2e.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ScratchBin.h"
#include "tests/support/SentamoRunner.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestPaths.h"

namespace {

constexpr int kChannels = 16;
constexpr int kColumns = 4;
const QColor kPageColour(0x1d, 0x27, 0x33);
// The first run of a build makes the recorder's clips before the script goes on.
constexpr int kStartWaitMs = 300000;
// Chromium's start and the first picture of 16 channels are slow on a loaded machine.
constexpr int kShownWaitMs = 60000;

QRect frameOf(Display* x, Window window)
{
    XWindowAttributes attributes;
    Window child;
    int left = 0;
    int top = 0;
    if (!XGetWindowAttributes(x, window, &attributes) ||
        !XTranslateCoordinates(x, window, DefaultRootWindow(x), 0, 0, &left, &top, &child))
        return QRect();
    return QRect(left, top, attributes.width, attributes.height);
}

// Windows come and go while the browser starts: a window gone between two calls is no error.
int ignoreError(Display*, XErrorEvent*)
{
    return 0;
}

// The plug-in's window is the shown top-level window that another window owns
// (WM_TRANSIENT_FOR): the browser's.
bool findPluginWindow(const QString& display, QRect& plugin, QRect& browser)
{
    Display* x = XOpenDisplay(display.toLocal8Bit().constData());
    if (!x)
        return false;
    XSetErrorHandler(ignoreError);
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    bool found = false;
    if (XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count && !found; ++i) {
            XWindowAttributes attributes;
            Window owner = 0;
            if (XGetWindowAttributes(x, children[i], &attributes) &&
                attributes.map_state == IsViewable &&
                XGetTransientForHint(x, children[i], &owner) && owner) {
                plugin = frameOf(x, children[i]);
                browser = frameOf(x, owner);
                found = plugin.isValid() && browser.isValid();
            }
        }
        XFree(children);
    }
    XCloseDisplay(x);
    return found;
}

// The processes whose command line or environment names one of `folders`, as "pid name"
// lines.
QStringList processesNaming(const QStringList& folders)
{
    QStringList found;
    for (const QString& pid : QDir("/proc").entryList({"[0-9]*"}, QDir::Dirs)) {
        const QByteArray commandLine = readFile("/proc/" + pid + "/cmdline");
        const QByteArray traces = commandLine + readFile("/proc/" + pid + "/environ");
        for (const QString& folder : folders) {
            if (traces.contains(QFile::encodeName(folder))) {
                found << pid + ' ' + commandLine.left(commandLine.indexOf('\0'));
                break;
            }
        }
    }
    return found;
}

} // namespace

class TestExampleX11 : public QObject
{
    Q_OBJECT

    ScratchBin m_bin{QStringLiteral("bin")};
    QTemporaryDir m_home;
    QTemporaryDir m_runtime;
    ChildProcess m_script;
    QString m_strDisplay;

    // What the script started and has not ended, itself included: every program it starts
    // inherits the home and temporary folder the test gives it.
    QStringList running()
    {
        return processesNaming({m_bin.root(), m_runtime.path(), m_home.path()});
    }

    bool stopScript(int signal)
    {
        const qint64 script = m_script.process().processId();
        return script > 0 && ::kill(pid_t(script), signal) == 0;
    }

    bool placeExample()
    {
        const QDir build(TestPaths::binDir() + QStringLiteral("/.."));
        const QDir root(m_bin.root());
        // Clips made once for the whole build, as ./run.sh keeps them.
        return root.mkpath("Web") &&
               QFile::copy(build.filePath("Web/index.html"), root.filePath("Web/index.html")) &&
               build.mkpath("ostrel-media") &&
               QFile::link(build.filePath("ostrel-media"), root.filePath("ostrel-media"));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_bin.isValid() && m_home.isValid() && m_runtime.isValid());
        QVERIFY(placeExample());
        QProcessEnvironment environment = privateProgramEnvironment(m_runtime.path());
        environment.remove("DISPLAY");
        environment.remove("QT_QPA_PLATFORM");
        environment.insert("HOME", m_home.path());
        m_script.setEnvironment(environment);
        QVERIFY(m_script.start(TestPaths::sourceDir() + "/scripts/run-example.sh", {m_bin.path()}));
        m_strDisplay = m_script.waitForLine("no display was set: started Xvfb on ");
        QVERIFY(!m_strDisplay.isEmpty());
        QVERIFY2(!m_script.waitForLine("Chromium shows the example page ", kStartWaitMs).isEmpty(),
                 m_script.allStandardError().constData());
    }

    void cleanupTestCase()
    {
        // After a failed case: the script stops what it started, what is left is killed.
        if (stopScript(SIGTERM))
            m_script.waitForExit();
        for (const QString& member : running())
            ::kill(pid_t(member.section(' ', 0, 0).toLongLong()), SIGKILL);
    }

    void cellsShowTheRecordersChannelsOverThePage()
    {
        QVector<int> channels;
        for (int channel = 0; channel < kChannels; ++channel)
            channels << channel;
        QImage screen;
        QString report = QStringLiteral("no plug-in window");
        const bool shown = QTest::qWaitFor(
            [&] {
                QRect plugin;
                QRect browser;
                if (!findPluginWindow(m_strDisplay, plugin, browser))
                    return false;
                screen = LiveE2e::grabScreen(m_strDisplay);
                return LiveE2e::cellsShow(screen, plugin, kColumns, channels, report) &&
                       browser.contains(plugin) &&
                       LiveE2e::near(screen.pixelColor(browser.topLeft() + QPoint(4, 4)),
                                     kPageColour);
            },
            kShownWaitMs);
        if (!shown)
            screen.save(QDir::temp().filePath("tst_example_x11.png"));
        QVERIFY2(shown, qPrintable(report));
    }

    void ctrlCStopsEverythingItStarted()
    {
        QVERIFY(stopScript(SIGINT));
        QVERIFY(m_script.waitForExit());
        QCOMPARE(m_script.waitForLine("stopped", 0), QString(""));
        QStringList left;
        QVERIFY2(waitUntil([&] {
                     left = running();
                     return left.isEmpty();
                 }),
                 qPrintable(left.join(", ")));
    }
};

QTEST_GUILESS_MAIN(TestExampleX11)
#include "tst_example_x11.moc"
