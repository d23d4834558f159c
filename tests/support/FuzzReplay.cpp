// The main of a fuzz target in the normal build, where libFuzzer is not linked: runs the
// target once over each input it is given, so that its seed corpus and the crash inputs kept
// from earlier runs replay as a test. Arguments are files, or folders whose files (not those
// of sub-folders) are taken in name order. A crash ends the program with the input's name
// printed last; a path that is missing, or a folder without inputs (a corpus that was not
// made), fails.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

namespace fs = std::filesystem;

// The file, or the files of the folder in name order; false when the folder cannot be read.
bool inputsOf(const fs::path& path, std::vector<fs::path>& files)
{
    std::error_code error;
    if (!fs::is_directory(path, error)) {
        files = {path};
        return true;
    }
    for (fs::directory_iterator entry(path, error), end; !error && entry != end;
         entry.increment(error)) {
        std::error_code unknown; // an entry of no known kind is no input
        if (entry->is_regular_file(unknown))
            files.push_back(entry->path());
    }
    std::sort(files.begin(), files.end());
    return !error;
}

bool replay(const fs::path& input)
{
    std::printf("%s\n", input.c_str());
    std::fflush(stdout);
    std::ifstream file(input, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(file),
                                  std::istreambuf_iterator<char>()};
    if (!file.eof() && file.fail())
        return false;
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "no inputs to replay\n");
        return 1;
    }
    for (int i = 1; i < argc; ++i) {
        std::error_code error;
        if (!fs::exists(argv[i], error)) {
            std::fprintf(stderr, "%s: no such file or folder\n", argv[i]);
            return 1;
        }
        std::vector<fs::path> inputs;
        if (!inputsOf(argv[i], inputs)) {
            std::fprintf(stderr, "%s: not readable\n", argv[i]);
            return 1;
        }
        if (inputs.empty()) {
            std::fprintf(stderr, "%s: no inputs to replay\n", argv[i]);
            return 1;
        }
        for (const fs::path& input : inputs) {
            if (!replay(input)) {
                std::fprintf(stderr, "%s: not readable\n", input.c_str());
                return 1;
            }
        }
        if (inputs.size() != 1 || inputs[0] != argv[i])
            std::printf("%s: %zu inputs replayed\n", argv[i], inputs.size());
    }
    return 0;
}
