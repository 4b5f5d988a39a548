# 32-bit x86 Linux on an x86-64 Debian machine with g++-multilib: the same compiler with -m32.
# SSE2 arithmetic rather than x87, whose extended precision would change the conversions.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_C_FLAGS_INIT "-m32 -msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-m32 -msse2 -mfpmath=sse")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
# Debian's GoogleTest and Google Benchmark packages are 64-bit only: the tests build GoogleTest
# from its source package instead.
set(ORVEL_GTEST_FROM_SOURCE ON CACHE BOOL "Build GoogleTest from /usr/src/googletest")
# The 32-bit programs run natively, so no emulator is needed.
# pkg-config looks for the target's libraries only: the machine's own 64-bit .pc files (GStreamer's,
# for one) would otherwise be found and their 64-bit libraries linked into this tree.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig")
