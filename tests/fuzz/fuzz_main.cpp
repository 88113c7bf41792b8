// The libFuzzer program's start: "-write_seeds=DIR" writes the target's seeds and exits;
// everything else is libFuzzer's.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/fuzz/fuzz.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    const char* flag = "-write_seeds=";
    for (int i = 1; i < *argc; ++i) {
        const char* arg = (*argv)[i];
        if (std::strncmp(arg, flag, std::strlen(flag)) != 0)
            continue;
        fuzz::Seeds seeds(arg + std::strlen(flag));
        fuzz::writeSeeds(seeds);
        std::printf("fuzz: %zu seeds in %s\n", seeds.count(), arg + std::strlen(flag));
        std::exit(seeds.count() ? 0 : 1);
    }
    return 0;
}
