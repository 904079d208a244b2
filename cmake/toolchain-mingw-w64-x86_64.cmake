# Cross build for 64-bit Windows with Debian's MinGW-w64 (posix threads
# flavour, so std::thread works). Executables are linked statically, so they
# run under Wine without any DLL beside them.
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-w64-x86_64.cmake -DVELMOR_WITH_QT=OFF ...
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VELMOR_MINGW_TRIPLET x86_64-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${VELMOR_MINGW_TRIPLET}-gcc-posix ${VELMOR_MINGW_TRIPLET}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${VELMOR_MINGW_TRIPLET}-g++-posix ${VELMOR_MINGW_TRIPLET}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${VELMOR_MINGW_TRIPLET}-windres)

# Libraries and headers of the target only (zlib from libz-mingw-w64-dev).
set(CMAKE_FIND_ROOT_PATH /usr/${VELMOR_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(ZLIB_USE_STATIC_LIBS ON)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# The whole installer: the static Windows Qt and OpenSSL that
# tools/winqt/build-windows-qt.sh builds (-DVELMOR_WINDOWS_QT_PREFIX=<its
# output>). Qt's host tools (moc, rcc) in it are Linux programs.
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VELMOR_WINDOWS_QT_PREFIX)
if(VELMOR_WINDOWS_QT_PREFIX)
  list(APPEND CMAKE_FIND_ROOT_PATH ${VELMOR_WINDOWS_QT_PREFIX}/qt ${VELMOR_WINDOWS_QT_PREFIX}/openssl)
  set(OPENSSL_ROOT_DIR ${VELMOR_WINDOWS_QT_PREFIX}/openssl)
  set(OPENSSL_USE_STATIC_LIBS ON)
endif()
