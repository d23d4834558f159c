#pragma once

#include <QString>

#include "Pictor.h"

// Converts files into AVI files, each on a thread of its own. Conversions still running when
// the process ends are cancelled without further callbacks.
namespace FileConverter {
// Checks that the source can be read and the target created, then starts; a PictorError.
int start(const QString& source, const QString& target, PICTOR_ConvertPosCallback callback,
          void* user);
} // namespace FileConverter
