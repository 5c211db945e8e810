# Shared part of the Debian cross toolchains (included by toolchain-*.cmake
# after they set CMAKE_LIBRARY_ARCHITECTURE).
#
# Debian's multiarch layout has no sysroot to re-root searches into: target
# libraries sit in /usr/lib/<arch>, headers in /usr/include, and the search
# paths of platform.cmake already name the architecture. pkg-config is limited
# to the target's own .pc files, so host-only libraries (freetype2, say) are not
# picked up for the target.
set(ENV{PKG_CONFIG_LIBDIR}
    "/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
