// Runs a fuzz target once over every file in the folders it is given, as libFuzzer replays a
// corpus. ctest runs it over the seed corpus and over the input of every crash fuzzing has found,
// in every build, so a fixed crash stays fixed.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);
extern "C" __attribute__ ((weak)) int LLVMFuzzerInitialize (int* argc, char*** argv);

int main (int argc, char** argv)
{
    if (LLVMFuzzerInitialize != nullptr)
        LLVMFuzzerInitialize (&argc, &argv);

    std::vector<std::filesystem::path> inputs;
    for (int i = 1; i < argc; ++i)
        if (std::filesystem::is_directory (argv[i]))
            for (const auto& entry : std::filesystem::directory_iterator (argv[i]))
                if (entry.is_regular_file())
                    inputs.push_back (entry.path());
    std::sort (inputs.begin(), inputs.end());

    for (const auto& path : inputs)
    {
        std::ifstream file (path, std::ios::binary);
        const std::vector<char> bytes ((std::istreambuf_iterator<char> (file)), std::istreambuf_iterator<char>());

        // A buffer of exactly the input's size, so reading past its end is caught.
        std::unique_ptr<uint8_t[]> exact (new uint8_t[bytes.size()]);
        std::memcpy (exact.get(), bytes.data(), bytes.size());
        std::printf ("%s\n", path.c_str());
        LLVMFuzzerTestOneInput (exact.get(), bytes.size());
    }

    std::printf ("replayed %zu inputs\n", inputs.size());
    return inputs.empty() ? 1 : 0;
}
