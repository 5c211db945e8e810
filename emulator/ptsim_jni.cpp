// JNI side of the Java control class ptsim.Emulator.
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <jni.h>
#include <link.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "files.h"
#include "terminal.h"

namespace {

void Throw(JNIEnv* env, const char* cls, const std::string& why) {
  jclass c = env->FindClass(cls);
  if (c != nullptr) env->ThrowNew(c, why.c_str());
}

// One emulated terminal per process: a second would take over the device
// paths of the first, and the libraries would talk to whichever won.
std::atomic<bool> g_open{false};

std::string Utf(JNIEnv* env, jstring s) {
  const char* utf = env->GetStringUTFChars(s, nullptr);
  if (utf == nullptr) return {};
  std::string out(utf);
  env->ReleaseStringUTFChars(s, utf);
  return out;
}

// The bytes a loaded library's data object held when the library was loaded,
// read from its file: the section that holds the object's address (zeros for
// .bss). The kit's globals are plain ints and byte buffers, which no
// relocation touches. False when the file cannot be read as the library.
bool ValueAtLoad(const char* file, const ElfW(Sym) * sym, std::vector<unsigned char>* out) {
  const int fd = open(file, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = false;
  ElfW(Ehdr) eh;
  if (pread(fd, &eh, sizeof eh, 0) == static_cast<ssize_t>(sizeof eh) &&
      memcmp(eh.e_ident, ELFMAG, SELFMAG) == 0 && eh.e_shentsize == sizeof(ElfW(Shdr))) {
    for (unsigned i = 0; i < eh.e_shnum && !ok; ++i) {
      ElfW(Shdr) sh;
      const off_t at = static_cast<off_t>(eh.e_shoff + i * sizeof sh);
      if (pread(fd, &sh, sizeof sh, at) != static_cast<ssize_t>(sizeof sh)) break;
      if ((sh.sh_flags & SHF_ALLOC) == 0 || sym->st_value < sh.sh_addr ||
          sym->st_value + sym->st_size > sh.sh_addr + sh.sh_size)
        continue;
      out->assign(sym->st_size, 0);
      if (sh.sh_type == SHT_NOBITS) {
        ok = true;
      } else {
        const off_t from = static_cast<off_t>(sh.sh_offset + (sym->st_value - sh.sh_addr));
        ok = pread(fd, out->data(), out->size(), from) == static_cast<ssize_t>(out->size());
      }
    }
  }
  close(fd);
  return ok;
}

}  // namespace

extern "C" {

JNIEXPORT jlong JNICALL Java_ptsim_Emulator_start(JNIEnv* env, jclass) {
  if (g_open.exchange(true)) {
    Throw(env, "java/lang/IllegalStateException",
          "emulator: another Emulator is open in this JVM; close it first (try-with-resources)");
    return 0;
  }
  auto* terminal = new ptsim::Terminal();
  if (const ptsim::Result started = terminal->StartTestbed(); !started.ok) {
    Throw(env, "java/lang/IllegalStateException", "emulator: " + started.text);
    delete terminal;
    g_open = false;
    return 0;
  }
  // The device shim preloaded into the JVM opens the UARTs' ptys and serves
  // the nodes on the caller's thread; without it the terminal's paths are
  // not there at all.
  if (!terminal->nodes().AttachInProcess()) {
    Throw(env, "java/lang/IllegalStateException",
          "emulator: this JVM runs without the emulator's device shim; start it with "
          "LD_PRELOAD=KIT/lib/ptsim/libptsim_devices.so (build/host/lib/libptsim_devices.so in "
          "a build)");
    delete terminal;
    g_open = false;
    return 0;
  }
  return reinterpret_cast<jlong>(terminal);
}

JNIEXPORT jstring JNICALL Java_ptsim_Emulator_control(JNIEnv* env, jclass, jlong handle,
                                                      jstring line) {
  auto* terminal = reinterpret_cast<ptsim::Terminal*>(handle);
  if (terminal == nullptr || line == nullptr) {
    Throw(env, "java/lang/IllegalStateException", "emulator closed");
    return nullptr;
  }
  const char* utf = env->GetStringUTFChars(line, nullptr);
  if (utf == nullptr) return nullptr;  // OutOfMemoryError is pending
  const ptsim::Result r = terminal->Control(utf);
  env->ReleaseStringUTFChars(line, utf);
  if (!r.ok) {
    Throw(env, "java/lang/IllegalArgumentException", r.text);
    return nullptr;
  }
  return env->NewStringUTF(r.text.c_str());
}

namespace {

// A path from Java, as the bytes of the JVM's own file names
// (sun.jnu.encoding): the file lands where java.nio would put it. False, with
// an exception pending, when there is none or it holds a NUL byte.
bool PathOf(JNIEnv* env, jbyteArray bytes, std::string* path) {
  if (bytes == nullptr) {
    Throw(env, "java/lang/NullPointerException", "path");
    return false;
  }
  const jsize n = env->GetArrayLength(bytes);
  path->assign(static_cast<size_t>(n), '\0');
  env->GetByteArrayRegion(bytes, 0, n, reinterpret_cast<jbyte*>(path->data()));
  if (path->empty() || path->find('\0') != std::string::npos) {
    Throw(env, "java/lang/IllegalArgumentException",
          path->empty() ? "empty path" : "the path holds a NUL character");
    return false;
  }
  return true;
}

ptsim::Terminal* Open(JNIEnv* env, jlong handle) {
  auto* terminal = reinterpret_cast<ptsim::Terminal*>(handle);
  if (terminal == nullptr) Throw(env, "java/lang/IllegalStateException", "emulator closed");
  return terminal;
}

}  // namespace

// The emulator's pictures, written by typed calls: no path travels in a
// control line, whatever letters it holds.
JNIEXPORT jboolean JNICALL Java_ptsim_Emulator_receiptPicture(JNIEnv* env, jclass, jlong handle,
                                                              jbyteArray path_bytes) {
  ptsim::Terminal* terminal = Open(env, handle);
  std::string path;
  if (terminal == nullptr || !PathOf(env, path_bytes, &path)) return JNI_FALSE;
  ptsim::Printer::Picture picture;
  if (const ptsim::Result r = terminal->DrawReceipt(&picture); !r.ok) {
    Throw(env, "java/lang/UnsupportedOperationException", r.text);
    return JNI_FALSE;
  }
  if (picture.png.empty()) return JNI_FALSE;  // nothing reached the paper
  if (const ptsim::Result r = ptsim::WriteFile(path, picture.png); !r.ok) {
    Throw(env, "java/lang/IllegalArgumentException", r.text);
    return JNI_FALSE;
  }
  return JNI_TRUE;
}

JNIEXPORT void JNICALL Java_ptsim_Emulator_panelPicture(JNIEnv* env, jclass, jlong handle,
                                                        jboolean screen, jbyteArray path_bytes) {
  ptsim::Terminal* terminal = Open(env, handle);
  std::string path;
  if (terminal == nullptr || !PathOf(env, path_bytes, &path)) return;
  std::string png;
  ptsim::Result r = terminal->PanelPng(screen == JNI_TRUE, &png);
  if (r.ok) r = ptsim::WriteFile(path, png);
  if (!r.ok) Throw(env, "java/lang/IllegalArgumentException", r.text);
}

JNIEXPORT void JNICALL Java_ptsim_Emulator_scenario(JNIEnv* env, jclass, jlong handle,
                                                    jbyteArray path_bytes) {
  ptsim::Terminal* terminal = Open(env, handle);
  std::string path;
  if (terminal == nullptr || !PathOf(env, path_bytes, &path)) return;
  if (const ptsim::Result r = terminal->RunScenario(path); !r.ok)
    Throw(env, "java/lang/IllegalArgumentException", r.text);
}

JNIEXPORT void JNICALL Java_ptsim_Emulator_stop(JNIEnv*, jclass, jlong handle) {
  if (handle == 0) return;
  delete reinterpret_cast<ptsim::Terminal*>(handle);
  g_open = false;
}

JNIEXPORT jstring JNICALL Java_ptsim_Emulator_libraryVersion(JNIEnv* env, jclass) {
  return env->NewStringUTF(PTSIM_VERSION);
}

// The port descriptor (FD_COM, which every kit library exports) of each
// library named, when it is loaded in this process; -1 when it is not loaded
// or its port is closed. RTLD_NOLOAD finds a loaded library by its soname and
// loads nothing.
JNIEXPORT jintArray JNICALL Java_ptsim_Emulator_openPorts(JNIEnv* env, jclass,
                                                          jobjectArray libraries) {
  if (libraries == nullptr) {
    Throw(env, "java/lang/NullPointerException", "libraries");
    return nullptr;
  }
  const jsize n = env->GetArrayLength(libraries);
  std::vector<jint> fds(static_cast<size_t>(n), -1);
  for (jsize i = 0; i < n; ++i) {
    auto name = static_cast<jstring>(env->GetObjectArrayElement(libraries, i));
    if (name == nullptr) continue;
    const char* utf = env->GetStringUTFChars(name, nullptr);
    if (utf == nullptr) return nullptr;  // OutOfMemoryError is pending
    const std::string file = "lib" + std::string(utf) + ".so";
    env->ReleaseStringUTFChars(name, utf);
    env->DeleteLocalRef(name);
    void* lib = dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (lib == nullptr) continue;
    if (const auto* fd = static_cast<const int*>(dlsym(lib, "FD_COM")); fd != nullptr && *fd >= 0)
      fds[static_cast<size_t>(i)] = *fd;
    dlclose(lib);
  }
  jintArray out = env->NewIntArray(n);
  if (out != nullptr) env->SetIntArrayRegion(out, 0, n, fds.data());
  return out;
}

}  // extern "C"

extern "C" {

// For each library named (as for System.loadLibrary) that is loaded in this
// process, every data object among its `symbols` that differs from the value
// it had at load is set back to it. Returns "libmsr_orbe.so: trace1 trace1_len"
// for each library changed, or an error text ("!...") where a value could not
// be read.
JNIEXPORT jobjectArray JNICALL Java_ptsim_Emulator_restoreData(JNIEnv* env, jclass,
                                                               jobjectArray libraries,
                                                               jobjectArray symbols) {
  if (libraries == nullptr || symbols == nullptr ||
      env->GetArrayLength(libraries) != env->GetArrayLength(symbols)) {
    Throw(env, "java/lang/IllegalArgumentException", "libraries and their symbols");
    return nullptr;
  }
  std::vector<std::string> changed;
  const jsize n = env->GetArrayLength(libraries);
  for (jsize i = 0; i < n; ++i) {
    auto name = static_cast<jstring>(env->GetObjectArrayElement(libraries, i));
    auto names = static_cast<jobjectArray>(env->GetObjectArrayElement(symbols, i));
    if (name == nullptr || names == nullptr) continue;
    const std::string file = "lib" + Utf(env, name) + ".so";
    void* lib = dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (lib == nullptr) continue;
    std::string line;
    for (jsize k = 0; k < env->GetArrayLength(names); ++k) {
      auto sname = static_cast<jstring>(env->GetObjectArrayElement(names, k));
      const std::string symbol = Utf(env, sname);
      env->DeleteLocalRef(sname);
      void* addr = dlsym(lib, symbol.c_str());
      Dl_info info;
      void* entry = nullptr;
      if (addr == nullptr || dladdr1(addr, &info, &entry, RTLD_DL_SYMENT) == 0) continue;
      const auto* sym = static_cast<const ElfW(Sym)*>(entry);
      if (sym == nullptr || ELF64_ST_TYPE(sym->st_info) != STT_OBJECT || sym->st_size == 0)
        continue;
      std::vector<unsigned char> at_load;
      if (!ValueAtLoad(info.dli_fname, sym, &at_load)) {
        changed.push_back("!" + file + ": the value at load of " + symbol +
                          " could not be read from " + info.dli_fname);
        continue;
      }
      if (memcmp(addr, at_load.data(), at_load.size()) != 0) {
        memcpy(addr, at_load.data(), at_load.size());
        line += " " + symbol;
      }
    }
    dlclose(lib);
    if (!line.empty()) changed.push_back(file + ":" + line);
    env->DeleteLocalRef(name);
    env->DeleteLocalRef(names);
  }
  jobjectArray out = env->NewObjectArray(static_cast<jsize>(changed.size()),
                                         env->FindClass("java/lang/String"), nullptr);
  if (out == nullptr) return nullptr;
  for (size_t i = 0; i < changed.size(); ++i) {
    jstring s = env->NewStringUTF(changed[i].c_str());
    if (s == nullptr) return nullptr;
    env->SetObjectArrayElement(out, static_cast<jsize>(i), s);
    env->DeleteLocalRef(s);
  }
  return out;
}

}  // extern "C"
