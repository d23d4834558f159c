/*
 * Both report handlers have empty bodies and leave the request unchanged.
 */
#include "ReportRequests.h"

void addTestResult(AutoTestRequest&) {}

void exportTestReport(AutoTestRequest&) {}
