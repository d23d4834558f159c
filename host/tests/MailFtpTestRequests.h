#pragma once

#include "AutoTestRequest.h"

// The mail and FTP tests of the automatic-test requests: the POP3 alarm-mail check and the
// FTP picture-upload test. Each function is one SubType's operation (see AutoTestRequest).
void mailTestStart(AutoTestRequest& request);   // SubType 10
void mailTestStop(AutoTestRequest& request);    // SubType 11
void ftpTestStart(AutoTestRequest& request);    // SubType 12; any exception answers 402001
void ftpTestStop(AutoTestRequest& request);     // SubType 13
void ftpPictureCheck(AutoTestRequest& request); // SubType 14
void alarmMailCheck(AutoTestRequest& request);  // SubType 15

// Session end, before the recordings stop and the state is reset: stops the mail check when it
// works for the closing session, and a started FTP test whichever session started it.
void stopMailAndFtpTestsAtSessionEnd(int nSessionID);
