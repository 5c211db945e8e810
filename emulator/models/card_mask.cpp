#include "models/card_mask.h"

#include <algorithm>

#include "models/tlv.h"

namespace ptsim {

namespace {

const Bytes kCardholderTags[] = {
    {0x57},       {0x5A},       {0x5F, 0x20}, {0x56},
    {0x5F, 0x24}, {0x9F, 0x1F}, {0x9F, 0x20}, {0x9F, 0x6B},
};

bool IsCardholderTag(const Bytes& tag) {
  return std::find(std::begin(kCardholderTags), std::end(kCardholderTags), tag) !=
         std::end(kCardholderTags);
}

constexpr uint8_t kGetResponse = 0xC0;
constexpr uint8_t kMoreData = 0x61;  // SW1 of a T=0 answer held for GET RESPONSE

// Marks in `mask` the cardholder bytes (`secret`) of an object that the
// answer lines up with at `at`, for the piece answer[from, answer.size()).
void MarkFrom(const std::vector<bool>& secret, size_t at, const Bytes& answer, size_t from,
              std::vector<bool>* mask) {
  for (size_t i = from; i < answer.size(); ++i) {
    if (secret[at + i]) (*mask)[i - from] = true;
  }
}

bool LinesUp(const Bytes& object, size_t at, const Bytes& answer) {
  return at + answer.size() <= object.size() &&
         std::equal(answer.begin(), answer.end(), object.begin() + static_cast<long>(at));
}

}  // namespace

std::vector<bool> CardholderBytes(const Bytes& data) {
  std::vector<bool> mask(data.size(), false);
  const bool parsed = WalkTlv(data, [&](const Bytes& tag, size_t from, size_t to) {
    if (IsCardholderTag(tag)) std::fill(mask.begin() + static_cast<long>(from),
                                        mask.begin() + static_cast<long>(to), true);
  });
  if (!parsed) std::fill(mask.begin(), mask.end(), false);
  return mask;
}

Bytes MaskResponse(const Bytes& response) {
  if (response.size() <= 2) return response;
  const Bytes data(response.begin(), response.end() - 2);
  const std::vector<bool> mask = CardholderBytes(data);
  Bytes shown = response;
  for (size_t i = 0; i < mask.size(); ++i) {
    if (mask[i]) shown[i] = 0;
  }
  return shown;
}

Bytes AnswerMask::Shown(const Bytes& apdu, const Bytes& response,
                        const std::vector<const Bytes*>& records,
                        const std::vector<const Bytes*>& contents) {
  if (response.size() < 2) {
    open_ = false;
    return response;
  }
  const bool piece = open_ && apdu.size() >= 2 && apdu[1] == kGetResponse;
  if (!piece) answer_.clear();
  const size_t from = answer_.size();
  answer_.insert(answer_.end(), response.begin(), response.end() - 2);
  open_ = response[response.size() - 2] == kMoreData;

  std::vector<bool> mask(answer_.size() - from, false);
  // An answer that could be more than one object gets the mask of each.
  for (const Bytes* object : records) {
    if (!LinesUp(*object, 0, answer_)) continue;
    MarkFrom(CardholderBytes(*object), 0, answer_, from, &mask);
  }
  for (const Bytes* object : contents) {
    if (answer_.empty() || answer_.size() > object->size()) continue;
    const std::vector<bool> secret = CardholderBytes(*object);
    for (size_t at = 0; at + answer_.size() <= object->size(); ++at) {
      if (LinesUp(*object, at, answer_)) MarkFrom(secret, at, answer_, from, &mask);
    }
  }
  Bytes shown = response;
  for (size_t i = 0; i < mask.size(); ++i) {
    if (mask[i]) shown[i] = 0;
  }
  return shown;
}

}  // namespace ptsim
