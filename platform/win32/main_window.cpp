// The program's one window: its controls, its events and the view the window logic talks to.
#include "platform/win32/main_window.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <utility>

#include "base/messages.h"
#include "base/secret.h"
#include "platform/win32/control_ids.h"
#include "platform/win32/dpi.h"
#include "platform/win32/errors.h"
#include "platform/win32/utf.h"
#include "platform/win32/window_layout.h"

namespace kestrune::win32 {

namespace {

// Wakes the window to run work that other threads queued for it (WorkQueue).
constexpr UINT kRunPosted = WM_APP + 1;

// The tunnel's checks and retries fall due by this clock; a second is finer than any of them.
constexpr UINT_PTR kKeeperTimer = 1;
constexpr UINT kKeeperTimerMs = 1000;

[[noreturn]] void Fail(WindowStep step) {
  ThrowLastError<std::runtime_error>(WindowStepFailedPrefix(step));
}

}  // namespace

MainWindow::MainWindow(HINSTANCE instance) : instance_(instance) {}

MainWindow::~MainWindow() {
  if (hwnd_ != nullptr) {
    // Only on an early exit; the window normally is gone by now. Ignored: nothing is left to do.
    ::DestroyWindow(hwnd_);
  }
}

void MainWindow::Create(TForm1& form, int show_command) {
  form_ = &form;

  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.lpfnWndProc = &MainWindow::WindowProc;
  window_class.hInstance = instance_;
  LoadWindowIcons(window_class, instance_);
  window_class.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  window_class.lpszClassName = kMainWindowClass;
  if (::RegisterClassExW(&window_class) == 0 && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    Fail(WindowStep::kRegisterClass);
  }

  // WindowProc sets hwnd_ on WM_NCCREATE, so messages sent during creation already find it.
  if (CreateMainFrame(kMainWindowClass, kMainWindowTitle, instance_, this) == nullptr) {
    Fail(WindowStep::kCreateWindow);
  }
  if (!CreateWindowControls(hwnd_, instance_)) Fail(WindowStep::kCreateControls);
  Place(WindowDpi(hwnd_), kWindowOrigin);

  posted_.Attach(hwnd_, kRunPosted);
  // Deliberately unchecked: it fails only when the system is out of timers, and the window then
  // still connects as before; only a tunnel that drops is not started again by itself.
  ::SetTimer(hwnd_, kKeeperTimer, kKeeperTimerMs, nullptr);

  // The first tab stop gets the focus unless the form chooses another; showing the window
  // activates it, and activation hands the focus to focus_ (OnActivate).
  focus_ = EditControl(Edit::kIP);
  Guarded([this] { form_->FormShow(); });
  if (hwnd_ == nullptr) return;

  // Both report the window's earlier state, not failures.
  ::ShowWindow(hwnd_, show_command);
  ::UpdateWindow(hwnd_);
}

int MainWindow::Run() {
  MSG message{};
  for (;;) {
    const BOOL got = ::GetMessageW(&message, nullptr, 0, 0);
    if (got == 0) return static_cast<int>(message.wParam);
    // -1 only comes with invalid arguments; there is no way to go on after it.
    if (got == -1) return 1;
    // The dialog manager gives the window Tab and Shift+Tab between its controls.
    if (hwnd_ != nullptr && ::IsDialogMessageW(hwnd_, &message)) continue;
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
}

void MainWindow::Post(std::function<void()> work) { posted_.Post(std::move(work)); }

void MainWindow::RunPosted() {
  while (std::function<void()> work = posted_.Take()) Guarded(work);
}

LRESULT CALLBACK MainWindow::WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* self = static_cast<MainWindow*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
    self->hwnd_ = hwnd;
    // Returns the previous value, 0 here, so success and failure look alike; cannot fail for
    // our own window.
    ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<MainWindow*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self == nullptr) return ::DefWindowProcW(hwnd, message, wparam, lparam);
  return self->HandleMessage(hwnd, message, wparam, lparam);
}

