# Read by cpack for a cross build: dpkg-shlibdeps reads the target's
# binaries with the target's objdump and searches its multiarch folders.
set(ENV{DEB_HOST_ARCH} "${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}")
