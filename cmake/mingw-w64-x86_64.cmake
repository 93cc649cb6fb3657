# Cross build for 64-bit Windows with Debian's mingw-w64. The posix thread model
# is the one whose C++ library has std::thread and std::mutex; executables are
# linked statically, so that they need no runtime DLLs beside them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ZOTA_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ZOTA_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZOTA_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${ZOTA_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${ZOTA_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# ctest runs the test executables through wine where it is installed.
find_program(ZOTA_WINE wine)
if(ZOTA_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ZOTA_WINE})
endif()