LRESULT MainWindow::HandleMessage(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case kRunPosted:
      RunPosted();
      return 0;
    case WM_COMMAND:
      if (HIWORD(wparam) == BN_CLICKED && form_ != nullptr) {
        if (LOWORD(wparam) == kIdConnect) {
          Guarded([this] { form_->bConnectClick(); });
          return 0;
        }
        if (LOWORD(wparam) == kIdTrust) {
          Guarded([this] { form_->bTrustClick(); });
          return 0;
        }
      }
      break;
    case WM_TIMER:
      if (wparam == kKeeperTimer && form_ != nullptr) {
        Guarded([this] { form_->TimerTick(); });
        return 0;
      }
      break;
    case WM_POWERBROADCAST:
      // Sent on every wake, also when nobody is at the computer; PBT_APMRESUMESUSPEND follows
      // only when someone is, and would check twice.
      if (wparam == PBT_APMRESUMEAUTOMATIC && form_ != nullptr) {
        Guarded([this] { form_->PowerResumed(); });
      }
      return TRUE;
    case DM_GETDEFID:
      return MAKELRESULT(DefaultButton(), DC_HASDEFID);
    case DM_SETDEFID:
      // The dialog manager's own choice would move the default away from Connect for good.
      return TRUE;
    case WM_ACTIVATE:
      OnActivate(wparam);
      return 0;
    case WM_SETCURSOR:
      if (busy_ && LOWORD(lparam) == HTCLIENT) {
        ::SetCursor(::LoadCursorW(nullptr, IDC_APPSTARTING));
        return TRUE;
      }
      break;
    case WM_DPICHANGED: {
      const RECT& suggested = *reinterpret_cast<const RECT*>(lparam);
      Place(LOWORD(wparam), POINT{suggested.left, suggested.top});
      return 0;
    }
    case WM_QUERYENDSESSION:
      // Nothing is done yet: another program may still cancel the logoff or shutdown.
      return TRUE;
    case WM_ENDSESSION:
      // Windows ends the process after this, without WM_CLOSE or WM_DESTROY. No box may come:
      // the session is ending, and nobody would answer it.
      if (wparam != FALSE && form_ != nullptr) {
        try {
          form_->SessionEnding();
        } catch (...) {
          // Dropped, as SessionEnding drops what it knows.
        }
      }
      return 0;
    case WM_CLOSE:
      // After the session's end this finds the close sequence done.
      if (form_ != nullptr) Guarded([this] { form_->FormClose(); });
      // Fails only for a window that is already gone.
      ::DestroyWindow(hwnd);
      return 0;
    case WM_DESTROY:
      ::PostQuitMessage(0);
      return 0;
    case WM_NCDESTROY:
      posted_.Close();
      hwnd_ = nullptr;
      focus_ = nullptr;
      break;
  }
  return ::DefWindowProcW(hwnd, message, wparam, lparam);
}

void MainWindow::Place(UINT dpi, POINT origin) {
  // The old font goes only after every control has let go of it.
  if (unique_hfont font = PlaceWindow(hwnd_, dpi, origin)) font_ = std::move(font);
}

void MainWindow::OnActivate(WPARAM wparam) {
  if (LOWORD(wparam) == WA_INACTIVE) {
    const HWND focus = ::GetFocus();
    if (focus != nullptr && ::IsChild(hwnd_, focus)) focus_ = focus;
    return;
  }
  // A minimised window keeps the focus on itself until it is restored.
  if (HIWORD(wparam) != 0) return;
  // Null when the control is gone or the thread lost activation meanwhile: nothing to restore.
  ::SetFocus(focus_ != nullptr ? focus_ : hwnd_);
}

void MainWindow::RefreshCursor() {
  POINT point{};
  // Fails when the desktop is not the input desktop (locked screen); nothing to show then.
  if (!::GetCursorPos(&point)) return;
  const HWND under = ::WindowFromPoint(point);
  if (under == nullptr || (under != hwnd_ && !::IsChild(hwnd_, under))) return;
  // The cursor otherwise changes only when the mouse next moves.
  const LRESULT hit = ::SendMessageW(under, WM_NCHITTEST, 0, MAKELPARAM(point.x, point.y));
  ::SendMessageW(under, WM_SETCURSOR, reinterpret_cast<WPARAM>(under),
                 MAKELPARAM(static_cast<WORD>(hit), WM_MOUSEMOVE));
}

