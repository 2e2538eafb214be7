// The program's one window: its controls, its events and the view the window logic talks to.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <string_view>

#include "app/form.h"
#include "app/form_view.h"
#include "platform/win32/handles.h"
#include "platform/win32/win32_system.h"
#include "platform/win32/work_queue.h"

namespace kestrune::win32 {

class MainWindow final : public IFormView {
 public:
  explicit MainWindow(HINSTANCE instance);
  ~MainWindow() override;
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Runs `work` on the window's thread; callable from any thread. Work that arrives before the
  // window exists waits for it; work that arrives after it is gone is dropped.
  void Post(std::function<void()> work);
  PostToWindow Poster() {
    return [this](std::function<void()> work) { Post(std::move(work)); };
  }

  // Creates the window and its controls, lets `form` fill them in and then shows the window, so
  // the user first sees it with the focus the form chose. Throws std::runtime_error on failure.
  void Create(TForm1& form, int show_command);
  // Dispatches messages until the window has gone; returns the program's exit code.
  int Run();

  HWND handle() const { return hwnd_; }

  std::string EditText(Edit edit) const override;
  void SetEditText(Edit edit, std::string_view text) override;
  void FocusEdit(Edit edit) override;
  void AskContinueAfterError(std::string_view message) override;
  void ShowActionProblem(std::string_view caption, std::string_view message) override;
  void SetBusy(bool busy) override;

 private:
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT HandleMessage(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  void Place(UINT dpi, POINT origin);
  void OnActivate(WPARAM wparam);
  void RunPosted();
  void RefreshCursor();
  HWND EditControl(Edit edit) const;
  WORD DefaultButton() const;
  template <typename Handler>
  void Guarded(Handler&& handler);

  HINSTANCE instance_;
  HWND hwnd_ = nullptr;
  TForm1* form_ = nullptr;
  unique_hfont font_;
  // The control that gets the focus back when the window is activated again.
  HWND focus_ = nullptr;
  bool busy_ = false;
  WorkQueue posted_;
};

}  // namespace kestrune::win32
