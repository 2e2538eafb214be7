// Every sentence the program shows the user, each built from the values it names.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune {

// The boxes' captions.
std::string ConnectCaption();
std::string RegisterHostCaption();
std::string ErrorCaption();
// The caption of a box shown before there is a window: the program's name.
std::string ProgramCaption();

// What the error box adds below the message: how to go on.
std::string ErrorBoxAdvice();
// An error that carried no text of its own.
std::string UnexpectedErrorMessage();

// The window could not do one of its own steps; the system's text follows the prefix.
enum class WindowStep { kRegisterClass, kCreateWindow, kCreateControls, kShowValue };
std::string WindowStepFailedPrefix(WindowStep step);

// The system's text for an error code: the number leads; `text` is what the system says.
std::string SystemErrorMessage(int code, std::string_view text);
// When the system has no text for it: `format_error` is why.
std::string SystemErrorUnformatted(int code, unsigned long format_error);

// The fields and the values typed there.
std::string AddressFieldMessage();
std::string PasswordCharactersMessage();
std::string CommandLineTooLongMessage(std::size_t length, std::size_t max_length);

// The settings file and the files the program writes.
std::string OpenFileFailedMessage(std::string_view name, std::string_view reason);
std::string CreateFileFailedMessage(std::string_view name, std::string_view reason);
std::string StreamWriteErrorMessage();
std::string ResourceNotFoundMessage(std::string_view resource);
std::string NasIpEntryMessage(std::string_view value);
// `key` is a port entry (nasport, localport).
std::string PortEntryMessage(std::string_view key, std::string_view value);
std::string NasSchemeEntryMessage(std::string_view value);
std::string HostKeyEntryMessage(std::string_view entry);

// The key file, named by its full path, when it cannot be used as it is.
std::string KeyFileMissingMessage(std::string_view path);
std::string KeyFileUnreadableMessage(std::string_view path, std::string_view reason);
std::string KeyFileOpenSshMessage(std::string_view path);
std::string KeyFilePemMessage(std::string_view path);
std::string KeyFileSshComMessage(std::string_view path);
std::string KeyFileTooOldMessage(std::string_view path);
std::string KeyFileUnknownMessage(std::string_view path);
std::string KeyFileNeedsPassphraseMessage(std::string_view path);
std::string KeyFileNotLocalMessage(std::string_view path);
// The key file's path goes through a symbolic link, junction or mount point.
std::string KeyFileThroughLinkMessage(std::string_view path);

// Starting things: the system's reason follows.
std::string ToolNotStartedMessage(std::string_view reason);
std::string BrowserNotOpenedMessage(std::string_view reason);
std::string ScriptNotStartedMessage(std::string_view reason);
std::string ScriptNotRunMessage();
std::string PasswordChannelMessage(std::string_view reason);
std::string PortInUseMessage(unsigned short port);

// Why the SSH tool failed, each cause as the tool's output names it.
std::string HostKeyChangedMessage();
std::string HostKeyNotPinnedMessage(std::string_view hostkey_entry);
std::string HostKeyUnknownMessage();
std::string WeakAlgorithmMessage();
std::string WrongPassphraseMessage(std::string_view keyfile);
std::string KeyRefusedMessage(std::string_view keyfile);
std::string KeyUnusableMessage(std::string_view keyfile);
std::string PasswordRefusedMessage();
std::string TrivialLoginMessage();
std::string ConnectionRefusedMessage();
std::string NoSuchHostMessage();
std::string SshTimedOutMessage();
std::string NoRouteMessage();
std::string ClosedByHostMessage();
std::string AskedInsteadOfKeyMessage(std::string_view keyfile);

// How the tunnel ended. `line` is the tool's own last line, already fit to show.
std::string TunnelTimedOutMessage(long long seconds);
std::string PortTakenMessage(unsigned short port);
// While the tunnel was being opened again, another program listened on its local port.
std::string PortListenedMessage(unsigned short port);
// `nas` is "host:port"; `reason` the SSH host's own words, "" or nullopt when it gave none.
std::string NasUnreachableMessage(std::string_view nas, const std::optional<std::string>& reason);
// `why` is one of the cause sentences, ToolSaidMessage or ToolExitCodeMessage.
std::string TunnelClosedMessage(std::string_view why);
// The same, once the program has tried for `minutes` to open the tunnel again and given up.
std::string TunnelClosedRetriedMessage(std::string_view why, long long minutes);
std::string ToolSaidMessage(std::string_view line);
std::string ToolExitCodeMessage(int exit_code);
std::string TunnelNotOpenedMessage(std::string_view line);
std::string ToolEndedSilentlyMessage(int exit_code);
std::string InputUnreadMessage();

// The NAS sends the browser where the tunnel does not go, or round in a circle (`loop`); the
// tunnel stays. `settings_file` is the settings file's name, which follows the program's.
std::string RedirectOutOfReachMessage(std::string_view location, bool loop,
                                      std::string_view settings_file, int max_hops);

}  // namespace kestrune
