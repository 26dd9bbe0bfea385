#pragma once
// What long file operations ask between steps: the indexer thread pauses while
// the user works (the idle wait) and may have been asked to stop.

namespace engine {

class TStopCheck {
 public:
  virtual ~TStopCheck() = default;
  // Waits while the user is busy; returns the seconds spent waiting.
  virtual double IdleWait() = 0;
  [[nodiscard]] virtual bool Terminated() const = 0;
};

}  // namespace engine

namespace engine {

// For saves that must run to their end: never waits, never stops.
class TNoStop final : public TStopCheck {
 public:
  double IdleWait() override { return 0; }
  [[nodiscard]] bool Terminated() const override { return false; }
};

}  // namespace engine
