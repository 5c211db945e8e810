// Ciccard and CiccardEMV: how long each method waits for a reply that never
// comes, counted in reads of the port.
#include "iccard_slot.h"

namespace {

using namespace iccard_test;  // NOLINT: the suites' common part

// ---- Poll budgets, counted in reads ----

struct Budget {
  const char* name;
  Method method;
  long ciccard, emv;
};
const Budget kBudgets[] = {
    {"seek", Method::kSeek, 1000, 1000},
    {"activate", Method::kActivate, 2000, 2000},
    {"exeAPDU", Method::kExchange, 3000, 1000},
    {"move", Method::kMove, 1000, 1000},
};

using NoReplyWaitsItsBudget = SlotRows<Budget>;

TEST_P(NoReplyWaitsItsBudget, Row) {
  const Budget& b = row();
  jbyteArray scratch = jni_.Bytes(Bytes(64));
  ASSERT_GE(Activate(scratch), 0);
  emu_.Control("fault 7 * no-reply times=1");
  pttest::WatchReads(FdCom());
  jbyteArray out = jni_.Bytes(Bytes(kOutSize));
  EXPECT_EQ(Call(b.method, out), -2);
  EXPECT_EQ(pttest::ReadsSeen(), (emv() ? b.emv : b.ciccard) + pttest::kSettleReads)
      << "the budget, then the settle";
  EXPECT_EQ(MsgLen(), 0);
  EXPECT_EQ(PacketLen(), 0);
}

INSTANTIATE_TEST_SUITE_P(Libraries, NoReplyWaitsItsBudget,
                         ::testing::Combine(::testing::Values(kCiccard, kCiccardEmv),
                                            ::testing::ValuesIn(kBudgets)),
                         RowsByName());

}  // namespace
