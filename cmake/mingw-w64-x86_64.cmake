# Cross-building for 64-bit Windows with Debian's MinGW-w64 GCC (POSIX threads model,
# package g++-mingw-w64-x86-64-posix). Qt for Windows is found through CMAKE_PREFIX_PATH;
# the host's moc, uic and rcc through QT_HOST_PATH=/usr (scripts/build-windows.sh sets both).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(QV_MINGW_TRIPLE x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${QV_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QV_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${QV_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${QV_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${QV_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "")

# Headers and libraries of the target come from the MinGW root or from the given Qt
# prefix (CMAKE_PREFIX_PATH); programs (moc, makensis) always from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${QV_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# The C++ runtime (libstdc++, libgcc_s_seh, libwinpthread) as DLLs beside the programs;
# scripts/build-windows.sh copies them into the packages.
