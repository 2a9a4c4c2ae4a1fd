#pragma once
// The one gate hits pass to leave the tracker: whether tracking is on (the
// switch, with the user's recorded opt-out) and the user's consent decide
// whether a hit is sent now, held until consent is given, or dropped.
//
// The consent is three values in one atomic word, so that any thread reads
// and sets it without a lock; the tracking thread asks the gate before every
// hit and every spool request.
#include <atomic>
#include <cstdint>

#include "config/user_choice.h"

namespace gat {

enum class GateVerdict {
  kSend,  // tracking on and analytics consent granted
  kHold,  // tracking on, consent not asked yet: kept, nothing sent
  kDrop,  // tracking off, or consent denied: dropped, nothing kept
};

class HitGate {
 public:
  explicit HitGate(ConsentChoice consent = {}) : m_packed(Pack(consent)) {}

  void SetConsent(const ConsentChoice& consent) { m_packed.store(Pack(consent), std::memory_order_release); }
  ConsentChoice Consent() const { return Unpack(m_packed.load(std::memory_order_acquire)); }

  GateVerdict Verdict(bool enabled) const {
    if (!enabled) return GateVerdict::kDrop;
    switch (Consent().analytics) {
      case ConsentValue::kGranted:
        return GateVerdict::kSend;
      case ConsentValue::kNotAsked:
        return GateVerdict::kHold;
      case ConsentValue::kDenied:
        break;
    }
    return GateVerdict::kDrop;
  }
  // Why a hit was dropped at the gate, for the trace.
  static const char16_t* DropReason(bool enabled) {
    return enabled ? u"consent denied" : u"tracking is off (Enabled is not 1)";
  }

 private:
  static std::uint32_t Pack(const ConsentChoice& c) {
    return static_cast<std::uint32_t>(c.analytics) | static_cast<std::uint32_t>(c.adUserData) << 4 |
           static_cast<std::uint32_t>(c.adPersonalization) << 8;
  }
  static ConsentChoice Unpack(std::uint32_t packed) {
    return ConsentChoice{static_cast<ConsentValue>(packed & 15), static_cast<ConsentValue>(packed >> 4 & 15),
                         static_cast<ConsentValue>(packed >> 8 & 15)};
  }
  std::atomic<std::uint32_t> m_packed;
};

}  // namespace gat
