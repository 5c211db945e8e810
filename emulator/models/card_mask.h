// Cardholder data in what a chip card answers, and how the transcript shows
// it: the values of the data objects that carry the card number or the
// cardholder's details are masked with 00, inside the TLV, so that the tags,
// the lengths and the structure of the answer stay in view.
//
//   57    track 2 equivalent data       5F24  application expiration date
//   5A    application PAN               9F1F  track 1 discretionary data
//   5F20  cardholder name               9F20  track 2 discretionary data
//   56    track 1 data                  9F6B  track 2 data
//
// The card knows which of its bytes these are: it built the records. Its
// answers come whole, cut by Le, or (T=0) in GET RESPONSE pieces, so the
// mask follows the answer as it is given and lines it up with the card's own
// objects (records, EF contents, FCIs) rather than looking for a pattern in
// the bytes shown. The card's objects themselves keep their data: only what
// is shown is masked.
#ifndef PTSIM_MODELS_CARD_MASK_H
#define PTSIM_MODELS_CARD_MASK_H

#include <vector>

#include "frame.h"

namespace ptsim {

// For each byte of `data`, whether it lies in the value of a cardholder data
// object (found inside constructed objects too). Data that are not
// well-formed TLV have none marked.
std::vector<bool> CardholderBytes(const Bytes& data);

// A response APDU (data, then a status word) as shown: the cardholder bytes
// of its data masked with 00 (a response that is not TLV stays as it is).
Bytes MaskResponse(const Bytes& response);

// Follows one card's answers, exchange by exchange.
class AnswerMask {
 public:
  // `response` to `apdu` as shown. `objects` are what the card answers with
  // (records and FCIs are read from their start, transparent EFs from any
  // offset); bytes of the answer that line up with a cardholder byte of one
  // of them are masked. A T=0 answer held for GET RESPONSE is followed piece
  // by piece.
  Bytes Shown(const Bytes& apdu, const Bytes& response, const std::vector<const Bytes*>& records,
              const std::vector<const Bytes*>& contents);

 private:
  Bytes answer_;      // the answer so far: the data of its pieces
  bool open_ = false;  // more of it is owed (the last piece said 61xx)
};

}  // namespace ptsim

#endif
