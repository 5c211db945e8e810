# Stands in for the NDK's android.toolchain.cmake where no NDK is installed:
# it sets what the project's CMake files look at (ANDROID, the ABI) and keeps
# the build machine's compiler, so that a configure shows which paths and
# options an Android build of the libraries would get.
set(CMAKE_SYSTEM_NAME Linux)
set(ANDROID TRUE)
set(ANDROID_ABI armeabi-v7a)
set(ANDROID_PLATFORM android-21)
