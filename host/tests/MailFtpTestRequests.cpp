#include "MailFtpTestRequests.h"

// Not built yet: each operation answers "Ret" 100 and does nothing.

void mailTestStart(AutoTestRequest&) {}

void mailTestStop(AutoTestRequest&) {}

void ftpTestStart(AutoTestRequest&) {}

void ftpTestStop(AutoTestRequest&) {}

void ftpPictureCheck(AutoTestRequest&) {}

void alarmMailCheck(AutoTestRequest&) {}

void stopMailAndFtpTestsAtSessionEnd(int) {}
