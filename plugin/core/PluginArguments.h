#pragma once

#include <stdexcept>

#include <QString>

// Lorimex's command line, as Sentamo passes it: session id, local server name, working
// folder, browser window handle (hexadecimal, may be empty), and the file that holds the
// device-library settings (may be empty). The last two may be left out.
struct PluginArguments {
    int nSessionID = 0;
    QString strServerName;
    QString strWorkFolder;
    QString strWndHandle;
    QString strSdkInfoFile;
};

// A command line the plug-in cannot start with; what() is the fatal text.
class PluginArgumentError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Throws PluginArgumentError with "plugin argc incorrect", "sessionID incorrect" or
// "serverName incorrect".
PluginArguments parsePluginArguments(int argc, const char* const argv[]);
