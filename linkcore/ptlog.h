// The libraries' one log tag. Debian's liblog on a Linux host, the NDK's on Android.
#ifndef LINKCORE_PTLOG_H
#define LINKCORE_PTLOG_H

#include <android/log.h>

#define PT_LOG_TAG "kelvo_jni"
#define PT_LOGD(...) __android_log_print(ANDROID_LOG_DEBUG, PT_LOG_TAG, __VA_ARGS__)
#define PT_LOGE(...) __android_log_print(ANDROID_LOG_ERROR, PT_LOG_TAG, __VA_ARGS__)

#endif
