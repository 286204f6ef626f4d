/*
 * Draws a progress line from a ticker thread that starts in the constructor and is joined in the
 * destructor. mutex_ guards the state shared with that thread, and wake_ is notified on stop and
 * on resume. The ticker waits until start_ plus delay_, then redraws the line every 100 ms on a
 * terminal or prints it once a second otherwise. Pause clears the line, and Resume restarts the
 * delay.
 */
#include "progress.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace scrivora::cli {
namespace {

std::chrono::milliseconds DelayFromEnvironment() {
  if (const char* value = std::getenv("SCRIVORA_PROGRESS_AFTER_MS"); value && *value) {
    // strtol yields 0 for text without digits, so the line then shows at once. "250" shows it
    // after 250 ms.
    return std::chrono::milliseconds(std::strtol(value, nullptr, 10));
  }
  return std::chrono::seconds(1);
}

}  // namespace

Progress::Progress(std::string label)
    : label_(std::move(label)),
      terminal_(::isatty(STDERR_FILENO) == 1),
      start_(std::chrono::steady_clock::now()),
      delay_(DelayFromEnvironment()),
      ticker_([this] { Run(); }) {}

Progress::~Progress() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  ticker_.join();
  // "\r\033[K" returns to the line start and clears it, leaving the terminal free of the progress
  // line.
  if (shown_ && terminal_) std::fputs("\r\033[K", stderr);
}

void Progress::Update(std::string label, size_t done, size_t total) {
  std::lock_guard lock(mutex_);
  label_ = std::move(label);
  done_ = done;
  total_ = total;
}

std::string Progress::Line() const {
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  char buffer[64];
  std::string line = "scrivora: " + label_;
  if (total_ > 0) {
    std::snprintf(buffer, sizeof buffer, " %zu/%zu", done_, total_);
    line += buffer;
  }
  std::snprintf(buffer, sizeof buffer, " (%.1f s)", seconds);
  return line + buffer;
}

void Progress::Print(const std::string& line) {
  std::lock_guard lock(mutex_);
  if (shown_ && terminal_) {
    // Clears the progress line, writes the caller's line, then redraws the progress line beneath
    // it without a newline, so the ticker can keep overwriting it.
    std::fprintf(stderr, "\r\033[K%s\n%s", line.c_str(), Line().c_str());
  } else {
    std::fprintf(stderr, "%s\n", line.c_str());
  }
  std::fflush(stderr);
}

void Progress::Pause() {
  std::lock_guard lock(mutex_);
  paused_ = true;
  if (shown_ && terminal_) std::fputs("\r\033[K", stderr);
  shown_ = false;
}

void Progress::Resume() {
  {
    std::lock_guard lock(mutex_);
    paused_ = false;
    start_ = std::chrono::steady_clock::now();
  }
  wake_.notify_all();
}

void Progress::Run() {
  const auto interval = terminal_ ? std::chrono::milliseconds(100) : std::chrono::seconds(1);
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (paused_) {
      // While paused, the ticker waits with no timeout; Resume or the destructor wakes it.
      wake_.wait(lock);
    } else if (const auto due = start_ + delay_; std::chrono::steady_clock::now() < due) {
      wake_.wait_until(lock, due);
    } else {
      const std::string line = Line();
      if (terminal_) {
        std::fprintf(stderr, "\r\033[K%s", line.c_str());
      } else {
        std::fprintf(stderr, "%s\n", line.c_str());
      }
      std::fflush(stderr);
      shown_ = true;
      wake_.wait_for(lock, interval);
    }
  }
}

}  // namespace scrivora::cli
