// Checks Kestrune from outside: its running window as a user sees it, and its program file.
//
// Usage: window_driver check   waits for the window, checks its layout, texts, labels, tab order
//                              and focus
//        window_driver close   walks the tab order with Tab, closes the window and checks that
//                              the program cleaned up
//        window_driver resources KESTRUNE_EXE PLINK_EXE PLINK_SCRIPT
//                              checks what the program file carries against the source files
// Prints one line per check; exits 1 when any check failed.
#include <windows.h>
// After windows.h, which it needs.
#include <oleacc.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/control_ids.h"
#include "tests/support/poll.h"

namespace {

using namespace kestrune::win32;

// Each WaitFor gets this whole limit afresh, so one run can spend it more than once.
constexpr DWORD kWaitMs = 30000;
// The program deploys these into the temporary directory before its window appears and
// removes them when it closes.
constexpr const wchar_t* kDeployedFiles[] = {L"plink_qv.exe", L"plink_script.bat"};

// Raised by Check alone and not reset; each mode turns it into its exit code at the end.
int failures = 0;

// Converts in two calls: the first only measures, the second fills the string. The length is
// passed explicitly, so no terminator is counted. Empty text returns early because
// WideCharToMultiByte treats a zero length as an error.
std::string Utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int length = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(length > 0 ? length : 0), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length,
                        nullptr, nullptr);
  return out;
}

// Records the failure and goes on, so one run lists all that is wrong; the result is returned for
// callers that cannot continue after it. The detail is printed only on failure. Flushing keeps the
// lines in order with stderr and saves them if the driver is killed.
bool Check(bool ok, const std::string& what, const std::string& detail = {}) {
  if (ok) {
    std::printf("ok   %s\n", what.c_str());
  } else {
    std::printf("FAIL %s%s%s\n", what.c_str(), detail.empty() ? "" : ": ", detail.c_str());
    ++failures;
  }
  std::fflush(stdout);
  return ok;
}

void CheckEqual(const std::string& what, const std::string& got, const std::string& want) {
  Check(got == want, what + " is " + want, "got " + got);
}

// Gives the corner and the size rather than two corners: {112, 16, 192, 39} reads "112,16 80x23".
std::string Describe(const RECT& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + " " +
         std::to_string(r.right - r.left) + "x" + std::to_string(r.bottom - r.top);
}

// For failure details only. A null window has neither an id nor a class name, so it reads
// "nothing" and callers need not test for it.
std::string Name(HWND hwnd) {
  wchar_t buffer[64] = {};
  return ::GetDlgCtrlID(hwnd) != 0               ? "control " + std::to_string(::GetDlgCtrlID(hwnd))
         : ::GetClassNameW(hwnd, buffer, 64) > 0 ? Utf8(buffer)
                                                 : "nothing";
}

// Through WM_GETTEXT: GetWindowTextW does not ask a window of another process for its text.
std::wstring Text(HWND hwnd) {
  wchar_t buffer[256] = {};
  DWORD_PTR copied = 0;
  // The timeout keeps a hung program from blocking the driver: after 5 seconds the text becomes a
  // marker that fails the caller's comparison. The 256 includes the terminator, so at most 255
  // characters are read, and the count that comes back leaves the terminator out.
  if (!::SendMessageTimeoutW(hwnd, WM_GETTEXT, 256, reinterpret_cast<LPARAM>(buffer),
                             SMTO_ABORTIFHUNG, 5000, &copied)) {
    return L"<no answer>";
  }
  return std::wstring(buffer, copied);
}

std::wstring ClassName(HWND hwnd) {
  wchar_t buffer[64] = {};
  const int length = ::GetClassNameW(hwnd, buffer, 64);
  return std::wstring(buffer, length > 0 ? static_cast<size_t>(length) : 0);
}

