#include "models/tlv.h"

#include <algorithm>

namespace ptsim {

size_t TagSize(const Bytes& b, size_t at) {
  if (at >= b.size()) return 0;
  // 00 and FF are padding between objects, never tags.
  if (b[at] == 0x00 || b[at] == 0xFF) return 0;
  if ((b[at] & 0x1F) != 0x1F) return 1;
  for (size_t n = 1; n < 3; ++n) {
    if (at + n >= b.size()) return 0;
    if ((b[at + n] & 0x80) == 0) return n + 1;
  }
  return 0;  // longer than three bytes
}

bool IsConstructed(const Bytes& tag) { return !tag.empty() && (tag[0] & 0x20) != 0; }

Bytes Tlv(const Bytes& tag, const Bytes& value) {
  Bytes out = tag;
  const size_t n = value.size();
  if (n < 0x80) {
    out.push_back(static_cast<uint8_t>(n));
  } else if (n < 0x100) {
    out.push_back(0x81);
    out.push_back(static_cast<uint8_t>(n));
  } else {
    out.push_back(0x82);
    out.push_back(static_cast<uint8_t>(n >> 8));
    out.push_back(static_cast<uint8_t>(n));
  }
  out.insert(out.end(), value.begin(), value.end());
  return out;
}

namespace {

// Walks the objects of b[from, to); false on a malformed one.
template <typename Visit>
bool Walk(const Bytes& b, size_t from, size_t to, Visit&& visit) {
  size_t at = from;
  while (at < to) {
    if (b[at] == 0x00 || b[at] == 0xFF) {
      ++at;
      continue;
    }
    const size_t tag_size = TagSize(b, at);
    if (tag_size == 0 || at + tag_size >= to) return false;
    size_t p = at + tag_size;
    size_t len = b[p++];
    if (len == 0x81 || len == 0x82) {
      const size_t bytes = len - 0x80;
      if (p + bytes > to) return false;
      len = 0;
      for (size_t i = 0; i < bytes; ++i) len = (len << 8) | b[p++];
    } else if (len > 0x80) {
      return false;
    }
    if (len > to - p) return false;
    if (!visit(
            Bytes(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + tag_size)),
            p, p + len)) {
      return false;
    }
    at = p + len;
  }
  return true;
}

bool Find(const Bytes& b, size_t from, size_t to, const Bytes& tag, std::optional<Bytes>* found) {
  return Walk(b, from, to, [&](const Bytes& t, size_t vfrom, size_t vto) {
    if (*found) return true;
    if (t == tag) {
      *found = Bytes(b.begin() + static_cast<long>(vfrom), b.begin() + static_cast<long>(vto));
      return true;
    }
    if (IsConstructed(t)) return Find(b, vfrom, vto, tag, found);
    return true;
  });
}

bool Primitives(const Bytes& b, size_t from, size_t to,
                const std::function<void(const Bytes&, size_t, size_t)>& visit) {
  return Walk(b, from, to, [&](const Bytes& t, size_t vfrom, size_t vto) {
    if (IsConstructed(t)) return Primitives(b, vfrom, vto, visit);
    visit(t, vfrom, vto);
    return true;
  });
}

}  // namespace

bool WalkTlv(const Bytes& data, const std::function<void(const Bytes&, size_t, size_t)>& visit) {
  return Primitives(data, 0, data.size(), visit);
}

std::optional<Bytes> FindTag(const Bytes& data, const Bytes& tag) {
  std::optional<Bytes> found;
  if (!Find(data, 0, data.size(), tag, &found)) return std::nullopt;
  return found;
}

namespace {

bool ReplaceIn(const Bytes& b, size_t from, size_t to, const Bytes& tag, const Bytes& value,
               int* count, Bytes* out) {
  size_t copied = from;  // padding between objects is kept as it is
  const bool ok = Walk(b, from, to, [&](const Bytes& t, size_t vfrom, size_t vto) {
    // The padding before this object: every byte up to its tag is 00 or FF.
    while (copied < vfrom && (b[copied] == 0x00 || b[copied] == 0xFF)) out->push_back(b[copied++]);
    Bytes inner;
    if (IsConstructed(t)) {
      if (!ReplaceIn(b, vfrom, vto, tag, value, count, &inner)) return false;
    } else if (t == tag) {
      inner = value;
      ++*count;
    } else {
      inner.assign(b.begin() + static_cast<long>(vfrom), b.begin() + static_cast<long>(vto));
    }
    const Bytes object = Tlv(t, inner);
    out->insert(out->end(), object.begin(), object.end());
    copied = vto;
    return true;
  });
  if (!ok) return false;
  out->insert(out->end(), b.begin() + static_cast<long>(copied), b.begin() + static_cast<long>(to));
  return true;
}

}  // namespace

std::optional<Bytes> ReplaceTag(const Bytes& data, const Bytes& tag, const Bytes& value,
                                int* count) {
  Bytes out;
  *count = 0;
  if (!ReplaceIn(data, 0, data.size(), tag, value, count, &out)) return std::nullopt;
  return out;
}

namespace {

bool WellFormedIn(const Bytes& b, size_t from, size_t to) {
  return Walk(b, from, to, [&](const Bytes& t, size_t vfrom, size_t vto) {
    return !IsConstructed(t) || WellFormedIn(b, vfrom, vto);
  });
}

}  // namespace

bool WellFormed(const Bytes& data) { return WellFormedIn(data, 0, data.size()); }

bool OneObject(const Bytes& data, const Bytes& tag) {
  if (data.empty() || data[0] == 0x00 || data[0] == 0xFF || !WellFormed(data)) return false;
  int objects = 0;
  bool whole = false;
  Walk(data, 0, data.size(), [&](const Bytes& t, size_t, size_t vto) {
    ++objects;
    whole = t == tag && vto == data.size();
    return true;
  });
  return objects == 1 && whole;
}

std::optional<std::vector<DolEntry>> ParseDol(const Bytes& dol) {
  std::vector<DolEntry> out;
  size_t at = 0;
  while (at < dol.size()) {
    const size_t n = TagSize(dol, at);
    if (n == 0 || at + n >= dol.size()) return std::nullopt;
    DolEntry e;
    e.tag.assign(dol.begin() + static_cast<long>(at), dol.begin() + static_cast<long>(at + n));
    e.length = dol[at + n];
    out.push_back(std::move(e));
    at += n + 1;
  }
  return out;
}

size_t DolDataSize(const std::vector<DolEntry>& dol) {
  size_t n = 0;
  for (const DolEntry& e : dol) n += e.length;
  return n;
}

std::optional<Bytes> DolValue(const std::vector<DolEntry>& dol, const Bytes& data,
                              const Bytes& tag) {
  size_t at = 0;
  for (const DolEntry& e : dol) {
    if (e.tag == tag) {
      if (at + e.length > data.size()) return std::nullopt;
      return Bytes(data.begin() + static_cast<long>(at),
                   data.begin() + static_cast<long>(at + e.length));
    }
    at += e.length;
  }
  return std::nullopt;
}

}  // namespace ptsim
