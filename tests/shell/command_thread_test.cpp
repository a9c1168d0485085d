#include "shell/command_thread.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "fake_loop.hpp"

namespace glimbra::shell {
namespace {

using protocol::CommandAnswer;
using protocol::CommandCall;
using protocol::WindowHandle;

// The responder on the loop side: what the page would receive.
struct Answers : protocol::CommandResponder {
  void respond(WindowHandle, std::uint64_t success_callback, std::uint64_t error_callback,
               CommandAnswer answer) override {
    texts.push_back((answer.success ? std::to_string(success_callback) : std::to_string(error_callback)) + " " +
                    answer.value.dump());
  }
  std::vector<std::string> texts;
};

CommandCall call_named(const std::string& name, Answers& answers) {
  CommandCall call;
  call.name = name;
  call.success_callback = 1;
  call.error_callback = 2;
  call.responder = &answers;
  return call;
}

TEST(CommandThread, ShutDownDropsTheQueueAndWaitsForTheCommandInProgress) {
  testing::FakeLoop loop;
  Answers answers;
  CommandThread commands(loop.poster());
  std::mutex lock;
  std::vector<std::string> started;
  std::promise<void> first_running;
  bool first_saw_stop = false;
  commands.set_handler([&](CommandCall call) {
    {
      std::lock_guard guard(lock);
      started.push_back(call.name);
    }
    if (call.name == "first") {
      first_running.set_value();
      // Runs until the shell asks it to stop, as a folder run would.
      std::mutex m;
      std::condition_variable_any stopped;
      std::unique_lock wait_lock(m);
      first_saw_stop = stopped.wait(wait_lock, call.stop, [] { return false; }) || call.stop.stop_requested();
    }
    call.answer(CommandAnswer::ok(call.name));
  });

  commands.submit(call_named("first", answers));
  commands.submit(call_named("second", answers));
  commands.submit(call_named("third", answers));
  first_running.get_future().wait();
  commands.shut_down();  // returns only once "first" has returned

  EXPECT_TRUE(first_saw_stop);
  EXPECT_EQ(started, std::vector<std::string>{"first"});
  EXPECT_EQ(loop.posted(), 0u);  // the window is gone: nobody to answer

  commands.submit(call_named("late", answers));
  commands.shut_down();
  EXPECT_EQ(started, std::vector<std::string>{"first"});
  EXPECT_EQ(loop.posted(), 0u);
}

TEST(CommandThread, AnAnswerStillWaitingInTheLoopAtShutDownReachesNoResponder) {
  // The command ends and posts its answer; the window closes before the loop
  // runs it. The shell then shuts the thread down and goes, responder and
  // all, while the answer's task may still sit in the loop's queue.
  testing::FakeLoop loop;
  Answers answers;
  CommandThread commands(loop.poster());
  commands.set_handler([](CommandCall call) { call.answer(CommandAnswer::ok(call.name)); });
  commands.submit(call_named("done", answers));
  ASSERT_TRUE(loop.wait_posted(1));
  commands.shut_down();

  EXPECT_EQ(loop.run(1), 1u);  // should the loop turn once more
  EXPECT_TRUE(answers.texts.empty()) << answers.texts.front();
}

TEST(CommandThread, EveryCallGetsExactlyOneAnswer) {
  testing::FakeLoop loop;
  Answers answers;
  CommandThread commands(loop.poster());

  // Without a handler, the dispatcher's own refusal.
  commands.submit(call_named("process_image", answers));
  ASSERT_EQ(loop.run(1), 1u);

  commands.set_handler([](CommandCall call) {
    if (call.name == "throws") throw std::runtime_error("no");
    if (call.name == "twice") call.answer(CommandAnswer::ok("once"));
    call.answer(CommandAnswer::error("then " + call.name));
  });
  for (const char* name : {"throws", "twice", "after"}) commands.submit(call_named(name, answers));
  ASSERT_EQ(loop.run(3), 3u);
  commands.shut_down();
  EXPECT_EQ(loop.posted(), 4u);
  EXPECT_EQ(answers.texts, (std::vector<std::string>{"2 \"command process_image not found\"",
                                                     "2 \"command `throws` failed\"", "1 \"once\"",
                                                     "2 \"then after\""}));
}

}  // namespace
}  // namespace glimbra::shell
