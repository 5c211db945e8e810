// A card loaded from a file, as a test team keeps its cards beside its
// tests, seen through the libraries: the file's answer to reset comes back
// from activate and its rules answer exeAPDU.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "front_end.h"

namespace {

using pttest::Bytes;
using pttest::Hex;

struct Slot {
  const char* name;
  const char* file;
  const char* cls;
  const char* model;
};
const Slot kSlots[] = {
    {"Cpsam0", "libsam1_orbe.so", "Cpsam0", "sam8"},
    {"Cpsam1", "libsam2_orbe.so", "Cpsam1", "sam9"},
    {"Ciccard", "libiccard_orbe.so", "Ciccard", "iccard"},
};

using JniActivate = jint(JNIEnv*, jobject, jbyteArray);

class CardFile : public pttest::FrontEndWithParam<Slot> {
 protected:
  CardFile() : FrontEndWithParam(pttest::Target{GetParam().file, GetParam().cls, 3}) {}
  void SetUp() override {
    path_ = ::testing::TempDir() + "ptsim_card_file_" + std::to_string(getpid()) + ".txt";
    std::ofstream(path_) << "# the test team's loyalty card\n"
                            "atr 3B0454455354\n"
                            "apdu 00A4040007A0000009990101 6F098407A00000099901019000\n"
                            "apdu 00B2 6A83\n"
                            "apdu 00B2010C 700A5A0811223344556677889000\n";
    FrontEnd::SetUp();
  }
  void TearDown() override {
    FrontEnd::TearDown();
    unlink(path_.c_str());
  }
  void BeforeOpen() override {
    emu_.Control(std::string(GetParam().model) + " insert");
    emu_.Control(std::string(GetParam().model) + " load " + path_);
  }
  // exeAPDU of `apdu`: the response it copied, or the result when it failed.
  Bytes Exchange(const std::string& apdu_hex) {
    const Bytes apdu = Hex(apdu_hex);
    jbyteArray resp = jni_.Bytes(Bytes(32, 0xEE));
    const jint n = Method<pttest::ExeApdu>("exeAPDU")(env(), nullptr, jni_.Bytes(apdu),
                                                      static_cast<jint>(apdu.size()), resp);
    if (n < 0) return {static_cast<uint8_t>(n)};
    return Head(resp, static_cast<size_t>(n));
  }
  std::string path_;
};

TEST_P(CardFile, ActivateAndExchangeAnswerAsTheFileSays) {
  jbyteArray atr = jni_.Bytes(Bytes(32, 0xEE));
  EXPECT_EQ(Method<JniActivate>("activate")(env(), nullptr, atr), 6);
  EXPECT_EQ(Head(atr, 6), Hex("3B0454455354"));
  EXPECT_EQ(Exchange("00A4040007A000000999010100"), Hex("6F098407A00000099901019000"));
  EXPECT_EQ(Exchange("00B2010C00"), Hex("700A5A0811223344556677889000"));
  EXPECT_EQ(Exchange("00B2020C00"), Hex("6A83"));
  EXPECT_EQ(Exchange("0084000008"), Hex("6D00")) << "no rule of the file";
}

INSTANTIATE_TEST_SUITE_P(Cards, CardFile, ::testing::ValuesIn(kSlots), pttest::ByRowName());

}  // namespace
