// SPDX-License-Identifier: AGPL-3.0-or-later
// Runs a fuzz target's entry point over saved inputs, without libFuzzer: every file named on the
// command line, and every file inside each folder named. Built by the regular build so that the
// seed corpora and the inputs of past findings are replayed by every test run, whatever the
// compiler. Each input runs twice in a row, as libFuzzer runs a crashing input: the targets keep
// one processor from input to input, and some faults show only in a processor that has already
// loaded or played that input. A failing input aborts, as it does under the fuzzer; the last file
// named on stderr is the one to look at.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "FuzzTarget.h"

namespace
{
std::vector<std::filesystem::path> inputsUnder (const std::filesystem::path& path)
{
    std::vector<std::filesystem::path> inputs;
    if (std::filesystem::is_directory (path))
    {
        for (const auto& entry : std::filesystem::directory_iterator (path))
            if (entry.is_regular_file())
                inputs.push_back (entry.path());
    }
    else
    {
        inputs.push_back (path);
    }
    std::sort (inputs.begin(), inputs.end());
    return inputs;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf (stderr, "usage: %s FILE_OR_FOLDER...\n", argv[0]);
        return 2;
    }

    if (LLVMFuzzerInitialize != nullptr)
        LLVMFuzzerInitialize (&argc, &argv);

    int replayed = 0;
    for (int i = 1; i < argc; ++i)
    {
        if (! std::filesystem::exists (argv[i]))
        {
            std::fprintf (stderr, "no such file or folder: %s\n", argv[i]);
            return 2;
        }

        for (const auto& path : inputsUnder (argv[i]))
        {
            std::ifstream file (path, std::ios::binary);
            const std::vector<char> bytes { std::istreambuf_iterator<char> (file),
                                            std::istreambuf_iterator<char>() };
            std::fprintf (stderr, "%s\n", path.c_str());
            for (int run = 0; run < 2; ++run)
                LLVMFuzzerTestOneInput (reinterpret_cast<const uint8_t*> (bytes.data()), bytes.size());
            ++replayed;
        }
    }

    std::printf ("replayed %d inputs\n", replayed);
    return replayed > 0 ? 0 : 1;
}
