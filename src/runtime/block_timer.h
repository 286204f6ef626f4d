#pragma once

#include <cstdint>
#include <string>

namespace scrivora {

// Times a block of code on the monotonic high-resolution counter and reports
// "<prefix><seconds, six decimals> sec<suffix>" to the file named by the
// environment variable BLOCKPROFILE (appended, one report per write) or, when
// that is unset or empty, to the debug output. Reports at scope end unless
// already reported or disabled; reports nothing when the counter cannot be
// read. One timer belongs to one thread.
class CBlockTimer {
 public:
  explicit CBlockTimer(bool enabled = true, std::u16string prefix = {},
                       std::u16string suffix = u"\n");
  ~CBlockTimer();
  CBlockTimer(const CBlockTimer&) = delete;
  CBlockTimer& operator=(const CBlockTimer&) = delete;

  // A new block: new prefix, suffix "\n", not yet reported, counting from now.
  void Restart(std::u16string prefix);
  // Takes the elapsed time, reports it and marks the timer reported; returns
  // the elapsed seconds (0 when the counter failed).
  double Stop();

  bool Enabled() const { return enabled_; }
  bool Reported() const { return reported_; }
  double ElapsedSeconds() const { return seconds_; }

  // The report text for a prefix, elapsed seconds and suffix.
  static std::u16string ReportText(const std::u16string& prefix, double seconds,
                                   const std::u16string& suffix);

 private:
  void Start();

  bool enabled_;
  bool reported_ = false;
  bool counter_ok_ = false;
  std::u16string prefix_;
  std::u16string suffix_;
  int64_t frequency_ = 0;
  int64_t start_ = 0;
  int64_t elapsed_ = 0;
  double seconds_ = 0;
};

}  // namespace scrivora
