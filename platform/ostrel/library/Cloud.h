#pragma once

#include <string>

struct CloudAnswer {
    int ret = 0; // OSTREL_OK, or the error of the log-in
    std::string host;
    int port = 0;
    std::string error; // the cloud's own reason
};

// Asks the cloud directory where the device with this serial number is; a token, when given,
// must be the device's current cloud token.
CloudAnswer lookUpDevice(const std::string& serial, const std::string& token);
