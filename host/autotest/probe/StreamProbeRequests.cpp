#include "StreamProbeRequests.h"

#include <QCoreApplication>

#include "AddressProbe.h"
#include "StreamDetection.h"

// The tool runs for up to a minute and a half, the probe pings up to 254 addresses: both off
// the server's thread.
void streamDetection(AutoTestRequest& request)
{
    const QString appFolder = QCoreApplication::applicationDirPath();
    request.answerOffThread([appFolder, keys = request.request](Json::Value& answer) {
        StreamDetection::detect(appFolder, keys, answer);
    });
}

void freeAddressProbe(AutoTestRequest& request)
{
    request.answerOffThread(
        [keys = request.request](Json::Value& answer) { AddressProbe::probe(keys, answer); });
}