// GetDpiForWindow is looked up at run time because older Windows lacks it, and importing it
// directly would keep the driver from starting there. Without it, or when it answers 0, the window
// counts as running at 96 dpi, which makes scaling in CheckWindow a no-op.
UINT WindowDpi(HWND hwnd) {
  const HMODULE user32 = ::GetModuleHandleW(L"user32.dll");
  const auto get_dpi =
      user32 == nullptr
          ? nullptr
          : reinterpret_cast<decltype(&::GetDpiForWindow)>(
                reinterpret_cast<void (*)()>(::GetProcAddress(user32, "GetDpiForWindow")));
  const UINT dpi = get_dpi != nullptr ? get_dpi(hwnd) : 0;
  return dpi != 0 ? dpi : 96;
}

// The result ends in a backslash, so a file name can be appended directly. TEMP wins over TMP. A
// length of MAX_PATH or more means the value did not fit and the buffer is unusable, so that
// variable is passed over. With neither usable, the root of the current drive is returned.
std::wstring TempDirectory() {
  for (const wchar_t* name : {L"TEMP", L"TMP"}) {
    wchar_t buffer[MAX_PATH] = {};
    const DWORD length = ::GetEnvironmentVariableW(name, buffer, MAX_PATH);
    if (length > 0 && length < MAX_PATH) {
      std::wstring dir(buffer, length);
      if (dir.back() != L'\\') dir += L'\\';
      return dir;
    }
  }
  return L"\\";
}

