#include "StreamProbeRequests.h"

#include <QCoreApplication>

#include "AddressProbe.h"
#include "StreamDetection.h"

void streamDetection(AutoTestRequest& request)
{
    StreamDetection::detect(QCoreApplication::applicationDirPath(), request.request,
                            request.answer);
}

void freeAddressProbe(AutoTestRequest& request)
{
    AddressProbe::probe(request.request, request.answer);
}
