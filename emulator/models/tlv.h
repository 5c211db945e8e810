// BER-TLV as chip cards code their data objects: a tag of one to three bytes
// (bit 6 of the first byte set: constructed, its value is more objects; low
// five bits all set: more tag bytes follow, each with bit 8 set but the last),
// a length (one byte below 0x80, else 0x81 or 0x82 and one or two length
// bytes), the value. And data object lists (DOLs): tags with a length each
// and no value, naming the data that a terminal sends back concatenated.
#ifndef PTSIM_MODELS_TLV_H
#define PTSIM_MODELS_TLV_H

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "frame.h"

namespace ptsim {

// The size of the tag at the start of `b` (1 to 3), or 0 when it is no tag.
size_t TagSize(const Bytes& b, size_t at = 0);
bool IsConstructed(const Bytes& tag);
// Tag, length and value.
Bytes Tlv(const Bytes& tag, const Bytes& value);

// The value of the first data object with `tag` in `data`, searching inside
// constructed objects too; nothing when it is not there or `data` is no
// well-formed TLV.
std::optional<Bytes> FindTag(const Bytes& data, const Bytes& tag);
// `data` with the value of every primitive object `tag` in it (inside
// constructed ones too) replaced by `value`, the lengths of the objects
// around it made to fit; nothing when `data` is no well-formed TLV. `*count`
// says how many were replaced.
std::optional<Bytes> ReplaceTag(const Bytes& data, const Bytes& tag, const Bytes& value,
                                int* count);
// Whether `data` is a sequence of well-formed data objects (00 and FF
// padding between them allowed), the values of constructed ones too.
bool WellFormed(const Bytes& data);
// Whether `data` is exactly one data object with `tag`, well formed.
bool OneObject(const Bytes& data, const Bytes& tag);

// Calls `visit`(tag, from, to) for every primitive data object of `data`,
// inside constructed ones too, with the range of its value; false when `data`
// is no well-formed TLV (the objects before the fault have been visited).
bool WalkTlv(const Bytes& data, const std::function<void(const Bytes&, size_t, size_t)>& visit);

struct DolEntry {
  Bytes tag;
  size_t length = 0;
};
// The entries of a DOL; nothing when it is malformed.
std::optional<std::vector<DolEntry>> ParseDol(const Bytes& dol);
size_t DolDataSize(const std::vector<DolEntry>& dol);
// The bytes that `tag` takes in data sent for `dol`; nothing when the DOL
// does not name it or the data are too short.
std::optional<Bytes> DolValue(const std::vector<DolEntry>& dol, const Bytes& data,
                              const Bytes& tag);

}  // namespace ptsim

#endif