bool FileExists(const std::wstring& path) {
  return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// With false this asks that none of the files exists, which is more than "not all are there":
// while just one of the two is present, both AllDeployed(true) and AllDeployed(false) return
// false.
bool AllDeployed(bool expected) {
  for (const wchar_t* name : kDeployedFiles) {
    if (FileExists(TempDirectory() + name) != expected) return false;
  }
  return true;
}

// Conditions may keep what they found by capturing it by reference, as RunCheck does with the
// window handle.
template <typename Condition>
bool WaitFor(Condition condition) {
  return kestrune::test::PollUntil(std::chrono::milliseconds(kWaitMs), condition);
}

HWND FindMainWindow() { return ::FindWindowW(kMainWindowClass, kMainWindowTitle); }

// Asks about the thread that owns the window, because GetFocus and GetActiveWindow see only the
// calling thread's own queue. cbSize must be set before the call or it fails; the handles are
// cleared first, so a failed call does not leave old ones behind.
bool ThreadInfo(HWND window, GUITHREADINFO& info) {
  info = GUITHREADINFO{};
  info.cbSize = sizeof(info);
  return ::GetGUIThreadInfo(::GetWindowThreadProcessId(window, nullptr), &info) != FALSE;
}

// Null means either that no window of that thread has the focus or that the query failed; both
// count as "not there yet" for a caller that polls.
HWND FocusOf(HWND window) {
  GUITHREADINFO info{};
  return ThreadInfo(window, info) ? info.hwndFocus : nullptr;
}

struct ExpectedControl {
  int id;
  const char* name;
  const wchar_t* window_class;
  const wchar_t* text;
  RECT at96;  // left, top, right, bottom in client pixels at 96 dpi
};

// The single source for what CheckWindow expects of each control, and for the number of child
// windows: a control added to the program needs a row here, or the count check fails. Edges are
// written as start plus size, so 112 + 80 is a control 80 wide starting at 112.
constexpr ExpectedControl kControls[] = {
    {kIdIp, "eIP", L"Edit", L"", {112, 16, 112 + 80, 16 + 23}},
    {kIdLabelIp, "Label1", L"Static", L"IP address", {47, 24, 47 + 53, 24 + 15}},
    {kIdUser, "eUser", L"Edit", L"", {112, 40, 112 + 80, 40 + 23}},
    {kIdLabelUser, "Label2", L"Static", L"Username", {47, 48, 47 + 53, 48 + 15}},
    {kIdPassword, "ePassword", L"Edit", L"", {112, 64, 112 + 80, 64 + 23}},
    {kIdLabelPassword, "Label3", L"Static", L"Password", {50, 72, 50 + 50, 72 + 15}},
    {kIdConnect, "bConnect", L"Button", L"Connect", {112, 96, 112 + 80, 96 + 25}},
    {kIdTrust, "bTrust", L"Button", L"Register Host", {112, 128, 112 + 80, 128 + 25}},
};

// An id without a row is a mistake in the driver itself, so it ends with exit code 2, apart from
// the 1 of a failed check.
const ExpectedControl& Expected(int id) {
  for (const ExpectedControl& control : kControls) {
    if (control.id == id) return control;
  }
  std::fprintf(stderr, "window_driver: no control %d in its table\n", id);
  std::exit(2);
}

// The name Windows' accessibility layer gives the control, "<none>" when it has none.
std::string AccessibleName(HWND control) {
  IAccessible* accessible = nullptr;
  // Not IID_IAccessible: MinGW's liboleacc.a also has a symbol of that name, an import thunk,
  // and linking against it handed Wine the thunk's code bytes as the interface id, so every
  // object answered E_NOINTERFACE (measured with MinGW-w64 GCC 12, Wine 8.0).
  const HRESULT found =
      ::AccessibleObjectFromWindow(control, static_cast<DWORD>(OBJID_CLIENT), __uuidof(IAccessible),
                                   reinterpret_cast<void**>(&accessible));
  if (FAILED(found) || accessible == nullptr) {
    // The error code goes into the returned text, so it shows up in the failed comparison's "got"
    // part.
    char code[16];
    std::snprintf(code, sizeof(code), "0x%08lx", static_cast<unsigned long>(found));
    return std::string("<no accessible object: ") + code + ">";
  }
  // CHILDID_SELF asks for the name of the control itself and not of an element inside it.
  VARIANT self{};
  self.vt = VT_I4;
  self.lVal = CHILDID_SELF;
  BSTR name = nullptr;
  const HRESULT got = accessible->get_accName(self, &name);
  accessible->Release();
  std::string text = "<none>";
  // S_OK is tested exactly because get_accName reports "no name" as S_FALSE, which SUCCEEDED would
  // accept. The name belongs to the caller, so it is still valid after Release and must be freed
  // here; SysFreeString accepts null.
  if (got == S_OK && name != nullptr) text = Utf8(std::wstring(name, ::SysStringLen(name)));
  ::SysFreeString(name);
  return text;
}

// Screen readers name an edit after the control just before it in z-order when that one is a
// label; anything else there leaves the edit nameless.
void CheckLabels(HWND window) {
  struct Labelled {
    int edit;
    int label;
  };
  constexpr Labelled kLabelled[] = {
      {kIdIp, kIdLabelIp}, {kIdUser, kIdLabelUser}, {kIdPassword, kIdLabelPassword}};
  // The accessibility calls need COM on this thread. Only a successful start is paired with
  // CoUninitialize below; that includes S_FALSE, returned when COM was already running in the same
  // mode.
  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  for (const Labelled& pair : kLabelled) {
    const ExpectedControl& edit = Expected(pair.edit);
    const ExpectedControl& label = Expected(pair.label);
    // GW_HWNDPREV gives the sibling directly above in z-order, or null when the edit comes first.
    // A null is reported by the first check and read as empty text by the second.
    const HWND before = ::GetWindow(::GetDlgItem(window, pair.edit), GW_HWNDPREV);
    Check(before != nullptr && ::GetDlgCtrlID(before) == pair.label,
          std::string("just before ") + edit.name + " in z-order comes " + label.name,
          "got " + (before != nullptr ? Name(before) : std::string("nothing")));
    CheckEqual(std::string("the text just before ") + edit.name,
               "\"" + Utf8(before != nullptr ? Text(before) : L"") + "\"",
               "\"" + Utf8(label.text) + "\"");
    CheckEqual(std::string(edit.name) + "'s accessible name",
               AccessibleName(::GetDlgItem(window, pair.edit)), Utf8(label.text));
  }
  if (SUCCEEDED(com)) ::CoUninitialize();
}

void CheckWindow(HWND window, UINT dpi) {
  // MulDiv rounds to the nearest pixel where plain integer division would cut off: at 144 dpi, 23
  // becomes 34.5 and so 35.
  const auto scale = [dpi](LONG v) { return ::MulDiv(v, static_cast<int>(dpi), 96); };
  std::printf("info the window runs at %u dpi\n", dpi);

  CheckEqual("the caption", Utf8(Text(window)), "Kestrune");
  RECT frame{};
  ::GetWindowRect(window, &frame);
  // Compared without scaling: the corner is expected at the same physical pixels at any dpi,
  // unlike the client area.
  CheckEqual("the window's top left corner",
             std::to_string(frame.left) + "," + std::to_string(frame.top), "256,166");
  RECT client{};
  ::GetClientRect(window, &client);
  CheckEqual("the client area", Describe(client), Describe({0, 0, scale(320), scale(240)}));
  const LONG_PTR style = ::GetWindowLongPtrW(window, GWL_STYLE);
  // WS_OVERLAPPEDWINDOW is several bits, so the masked value is compared with the whole; a test
  // for non-zero would pass with just a caption.
  Check((style & WS_OVERLAPPEDWINDOW) == WS_OVERLAPPEDWINDOW,
        "the window is sizable with minimise and maximise buttons");
  Check(::GetMenu(window) == nullptr, "the window has no menu");

  // EnumChildWindows also visits children of children, so a window nested inside a control would
  // raise the count. The callback returns TRUE to keep the enumeration going.
  int children = 0;
  ::EnumChildWindows(
      window, [](HWND, LPARAM count) { return ++*reinterpret_cast<int*>(count), TRUE; },
      reinterpret_cast<LPARAM>(&children));
  Check(children == static_cast<int>(std::size(kControls)),
        "the window holds just the eight controls", "got " + std::to_string(children));

  for (const ExpectedControl& expected : kControls) {
    const std::string name = expected.name;
    const HWND control = ::GetDlgItem(window, expected.id);
    // Nothing more can be asked of a missing control, so it is one failure and the loop goes on to
    // the next.
    if (control == nullptr) {
      Check(false, name + " exists");
      continue;
    }
    // Window class names ignore case, so "EDIT" must match "Edit"; the ordinal comparison does
    // that without depending on the user's language.
    Check(::CompareStringOrdinal(ClassName(control).c_str(), -1, expected.window_class, -1, TRUE) ==
              CSTR_EQUAL,
          name + " is a " + Utf8(expected.window_class), "got " + Utf8(ClassName(control)));
    CheckEqual(name + "'s text", "\"" + Utf8(Text(control)) + "\"",
               "\"" + Utf8(expected.text) + "\"");
    RECT place{};
    ::GetWindowRect(control, &place);
    ::MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&place), 2);
    // The edges are scaled, not the widths, and rounding can make the two differ: Label1 at 144
    // dpi runs from 71 (70.5) to 150, which is 79 wide, while its width of 53 scaled alone would
    // give 80.
    const RECT want{scale(expected.at96.left), scale(expected.at96.top), scale(expected.at96.right),
                    scale(expected.at96.bottom)};
    CheckEqual(name + "'s place", Describe(place), Describe(want));
    Check(::IsWindowVisible(control) && ::IsWindowEnabled(control), name + " is shown and enabled");
  }

  const HWND password = ::GetDlgItem(window, kIdPassword);
  Check((::GetWindowLongPtrW(password, GWL_STYLE) & ES_PASSWORD) != 0,
        "ePassword hides what is typed");
  // The style alone does not tell which character is drawn, so the edit is asked for it.
  const auto mask = static_cast<wchar_t>(::SendMessageW(password, EM_GETPASSWORDCHAR, 0, 0));
  CheckEqual("ePassword's mask character", Utf8(std::wstring(1, mask)), "*");
  for (const int id : {kIdIp, kIdUser, kIdPassword}) {
    const LONG_PTR ex_style = ::GetWindowLongPtrW(::GetDlgItem(window, id), GWL_EXSTYLE);
    Check((ex_style & WS_EX_CLIENTEDGE) != 0,
          "edit " + std::to_string(id) + " has a sunken border");
  }

  CheckLabels(window);

  // Tab order: from eIP, Tab visits the other four and comes back; labels are skipped.
  const std::vector<int> order{kIdIp, kIdUser, kIdPassword, kIdConnect, kIdTrust, kIdIp};
  std::string visited = std::to_string(order.front());
  // GetNextDlgTabItem only works out the next stop and leaves the focus alone, so the focus checks
  // below still see the program's initial state. RunClose presses the real keys.
  HWND at = ::GetDlgItem(window, order.front());
  for (size_t i = 1; i < order.size(); ++i) {
    at = ::GetNextDlgTabItem(window, at, FALSE);
    visited += " " + std::to_string(::GetDlgCtrlID(at));
  }
  std::string want_order;
  for (const int id : order) want_order += (want_order.empty() ? "" : " ") + std::to_string(id);
  CheckEqual("the tab order", visited, want_order);

  GUITHREADINFO info{};
  const bool got_info = ThreadInfo(window, info);
  Check(got_info && info.hwndActive == window, "the window is active",
        "active is " + Name(info.hwndActive));
  // Active is a state within one thread, foreground belongs to the whole desktop: the window can
  // be active in its own thread while another program is in front.
  Check(::GetForegroundWindow() == window, "the window is in the foreground",
        "foreground is " + Name(::GetForegroundWindow()));
  Check(got_info && info.hwndFocus == ::GetDlgItem(window, kIdIp),
        "eIP has the focus (no settings file)", "focus is on " + Name(info.hwndFocus));
}

