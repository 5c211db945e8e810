# 32-bit x86 with Debian's cross compiler; the target's libraries (liblog) come
# from Debian's i386 multiarch packages. Where the kernel runs i386 programs
# (an x86-64 kernel with 32-bit support, and the i386 loader installed) they
# run natively; elsewhere under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set(CMAKE_C_COMPILER i686-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER i686-linux-gnu-g++)

# Running the i386 loader itself tells whether the kernel takes i386 programs.
execute_process(COMMAND /lib/ld-linux.so.2 --version
                RESULT_VARIABLE _pt_i386_native OUTPUT_QUIET ERROR_QUIET)
if(NOT _pt_i386_native EQUAL 0)
  # Debian's i386 runtime, as for armhf (see toolchain-armhf.cmake).
  set(CMAKE_CROSSCOMPILING_EMULATOR qemu-i386 -L /)
endif()

include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
