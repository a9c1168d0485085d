// Development harness for the command interface: one command message per
// line on standard input ({"cmd": "process_image", "width": 568, ...}), each
// handed to the dispatcher as the shell hands it, each answer printed as one
// line {"ok": true|false, "value": ...}. Integration tests and benchmarks
// drive the commands through it.
//
// SIGTERM, SIGINT and SIGHUP close it as closing the window closes the
// program: the command in progress is asked to stop (a folder run starts no
// further file; the files under way are finished), nothing more is answered,
// and the harness ends with 0 once that command has returned, or at once
// when it was waiting for a line.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <iostream>
#include <limits>
#include <mutex>
#include <optional>
#include <new>
#include <stop_token>
#include <string>
#include <system_error>
#include <thread>

#include "commands/dispatcher.hpp"
#include "protocol/json_text.hpp"
#include "text/placeholders.hpp"

namespace {

using glimbra::protocol::CommandAnswer;
using glimbra::protocol::Json;

// Whether a close signal has come, and the stop of the line being answered.
// The signals are blocked in every thread and taken by one thread of their
// own, so a signal never interrupts a write: it only asks the command to stop.
class CloseSignals {
 public:
  // Main thread, before any other thread exists, so that every thread started
  // later inherits the blocked signals. A signal the process was started with
  // ignored (nohup, a shell's background job) stays ignored. Should the thread
  // that takes the signals not start, they are unblocked again and end the
  // process as they would have. Never destroyed: the signal thread may still
  // take a signal while the process ends.
  static CloseSignals* install() {
    auto* const signals = new CloseSignals;
    sigemptyset(&signals->set_);
    bool watched = false;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
      struct sigaction action {};
      if (::sigaction(signal, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) continue;
      sigaddset(&signals->set_, signal);
      watched = true;
    }
    if (!watched) return signals;
    ::pthread_sigmask(SIG_BLOCK, &signals->set_, nullptr);
    try {
      std::thread([signals] { signals->take_signals(); }).detach();
    } catch (const std::system_error&) {
      ::pthread_sigmask(SIG_UNBLOCK, &signals->set_, nullptr);
    }
    return signals;
  }

  // Main thread, before a line is answered: the stop the command is to
  // watch, or nothing when a signal has come (then no line is answered).
  std::optional<std::stop_token> begin_line() {
    std::lock_guard guard(lock_);
    if (closing_) return std::nullopt;
    answering_ = true;
    stop_ = std::stop_source();
    return stop_.get_token();
  }
  // Main thread, once the line has been answered: false when a signal came
  // meanwhile and the harness is to end.
  bool end_line() {
    std::lock_guard guard(lock_);
    answering_ = false;
    return !closing_;
  }
  bool closing() {
    std::lock_guard guard(lock_);
    return closing_;
  }

 private:
  CloseSignals() = default;

  void take_signals() {
    for (;;) {
      int signal = 0;
      if (::sigwait(&set_, &signal) != 0) continue;
      std::lock_guard guard(lock_);
      closing_ = true;
      // Waiting for a line (or between two): every answer has been written
      // and flushed, and nothing is under way that could be left half done.
      // Ending here is the only way out of a read that blocks.
      if (!answering_) ::_exit(0);
      // A second signal finds the stop requested already and changes nothing.
      stop_.request_stop();
    }
  }

  sigset_t set_{};
  std::mutex lock_;
  bool closing_ = false;
  bool answering_ = false;
  std::stop_source stop_;
};

CloseSignals* close_signals = nullptr;

void print_answer(bool ok, const Json& value) {
  // After a close signal nothing more is answered, as the window answers no
  // page once it has gone.
  if (close_signals != nullptr && close_signals->closing()) return;
  Json line = Json::object();
  line["ok"] = ok;
  line["value"] = value;
  std::cout << line.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n' << std::flush;
}

class PrintingResponder final : public glimbra::protocol::CommandResponder {
 public:
  void respond(glimbra::protocol::WindowHandle, std::uint64_t, std::uint64_t, CommandAnswer answer) override {
    answered_ = true;
    print_answer(answer.success, answer.value);
  }
  bool answered() const { return answered_; }
  void reset() { answered_ = false; }

 private:
  bool answered_ = false;
};

// One line, one answer.
void answer_line(const std::string& line, PrintingResponder& responder, std::stop_token stop) {
  if (line.find_first_not_of(" \t\r") == std::string::npos) return;
  auto read = glimbra::protocol::read_json_text(line);
  if (auto* fault = std::get_if<glimbra::protocol::JsonTextFault>(&read)) {
    print_answer(false, "JSON error: " + fault->description);
    return;
  }
  Json& message = std::get<Json>(read);
  if (!message.is_object()) {
    print_answer(false, "JSON error: the line is not a JSON object");
    return;
  }
  const Json* cmd = glimbra::protocol::find_member(message, "cmd");
  if (cmd == nullptr || !cmd->is_string()) {
    print_answer(false, "JSON error: missing field `cmd`");
    return;
  }
  glimbra::protocol::CommandCall call;
  call.name = cmd->get<std::string>();
  call.responder = &responder;
  call.stop = std::move(stop);
  // Moved, not copied: a copy walks the whole value, level by level.
  call.arguments = glimbra::protocol::members_except(message, {"cmd"});
  // The dispatcher answers every refusal itself, but copying a huge
  // argument or building a long answer can still run out of memory; the
  // line gets the answer the window would give and the next lines go on.
  const std::string name = call.name;
  try {
    glimbra::commands::dispatch_command(std::move(call));
  } catch (...) {
    if (!responder.answered()) {
      print_answer(false, glimbra::text::fill_placeholders(glimbra::protocol::kCommandFailed, {name}));
    }
  }
}

enum class LineRead { Line, TooLong, End };

// The next line of the input.
LineRead read_line(std::string& line) {
  std::getline(std::cin, line);
  if (std::cin.bad()) {
    // A line too long to hold: it is passed over, and the next one is read.
    line = std::string();
    std::cin.clear();
    std::cin.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    return LineRead::TooLong;
  }
  return std::cin.fail() ? LineRead::End : LineRead::Line;
}

}  // namespace

int main() {
  close_signals = CloseSignals::install();
  std::ios::sync_with_stdio(false);
  PrintingResponder responder;
  for (;;) {
    std::string line;
    const LineRead read = read_line(line);
    if (read == LineRead::End) break;
    // From here until the answer has been written, a signal waits for the
    // line's command to return instead of ending the process.
    std::optional<std::stop_token> stop = close_signals->begin_line();
    if (!stop) break;
    if (read == LineRead::TooLong) {
      print_answer(false, "JSON error: the line is too long to be read");
    } else {
      responder.reset();
      try {
        answer_line(line, responder, std::move(*stop));
      } catch (const std::bad_alloc&) {
        // Reading the text as JSON took more memory than there was.
        if (!responder.answered()) print_answer(false, "JSON error: the line is too large to be read");
      }
    }
    if (!close_signals->end_line()) break;
  }
  return 0;
}
