// Builds JNI entry point names from the class a front end is compiled for,
// for the few front end sources built for several Java classes; each of them
// lists the names it makes at its top. A source built for one class spells
// its names out in full, so that a name from nm or a crash log greps.
#ifndef LINKCORE_JNI_NAMES_H
#define LINKCORE_JNI_NAMES_H

#define PT_JNI_CAT2(a, b) a##b
#define PT_JNI_CAT(a, b) PT_JNI_CAT2(a, b)
// PT_JNI(open) with PT_CLASS Cpsam0 -> Java_android_pt_Cpsam0_open
#define PT_JNI(method) PT_JNI_CAT(PT_JNI_CAT(PT_JNI_CAT(Java_android_pt_, PT_CLASS), _), method)

#define PT_JNI_STR2(x) #x
#define PT_JNI_STR(x) PT_JNI_STR2(x)
// The header javac -h writes for the class: "android_pt_Cpsam0.h"
#define PT_JNI_HEADER PT_JNI_STR(PT_JNI_CAT(android_pt_, PT_CLASS).h)

#endif
