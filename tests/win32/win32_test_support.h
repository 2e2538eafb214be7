// What the Win32 tests share: a fresh folder, the window's queue, free ports, a fake-plink tunnel.
#pragma once

#include <winsock2.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/win32/handles.h"
#include "platform/win32/net.h"
#include "platform/win32/utf.h"
#include "platform/win32/win32_system.h"

namespace kestrune::win32 {

using namespace std::chrono_literals;

class Mailbox {
 public:
  PostToWindow poster() {
    return [this](std::function<void()> work) {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(work));
      ready_.notify_all();
    };
  }
  // Runs posted work until `done` holds or `limit` has passed.
  bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      std::function<void()> work;
      {
        std::unique_lock lock(mutex_);
        if (!ready_.wait_until(lock, deadline, [this] { return !queue_.empty(); })) return false;
        work = std::move(queue_.front());
        queue_.pop_front();
      }
      work();
    }
    return true;
  }
  // Waits until work has been posted, without running it; true when some arrived in `limit`.
  bool WaitForPosted(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return ready_.wait_for(lock, limit, [this] { return !queue_.empty(); });
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
};

// A fresh folder whose name holds blanks and letters outside ASCII, removed afterwards.
class TempFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::optional<std::wstring> temp =
        GrowUntilFits([](wchar_t* buffer, DWORD size) { return GetTempPathW(size, buffer); });
    ASSERT_TRUE(temp);
    static int serial = 0;
    dir_ = *temp + L"kestrune test \u00e4\u00f8\u4e2d " + std::to_wstring(GetCurrentProcessId()) +
           L"-" + std::to_wstring(++serial) + L"\\";
    ASSERT_TRUE(CreateDirectoryW(dir_.c_str(), nullptr));
  }
  void TearDown() override {
    // The job holds on to the processes it saw, and with them their working folder.
    Release();
    owned_system_.reset();
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((dir_ + L"*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        const std::wstring path = dir_ + found.cFileName;
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
          RemoveDirectoryW(path.c_str());
        } else {
          DeleteFileW(path.c_str());
        }
      } while (FindNextFileW(search, &found));
      FindClose(search);
    }
    EXPECT_TRUE(RemoveDirectoryW(dir_.c_str())) << ::testing::PrintToString(Listing());
  }
  std::string Dir() const { return Narrow(dir_); }
  std::vector<std::string> Listing() const {
    std::vector<std::string> names;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((dir_ + L"*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
      const std::wstring name = found.cFileName;
      if (name != L"." && name != L"..") names.push_back(Narrow(name));
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return names;
  }
  // The test programs lie beside this one.
  static std::string Sibling(const std::string& name) {
    const std::wstring path = GrowUntilFits([](wchar_t* buffer, DWORD size) {
                                return GetModuleFileNameW(nullptr, buffer, size);
                              }).value_or(L"");
    return Narrow(path.substr(0, path.find_last_of(L"\\/") + 1)) + name;
  }

  virtual void Release() {}

  Mailbox mailbox_;
  std::unique_ptr<Win32System> owned_system_ = std::make_unique<Win32System>(mailbox_.poster());
  Win32System& system_ = *owned_system_;
  std::wstring dir_;
};

// A tunnel to the fake plink, which records what it was handed into record_.
class TunnelTest : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    ASSERT_NE(port_, 0);
    record_ = Dir() + "record.txt";
    SetEnvironmentVariableW(L"FAKE_PLINK_RECORD", Widen(record_).c_str());
    tool_ = Dir() + "plink_qv.exe";
    ASSERT_TRUE(CopyFileW(Widen(Sibling("fake_plink.exe")).c_str(), Widen(tool_).c_str(), TRUE));
  }

  TunnelRequest Request(const std::string& user, const std::string& password) {
    TunnelRequest request;
    request.program = tool_;
    request.directory = Dir();
    request.options = {"-batch", "-v", "-L", std::to_string(port_) + ":192.168.42.2:80", "-N"};
    request.destination = {"-P", "22", "-l", user, "127.0.0.1"};
    request.password = Secret(std::string(password));
    request.local_port = port_;
    request.timeout = 10s;
    request.probe.host_header = "127.0.0.1:" + std::to_string(port_);
    return request;
  }

  // A probe's wait that outlasts Settle by far: a test that must not wait for the probe sets
  // it, so that a slow machine cannot pass for a probe that was waited out, nor the reverse.
  static constexpr std::chrono::milliseconds kLongProbeWait = std::chrono::minutes(2);
  static constexpr std::chrono::milliseconds kSettleWait = std::chrono::seconds(30);
  static_assert(kLongProbeWait > 2 * kSettleWait);

  // Starts the tunnel and waits for its verdict; later reports go to reports_.
  std::optional<TunnelOutcome> Settle(TunnelRequest request) {
    reports_.clear();
    checks_.clear();
    process_ = system_.launcher.StartTunnel(
        std::move(request), [&](const TunnelOutcome& o) { reports_.push_back(o); },
        [&](LinkCheck result, const TunnelOutcome& o) { checks_.push_back({result, o}); });
    mailbox_.RunUntil([&] { return !reports_.empty(); }, kSettleWait);
    if (reports_.empty()) return std::nullopt;
    return reports_.front();
  }

  void Release() override {
    if (process_) EndTool();
    process_.reset();
  }

  // Ends the tool as a second Connect does, and runs the window's side until it has gone.
  bool EndTool() {
    bool gone = false;
    process_->Terminate(1, 10s, [&](bool) { gone = true; });
    return mailbox_.RunUntil([&] { return gone; }, 20s);
  }

  const unsigned short port_ = FreeLoopbackPort();
  std::string record_, tool_;
  std::unique_ptr<IProcess> process_;
  std::vector<TunnelOutcome> reports_;
  std::vector<std::pair<LinkCheck, TunnelOutcome>> checks_;  // each link check's result
};

}  // namespace kestrune::win32
