// A stand-in for plink in the Win32 layer's tests: reads -pwfile, then acts as its user name says.
#include <winsock2.h>
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <thread>
#include <vector>

namespace {

// Listens on 127.0.0.1:port and says so the way plink's event log (-v) does.
SOCKET Listen(unsigned short port, const char* target = "192.168.42.2:80") {
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
  SOCKET server = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(server, 4) != 0) {
    std::exit(2);
  }
  std::fprintf(stderr, "Local port %u forwarding to %s\r\n", port, target);
  std::fflush(stderr);
  return server;
}

void Record(const wchar_t* record_path, const char* note) {
  if (FILE* record = _wfopen(record_path, L"ab")) {
    std::fputs(note, record);
    std::fclose(record);
  }
}

// The link check's forward, to a port on the SSH host, acting as FAKE_PLINK_CHECK says.
// Each connection is noted as " check accepted", and " check closed" once its far end closes.
void ServeCheck(SOCKET server, std::wstring how, std::wstring record_path) {
  for (;;) {
    const SOCKET client = accept(server, nullptr, nullptr);
    if (client == INVALID_SOCKET) return;
    Record(record_path.c_str(), " check accepted");
    if (how == L"refuse") {
      // What plink logs, and does, when the SSH host will not open the forwarded channel.
      std::fputs("Forwarded connection refused by remote: Connect failed [open failed]\r\n",
                 stderr);
      std::fflush(stderr);
      closesocket(client);
      continue;
    }
    if (how == L"answer") {
      const char identification[] = "SSH-2.0-fake\r\n";
      send(client, identification, sizeof identification - 1, 0);
    }
    char rest[256];
    while (recv(client, rest, sizeof rest, 0) > 0) {
    }
    Record(record_path.c_str(), " check closed");
    closesocket(client);
  }
}

}  // namespace

