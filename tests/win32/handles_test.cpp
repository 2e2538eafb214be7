// The owners' operations: events, the wait for any handle, the worker, the scope guard, and the
// buffer that grows until a result fits.
#include "platform/win32/handles.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "platform/win32/deadline.h"

namespace kestrune::win32 {
namespace {

using namespace std::chrono_literals;

// The two ways Win32 says "too small": the size needed (null included), or the size given when
// the text was cut. Both must come back whole, from a buffer far smaller than the text.
TEST(GrowUntilFitsTest, BothWaysOfSayingTooSmallEndWithTheWholeText) {
  const std::wstring text(1000, L'k');
  struct Case {
    const char* convention;
    bool says_needed;
  } cases[] = {{"needed size", true}, {"cut at the size given", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.convention);
    int calls = 0;
    const std::optional<std::wstring> got = GrowUntilFits(
        [&](wchar_t* buffer, DWORD size) -> DWORD {
          ++calls;
          if (size > text.size()) {
            text.copy(buffer, text.size());
            buffer[text.size()] = L'\0';
            return static_cast<DWORD>(text.size());
          }
          text.copy(buffer, size - 1);
          buffer[size - 1] = L'\0';
          return c.says_needed ? static_cast<DWORD>(text.size() + 1) : size;
        },
        8);
    EXPECT_EQ(got, text);
    EXPECT_GT(calls, 1);
  }
  EXPECT_EQ(GrowUntilFits([](wchar_t*, DWORD) -> DWORD { return 0; }), std::nullopt);
}

TEST(GrowUntilFitsTest, ReadsALongEnvironmentValueThroughTheSystem) {
  const std::wstring value(5000, L'\u00e4');
  ASSERT_TRUE(SetEnvironmentVariableW(L"KESTRUNE_TEST_GROW", value.c_str()));
  EXPECT_EQ(GrowUntilFits(
                [](wchar_t* buffer, DWORD size) {
                  return GetEnvironmentVariableW(L"KESTRUNE_TEST_GROW", buffer, size);
                },
                16),
            value);
  SetEnvironmentVariableW(L"KESTRUNE_TEST_GROW", nullptr);
}

TEST(WaitForAnyTest, NamesTheSignalledHandleByItsPlaceAndTellsADeadlineFromAFailure) {
  unique_event first, second;
  ASSERT_TRUE(first.create());
  ASSERT_TRUE(second.create());
  // Nothing set: the deadline ends the wait, and that is no failure.
  Woken woke = WaitForAny({nullptr, first.get(), second.get()}, Deadline(0ms));
  EXPECT_FALSE(woke.handle);
  EXPECT_FALSE(woke.failed);
  // A null handle left out keeps the places of those after it.
  second.SetEvent();
  EXPECT_EQ(WaitForAny({nullptr, first.get(), second.get()}, Deadline(10s)).handle, 2u);
  first.SetEvent();
  EXPECT_EQ(WaitForAny({nullptr, first.get(), second.get()}, Deadline(10s)).handle, 1u);
  first.ResetEvent();
  EXPECT_FALSE(first.is_signaled());
  // A handle that is no handle at all.
  woke = WaitForAny({reinterpret_cast<HANDLE>(0x7ff0)}, Deadline(0ms));
  EXPECT_FALSE(woke.handle);
  EXPECT_TRUE(woke.failed);
}

TEST(WorkerTest, RunsUntilToldToStopAndSaysWhenItIsDone) {
  Worker worker;
  ASSERT_TRUE(worker.create());
  bool stopped = false;
  ASSERT_TRUE(worker.Start(
      [&] { stopped = WaitForSingleObject(worker.stop_handle(), 20000) == WAIT_OBJECT_0; }));
  EXPECT_FALSE(worker.WaitFinished(50));
  worker.RequestStop();
  ASSERT_TRUE(worker.WaitFinished(20000));
  EXPECT_TRUE(worker.finished());
  worker.Join();
  EXPECT_TRUE(stopped);

  // An owner that goes stops and joins a worker that would otherwise wait for ever.
  {
    Worker waiting;
    ASSERT_TRUE(waiting.create());
    ASSERT_TRUE(waiting.Start([&] { WaitForSingleObject(waiting.stop_handle(), INFINITE); }));
  }
  Worker never_started;  // goes without a thread
}

TEST(ScopeExitTest, CleansUpOnAThrowAndNotOnceDismissed) {
  int cleaned = 0;
  try {
    ScopeExit guard([&] { ++cleaned; });
    throw std::runtime_error("failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(cleaned, 1);
  {
    ScopeExit guard([&] { ++cleaned; });
    guard.Dismiss();
  }
  EXPECT_EQ(cleaned, 1);
}

}  // namespace
}  // namespace kestrune::win32
