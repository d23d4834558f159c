#include "HostMain.h"

#include <functional>
#include <memory>

#include <QApplication>
#include <QWidget>

#include "CLogWriter.h"
#include "SingleInstanceGuard.h"

Q_DECLARE_METATYPE(std::function<void(void)>)

namespace
{

void registerMetaTypes()
{
    qRegisterMetaType<std::function<void(void)>>("std::function<void(void)>");
    qRegisterMetaType<quintptr>("HWND");
}

} // namespace

int runSentamo(int argc, char* argv[])
{
    QApplication app(argc, argv);

    SingleInstanceGuard guard(
        SingleInstanceGuard::instanceName(QCoreApplication::applicationFilePath()));
    if (!guard.acquire())
        return 0;

    // Never shown: gives the process a native top-level window of its own.
    auto hiddenWindow = std::make_unique<QWidget>();
    hiddenWindow->winId();
    hiddenWindow->hide();

    CLogWriter::getInstance()->setLogRoot(
        QCoreApplication::applicationDirPath() + QStringLiteral("/Log"), LOG_PURGE_MONTH);

    registerMetaTypes();
    return app.exec();
}
