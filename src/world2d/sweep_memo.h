#pragma once
// What the sweeps of an actor's last move met, for its next move to take again while nothing
// they could meet has changed: an actor at rest asks the same sweeps frame after frame, and
// the answer of a sweep that starts in touch with the ground is the dearest to work out.
#include <LinearMath/btTransform.h>

#include <array>
#include <cstdint>

// The closest accepted hit of one sweep.
struct SweepOutcome {
  bool hit = false;
  btScalar fraction = 1;
  btVector3 normal{0, 0, 0};
  int group = 0;  // the hit object's filter group
};

// One sweep as asked: the shape's placement at the start, where it goes, its scaling, the
// mask and whether only surfaces met from the front count.
struct SweepQuery {
  btTransform from;
  btVector3 to;
  btVector3 scaling;
  int mask = 0;
  bool frontOnly = false;
  bool operator==(const SweepQuery& o) const {
    return from.getOrigin() == o.from.getOrigin() && to == o.to && from.getBasis()[0] == o.from.getBasis()[0] &&
           from.getBasis()[1] == o.from.getBasis()[1] && from.getBasis()[2] == o.from.getBasis()[2] &&
           scaling == o.scaling && mask == o.mask && frontOnly == o.frontOnly;
  }
};

// The sweeps of one move, by their order in it; a move makes at most five.
class SweepMemo {
 public:
  // Starts a move whose sweeps may be kept under the world state `version` (0: none may).
  void Begin(uint32_t version) {
    version_ = version;
    next_ = 0;
  }
  // The outcome the last move's sweep of this order had for the same query, or null.
  const SweepOutcome* Find(const SweepQuery& query) const {
    if (version_ == 0 || next_ >= kSweeps) return nullptr;
    const Entry& e = entries_[next_];
    return e.version == version_ && e.query == query ? &e.outcome : nullptr;
  }
  // Keeps this sweep's outcome and moves on to the next one of the move.
  void Keep(const SweepQuery& query, const SweepOutcome& outcome) {
    if (next_ >= kSweeps) return;
    entries_[next_++] = {version_, query, outcome};
  }

 private:
  static constexpr unsigned kSweeps = 6;
  struct Entry {
    uint32_t version = 0;
    SweepQuery query;
    SweepOutcome outcome;
  };
  std::array<Entry, kSweeps> entries_{};
  uint32_t version_ = 0;
  unsigned next_ = 0;
};
