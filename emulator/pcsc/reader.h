// The system's PC/SC readers, and the card in one of them held in a card
// slot: `pcsc readers` lists the readers, `NAME pcsc "READER"` puts the
// reader's card in the slot NAME (iccard, sam8, sam9).
//
// The slot's power-up connects to the reader (a reset when connected
// already), and its ATR is what the app's activate gets; each APDU that no
// rule of the slot answers goes to the card through SCardTransmit, and the
// card's answer, 61xx and 6Cxx included, is the app's as it came: nothing is
// sent that the app did not send. The slot's power-down (move, removal,
// `pcsc off`) disconnects with the card unpowered. A card pulled out of the
// reader is out of the slot (seek: none) until one is put back, which the
// app then powers up.
//
// None of the PC/SC calls waits on the UART: every step runs on the card's
// worker thread, and the slot's reply is written when the step ends. A
// step has a deadline, a part of the wait of the library that asked (its
// poll budget): a card that has not answered by then is cancelled and no
// reply is sent, so the app sees its usual timeout, while the UART's other
// models go on answering. A later answer of that card is dropped.
//
// A watcher thread follows the reader (SCardGetStatusChange, a quarter of a
// second at a time) for the card's removal and return, and cancels the
// worker's step at its deadline.
//
// Built without libpcsclite, the lines answer why they cannot work.
#ifndef PTSIM_PCSC_READER_H
#define PTSIM_PCSC_READER_H

#include <memory>
#include <string>
#include <vector>

#include "models/card.h"
#include "result.h"

namespace ptsim {

// Whether this build can reach PC/SC readers; when not, `why` says so.
bool PcscAvailable(std::string* why);

// The readers' names, one a line ("pcsc readers"); an error when the
// service is not there, or has no reader.
Result PcscReaders();

// The card of reader `reader` for the slot `slot` (the slot's name starts
// its transcript notes). Null, with `why`, when the reader is not there.
std::unique_ptr<RemoteCard> OpenPcscCard(const std::string& slot, const std::string& reader,
                                         std::string* why);

}  // namespace ptsim

#endif
