// The arguments plink gets for the tunnel and the registration, and the checks that they fit.
#include "sshtool/plink.h"

#include "base/failure.h"
#include "base/messages.h"
#include "base/text.h"
#include "sshtool/command_line.h"
#include "sshtool/nas_probe.h"
#include "sshtool/script_environment.h"

namespace kestrune {

namespace {

// plink reads -pwfile as one line of text: these would end it early or cut it short.
bool PasswordFitsOneLine(std::string_view password) {
  return password.find_first_of(std::string_view("\r\n\0\x1a", 4)) == std::string_view::npos;
}

// Options for the key file and the pinned host keys. With a key file, Pageant's keys stay out:
// a refusal then can only be of that key, and a passphrase prompt only for it.
std::vector<std::string> LoginArguments(const Login& login) {
  std::vector<std::string> arguments;
  if (!login.keyfile.empty()) arguments.insert(arguments.end(), {"-noagent", "-i", login.keyfile});
  for (const std::string& key : login.hostkeys)
    arguments.insert(arguments.end(), {"-hostkey", key});
  return arguments;
}

// PuTTY's own settings, never the user's: plink first reads the user's "Default Settings" and
// takes a host that names a saved session as that session, with its proxy and forwardings. Loading
// a session that nobody has gives PuTTY's built-in defaults instead, and after -load the host is
// only a host. It must come first: -load replaces every setting made before it.
std::vector<std::string> CleanSettingsArguments() {
  return {"-load", PLINK_NO_SUCH_SESSION, "-ssh", "-no-trivial-auth"};
}

std::vector<std::string> DestinationArguments(std::string_view field, std::string_view user) {
  const SshAddress address = ParseSshAddress(field);
  // The port always goes with it, so that registration and tunnel use the same entry in
  // plink's host-key cache whatever PuTTY's saved defaults say. The user name goes on its
  // own: plink passes -l on as UTF-8, while user@host goes through the ANSI code page.
  return {"-P", std::to_string(address.port), "-l", std::string(user), address.host};
}

}  // namespace

std::string LocalForwardArgument(const TunnelTarget& target) {
  return std::to_string(target.local_port) + ":" + HostAndPort(target.nas_host, target.nas_port);
}

std::string BrowserAddress(const TunnelTarget& target) {
  return target.scheme + "://127.0.0.1:" + std::to_string(target.local_port);
}

std::vector<std::string> PlinkArguments(const TunnelRequest& request,
                                        std::string_view password_channel) {
  std::vector<std::string> arguments = request.options;
  if (!request.password.empty()) {
    arguments.push_back("-pwfile");
    arguments.emplace_back(password_channel);
  }
  arguments.insert(arguments.end(), request.destination.begin(), request.destination.end());
  return arguments;
}

TunnelRequest MakeTunnelRequest(const TunnelStart& start, Secret typed, unsigned short check_port,
                                const std::string& temp_dir) {
  const TunnelPlan& plan = start.plan;
  if (!PasswordFitsOneLine(typed.view())) throw Failure(PasswordCharactersMessage());
  TunnelRequest request;
  request.program = temp_dir + EXE_PLINK_FILENAME;
  request.directory = temp_dir;
  request.options = CleanSettingsArguments();
  if (plan.login.key_encrypted) {
    // The field held the key's passphrase, which only plink's own prompt takes; the program
    // types it there and ends plink's input at any other question (NextPromptAnswer).
    if (typed.empty()) throw Failure(KeyFileNeedsPassphraseMessage(plan.login.keyfile));
    request.passphrase = std::move(typed);
    request.key_comment = plan.login.key_comment;
  } else {
    // -batch: a hidden tool cannot ask about an unknown host key; it has to fail at once.
    request.options.push_back("-batch");
    request.password = std::move(typed);
  }
  // -v: its event log says whether each forward's listener is its own (see FindLocalForward).
  // -legacy-stdio-prompts: plink's prompts go to its standard output and read its standard
  // input even if it finds a console; with -N nothing else goes there, so the program can tell
  // plink's own prompt from anything the SSH host prints (which goes to standard error).
  const std::vector<std::string> tunnel_options = {"-v", "-legacy-stdio-prompts", "-L",
                                                   LocalForwardArgument(plan.target)};
  request.options.insert(request.options.end(), tunnel_options.begin(), tunnel_options.end());
  if (check_port != 0) {
    // Next to the NAS's forward, so that both read as the tunnel's.
    const std::string check_forward = std::to_string(check_port) + ":127.0.0.1:" +
                                      std::to_string(LINK_CHECK_TARGET_PORT);
    request.options.insert(request.options.end(), {"-L", check_forward});
  }
  request.options.push_back("-N");
  const std::vector<std::string> login_options = LoginArguments(plan.login);
  request.options.insert(request.options.end(), login_options.begin(), login_options.end());
  request.destination = DestinationArguments(plan.address, plan.user);
  request.local_port = plan.target.local_port;
  request.check_port = check_port;
  request.restore = start.reconnect;
  // Checked here, where a refusal is a Connect message: with the longest channel name there is.
  BuildCommandLine(request.program,
                   PlinkArguments(request, std::string(PASSWORD_CHANNEL_MAX_LENGTH, 'x')));
  request.timeout = start.timeout;
  request.probe.kind = plan.target.scheme == "https" ? NasProbe::Kind::kTls : NasProbe::Kind::kHttp;
  request.probe.host_header = BrowserHost(plan.target.local_port);
  if (!plan.trail.path().empty()) request.probe.path = plan.trail.path();
  return request;
}

ScriptRequest MakeScriptRequest(std::string_view address, std::string_view user, Secret typed,
                                const Login& login, const std::string& temp_dir) {
  if (!PasswordFitsOneLine(typed.view())) throw Failure(PasswordCharactersMessage());
  std::vector<std::string> arguments = CleanSettingsArguments();
  const std::vector<std::string> login_arguments = LoginArguments(login);
  arguments.insert(arguments.end(), login_arguments.begin(), login_arguments.end());
  const std::vector<std::string> destination = DestinationArguments(address, user);
  arguments.insert(arguments.end(), destination.begin(), destination.end());
  std::string quoted;
  for (const std::string& argument : arguments) {
    if (!quoted.empty()) quoted += ' ';
    quoted += QuoteArgument(argument);
  }
  ScriptRequest request;
  request.script = temp_dir + SCRIPT_PLINK_FILENAME;
  request.environment = {{kScriptDirectoryVariable, temp_dir}, {kScriptTargetVariable, quoted}};
  // With a key that has a passphrase, the user types it into plink's prompt in the console; the
  // field's text is that passphrase and must not go to the SSH host as a password.
  if (!login.key_encrypted) request.password = std::move(typed);
  return request;
}

}  // namespace kestrune
