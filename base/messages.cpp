// Every sentence the program shows the user, each built from the values it names.
#include "base/messages.h"

#include "base/settings_keys.h"
#include "base/text.h"

namespace kestrune {

namespace {

// Builds the user's texts by joining fixed sentences with the values passed in; nothing here keeps
// state or shows anything. Wording that several messages share comes from KeyFile, ConvertAdvice
// and EntryInvalid, and entry names come from the key constants, so a renamed entry is renamed in
// the advice too. Fragments bring their own blanks and full stops, so a changed ending has to be
// checked against whatever is joined behind it. Many texts also state what the program has done,
// such as starting nothing or leaving the tunnel open, and the caller must make that true.
std::string KeyFile(std::string_view path) { return "The key file " + Quoted(path); }

// What a key file in a format the SSH tool cannot use should become.
std::string ConvertAdvice() {
  // The leading blank is needed because callers append this straight after a full stop. The key is
  // wrapped in std::string because the chain starts with a literal, and two character pointers
  // cannot be added.
  return " Convert it with PuTTYgen: Load it, then Save private key, and name the saved .ppk file "
         "in the settings file's entry " +
         std::string(kKeyKeyFile) + ". Nothing was started.";
}

// `rule` continues the sentence after a colon, so it starts in lower case and brings its own full
// stop. With localport, 70000 and the port rule the text reads: The settings file's entry
// localport=70000 is not valid: it must be a port number from 1 to 65535. Nothing was started.
std::string EntryInvalid(std::string_view key, std::string_view value, std::string_view rule) {
  return "The settings file's entry " + std::string(key) + "=" + std::string(value) +
         " is not valid: " + std::string(rule) + " Nothing was started.";
}

}  // namespace

std::string ConnectCaption() { return "Connect"; }
std::string RegisterHostCaption() { return "Register Host"; }
std::string ErrorCaption() { return "Error"; }
std::string ProgramCaption() { return "Kestrune"; }

// Starts with a blank line so it can be put directly behind another message. It names OK and
// Cancel, so the box that shows it needs those two buttons with these meanings.
std::string ErrorBoxAdvice() {
  return "\n\nPress OK to continue, or Cancel to end the program now.";
}

std::string UnexpectedErrorMessage() { return "Unexpected error"; }

// Returns only the start of a message, ending in a colon and a blank for the reason to follow:
// kShowValue gives "Cannot show a value: ". There is no default case, so a new WindowStep needs
// its own one here; without it `what` stays empty.
std::string WindowStepFailedPrefix(WindowStep step) {
  std::string what;
  switch (step) {
    case WindowStep::kRegisterClass:
      what = "register the window class";
      break;
    case WindowStep::kCreateWindow:
      what = "create the window";
      break;
    case WindowStep::kCreateControls:
      what = "create the window's controls";
      break;
    case WindowStep::kShowValue:
      what = "show a value";
      break;
  }
  return "Cannot " + what + ": ";
}

std::string SystemErrorMessage(int code, std::string_view text) {
  return "Error " + std::to_string(code) + ": " + std::string(text);
}

// For an error whose system text could not be fetched: both numbers are kept. Code 5 with
// format_error 317 gives "Error 5: (unable to format: FormatMessage returned 317)".
std::string SystemErrorUnformatted(int code, unsigned long format_error) {
  return SystemErrorMessage(
      code, "(unable to format: FormatMessage returned " + std::to_string(format_error) + ")");
}

// Only describes the accepted forms; changing a limit in this text does not change what is
// accepted, so the two have to be changed together.
std::string AddressFieldMessage() {
  return "The IP address field must hold a host name or address, optionally followed by \":port\" "
         "(1 to 65535); an IPv6 address stands alone or in brackets, as [address] or "
         "[address]:port. It may not be empty, begin with \"-\", or contain blanks, control "
         "characters, \"@\", \",\", \"/\" or \"\\\".";
}

// Takes no argument, so the password itself cannot get into the text.
std::string PasswordCharactersMessage() {
  return "The password contains a line break, a NUL or a Ctrl+Z character, which cannot be handed "
         "to the SSH tool. Please type it again without them.";
}

std::string CommandLineTooLongMessage(std::size_t length, std::size_t max_length) {
  return "The command line would be " + std::to_string(length) +
         " characters long; Windows accepts at most " + std::to_string(max_length) +
         ". Please use shorter values.";
}

// The reason ends the text as it was passed in, with no full stop added.
std::string OpenFileFailedMessage(std::string_view name, std::string_view reason) {
  return "Unable to open file " + Quoted(name) + ": " + std::string(reason);
}

// SettingsStore::Write uses this for a failed save at whatever stage, while ToolFiles uses it only
// for stages other than kWrite.
std::string CreateFileFailedMessage(std::string_view name, std::string_view reason) {
  return "Unable to create file " + Quoted(name) + ": " + std::string(reason);
}

std::string StreamWriteErrorMessage() { return "Stream write error"; }

std::string ResourceNotFoundMessage(std::string_view resource) {
  return "Resource " + Quoted(resource) + " not found";
}

// The rule speaks of an address alone, without the ":port" that the address field allows, because
// the NAS's port has an entry of its own.
std::string NasIpEntryMessage(std::string_view value) {
  return EntryInvalid(kKeyNasIp, value,
                      "it must be a host name or an IPv4 or IPv6 address, without blanks, \"@\", "
                      "\",\", \"/\" or \"\\\", not beginning with \"-\".");
}

// The key is a parameter because more than one entry holds a port, kKeyNasPort and kKeyLocalPort
// among them.
std::string PortEntryMessage(std::string_view key, std::string_view value) {
  return EntryInvalid(key, value, "it must be a port number from 1 to 65535.");
}

std::string NasSchemeEntryMessage(std::string_view value) {
  return EntryInvalid(kKeyNasScheme, value, "it must be http or https.");
}

// Repeats EntryInvalid's frame in its own words, so a change to that wording has to be made here
// too. The 43 follows from the digest: 256 bits at 6 bits per base64 character make 42.67, rounded
// up to 43 without padding. MD5's 128 bits make 16 hex pairs.
std::string HostKeyEntryMessage(std::string_view entry) {
  return "The settings file's entry " + std::string(kKeyHostKey) + "=" + std::string(entry) +
         " is not valid: it must hold the SSH host's key fingerprints, each "
         "SHA256: followed by 43 characters as ssh-keygen -l -E sha256 prints them, "
         "or an MD5 fingerprint of 16 hex pairs joined by colons, separated by "
         "blanks or commas. Nothing was started.";
}

std::string KeyFileMissingMessage(std::string_view path) {
  return KeyFile(path) + " named by the settings file's entry " + kKeyKeyFile +
         " does not exist. Check the entry, or put the key file there. Nothing was started.";
}

// Another sentence follows the reason after a single blank, so the reason should bring its own
// full stop.
std::string KeyFileUnreadableMessage(std::string_view path, std::string_view reason) {
  return KeyFile(path) + " cannot be read: " + std::string(reason) +
         " Check that you may read it. Nothing was started.";
}

std::string KeyFileOpenSshMessage(std::string_view path) {
  return KeyFile(path) + " is an OpenSSH private key, which the SSH tool cannot use." +
         ConvertAdvice();
}

std::string KeyFilePemMessage(std::string_view path) {
  return KeyFile(path) + " is a PEM private key, which the SSH tool cannot use." + ConvertAdvice();
}

std::string KeyFileSshComMessage(std::string_view path) {
  return KeyFile(path) + " is an ssh.com private key, which the SSH tool cannot use." +
         ConvertAdvice();
}

// The old format is PuTTY's own, yet the same advice holds: PuTTYgen can load it and save the key
// in a current one.
std::string KeyFileTooOldMessage(std::string_view path) {
  return KeyFile(path) + " uses an old PuTTY key format that the SSH tool no longer reads." +
         ConvertAdvice();
}

// Does not use ConvertAdvice, which tells the user to convert this very file and so presumes that
// it holds a key.
std::string KeyFileUnknownMessage(std::string_view path) {
  return KeyFile(path) +
         " is not a private key file that the SSH tool can use: it needs a PuTTY private key "
         "(.ppk). Make one with PuTTYgen (Load the key, then Save private key) and name it in the "
         "settings file's entry " +
         kKeyKeyFile + ". Nothing was started.";
}

// Unlike the other messages built on KeyFile, this one asks for input instead of a changed file or
// entry. The passphrase has no field of its own and goes into the Password field.
std::string KeyFileNeedsPassphraseMessage(std::string_view path) {
  return KeyFile(path) +
         " is protected by a passphrase: type it into the Password field, then press the button "
         "again.";
}

// Separate from KeyFileNotLocalMessage because the path itself can look local here; the user has
// to be told that a link on the way is the obstacle.
std::string KeyFileThroughLinkMessage(std::string_view path) {
  return KeyFile(path) +
         " is reached through a link (a symbolic link, a junction or a mount point), which may "
         "lead to another computer, and opening it there could send your Windows sign-in to it. "
         "Copy the key file into a folder of this computer and name the copy in the settings "
         "file's entry " +
         kKeyKeyFile + ". Nothing was started.";
}

// Windows may sign in to a server by itself when a network path is opened, so the advice is to
// make a local copy, not to confirm the path.
std::string KeyFileNotLocalMessage(std::string_view path) {
  return KeyFile(path) +
         " is not on a drive of this computer: it is on a network share or drive, or named by a "
         "device path, and opening it could send your Windows sign-in to another computer. Copy "
         "the key file to this computer and name the copy in the settings file's entry " +
         kKeyKeyFile + ". Nothing was started.";
}

std::string ToolNotStartedMessage(std::string_view reason) {
  return "The SSH tool could not be started: " + std::string(reason);
}

std::string BrowserNotOpenedMessage(std::string_view reason) {
  return "The browser could not be opened: " + std::string(reason);
}

std::string ScriptNotStartedMessage(std::string_view reason) {
  return "The registration script could not be started: " + std::string(reason);
}

std::string ScriptNotRunMessage() { return "The script was not run by the command interpreter."; }

std::string PasswordChannelMessage(std::string_view reason) {
  return "No private channel for the password: " + std::string(reason);
}

std::string PortInUseMessage(unsigned short port) {
  return "Local port " + std::to_string(port) + " is already in use by another program.";
}

// The only host key message besides HostKeyUnknownMessage that points to Register Host; here the
// user first has to know that the change is expected.
std::string HostKeyChangedMessage() {
  return "The SSH host's key has changed since it was registered. If the change is expected, "
         "press Register Host to accept the new key.";
}

// Deliberately offers no Register Host: the key was compared with the settings file's entry, and
// accepting another key would defeat that pin.
std::string HostKeyNotPinnedMessage(std::string_view hostkey_entry) {
  return "The SSH host's key is not the one in the settings file (" + std::string(kKeyHostKey) +
         "=" + std::string(hostkey_entry) +
         "). Do not connect; ask the person who set up the SSH host.";
}

std::string HostKeyUnknownMessage() {
  return "The SSH host's key is not registered yet: press Register Host first.";
}

std::string WeakAlgorithmMessage() {
  return "The SSH host offers only an algorithm that PuTTY counts as weak, so the connection "
         "was closed. Ask the person who set up the SSH host to update its SSH server.";
}

std::string WrongPassphraseMessage(std::string_view keyfile) {
  return "The passphrase of the key file " + Quoted(keyfile) + " was not accepted.";
}

std::string KeyRefusedMessage(std::string_view keyfile) {
  return "The SSH host did not accept the key in the key file " + Quoted(keyfile) +
         ". Ask the person who set up the SSH host to add its public key for this user name.";
}

// The fault lies with the file on this side, so the advice is to make it again; in
// KeyRefusedMessage the file was usable and the host turned the key down.
std::string KeyUnusableMessage(std::string_view keyfile) {
  return "The SSH tool could not use the key file " + Quoted(keyfile) +
         ". Make it again with PuTTYgen (Load, then Save private key).";
}

std::string PasswordRefusedMessage() {
  return "The SSH host did not accept the user name or password.";
}

std::string TrivialLoginMessage() {
  return "The SSH host let the user in without checking a password or a key, so the connection "
         "was closed: a host that checks nothing may not be the one you meant. Check the IP "
         "address, and ask the person who set up the SSH host.";
}

std::string ConnectionRefusedMessage() {
  return "The SSH host refused the connection: check the IP address, and that SSH runs there.";
}

std::string NoSuchHostMessage() { return "The SSH host's address could not be found."; }

std::string SshTimedOutMessage() {
  return "The SSH host could not be reached: the connection timed out.";
}

std::string NoRouteMessage() { return "The SSH host could not be reached: no network route."; }

std::string ClosedByHostMessage() { return "The SSH host closed the connection."; }

// Says that nothing was typed at the prompt, so it fits only where neither password nor passphrase
// was sent there.
std::string AskedInsteadOfKeyMessage(std::string_view keyfile) {
  return "The SSH host asked for a password or a code instead of the key in the key file " +
         Quoted(keyfile) +
         ". Nothing was typed there. Check the IP address, and ask the person who set up the SSH "
         "host to add the key's public part for this user name.";
}

std::string TunnelTimedOutMessage(long long seconds) {
  return "The tunnel did not come up within " + std::to_string(seconds) + " seconds.";
}

// For a port lost during the start, before the browser was opened. PortInUseMessage covers one
// already taken, and PortListenedMessage one lost while the tunnel is being reopened.
std::string PortTakenMessage(unsigned short port) {
  return "Another program took local port " + std::to_string(port) +
         " while the tunnel was starting, so the browser was not opened. Close that program "
         "and press Connect again.";
}

// Here the NAS's page may still be open and sending requests. Browsers keep cookies by host and
// not by port, so another program on the same local port can receive them; hence the advice to
// close the page and sign in again.
std::string PortListenedMessage(unsigned short port) {
  return "Another program is listening on local port " + std::to_string(port) +
         ", where the tunnel to the NAS was being opened again, so Kestrune stopped. Close the "
         "NAS's page in the browser and close that program, then press Connect and sign in to "
         "the NAS again: the page may have sent its cookies to that program.";
}

std::string NasUnreachableMessage(std::string_view nas, const std::optional<std::string>& reason) {
  std::string message = "The SSH host could not reach the NAS at " + std::string(nas);
  // The reason is the SSH host's own text.
  message +=
      reason && !reason->empty() ? " (" + ShownText(*reason) + ")." : ": the NAS did not answer.";
  return message + " The tunnel stays open; press Connect to try again.";
}

// `why` must be a whole sentence with its full stop, as ClosedByHostMessage or ToolExitCodeMessage
// return it, because it stands between two others.
std::string TunnelClosedMessage(std::string_view why) {
  return "The tunnel to the NAS has closed. " + std::string(why) +
         " Press Connect to open it again.";
}

// Only the count 1 takes the singular: 1 gives "for 1 minute to open it again", 5 gives "for 5
// minutes to open it again".
std::string TunnelClosedRetriedMessage(std::string_view why, long long minutes) {
  return "The tunnel to the NAS has closed. " + std::string(why) + " Kestrune tried for " +
         std::to_string(minutes) +
         (minutes == 1 ? " minute to open it again. Press Connect to open it again."
                       : " minutes to open it again. Press Connect to open it again.");
}

std::string ToolSaidMessage(std::string_view line) {
  return "The SSH tool said: " + std::string(line);
}

std::string ToolExitCodeMessage(int exit_code) {
  return "The SSH tool ended with exit code " + std::to_string(exit_code) + ".";
}

std::string TunnelNotOpenedMessage(std::string_view line) {
  return "The tunnel could not be opened: " + std::string(line);
}

// For a tool that left no line to quote; the exit code is then all there is to report.
std::string ToolEndedSilentlyMessage(int exit_code) {
  return "The SSH tool ended without a message (exit code " + std::to_string(exit_code) + ").";
}

std::string InputUnreadMessage() {
  return "The SSH tool did not read the key's passphrase where it asked for it, so it was "
         "ended before anything else could read it. Press Connect to try again.";
}

// `loop` picks the advice, and max_hops appears only in the looping case. Both texts say that the
// tunnel stays open, so the caller must not end it.
std::string RedirectOutOfReachMessage(std::string_view location, bool loop,
                                      std::string_view settings_file, int max_hops) {
  // The location is text sent by the NAS, so it is trimmed and passed through ShownText before it
  // joins the sentence.
  std::string message = "The NAS sends the browser on to " + ShownText(Trim(location)) +
                        ", which this tunnel does not reach.";
  // In a loop only port and scheme are named as entries to change, not the address. With max_hops
  // 5 the text says "on for more than 5 steps".
  if (loop) {
    return message + " Its redirects go round in a circle, or on for more than " +
           std::to_string(max_hops) + " steps. Set " + kKeyNasPort + " and " + kKeyNasScheme +
           " in the section [" + kSettingsSection + "] of the settings file (" +
           std::string(settings_file) +
           ") to the port and scheme of the NAS's page, and press Connect again. The tunnel stays "
           "open.";
  }
  // The target may be another machine, so the address entry is named as well. All three values
  // must be as the SSH host sees them, because the connection to the NAS is made from there.
  return message + " If the NAS's page is there, set " + kKeyNasIp + ", " + kKeyNasPort + " and " +
         kKeyNasScheme + " in the section [" + kSettingsSection + "] of the settings file (" +
         std::string(settings_file) +
         ") to that address, port and scheme as the SSH host sees them, and press Connect again. "
         "The tunnel stays open.";
}

}  // namespace kestrune
