# Cross build for arm64 boards with Debian's cross compiler. The target's
# libraries are Debian's arm64 packages unpacked into a sysroot of their own
# (tools/cross-arm64.sh lays it out), so that nothing of the build machine's
# own packages changes; the tests run under qemu's user mode.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

if(NOT TREMORA_SYSROOT)
  get_filename_component(TREMORA_SYSROOT "${CMAKE_CURRENT_LIST_DIR}/../build-arm64/sysroot" ABSOLUTE)
endif()
set(CMAKE_SYSROOT "${TREMORA_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH "${TREMORA_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${TREMORA_SYSROOT}")
set(ENV{PKG_CONFIG_LIBDIR} "${TREMORA_SYSROOT}/usr/lib/aarch64-linux-gnu/pkgconfig:${TREMORA_SYSROOT}/usr/share/pkgconfig")
# Qt's moc and friends are the build machine's own.
set(QT_HOST_PATH /usr)
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/${CMAKE_HOST_SYSTEM_PROCESSOR}-linux-gnu/cmake)

# ctest runs each test program through qemu; the tests that start the
# station's programs as child processes use launchers with the same words. Qt
# finds its plugins in the sysroot only when told where.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-aarch64-static -L "${TREMORA_SYSROOT}"
    -E QT_PLUGIN_PATH=/usr/lib/aarch64-linux-gnu/qt6/plugins)
set(TREMORA_DEBIAN_ARCHITECTURE arm64)
