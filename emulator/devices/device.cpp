/*
 * Tracks under a mutex whether a node is there, and on a real change notes it and calls the one
 * stored hook.
 */
#include "device.h"

namespace ptsim {

bool NodePresence::present() const {
  std::lock_guard<std::mutex> lock(mu_);
  return present_;
}

void NodePresence::OnChange(std::function<void(bool)> hook) {
  std::lock_guard<std::mutex> lock(mu_);
  hook_ = std::move(hook);
}

Result NodePresence::Set(bool now, Transcript* transcript) {
  std::function<void(bool)> hook;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (present_ == now) return Ok();
    present_ = now;
    // Copied so that it runs with the mutex released: the hook may itself call present() or Set()
    // without deadlock.
    hook = hook_;
  }
  if (transcript != nullptr)
    transcript->Add(EntryKind::kNote, -1, {},
                    std::string(node_) + (now ? " is back" : " is missing"));
  if (hook) hook(now);
  return Ok();
}

}  // namespace ptsim
