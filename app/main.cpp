#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "core/platform.h"

namespace {

template <typename Argument>
int run(int argc, Argument argument) {
    try {
        zota::platform::set_user_locale();
        std::vector<std::u16string> args;
        args.reserve(argc > 1 ? static_cast<std::size_t>(argc - 1) : 0);
        for (int i = 1; i < argc; ++i) args.push_back(argument(i));
        return zota::program_main(args);
    } catch (const std::bad_alloc&) {
        std::fputs("Out of memory error\n", stdout);
        return 1;
    }
}

}  // namespace

#ifdef _WIN32
// The arguments arrive as UTF-16, the program's own form, and are taken unit for
// unit, unpaired surrogates included.
int wmain(int argc, wchar_t** argv) {
    return run(argc, [argv](int i) {
        std::wstring_view a(argv[i]);
        return std::u16string(a.begin(), a.end());
    });
}
#else
int main(int argc, char** argv) {
    return run(argc, [argv](int i) { return zota::platform::from_native(argv[i]); });
}
#endif
