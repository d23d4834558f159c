// Unpacks arbitrary bytes as a zip archive: nothing may crash, write outside the target folder
// or write more than the limit. The same bytes are probed for partition images.
#include <cstdlib>

#include <sys/stat.h>

#include "FuzzScratch.h"
#include "host/firmware/PartitionImage.h"
#include "host/firmware/UnzipToFolder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const FuzzScratch scratch;
    const std::string archive = scratch.writeInput(data, size);
    const std::string target = scratch.path() + "/target";
    FuzzScratch::removeTree(target);
    if (mkdir(target.c_str(), 0777) != 0)
        abort();
    UnzipToFolder(archive.c_str(), target.c_str(), 1 << 20);
    // Only the input and the target folder may exist in the scratch folder.
    if (FuzzScratch::entryCount(scratch.path()) != 2)
        abort();
    GetFileFSType(FSProbeZipEntries, archive.c_str(), "img", 1);
    FuzzScratch::removeTree(target);
    return 0;
}
