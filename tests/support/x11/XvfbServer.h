#pragma once

#include <sys/types.h>

#include <QString>

// An Xvfb server of the test's own, found by the display number it reports (-displayfd), so
// tests never use a display from outside. Stopped when the object goes, and with the test
// however it ends.
class XvfbServer
{
public:
    XvfbServer() = default;
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    // Starts a server with one screen of width x height x 24 bits; needs no Qt application.
    bool start(int width = 1280, int height = 800);
    // ":<n>", empty until started.
    QString display() const { return m_strDisplay; }

private:
    pid_t m_pid = -1;
    QString m_strDisplay;
};

// A main() for Qt Test suites that need a real X display: starts an Xvfb server, points
// DISPLAY and the xcb platform at it, then runs the suite in a QApplication.
#define XVFB_TEST_MAIN(TestObject)                                                                 \
    int main(int argc, char** argv)                                                                \
    {                                                                                              \
        XvfbServer server;                                                                         \
        if (!server.start()) {                                                                     \
            qCritical("cannot start Xvfb");                                                        \
            return 1;                                                                              \
        }                                                                                          \
        qputenv("DISPLAY", server.display().toLocal8Bit());                                        \
        qputenv("QT_QPA_PLATFORM", "xcb");                                                         \
        QApplication app(argc, argv);                                                              \
        TestObject test;                                                                           \
        return QTest::qExec(&test, argc, argv);                                                    \
    }
