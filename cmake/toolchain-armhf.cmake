# 32-bit ARM (hard float) with Debian's cross compiler; the target's libraries
# (liblog) come from Debian's armhf multiarch packages. Programs built here run
# under qemu-user: CTest and try_run put the emulator below in front of every
# target executable.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
# GCC's notes on the argument-passing change of GCC 7.1 concern only code
# mixed with objects of older compilers; everything here is built by one.
set(CMAKE_C_FLAGS_INIT -Wno-psabi)
set(CMAKE_CXX_FLAGS_INIT -Wno-psabi)
# The programs run on Debian's own armhf runtime (libc6:armhf and friends,
# which liblog's armhf package brings): its loader is /lib/ld-linux-armhf.so.3
# and the host's loader cache lists its libraries. Rooting qemu in the cross
# compiler's /usr/arm-linux-gnueabihf instead would pair that tree's loader with
# the multiarch C library the cache points to, two builds of glibc that must
# not be mixed (threads crash at start).
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -L /)

include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
