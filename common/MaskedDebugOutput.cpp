#include "MaskedDebugOutput.h"

#include <QString>
#include <QtGlobal>

#include "LogLine.h"
#include "LogMask.h"

namespace {

void writeMasked(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    writeDebugLine(maskSecrets(qFormatLogMessage(type, context, message)));
}

} // namespace

void maskDebugOutput()
{
    qInstallMessageHandler(writeMasked);
}