int RunCheck() {
  HWND window = nullptr;
  // Window and files are awaited together, and the window is looked up again at each poll, so the
  // handle kept is the one that met the whole condition.
  const bool up = WaitFor([&] {
    window = FindMainWindow();
    return window != nullptr && ::IsWindowVisible(window) && AllDeployed(true);
  });
  Check(up, "the window is shown and plink_qv.exe and plink_script.bat are in " +
                Utf8(TempDirectory()));
  // Without the window the remaining checks would only repeat this failure.
  if (!up) return 1;
  CheckWindow(window, WindowDpi(window));
  return failures == 0 ? 0 : 1;
}

// Looks for the window once without waiting, so the program must already be up, as it is after a
// successful check run. The walk starts at eIP and therefore also needs the focus still to be
// there.
int RunClose() {
  const HWND window = FindMainWindow();
  Check(window != nullptr, "the window is there to close");
  if (window == nullptr) return 1;

  // Real key presses as the message loop sees them: only the dialog manager turns them into
  // moves, so this walks the order a keyboard user meets, once round and back to the start.
  constexpr int kTabWalk[] = {kIdIp, kIdUser, kIdPassword, kIdConnect, kIdTrust, kIdIp};
  for (size_t step = 1; step < std::size(kTabWalk); ++step) {
    const HWND from = ::GetDlgItem(window, kTabWalk[step - 1]);
    const HWND to = ::GetDlgItem(window, kTabWalk[step]);
    const HWND focus = FocusOf(window);
    ::PostMessageW(focus, WM_KEYDOWN, VK_TAB, 0x000F0001);
    ::PostMessageW(focus, WM_KEYUP, VK_TAB, 0xC00F0001);
    const std::string what = std::string("Tab moves the focus from ") +
                             Expected(kTabWalk[step - 1]).name + " to " +
                             Expected(kTabWalk[step]).name;
    // The starting focus is tested first, so a focus already in the wrong place fails at once
    // instead of after the full wait. The walk then stops, because the following steps would start
    // from the wrong control.
    if (!Check(focus == from && WaitFor([&] { return FocusOf(window) == to; }), what,
               "focus is on " + Name(FocusOf(window)))) {
      break;
    }
  }

  Check(::PostMessageW(window, WM_CLOSE, 0, 0) != FALSE, "WM_CLOSE is posted");
  // Posting returns before the program has acted, so the effect has to be awaited. The files get a
  // wait of their own because they may go later than the window.
  Check(WaitFor([&] { return !::IsWindow(window); }), "the window goes away");
  Check(WaitFor([] { return AllDeployed(false); }),
        "plink_qv.exe and plink_script.bat are removed again");
  return failures == 0 ? 0 : 1;
}

