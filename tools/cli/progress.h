// A progress line on stderr for a command that runs longer than a second:
// the command's label and, when the command reports them, items done of the
// total. On a terminal the line is redrawn in place and erased at the end;
// otherwise a line is written once a second. The delay can be set in
// milliseconds through SCRIVORA_PROGRESS_AFTER_MS.
// Thread-safe: the command calls Update from its thread while a ticker thread
// of this object writes the line.
#ifndef SCRIVORA_TOOLS_CLI_PROGRESS_H
#define SCRIVORA_TOOLS_CLI_PROGRESS_H

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>

namespace scrivora::cli {

class Progress {
 public:
  explicit Progress(std::string label);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // What the command is doing now; total 0 shows no count.
  void Update(std::string label, size_t done = 0, size_t total = 0);
  // Writes a line of its own on stderr; on a terminal the progress line is
  // drawn again under it.
  void Print(const std::string& line);
  // Between Pause and Resume the command waits on its input (standard input,
  // say): no line is shown, and the time counts again from Resume.
  void Pause();
  void Resume();

 private:
  void Run();
  std::string Line() const;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::string label_;
  size_t done_ = 0;
  size_t total_ = 0;
  bool stopping_ = false;
  bool shown_ = false;
  bool paused_ = false;
  const bool terminal_;
  std::chrono::steady_clock::time_point start_;
  const std::chrono::milliseconds delay_;
  std::thread ticker_;
};

}  // namespace scrivora::cli

#endif  // SCRIVORA_TOOLS_CLI_PROGRESS_H
