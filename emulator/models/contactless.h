// The contactless reader (module 5, UART 3) and the card a test holds in its
// field: either a card that speaks APDUs or a Mifare Classic 1K card.
//
// Commands:
//   48 seek      selects the card in the field: an accepted reply with the card
//                type in [7] and the card data after it; an empty field is
//                refused (flag 0). Selecting drops activation and authentication.
//   49 activate  APDU card, selected: result 1; otherwise 0
//   50 apdu      APDU card, activated: result 1 and the response; otherwise 0
//   51 move      halts the card (it stays in the field; seek selects it again): 1
//   52 verify    body: key type, block, key. Key type 0x60 is key A, 0x61 key B;
//                the block names the sector (block / 4). Result 1 when the key
//                is the sector's.
//   53 read      body: block. Result 1 and the 16 bytes of the block
//   54 write     body: block, 16 bytes. Result 1 when written
//                Result 0 for 52 to 54 is a refusal, after which the Mifare
//                card is idle until the next seek.
//   Any other command is refused (flag 0).
//
// The Mifare card's memory, access conditions and authentication are
// MifareClassic's (models/mifare_classic.h).
//
// Control lines:
//   nfc card apdu [type=N] [data=HEX]    an APDU card enters the field
//                                        (type 2, data 08A1B2C3 by default)
//   nfc card chip FILE [type=N] [data=HEX]
//                                        the chip card of a card file enters the
//                                        field as the APDU card (models/card_file.h;
//                                        the same file again: the same card)
//   nfc card mifare [type=N] [uid=HEX] [data=HEX]
//                                        a fresh Mifare Classic 1K card enters the
//                                        field (type 1, UID 5A1F3C7E; uid= takes 4
//                                        or 7 bytes; the seek data are the UID
//                                        unless data= says)
//   nfc load FILE [type=N] [uid-size=4|7]
//                                        a Mifare Classic 1K card from a 1024-byte
//                                        dump enters the field (seek data: its UID)
//   nfc save FILE                        the Mifare card's memory to such a dump
//   nfc remove                           the card leaves the field
//   nfc apdu PREFIX RESP, nfc clear-apdus, nfc last-apdu, nfc card-state
//                                        the APDU card's rules, its last command
//                                        APDU and its chip's state, as every card's
//                                        (models/card.h)
//   nfc block N HEX                      Mifare: block N set to 16 bytes as issued,
//                                        past every access rule
//   nfc sector S KEYA KEYB ACCESS        Mifare: the trailer of sector S; ACCESS is
//                                        four octal digits, the conditions C1C2C3 of
//                                        blocks 0, 1, 2 and the trailer ("0001" is a
//                                        fresh card's, "4443" lets key B alone write)
//   nfc value N V                        Mifare: block N as a value block holding V
//   nfc state                            query: "empty", "apdu selected active",
//                                        "mifare selected sector 3 key A" ...
//   nfc block N                          query: the block in hex, keys shown as **
//   nfc value N                          query: the value of value block N, or
//                                        "not a value block"
//
// In the transcript the key of every verify request, and the key bytes of
// every write to a trailer, are shown as 00; APDUs that carry a PIN or a key
// are masked as every card's are (models/card.h).
#ifndef PTSIM_MODELS_CONTACTLESS_H
#define PTSIM_MODELS_CONTACTLESS_H

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "model.h"
#include "models/slot.h"
#include "models/mifare_classic.h"

namespace ptsim {

class ContactlessReader : public CardSlot {
 public:
  enum : uint8_t {
    kSeek = 48,
    kActivate = 49,
    kApdu = 50,
    kMove = 51,
    kVerify = 52,
    kRead = 53,
    kWrite = 54,
  };

  ContactlessReader()
      : CardSlot({kActivate, kApdu, kMove}, ApduCard({}, false, ApduCard::Holder::kField), false) {}
  std::string name() const override { return "nfc"; }
  Bytes Redact(const Request& request) const override;
  std::optional<Args> ShownControl(const Args& args) const override;
  std::string CommandName(uint8_t command) const override;
  std::string Help() const override;
  std::vector<std::string> TakeNotes() override;

 protected:
  Reply Activate() override;
  Reply Move() override;
  std::optional<Reply> HandleOther(const Request& request) override;
  std::optional<Result> SlotControl(const Args& args) override;
  std::string State() const override;
  std::string Words() const override {
    return "card|load|save|remove|apdu|clear-apdus|block|sector|value|state|last-apdu";
  }
  bool MayPowerUp() const override { return card_ && !card_->mifare && card_->selected; }
  Reply PoweredUp(Reply reply) override;

  void PcscHeld(bool held) override;

 private:
  struct Card {
    uint8_t type = 0;
    Bytes data;  // what seek reports after the card type
    bool selected = false;
    std::optional<MifareClassic> mifare;  // a Mifare card's memory; none: an APDU card
  };

  Result ControlCard(const Args& args);
  Result ControlDump(const Args& args);

  // The card in the field. The slot's APDU card (card()) is the APDU card's
  // own part (its rules and its chip outlive the card: a new APDU card in
  // the field answers by the same ones); it is in while card_ is an APDU
  // card, and powered while activated.
  std::optional<Card> card_;
  // seek of a card in a PC/SC reader: its type and data from the reader's ATR
  std::optional<Reply> SeekReaderCard();
  std::vector<std::string> notes_;
  bool storage_noted_ = false;  // said once for a storage card in the reader
};

}  // namespace ptsim

#endif