// ---- the program file ---------------------------------------------------------------------------

class DataModule {
 public:
  // Mapped as data, so none of the program's code runs and its imports are not loaded. When the
  // file cannot be opened, get() returns null and the destructor frees nothing.
  explicit DataModule(const std::wstring& path)
      : module_(::LoadLibraryExW(path.c_str(), nullptr,
                                 LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE)) {}
  ~DataModule() {
    if (module_ != nullptr) ::FreeLibrary(module_);
  }
  // A copy would free the same module a second time.
  DataModule(const DataModule&) = delete;
  DataModule& operator=(const DataModule&) = delete;
  HMODULE get() const { return module_; }

 private:
  HMODULE module_;
};

// Copies the bytes, so the result stays valid after the module is freed. The length comes from
// SizeofResource, so zero bytes inside the data are kept. LockResource needs no matching release.
std::optional<std::string> Resource(HMODULE module, const wchar_t* name, const wchar_t* type) {
  const HRSRC found = ::FindResourceW(module, name, type);
  if (found == nullptr) return std::nullopt;
  const HGLOBAL loaded = ::LoadResource(module, found);
  const void* data = loaded != nullptr ? ::LockResource(loaded) : nullptr;
  if (data == nullptr) return std::nullopt;
  return std::string(static_cast<const char*>(data), ::SizeofResource(module, found));
}

