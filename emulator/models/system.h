// The controller's system module (module 11 on UART 2): settings and stores
// of the controller itself.
//
//   command        body                 reply
//   25 language    two bytes, high first  result 1
//   45/47/49       the bytes to keep in   result 1 (or as programmed); the
//   write a/b/c    store a, b or c        bytes are kept
//   46/48/50       empty                  result 1 and the kept bytes; result
//   read a/b/c                            0 when the store is empty
//   51 pipe        anything               the body of the latest pipe rule whose
//                                         prefix starts the request body; without
//                                         one, result 1 and the request body
//
// A write of no bytes empties its store; a write answered with a programmed
// result other than 1 keeps nothing. A store keeps at most 2039 bytes, so
// that its read reply (result byte and data) fits a frame; a longer write is
// answered with result 0 and changes nothing. Any other command is refused
// (flag 0).
//
// Control lines: Help().
#ifndef PTSIM_MODELS_SYSTEM_H
#define PTSIM_MODELS_SYSTEM_H

#include <optional>
#include <utility>
#include <vector>

#include "model.h"

namespace ptsim {

class System : public Model {
 public:
  enum : uint8_t {
    kLanguage = 25,
    kWriteA = 45,
    kReadA = 46,
    kWriteB = 47,
    kReadB = 48,
    kWriteC = 49,
    kReadC = 50,
    kPipe = 51,
  };
  static constexpr size_t kStoreMax = 2039;

  std::string name() const override { return "system"; }
  std::optional<Reply> Handle(const Request& request) override;
  Result Control(const Args& args) override;
  std::string CommandName(uint8_t command) const override;
  // "store ..." and "pipe ..." lines come here with their first word.
  std::vector<std::string> verbs() const override { return {"store", "pipe"}; }
  std::string Help() const override;
  // The last language set, 0 before any.
  int language() const { return language_.value_or(0); }

 private:
  struct Store {
    std::optional<Bytes> bytes;
    uint8_t write_result = 1;
  };
  Result StoreControl(const Args& args);
  Result PipeControl(const Args& args);

  std::optional<int> language_;
  Store stores_[3];
  std::vector<std::pair<std::optional<Bytes>, Bytes>> pipe_rules_;  // prefix (none: any), body
};

}  // namespace ptsim

#endif
