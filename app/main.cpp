#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "core/platform.h"

int main(int argc, char** argv) {
    try {
        zota::platform::set_user_locale();
        std::vector<std::u16string> args;
        args.reserve(argc > 1 ? static_cast<std::size_t>(argc - 1) : 0);
        for (int i = 1; i < argc; ++i) args.push_back(zota::platform::from_native(argv[i]));
        return zota::program_main(args);
    } catch (const std::bad_alloc&) {
        std::fputs("Out of memory error\n", stdout);
        return 1;
    }
}
