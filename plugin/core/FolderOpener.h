#pragma once

#include <QString>

// Opens a folder in the desktop's file manager ("xdg-open" from the PATH); the path of a file
// opens the folder that holds it. True when the opener started.
bool openExplorer(const QString& path);
