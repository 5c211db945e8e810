// The contact card slot suites' common part: both slot libraries, loaded as
// the JVM loads them, against the emulated slot (module 7), through the
// front-end fixture, with a card in the slot that answers a SELECT.
#pragma once

#include <android/log.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "front_end.h"

namespace iccard_test {

using pttest::Bytes;
using pttest::ExeApdu;
using pttest::Hex;
using pttest::NoArgs;

using ActivateAtr = jint(JNIEnv*, jobject, jbyteArray);
using SwitchFn = int();

using pttest::FrameHex;

inline std::string Repeat(const std::string& hex_byte, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += hex_byte;
  return s;
}

struct Lib {
  const char* file;
  const char* cls;
  bool emv;
};
inline const Lib kCiccard{"libiccard_orbe.so", "Ciccard", false};
inline const Lib kCiccardEmv{"libiccardemv_orbe.so", "CiccardEMV", true};

inline const std::string kAtr = "3B680000C1C2C3C4C5C6C7C8";  // 12 bytes
// SELECT of a payment application by its AID, and the FCI that answers it.
inline const std::string kSelect = "00A4040007A000000999010100";
inline const std::string kFci = "6F0E8407A0000009990101A503500141";  // 16 bytes

// Requests as they must leave the library.
inline const std::string kSeekFrame = "1E00080700FF406C";
inline const std::string kActivateFrame = "1E00080700FF416D";
inline const std::string kSelectFrame = "1E00150700FF42" + kSelect + "6E";
inline const std::string kMoveFrame = "1E00080700FF436F";
inline const std::string kIccardModeFrame = "1E00080700FF4874";
inline const std::string kEmvModeFrame = "1E00080700FF4E7A";

constexpr int kOutSize = 24;
constexpr uint8_t kUntouched = 0xEE;

enum class Method { kSeek, kActivate, kExchange, kMove };

// The front-end fixture (FrontEnd, or FrontEndWithParam for a table) for one
// of the two libraries, with a card in the slot before the port is opened.
template <typename Base>
class SlotBase : public Base {
 protected:
  explicit SlotBase(Lib lib) : Base({lib.file, lib.cls, 3}), which_(lib) {}

  // A card with kAtr in the slot that answers kSelect with kFci 90 00.
  void BeforeOpen() override { ResetSlot(); }
  void ResetSlot() {
    this->emu_.Control("clear-faults");
    this->emu_.Control("iccard insert " + kAtr);
    this->emu_.Control("iccard clear-apdus");
    this->emu_.Control("iccard apdu " + kSelect + " " + kFci + "9000");
  }

  bool emv() const { return which_.emv; }
  jint Seek() { return this->Call0("seek"); }
  jint Move() { return this->Call0("move"); }
  // The EMV activate takes no array.
  jint Activate(jbyteArray atr) {
    return emv() ? this->Call0("activate")
                 : this->template Method<ActivateAtr>("activate")(this->env(), nullptr, atr);
  }
  jint Exe(jbyteArray apdu, jint len, jbyteArray resp) {
    return this->template Method<ExeApdu>("exeAPDU")(this->env(), nullptr, apdu, len, resp);
  }
  jint ExeHex(const std::string& apdu_hex, jbyteArray resp) {
    const Bytes apdu = Hex(apdu_hex);
    return Exe(this->jni_.Bytes(apdu), static_cast<jint>(apdu.size()), resp);
  }
  jint Call(Method m, jbyteArray out, const std::string& apdu_hex = kSelect) {
    switch (m) {
      case Method::kSeek: return Seek();
      case Method::kActivate: return Activate(out);
      case Method::kExchange: return ExeHex(apdu_hex, out);
      case Method::kMove: return Move();
    }
    return 0;
  }

 private:
  Lib which_;
};

class Slot : public SlotBase<pttest::FrontEndWithParam<Lib>> {
 protected:
  Slot() : SlotBase(GetParam()) {}
};

// A table of rows run on both libraries.
template <typename Row>
class SlotRows : public SlotBase<pttest::FrontEndWithParam<std::tuple<Lib, Row>>> {
 protected:
  SlotRows()
      : SlotBase<pttest::FrontEndWithParam<std::tuple<Lib, Row>>>(std::get<0>(this->GetParam())) {}
  const Row& row() const { return std::get<1>(this->GetParam()); }
};

struct RowsByName {
  template <typename P>
  std::string operator()(const ::testing::TestParamInfo<P>& info) const {
    return std::string(std::get<0>(info.param).cls) + "_" +
           pttest::RowName(std::get<1>(info.param).name);
  }
};


}  // namespace iccard_test
