// The main of a fuzz target in the normal build, where libFuzzer is not linked: runs the
// target once over each input it is given, so that its seed corpus and the crash inputs kept
// from earlier runs replay as a test. Arguments are files, or folders whose files (not those
// of sub-folders) are taken in name order. A crash ends the program with the input's name
// printed last; a path that is missing, or no input at all, fails.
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

// The file, or the files of the folder in name order.
std::vector<fs::path> inputsOf(const fs::path& path)
{
    if (!fs::is_directory(path))
        return {path};
    std::vector<fs::path> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(path)) {
        if (entry.is_regular_file())
            files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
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
    size_t total = 0;
    for (int i = 1; i < argc; ++i) {
        std::error_code error;
        if (!fs::exists(argv[i], error)) {
            std::fprintf(stderr, "%s: no such file or folder\n", argv[i]);
            return 1;
        }
        const std::vector<fs::path> inputs = inputsOf(argv[i]);
        for (const fs::path& input : inputs) {
            if (!replay(input)) {
                std::fprintf(stderr, "%s: not readable\n", input.c_str());
                return 1;
            }
        }
        if (inputs.size() != 1 || inputs[0] != argv[i])
            std::printf("%s: %zu inputs replayed\n", argv[i], inputs.size());
        total += inputs.size();
    }
    if (total == 0) {
        std::fprintf(stderr, "no inputs to replay\n");
        return 1;
    }
    return 0;
}
