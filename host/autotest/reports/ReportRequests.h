#pragma once

#include "host/autotest/requests/AutoTestRequest.h"

// The test report: results collected in a temporary text report and exported as text, CSV
// or spreadsheet.
void addTestResult(AutoTestRequest& request);    // SubType 9
void exportTestReport(AutoTestRequest& request); // SubType 16