HWND MainWindow::EditControl(Edit edit) const {
  switch (edit) {
    case Edit::kIP:
      return ::GetDlgItem(hwnd_, kIdIp);
    case Edit::kUser:
      return ::GetDlgItem(hwnd_, kIdUser);
    case Edit::kPassword:
      return ::GetDlgItem(hwnd_, kIdPassword);
  }
  return nullptr;
}

template <typename Handler>
void MainWindow::Guarded(Handler&& handler) {
  // Nothing may unwind through the system's code that called the window procedure.
  try {
    handler();
  } catch (const std::exception& error) {
    AskContinueAfterError(error.what());
  } catch (...) {
    AskContinueAfterError(UnexpectedErrorMessage());
  }
}

std::string MainWindow::EditText(Edit edit) const {
  const HWND control = EditControl(edit);
  // 0 for an empty box and for a failure alike; both read as empty.
  const int length = ::GetWindowTextLengthW(control);
  if (length <= 0) return {};
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  const int copied = ::GetWindowTextW(control, text.data(), length + 1);
  text.resize(static_cast<size_t>(std::max(copied, 0)));
  std::string narrow = Narrow(text);
  // The password field's text: only the returned copy may remain, and its new owner wipes it.
  WipeString(text);
  return narrow;
}

void MainWindow::SetEditText(Edit edit, std::string_view text) {
  if (!::SetWindowTextW(EditControl(edit), Widen(text).c_str())) Fail(WindowStep::kShowValue);
}

void MainWindow::FocusEdit(Edit edit) {
  focus_ = EditControl(edit);
  // A hidden window gets it when it is shown and activated. Setting it earlier would activate
  // the hidden window, and Wine then draws the shown window's caption as inactive.
  if (::IsWindowVisible(hwnd_)) ::SetFocus(focus_);
}

void MainWindow::AskContinueAfterError(std::string_view message) {
  const std::wstring text = Widen(message) + Widen(ErrorBoxAdvice());
  // A box that cannot be shown (0) leaves the program running, as OK would.
  if (::MessageBoxW(hwnd_, text.c_str(), Widen(ErrorCaption()).c_str(),
                    MB_OKCANCEL | MB_ICONERROR) == IDCANCEL) {
    // Ends here and now: no close sequence, no destructors, no waiting for other threads.
    ::TerminateProcess(::GetCurrentProcess(), 1);
    ::ExitProcess(1);
  }
}

void MainWindow::ShowActionProblem(std::string_view caption, std::string_view message) {
  // Not captioned "Kestrune": a box with the window's title would be found in its place by
  // anything that looks the window up by its title. The answer is only "OK".
  ::MessageBoxW(hwnd_, Widen(message).c_str(), Widen(caption).c_str(), MB_OK | MB_ICONERROR);
}

WORD MainWindow::DefaultButton() const {
  // Return on a focused button presses that button, as in every dialog; elsewhere Connect.
  const HWND focus = ::GetFocus();
  if (focus != nullptr && ::GetParent(focus) == hwnd_) {
    const int id = ::GetDlgCtrlID(focus);
    if (id == kIdTrust) return static_cast<WORD>(id);
  }
  return static_cast<WORD>(kIdConnect);
}

void MainWindow::SetBusy(bool busy) {
  busy_ = busy;
  const HWND connect = ::GetDlgItem(hwnd_, kIdConnect);
  if (busy) {
    // A disabled control with the focus would swallow the keyboard until the next Tab.
    const HWND next = ::GetNextDlgTabItem(hwnd_, connect, FALSE);
    if (::GetFocus() == connect) ::SetFocus(next);
    if (focus_ == connect) focus_ = next;
  }
  // Returns the previous state, not a failure.
  ::EnableWindow(connect, busy ? FALSE : TRUE);
  RefreshCursor();
}

}  // namespace kestrune::win32