// An empty file gives an empty string and only a failed open gives nullopt, which CheckEmbedsFile
// relies on to tell the two apart.
std::optional<std::string> ReadWholeFile(const std::wstring& path) {
  FILE* file = _wfopen(path.c_str(), L"rb");
  if (file == nullptr) return std::nullopt;
  std::string bytes;
  char buffer[65536];
  for (size_t got; (got = std::fread(buffer, 1, sizeof(buffer), file)) > 0;)
    bytes.append(buffer, got);
  std::fclose(file);
  return bytes;
}

void CheckEmbedsFile(HMODULE module, const wchar_t* name, const std::wstring& path) {
  const std::optional<std::string> embedded = Resource(module, name, RT_RCDATA);
  const std::optional<std::string> file = ReadWholeFile(path);
  Check(file.has_value(), "can read " + Utf8(path));
  // has_value comes first because two empty optionals compare equal: a missing resource and an
  // unreadable file would otherwise pass as a match.
  Check(embedded.has_value() && embedded == file, Utf8(name) + " holds " + Utf8(path),
        embedded ? std::to_string(embedded->size()) + " bytes" : "missing");
}

int RunResources(const std::wstring& program, const std::wstring& plink,
                 const std::wstring& script) {
  const DataModule module(program);
  Check(module.get() != nullptr, "can open " + Utf8(program));
  if (module.get() == nullptr) return 1;

  CheckEmbedsFile(module.get(), L"PLINK", plink);
  CheckEmbedsFile(module.get(), L"PLINK_SCRIPT", script);
  // cmd.exe misreads labels and blocks in a batch file with bare LF line ends.
  const std::string batch = Resource(module.get(), L"PLINK_SCRIPT", RT_RCDATA).value_or("");
  size_t bare_lf = 0;
  // Counts each LF that has no CR right before it: "a\nb\r\n" gives 1. The test for i == 0 guards
  // the look back at the first byte.
  for (size_t i = 0; i < batch.size(); ++i)
    bare_lf += batch[i] == '\n' && (i == 0 || batch[i - 1] != '\r');
  // A missing script arrives here as an empty string with no bare LF, hence the first test; the
  // last one catches a final line without a line end.
  Check(!batch.empty() && bare_lf == 0 && batch.ends_with("\r\n"),
        "the script's lines all end in CR LF", std::to_string(bare_lf) + " bare LF");

  const std::string manifest =
      Resource(module.get(), MAKEINTRESOURCEW(1), RT_MANIFEST).value_or("");
  Check(!manifest.empty(), "the program carries a manifest");
  struct Term {
    const char* text;
    bool wanted;
    const char* meaning;
  };
  // The terms are searched for as plain text and not parsed as XML, so spacing and quote style
  // count: level='asInvoker' would not be found. An entry with wanted set to false passes only
  // when its text is absent.
  constexpr Term kTerms[] = {
      {"level=\"asInvoker\"", true, "runs with the user's rights"},
      {"uiAccess=\"false\"", true, "asks for no UI access"},
      {"name=\"Microsoft.Windows.Common-Controls\"", true, "uses the common controls"},
      {"version=\"6.0.0.0\"", true, "in version 6"},
      {"publicKeyToken=\"6595b64144ccf1df\"", true, "signed by Microsoft"},
      {">true</dpiAware>", true, "is DPI-aware"},
      {"{e2011457-1546-43c5-a5fe-008deee3d3f0}", true, "supports Windows Vista"},
      {"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}", true, "supports Windows 7"},
      {"{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}", true, "supports Windows 8"},
      {"{1f676c76-80e1-4239-95bb-83d0f6d0da78}", true, "supports Windows 8.1"},
      {"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}", true, "supports Windows 10"},
      {"longPathAware", false, "claims no long-path awareness"},
  };
  for (const Term& term : kTerms) {
    Check((manifest.find(term.text) != std::string::npos) == term.wanted,
          std::string("the manifest ") + term.meaning);
  }

  // A group icon entry: 14 bytes after the 6-byte header, width and height first (0 = 256).
  const std::string group = Resource(module.get(), L"MAINICON", RT_GROUP_ICON).value_or("");
  // The set sorts the widths and drops repeats, so neither the order of the entries nor several
  // images of one size affect the comparison.
  std::set<int> sizes;
  // Adding 14 before comparing stops the loop ahead of a cut-off entry, and keeps it from starting
  // when the resource is missing and group is empty.
  for (size_t at = 6; at + 14 <= group.size(); at += 14) {
    const int width = static_cast<unsigned char>(group[at]);
    sizes.insert(width == 0 ? 256 : width);
  }
  std::string listed;
  for (const int size : sizes) listed += (listed.empty() ? "" : " ") + std::to_string(size);
  CheckEqual("MAINICON's sizes", listed, "16 20 24 32 40 48 256");
  return failures == 0 ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // Window coordinates in physical pixels, as the program itself sees them.
  ::SetProcessDPIAware();
  // Set only when there is exactly one argument, so "check" followed by anything else ends in the
  // usage text and exit code 2.
  const std::wstring mode = argc == 2 ? argv[1] : L"";
  if (mode == L"check") return RunCheck();
  if (mode == L"close") return RunClose();
  if (argc == 5 && std::wstring_view(argv[1]) == L"resources") {
    return RunResources(argv[2], argv[3], argv[4]);
  }
  std::fprintf(stderr, "usage: window_driver check|close|resources EXE PLINK SCRIPT\n");
  return 2;
}
