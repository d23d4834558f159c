// Extracts one cramfs image, for bench_cramfs_extract.sh to time and measure.
#include <cstdio>

#include "host/firmware/CramfsExtractor.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: %s IMAGE FOLDER\n", argv[0]);
        return 2;
    }
    const int result = ExtractCramfsImage(argv[1], argv[2]);
    if (result != 0)
        fprintf(stderr, "ExtractCramfsImage: %d\n", result);
    return result == 0 ? 0 : 1;
}