// Behaviours, chosen by the user name given with -l:
//   listen  - listens on the -L port, answers each connection like a web server, until ended
//   chatty  - prints far more than a pipe holds, then acts like listen
//   nonas   - listens, but closes each connection the way plink does when the SSH host cannot
//             reach the NAS
//   drop    - acts like listen for the first connection, then loses its SSH connection
//   moved   - answers with a redirect to the Host it was sent, in pieces, and keeps the
//             connection open
//   garbage - answers with bytes that are no HTTP answer, and keeps the connection open
//   huge    - answers with a head larger than any NAS sends, and keeps the connection open
//   tlsnas  - answers what it is sent with a TLS alert, as a TLS server does to a hello it refuses
//   mute    - accepts each connection, notes " accepted" in its record, and never answers
//   reset   - accepts each connection and resets it at once
//   taken   - logs that the port could not be listened on, and stays
//   refuse  - prints plink's wrong-password line and exits with 1
//   silent  - neither listens nor exits
//   linger  - ends by itself after a moment
//   askkey  - asks for a key's passphrase on its standard output, as plink does with
//             -legacy-stdio-prompts; the line "right p\xC3\xA4ss \"&|" (UTF-8) lets it listen,
//             any other is wrong: it says so on its standard error and asks again
//   askansi - the same, but the right line is that passphrase in code page 1252
//   askhost - asks on its standard error to store an unknown host key, and exits unless the
//             answer is "y"
//   deaf    - asks for the passphrase and never reads the answer
//   spoofbanner, spoofki - the SSH host's text imitating the passphrase prompt, on each of
//             plink's outputs (a banner line on standard error, a keyboard-interactive prompt on
//             standard output); then it asks for a password on its standard output, and exits
//   spoofthenkey - a banner imitating the prompt, then plink's own prompt as askkey
//   sockets - records whether the socket whose handle value FAKE_PLINK_SOCKET names can be used
//             here (it could only if it was inherited), then acts like listen
//   late    - before it reads -pwfile, writes the pipe's path to the file FAKE_PLINK_PIPE_PATH
//             names and waits until the file FAKE_PLINK_GO names exists; after reading, exits
//   reader  - reads -pwfile and exits, as any other program that found the pipe could
// It records its password line in the file named by FAKE_PLINK_RECORD, followed by each answer
// it read (<end> when its input ended instead).
// A second -L is the link check's forward, served while FAKE_PLINK_CHECK is set:
//   answer  - sends a service's greeting and keeps the connection open: the port is served
//   silent  - accepts and never answers: a dead link
//   refuse  - logs plink's line for a forward the SSH host refused, and closes at once
int wmain(int argc, wchar_t** argv) {
  // Bytes as plink writes them, with no CR added before each LF.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  std::wstring password_file, forward, check_forward, user;
  for (int i = 1; i < argc; ++i) {
    const std::wstring argument = argv[i];
    if (argument == L"-pwfile" && i + 1 < argc) {
      password_file = argv[++i];
    } else if (argument == L"-L" && i + 1 < argc) {
      (forward.empty() ? forward : check_forward) = argv[++i];
    } else if (argument == L"-l" && i + 1 < argc) {
      user = argv[++i];
    }
  }
  if (user == L"late") {
    wchar_t path_file[MAX_PATH] = L"", go_file[MAX_PATH] = L"";
    GetEnvironmentVariableW(L"FAKE_PLINK_PIPE_PATH", path_file, MAX_PATH);
    GetEnvironmentVariableW(L"FAKE_PLINK_GO", go_file, MAX_PATH);
    char path[1024] = "";
    WideCharToMultiByte(CP_UTF8, 0, password_file.c_str(), -1, path, sizeof path, nullptr, nullptr);
    // Written aside and renamed, so the test never reads a file that is there but still empty.
    const std::wstring partial = std::wstring(path_file) + L".part";
    if (FILE* file = _wfopen(partial.c_str(), L"wb")) {
      std::fputs(path, file);
      std::fclose(file);
      MoveFileExW(partial.c_str(), path_file, MOVEFILE_REPLACE_EXISTING);
    }
    for (int i = 0; i < 3000 && GetFileAttributesW(go_file) == INVALID_FILE_ATTRIBUTES; ++i) {
      Sleep(10);
    }
  }
  std::string password = "<none>";
  if (FILE* file = _wfopen(password_file.c_str(), L"rb")) {
    char line[1024];
    password = std::fgets(line, sizeof line, file) ? line : "<empty>";
    std::fclose(file);
  }
  wchar_t record_path[MAX_PATH] = L"";
  if (GetEnvironmentVariableW(L"FAKE_PLINK_RECORD", record_path, MAX_PATH)) {
    if (FILE* record = _wfopen(record_path, L"wb")) {
      std::fputs(password.c_str(), record);
      std::fclose(record);
    }
  }
  if (user == L"late" || user == L"reader") return 0;
  const auto port = static_cast<unsigned short>(std::wcstol(forward.c_str(), nullptr, 10));
  wchar_t check[16] = L"";
  if (!check_forward.empty() && GetEnvironmentVariableW(L"FAKE_PLINK_CHECK", check, 16)) {
    const auto check_port =
        static_cast<unsigned short>(std::wcstol(check_forward.c_str(), nullptr, 10));
    std::thread(ServeCheck, Listen(check_port, "127.0.0.1:22"), std::wstring(check),
                std::wstring(record_path))
        .detach();
  }
  // Asks on `stream`, reads one answer from standard input the way plink does, and records it.
  const auto ask = [&](FILE* stream, const char* question) {
    std::fputs(question, stream);
    std::fflush(stream);
    char answer[1024];
    const bool got = std::fgets(answer, sizeof answer, stdin) != nullptr;
    if (FILE* record = _wfopen(record_path, L"ab")) {
      std::fputs(got ? answer : "<end>", record);
      std::fclose(record);
    }
    return got ? std::string(answer) : std::string();
  };
  const char* const passphrase_prompt = "Passphrase for key \"test key\": ";
  if (user == L"sockets") {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    wchar_t value[32] = L"";
    GetEnvironmentVariableW(L"FAKE_PLINK_SOCKET", value, 32);
    const auto socket = static_cast<SOCKET>(std::wcstoull(value, nullptr, 10));
    int type = 0;
    int length = sizeof type;
    DWORD flags = 0;
    // Either is enough: the handle is in our table, or winsock takes it as a socket.
    const bool usable =
        GetHandleInformation(reinterpret_cast<HANDLE>(socket), &flags) ||
        getsockopt(socket, SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &length) == 0;
    if (FILE* record = _wfopen(record_path, L"ab")) {
      std::fputs(usable ? " socket usable" : " socket unusable", record);
      std::fclose(record);
    }
    user = L"listen";
  }
  if (user == L"askhost") {
    std::fputs("The host key is not cached for this server:\r\n", stderr);
    if (ask(stderr, "Store key in cache? (y/n, Return cancels connection, i for more info) ") !=
        "y\n") {
      std::fputs("Connection abandoned.\r\n", stderr);
      return 1;
    }
    user = L"listen";
  }
  if (user == L"deaf") {
    std::fputs(passphrase_prompt, stdout);
    std::fflush(stdout);
    Sleep(60000);
    return 1;
  }
  if (user.starts_with(L"spoof")) {
    const std::string spoofed = passphrase_prompt;
    if (user == L"spoofbanner" || user == L"spoofthenkey") {
      // plink ends a banner's last line itself, and says where the banner ends.
      std::fputs(("Pre-authentication banner message from server:\r\n| Welcome\r\n| " + spoofed +
                  "\r\nEnd of banner message from server\r\n")
                     .c_str(),
                 stderr);
    }
    std::fflush(stderr);
    if (user == L"spoofki") {
      ask(stdout, ("| " + spoofed).c_str());
      return 1;
    }
    // Time for a program that took the text for the prompt to type into the input.
    Sleep(500);
    if (user == L"spoofthenkey") {
      user = L"askkey";
    } else {
      ask(stdout, "kestkey@127.0.0.1's password: ");
      return 1;
    }
  }
  if (user == L"askkey" || user == L"askansi") {
    const std::string right =
        user == L"askkey" ? "right p\xC3\xA4ss \"&|\n" : "right p\xE4ss \"&|\n";
    for (;;) {
      const std::string answer = ask(stdout, passphrase_prompt);
      if (answer.empty()) return 1;
      // plink ends the hidden line that was typed.
      std::fputs("\r\n", stdout);
      std::fflush(stdout);
      if (answer == right) break;
      std::fputs("Wrong passphrase\r\n", stderr);
      std::fflush(stderr);
    }
    user = L"listen";
  }
  if (user == L"refuse") {
    std::fputs("Using username \"refuse\".\r\nConfigured password was not accepted\r\n", stderr);
    return 1;
  }
  if (user == L"linger") {
    Sleep(1500);
    return 0;
  }
  if (user == L"taken") {
    std::fprintf(stderr,
                 "Local port %u forwarding to 192.168.42.2:80 failed: Network error: Address "
                 "already in use\r\n",
                 port);
    std::fflush(stderr);
    Sleep(INFINITE);
  }
  if (user == L"chatty") {
    // Both streams: neither may ever fill up and stop the tool.
    std::string story;
    for (int i = 0; i < 20000; ++i) story += "line " + std::to_string(i) + " of a long story\n";
    std::fwrite(story.data(), 1, story.size(), stdout);
    std::fflush(stdout);
    std::fwrite(story.data(), 1, story.size(), stderr);
    std::fflush(stderr);
  }
  if (user == L"moved" || user == L"garbage" || user == L"huge") {
    const SOCKET server = Listen(port);
    std::vector<SOCKET> open;  // kept open: only what was sent may decide
    for (;;) {
      const SOCKET client = accept(server, nullptr, nullptr);
      if (client == INVALID_SOCKET) return 3;
      open.push_back(client);
      char request[2048];
      const int got = recv(client, request, sizeof request - 1, 0);
      const std::string text(request, got > 0 ? static_cast<size_t>(got) : 0);
      std::vector<std::string> pieces;
      if (user == L"moved") {
        const size_t host = text.find("\r\nHost: ");
        const std::string sent =
            host == std::string::npos
                ? "?"
                : text.substr(host + 8, text.find("\r\n", host + 8) - (host + 8));
        pieces = {"HTTP/1.1 30", "2 Found\r\nLocation: http://" + sent + "/moved\r", "\n",
                  "Content-Length: 0\r\n\r", "\n"};
      } else if (user == L"garbage") {
        pieces = {"SSH-2.0-OpenSSH_9.2\r\n"};
      } else {
        pieces = {"HTTP/1.1 200 OK\r\n"};
        for (int i = 0; i < 2000; ++i)
          pieces.push_back("X-Filler: " + std::string(60, 'f') + "\r\n");
      }
      for (const std::string& piece : pieces) {
        send(client, piece.data(), static_cast<int>(piece.size()), 0);
        if (user == L"moved") Sleep(50);
      }
    }
  }
  if (user == L"tlsnas" || user == L"mute" || user == L"reset") {
    const SOCKET server = Listen(port);
    std::vector<SOCKET> kept;  // open, and silent, for as long as the tool runs
    for (;;) {
      const SOCKET client = accept(server, nullptr, nullptr);
      if (client == INVALID_SOCKET) return 3;
      if (user == L"mute") {
        if (FILE* record = _wfopen(record_path, L"ab")) {
          std::fputs(" accepted", record);
          std::fclose(record);
        }
        kept.push_back(client);
        continue;
      }
      if (user == L"reset") {
        const linger abort_at_once{1, 0};
        setsockopt(client, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort_at_once),
                   sizeof abort_at_once);
      } else {
        char hello[512];
        recv(client, hello, sizeof hello, 0);
        const char alert[] = "\x15\x03\x03\x00\x02\x02\x28";  // fatal: handshake failure
        send(client, alert, sizeof alert - 1, 0);
      }
      closesocket(client);
    }
  }
  if (user == L"listen" || user == L"chatty" || user == L"nonas" || user == L"drop") {
    const SOCKET server = Listen(port);
    for (;;) {
      const SOCKET client = accept(server, nullptr, nullptr);
      if (client == INVALID_SOCKET) return 3;
      char request[512];
      recv(client, request, sizeof request, 0);
      if (user == L"nonas") {
        std::fputs("Forwarded connection refused by remote: Connect failed [open failed]\r\n",
                   stderr);
        std::fflush(stderr);
      } else {
        const char answer[] = "HTTP/1.0 200 OK\r\n\r\n";
        send(client, answer, sizeof answer - 1, 0);
      }
      closesocket(client);
      if (user == L"drop") {
        Sleep(300);
        std::fputs("FATAL ERROR: Remote side unexpectedly closed network connection\r\n", stderr);
        return 1;
      }
    }
  }
  Sleep(INFINITE);
  return 0;
}
